// Plans as JSON, replay files (a failing plan with the check, seed and
// strictness it failed at), and writing them for --save-failures.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "validate/scenario.h"
#include "validate/validate.h"

namespace validate {

nlohmann::json PlanToJson(const Plan& plan);
// Throws engine::EngineError when a field is missing or of the wrong type.
Plan PlanFromJson(const nlohmann::json& json);

// Writes each failure's plan of `result` into `directory` and names the
// files in the failure.
void SaveFailures(const std::string& directory, const Options& options, CheckResult& result);

}  // namespace validate
