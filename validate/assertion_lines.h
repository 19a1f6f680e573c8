// The checked se_sdk2 framework reports a contract fault inside the module
// with a line "Assertion failed: EXPRESSION, file FILE, line N" on stderr and
// carries on. A check during which such a line appears fails, naming the
// expression and what it means.
#pragma once

#include <cstdint>

#include "validate/validate.h"

namespace validate {

// Adds a failure to `result` for each expression its captured output
// reports failed (the output as kept: the first and last part of a long one).
void FailOnAssertions(CheckResult& result, std::uint64_t seed);

}  // namespace validate
