// Contract checks of the se_sdk2 generation. A failed check reports the
// expression (on stderr) and carries on; the first generation and builds
// without assertions check nothing.
#pragma once

#include "se_platform.h"

#if SE_GENERATION == 2 && !defined(NDEBUG)
#define SE_CHECKS 1
#else
#define SE_CHECKS 0
#endif

// Records and reports one failed check. The count and the last expression
// let a test module show that a check fired.
void se_assert_report(const char* expression, const char* file, int line);
int se_assert_failure_count();
const char* se_assert_last_expression();

#if SE_CHECKS
#define SE_ASSERT(condition, expression_text)                                    \
    do {                                                                         \
        if (!(condition)) se_assert_report(expression_text, __FILE__, __LINE__); \
    } while (0)
#else
#define SE_ASSERT(condition, expression_text) \
    do {                                      \
    } while (0)
#endif
