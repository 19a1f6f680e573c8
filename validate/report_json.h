// Results and reports as JSON (the child's answers to its parent, --json)
// and as JUnit XML (--junit).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "validate/validate.h"

namespace validate {

nlohmann::json ToJson(const Failure& failure);
nlohmann::json ToJson(const CheckResult& result);
nlohmann::json ToJson(const Report& report);
CheckResult ResultFromJson(const nlohmann::json& json);

// A result as a child sends it: where its output ended in the child's
// output file (-1: unknown).
struct ChildResult {
    CheckResult result;
    long long output_to = -1;
};

// A child's exit status when it cannot write its results.
inline constexpr int kOwnWriteFailed = 2;

// Appends one line per result, flushed at once, so a parent reads every
// result made before a crash.
class ResultWriter {
  public:
    explicit ResultWriter(const std::string& path);
    void Write(const CheckResult& result);

  private:
    std::string m_path;
};

// The complete lines of a child's result file.
std::vector<ChildResult> ReadChildResults(const std::string& path);

// The report as --json prints it; bytes that are not UTF-8 become U+FFFD.
std::string ReportJson(const Report& report);

std::string JUnitXml(const Report& report);

}  // namespace validate
