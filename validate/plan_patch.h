// A plan written as a patch that "se_host render" plays, for a developer to
// hear and look at what a failing plan fed the module. Only some plans fit:
// inputs that hold finite values, choices and test files, changing at sample
// clocks (no streams), one block size, the pin table's own pin count and at
// least one connected output (the patch writes them to its channels).
#pragma once

#include <string>
#include <vector>

#include "engine/instance.h"
#include "validate/scenario.h"

namespace validate {

struct PlanPatch {
    std::string text;                     // TOML; empty when a patch cannot say the plan
    std::vector<std::string> test_files;  // roles of the test files it names, kept beside it
};

// `plugin`: the name the patch loads (a bare name: the build's own plug-in
// next to se_host); `heading`: comment lines put before the patch.
PlanPatch PlanAsPatch(const Plan& plan, const std::vector<engine::PinInfo>& pins,
                      const std::string& plugin, const std::string& heading);

}  // namespace validate
