// Running checks in child processes: the checks that judge the processing
// matrix share one child (they judge one computation), every other check has
// its own. A child that crashes or runs past the time limit fails the check
// it was in, and the checks after it run in a new child.
#pragma once

#include <functional>
#include <vector>

#include "validate/validate.h"

namespace validate {

void RunInChildren(const Options& options, const std::vector<CheckInfo>& checks,
                   const std::function<void(const CheckInfo&)>& started,
                   const std::function<void(CheckResult&&)>& finished);

}  // namespace validate
