// The plug-in validator: loads a plug-in library and puts it through named
// checks of the host contract (entry points, pin table, life cycle,
// processing, status honesty, determinism, real-time safety, denormals).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace validate {

struct Options {
    std::string plugin;  // a bare name ("Module") or a library path
    std::uint64_t seed = 1;
    int strictness = 5;  // 1 to 10: how many rates, block sizes, plans and samples
    // Only the checks named here, or whose name starts with one of these
    // followed by '.' ("status" runs every status check); empty: all.
    std::vector<std::string> only;
};

struct CheckInfo {
    const char* name;   // group.rule, e.g. "pins.choices"
    const char* title;  // what the check asks of the plug-in, one line
};

struct CheckResult {
    std::string name;
    std::string title;
    bool passed = true;
    int failure_count = 0;
    std::vector<std::string> failures;  // the first few, one line each
    std::vector<std::string> notes;     // what was covered, or why a rule did not apply
    double seconds = 0.0;
};

struct Report {
    std::string library;  // the path loaded
    std::uint64_t seed = 0;
    int strictness = 0;
    std::vector<CheckResult> checks;
    bool Passed() const;
    int FailedCount() const;
};

// Told as each check starts and ends, so a front end can print as it goes.
class Progress {
  public:
    virtual void Started(const CheckInfo& check) = 0;
    virtual void Finished(const CheckResult& result) = 0;

  protected:
    ~Progress() = default;
};

const std::vector<CheckInfo>& AllChecks();

// Runs the selected checks. Throws host::HostError when the library cannot
// be loaded or an option is out of range; a check that finds a fault fails,
// it does not throw.
Report Validate(const Options& options, Progress* progress = nullptr);

// What a front end prints for a result: one line, then one per failure
// (and per note when verbose).
std::string ResultText(const CheckResult& result, bool verbose);
std::string SummaryLine(const Report& report);

// Prints each result as its check ends.
class TextPrinter final : public Progress {
  public:
    TextPrinter(std::FILE* out, bool verbose) : m_out(out), m_verbose(verbose) {}
    void Started(const CheckInfo& check) override;
    void Finished(const CheckResult& result) override;

  private:
    std::FILE* m_out;
    bool m_verbose;
};

}  // namespace validate
