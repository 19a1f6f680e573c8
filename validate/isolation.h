// Running checks in child processes: the checks that judge the processing
// matrix share one child (they judge one computation), every other check has
// its own. A child that crashes or runs past the time limit fails the check
// it was in, and the checks after it run in a new child. A call into the
// module that stands still past the call time limit is a hang (the child
// reports every start and end of one); after it the checks that make the
// same call are not run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "validate/validate.h"

namespace validate {

// Loads the library in a child of its own and runs `load` (entry.load)
// there: the check fails when the library exits, crashes or hangs as it
// loads.
CheckResult LoadInChild(const Options& options, const CheckInfo& load);

// A check not run, with the reason: SKIP.
CheckResult NotRun(const CheckInfo& check, const std::string& reason);

void RunInChildren(const Options& options, const std::vector<CheckInfo>& checks,
                   const std::function<void(const CheckInfo&)>& started,
                   const std::function<void(CheckResult&&)>& finished);

}  // namespace validate
