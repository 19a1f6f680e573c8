/*
 * Counts failed checks and prints each to stderr, then returns to the caller. Only the
 * expression's pointer is kept, so the text must outlive the call.
 */
#include "se_assert.h"

#include <cstdio>

namespace {
int g_failure_count = 0;
const char* g_last_expression = "";
}  // namespace

void se_assert_report(const char* expression, const char* file, int line) {
    ++g_failure_count;
    g_last_expression = expression;
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
}

int se_assert_failure_count() { return g_failure_count; }

const char* se_assert_last_expression() { return g_last_expression; }
