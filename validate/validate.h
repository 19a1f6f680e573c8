// The plug-in validator: loads a plug-in library and puts it through named
// checks of the host contract (entry points, pin table, life cycle,
// processing, status honesty, determinism, real-time safety, denormals).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace validate {

struct Plan;

// Long enough for the slowest check of a strictness-10 run of the debug
// build under Wine.
inline constexpr double kDefaultTimeoutSeconds = 900.0;
// One call into the module (a load, an open, a process call) returns well
// within this, even reading a file inside a process call under Wine.
inline constexpr double kDefaultCallTimeoutSeconds = 10.0;
// What a child process may hold: a module that allocates without bound
// fails its check instead of taking the machine's memory.
inline constexpr double kDefaultMemoryLimitGiB = sizeof(void*) >= 8 ? 4.0 : 1.5;

struct Options {
    std::string plugin;  // a bare name ("Module") on the plug-in search path, or a library path
    std::uint64_t seed = 1;
    int strictness = 5;  // 1 to 10: how many rates, block sizes, plans and samples
    // Only the checks named here, or whose name starts with one of these
    // followed by '.' ("status" runs every status check); empty: all.
    std::vector<std::string> only;
    // The checks that run plans run again with seed + 1, ..., seed + repeat - 1.
    int repeat = 1;

    // Each check runs in a child process, so a plug-in that crashes or hangs
    // fails the check it was in and the rest still run. The child is
    // `child_command` followed by the options and a hidden child mode.
    bool isolate = true;
    std::vector<std::string> child_command;
    double timeout_seconds = kDefaultTimeoutSeconds;           // per check, in a child
    double call_timeout_seconds = kDefaultCallTimeoutSeconds;  // per call into the module
    double budget_seconds = 0.0;                       // the whole run, in children; 0: no bound
    double memory_limit_gib = kDefaultMemoryLimitGiB;  // per child; 0: no limit

    // Set by --replay: the one plan the named check runs instead of its own.
    std::shared_ptr<const Plan> replay;
    int replay_index = -1;  // the plan's number in the run it came from
    // Each failing plan is written here as a replay file (and, where a
    // patch can say it, as a patch).
    std::string save_failures;
    // --file PIN=PATH: real content for a file pin (PIN its name or number),
    // in the order given; PATH absolute once the front end has read it.
    std::vector<std::string> files;
};

// A replay file: what --replay runs again.
struct Replay {
    std::string check;
    std::uint64_t seed = 1;
    int strictness = 5;
    int plan_index = -1;
    std::shared_ptr<const Plan> plan;
};
// Throws engine::EngineError naming the file when it cannot be read.
Replay ReadReplay(const std::string& path);
void WriteReplay(const std::string& path, const Replay& replay);

struct CheckInfo {
    const char* name;   // group.rule, e.g. "pins.choices"
    const char* title;  // what the check asks of the plug-in, one line
};

// One fault found, with what locates it; fields that do not apply are
// empty, 0 or -1.
struct Failure {
    std::string message;  // one line, readable on its own
    std::uint64_t seed = 0;
    std::string plan;  // "plan 12"
    int plan_index = -1;
    float sample_rate = 0.0f;
    int block_size = 0;
    long long clock = -1;
    std::string pin;    // the pin's name
    std::string value;  // the sample or status seen there
    // What --save-failures writes for it; null when no plan shows the fault.
    std::shared_ptr<const Plan> replay;
    // With --save-failures, the plan as a patch (TOML) for "se_host render",
    // where a patch can say it, and the test files it names by role.
    std::string patch;
    std::vector<std::string> patch_files;
    std::vector<std::string> saved;  // the files written for it
};

struct CheckResult {
    std::string name;
    std::string title;
    bool passed = true;
    bool skipped = false;  // the rule does not apply to this plug-in (passed stays true)
    int failure_count = 0;
    std::vector<Failure> failures;   // the first few
    std::vector<std::string> notes;  // what was covered, or why a rule did not apply
    std::string output;              // what the plug-in printed during the check (in a child)
    double seconds = 0.0;
    bool error = false;  // it crashed, hung or ended its process: no verdict of its own
};

// Thrown when a signal (or a console event on Windows) asked the validator
// to stop: its children are killed and its folders removed by then.
class RunStopped : public std::runtime_error {
  public:
    explicit RunStopped(int signal_number)
        : std::runtime_error("stopped by signal " + std::to_string(signal_number)),
          signal(signal_number) {}
    int signal;
};

struct Report {
    std::string library;  // the path loaded
    std::string version;  // the validator's
    std::uint64_t seed = 0;
    int strictness = 0;
    int repeat = 1;
    bool isolated = true;
    std::vector<CheckResult> checks;
    std::vector<std::uint64_t> failed_seeds;  // with --repeat: the seeds some check failed at
    bool Passed() const;
    int FailedCount() const;
    int SkippedCount() const;
};

// Told as each check starts and ends, so a front end can print as it goes.
class Progress {
  public:
    virtual void Started(const CheckInfo& check, std::uint64_t seed) = 0;
    virtual void Finished(const CheckResult& result) = 0;

  protected:
    ~Progress() = default;
};

const std::vector<CheckInfo>& AllChecks();
// The checks `only` selects (all when empty), in the order they run.
std::vector<CheckInfo> SelectedChecks(const std::vector<std::string>& only);

// Runs the selected checks. Throws engine::EngineError when the library cannot
// be loaded or an option is out of range; a check that finds a fault fails,
// it does not throw.
Report Validate(const Options& options, Progress* progress = nullptr);

// Throws engine::EngineError when a name selects no check.
void CheckNames(const std::vector<std::string>& only);

// The hidden child mode: runs the selected checks in this process, keeping
// `where_path` (made by the parent) up to date and appending each result to
// `result_path` as it ends. Exit status 0 unless the run could not start.
int RunAsChild(const Options& options, const std::string& result_path,
               const std::string& where_path);

// What a front end prints for a result: one line, then one per failure
// (and per note when verbose).
std::string ResultText(const CheckResult& result, bool verbose);
std::string SummaryLine(const Report& report);

// Prints each result as its check ends.
class TextPrinter final : public Progress {
  public:
    // `out`: where each result goes, none when null. `progress`: a terminal
    // on which a line names the check that is running.
    TextPrinter(std::FILE* out, bool verbose, std::FILE* progress = nullptr)
        : m_out(out), m_verbose(verbose), m_progress(progress) {}
    void Started(const CheckInfo& check, std::uint64_t seed) override;
    void Finished(const CheckResult& result) override;

  private:
    std::FILE* m_out;
    bool m_verbose;
    std::FILE* m_progress;
};

}  // namespace validate
