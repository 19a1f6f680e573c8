#include "validate/isolation.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/plugin_library.h"
#include "validate/assertion_lines.h"
#include "validate/child_process.h"
#include "validate/replay.h"
#include "validate/report_json.h"
#include "validate/where.h"
#include "validate/work_folder.h"

namespace validate {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so that setting the system's time neither trips a limit nor
// stretches it.
double Since(Clock::time_point begun) {
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

// %g drops trailing zeros: 30.0 reads "30" and 2.5 reads "2.5". The GiB figures in the messages go
// through it as well.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Decides which checks share a child. process.extremes has the prefix but gets a child of its own,
// and so does a new check whose name does not match here.
bool JudgesMatrix(const std::string& name) {
    return (name.compare(0, 8, "process.") == 0 && name != "process.extremes") ||
           name == "status.clock" || name == "status.not_streaming" || name == "status.sleep_hold";
}

// A text shorter than `start` compares unequal, since compare() clamps the count to the characters
// there are.
bool StartsWith(const std::string& text, const char* start) {
    return text.compare(0, std::strlen(start), start) == 0;
}

// Whether `check` makes the kind of call named `call` (as the child's where
// record names it): after a hang in that call, it is not run.
bool Makes(const std::string& check, const std::string& call) {
    // A library that hangs as it loads would hang in each new child too, so this rules out every
    // check.
    if (call == "loading") return true;
    if (call == "getModuleProperties") return check == "entry.properties";
    if (call == "GUI dispatcher") return check == "entry.gui";
    // The properties check is taken to make no other kind of call, so a hang in any call handled
    // below leaves it to run.
    if (check == "entry.properties") return false;
    if (call == "process call" || call == "event delivery")
        return check != "entry.make_module" && check != "entry.gui" && !StartsWith(check, "pins.");
    return true;  // makeModule and every dispatcher opcode
}

// The bytes [from, to) of a file (to -1: its end), at most the first and the
// last kOutputKept of them with the number left out between: a report never
// grows with what a module prints.
constexpr long long kOutputKept = 32 * 1024;

// Reads up to `count` bytes and trims the text to what the file gave. A short read leaves the
// stream in a failed state; clear() lets the next call on the same stream seek and read again.
std::string ReadRange(std::ifstream& in, long long from, long long count) {
    std::string text(static_cast<std::size_t>(count), '\0');
    in.seekg(from);
    in.read(&text[0], count);
    text.resize(static_cast<std::size_t>(in.gcount()));
    in.clear();
    return text;
}

// Empty when the file cannot be opened. Line ends at the end of the slice are dropped, which
// LastLine relies on.
std::string OutputSlice(const std::string& path, long long from, long long to) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const long long size = in.tellg();
    // Clamped so that 0 <= from <= to <= size. With a size of 100, from 40 and to -1 give bytes 40
    // to 99, and a `to` below `from` gives nothing.
    from = std::min(std::max(from, 0LL), size);
    to = to < 0 ? size : std::min(std::max(to, from), size);
    std::string slice;
    if (to - from <= 2 * kOutputKept) {
        slice = ReadRange(in, from, to - from);
    } else {
        // A range of 100000 bytes keeps 32768 at each end and reports 34464 left out.
        const long long left_out = to - from - 2 * kOutputKept;
        slice = ReadRange(in, from, kOutputKept) + "\n[... " + std::to_string(left_out) +
                " bytes of the plug-in's output left out ...]\n" +
                ReadRange(in, to - kOutputKept, kOutputKept);
    }
    while (!slice.empty() && (slice.back() == '\n' || slice.back() == '\r')) slice.pop_back();
    return slice;
}

// The last line a child printed, which says why it stopped (": cannot load
// plug-in ..."), without the program's name; empty when it printed none.
std::string LastLine(std::string output) {
    // Expects text without a line end at its end, as OutputSlice returns it; otherwise what
    // follows the last '\n' would be empty.
    const std::size_t cut = output.rfind('\n');
    if (cut != std::string::npos) output.erase(0, cut + 1);
    // A last line that does not begin with one of these names is taken for ordinary output, not
    // for a reason, and is not quoted.
    for (const char* program : {"se_validate: ", "se_host: "})
        if (StartsWith(output, program)) return ": " + output.substr(std::strlen(program));
    return {};
}

std::shared_ptr<const Plan> PlanIn(const std::string& path) {
    std::ifstream in(path);
    if (!in) return nullptr;
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) return nullptr;
    try {
        return std::make_shared<const Plan>(PlanFromJson(json));
    } catch (const engine::EngineError&) {
        return nullptr;
    }
}

// 12 for a label "plan 12, ...", else -1.
int PlanNumber(const std::string& label) {
    if (!StartsWith(label, "plan ")) return -1;
    return std::atoi(label.c_str() + 5);
}

class GroupRun {
  public:
    GroupRun(const Options& options, const WorkFolder& work,
             const std::function<void(const CheckInfo&)>& started,
             const std::function<void(CheckResult&&)>& finished)
        : m_options(options),
          m_work(work),
          m_started(started),
          m_finished(finished),
          m_begun(Clock::now()) {}

    // Runs the checks, each group of them in as many children as crashes
    // and hangs make needed. Checks that make a call the module hung in
    // before, or that come after the budget is spent, are not run.
    void Run(std::vector<CheckInfo> pending) {
        while (!pending.empty()) {
            // Asked again before each child, since the one before may have hung or used up the
            // budget. Testing the front is enough for a matrix group: Makes gives the same answer
            // for every name JudgesMatrix accepts.
            if (const std::string reason = WhyNotRun(pending.front()); !reason.empty()) {
                m_finished(NotRun(pending.front(), reason));
                pending.erase(pending.begin());
                continue;
            }
            // RunChild returns at least 1, so the list shrinks on each pass. With four checks
            // pending and a crash in the third it returns 3, and the fourth goes into a new child.
            const std::size_t done = RunChild(pending);
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(done));
        }
    }

  private:
    // Empty when the check may run. If a hang and a spent budget both rule it out, the hang is the
    // reason given.
    std::string WhyNotRun(const CheckInfo& check) const {
        if (!m_hung_call.empty() && Makes(check.name, m_hung_call))
            return "not run: the module hung in " + m_hung_call + " in " + m_hung_check;
        if (BudgetSpent())
            return "not run: the run's budget of " + Seconds(m_options.budget_seconds) +
                   " s was spent";
        return {};
    }

    // A budget of 0 or less sets no limit.
    bool BudgetSpent() const {
        return m_options.budget_seconds > 0.0 && Since(m_begun) > m_options.budget_seconds;
    }

    std::vector<std::string> ChildArguments(const std::vector<CheckInfo>& checks,
                                            const std::string& stem) const {
        std::vector<std::string> argv = m_options.child_command;
        if (argv.empty()) argv.push_back(ThisProgram());
        argv.insert(argv.end(),
                    {m_options.plugin, "--seed", std::to_string(m_options.seed), "--strictness",
                     std::to_string(m_options.strictness), "--in-process", "--child-result",
                     stem + ".results", "--child-where", stem + ".where"});
        for (const CheckInfo& check : checks) argv.insert(argv.end(), {"--check", check.name});
        for (const std::string& file : m_options.files) argv.insert(argv.end(), {"--file", file});
        // The child writes no files there; it makes the failures' patches,
        // which need the module's pins.
        if (!m_options.save_failures.empty())
            argv.insert(argv.end(), {"--save-failures", m_options.save_failures});
        if (m_options.replay) {
            const std::string replay_path = stem + ".replay.json";
            WriteReplay(replay_path, {checks.front().name, m_options.seed, m_options.strictness,
                                      m_options.replay_index, m_options.replay});
            argv.insert(argv.end(), {"--replay", replay_path});
        }
        return argv;
    }

    enum class Stop { None, CheckTime, CallTime, Budget };

    // What the parent knows of one child as it runs.
    struct ChildRun {
        ChildRun(const std::vector<CheckInfo>& group, const std::string& stem)
            : checks(group),
              where_path(stem + ".where"),
              result_path(stem + ".results"),
              capture(stem + ".out") {}

        const std::vector<CheckInfo>& checks;
        std::string where_path;
        std::string result_path;
        std::string capture;  // where the child's output is read
        std::size_t delivered = 0;
        long long output_from = 0;  // where the running check's output starts
        Clock::time_point check_began = Clock::now();
        Stop stop = Stop::None;
        std::string hung_call;
    };

    // Runs the checks in one child; returns how many got a verdict (the
    // results, then the one the child died in).
    std::size_t RunChild(const std::vector<CheckInfo>& checks) {
        const std::string stem =
            (m_work.Path() / ("child" + std::to_string(m_children++))).string();
        ChildRun run(checks, stem);
        CreateWhereFile(run.where_path);
        m_started(checks.front());
        ChildProcess child(ChildArguments(checks, stem), run.capture, m_options.memory_limit_gib,
                           true);
        run.capture = child.OutputPath();
        run.check_began = Clock::now();
        Watch(child, run);
        const std::string left_behind = child.LeftBehind();
        RemoveWorkFolders(child.Id());  // its test files, when it could not
        Deliver(run, true, left_behind);
        if (run.delivered == checks.size()) return run.delivered;
        m_finished(DiedIn(child, run, left_behind));
        return run.delivered + 1;
    }

    // Passes on the results the child has written since the last time. The
    // last check's result waits for the child's end: processes the module
    // left running fail it.
    void Deliver(ChildRun& run, bool ended, const std::string& left_behind) {
        const std::vector<ChildResult> results = ReadChildResults(run.result_path);
        while (run.delivered < results.size() && run.delivered < run.checks.size()) {
            const bool last = run.delivered + 1 == run.checks.size();
            if (last && !ended) break;
            CheckResult result = results[run.delivered].result;
            if (last && !left_behind.empty()) {
                Failure failure;
                failure.seed = m_options.seed;
                failure.message =
                    "the module " + left_behind + "; a plug-in may leave no process behind";
                result.passed = false;
                result.skipped = false;
                ++result.failure_count;
                result.failures.push_back(failure);
            }
            result.output =
                OutputSlice(run.capture, run.output_from, results[run.delivered].output_to);
            FailOnAssertions(result, m_options.seed);
            run.output_from = results[run.delivered].output_to;
            m_finished(std::move(result));
            ++run.delivered;
            if (run.delivered < run.checks.size()) m_started(run.checks[run.delivered]);
        }
    }

    // Polls the child until it ends, passing on results as they come and
    // keeping its output bounded; stops it at a time limit (run.stop says
    // which) and throws RunStopped when the validator is asked to stop.
    void Watch(ChildProcess& child, ChildRun& run) {
        std::uint32_t beats = 0;
        auto beat_seen = Clock::now();
        while (!child.Wait(0.02)) {
            const WhereRecord where = ReadWhereFile(run.where_path);
            if (where.finished > run.delivered) {
                Deliver(run, false, {});
                run.check_began = Clock::now();
            }
            // Only the first and last kOutputKept bytes of a check's output
            // are shown: what lies between takes no room (while no result
            // waits, the running check's output starts at output_from).
            if (where.finished == run.delivered) {
                // The size first, then the record again: a check that ended
                // in between has its output delivered whole on the next poll.
                const long long size = child.OutputSize();
                if (size - run.output_from > 4 * kOutputKept &&
                    ReadWhereFile(run.where_path).finished == run.delivered)
                    child.DropOutput(run.output_from + kOutputKept, size - kOutputKept);
            }
            if (where.beats != beats) {
                beats = where.beats;
                beat_seen = Clock::now();
            }
            if (where.call[0] != '\0' && Since(beat_seen) > m_options.call_timeout_seconds) {
                run.stop = Stop::CallTime;
                run.hung_call = where.call;
            } else if (Since(run.check_began) > m_options.timeout_seconds) {
                run.stop = Stop::CheckTime;
            } else if (BudgetSpent()) {
                run.stop = Stop::Budget;
            }
            if (const int signal_number = StopRequested(); signal_number != 0) {
                child.Kill();
                child.Wait(1.0e9);
                child.LeftBehind();
                RemoveWorkFolders(child.Id());
                throw RunStopped(signal_number);
            }
            if (run.stop != Stop::None) {
                child.Kill();
                child.Wait(1.0e9);
                return;
            }
        }
    }

    // The verdict on the check the child ended in, checks[delivered]: why
    // it stopped, where, and what it printed. The validator's own write
    // error in the child is thrown as the validator's.
    CheckResult DiedIn(const ChildProcess& child, const ChildRun& run,
                       const std::string& left_behind) {
        const CheckInfo& check = run.checks[run.delivered];
        const WhereRecord where = ReadWhereFile(run.where_path);
        const std::string output = OutputSlice(run.capture, run.output_from, -1);
        if (run.stop == Stop::None && !child.End().crashed && where.called_exit == 0 &&
            child.End().exit_code == kOwnWriteFailed) {
            const std::string line = LastLine(output);
            if (StartsWith(line, ": cannot write ")) throw OwnWriteError(line.substr(2));
        }
        CheckResult result;
        result.name = check.name;
        result.title = check.title;
        result.seconds = Since(run.check_began);
        Failure failure;
        failure.seed = m_options.seed;
        if (where.in_plan != 0) {
            failure.plan = where.plan;
            failure.sample_rate = where.sample_rate;
            failure.block_size = where.block_size;
            failure.clock = where.clock;
            // With --save-failures the child wrote the plan as it started:
            // the failure is saved as a replay file like any other.
            failure.replay = PlanIn(run.where_path + ".plan.json");
            if (failure.replay) failure.plan_index = PlanNumber(failure.replay->label);
        }
        failure.message = WhyItEnded(child.End(), run, where, check, output);
        if (!left_behind.empty()) failure.message += "; it " + left_behind;
        result.passed = false;
        result.error = true;
        result.failure_count = 1;
        result.failures.push_back(failure);
        result.output = output;
        FailOnAssertions(result, m_options.seed);
        return result;
    }

    // "crashed with signal 11 (SIGSEGV), in ..." and the like; a hang also
    // marks its call, so the checks that make it are not run.
    std::string WhyItEnded(const ChildEnd& end, const ChildRun& run, const WhereRecord& where,
                           const CheckInfo& check, const std::string& output) {
        const bool loading =
            std::string(where.call) == "loading" || check.name == std::string("entry.load");
        // Follows the reason: "crashed with signal 11 (SIGSEGV)" + place.
        const std::string place = loading ? " while loading the library" : ", " + WhereText(where);
        const std::string call_limit = Seconds(m_options.call_timeout_seconds);
        std::string message;
        switch (run.stop) {
            case Stop::CallTime:
                m_hung_call = run.hung_call;
                m_hung_check = check.name;
                return loading ? "did not load within " + call_limit + " s and was stopped"
                               : "hung: " + run.hung_call + " did not return within " + call_limit +
                                     " s (--call-timeout) and was stopped" + place;
            case Stop::CheckTime:
                return "did not finish within the time limit of " +
                       Seconds(m_options.timeout_seconds) + " s and was stopped" + place;
            case Stop::Budget:
                return "stopped: the run's budget of " + Seconds(m_options.budget_seconds) +
                       " s was spent" + place;
            case Stop::None:
                break;
        }
        if (where.called_exit != 0)
            message =
                "the module called exit()" + place + "; a plug-in may not end the host's process";
        else if (end.crashed)
            message = "crashed with " + end.crash + place;
        else
            message = "the process ended with exit status " + std::to_string(end.exit_code) +
                      " and no verdict" + place + LastLine(output);
        if (end.out_of_memory)
            message += " (it had taken " + Seconds(end.peak_gib) + " GiB of memory; the limit is " +
                       Seconds(m_options.memory_limit_gib) + " GiB)";
        return message;
    }

    const Options& m_options;
    const WorkFolder& m_work;
    const std::function<void(const CheckInfo&)>& m_started;
    const std::function<void(CheckResult&&)>& m_finished;
    Clock::time_point m_begun;
    // Counts over every call of Run, as all of them share one work folder.
    int m_children = 0;
    std::string m_hung_call;   // the call the module hung in, once it has
    std::string m_hung_check;  // the check it hung in
};

}  // namespace

CheckResult NotRun(const CheckInfo& check, const std::string& reason) {
    CheckResult result;
    result.name = check.name;
    result.title = check.title;
    result.skipped = true;
    result.notes.push_back(reason);
    return result;
}

CheckResult LoadInChild(const Options& options, const CheckInfo& load) {
    const WorkFolder work("load");
    CheckResult loaded;
    // Named objects, not lambdas passed directly: GroupRun keeps references, and temporaries made
    // for its constructor would be gone before Run is called.
    const std::function<void(const CheckInfo&)> started = [](const CheckInfo&) {};
    const std::function<void(CheckResult &&)> finished = [&](CheckResult&& result) {
        loaded = std::move(result);
    };
    GroupRun run(options, work, started, finished);
    // Run hands on exactly one result for the one check, be it a verdict, a failure or a skip, so
    // `loaded` is set when it returns.
    run.Run({load});
    return loaded;
}

void RunInChildren(const Options& options, const std::vector<CheckInfo>& checks,
                   const std::function<void(const CheckInfo&)>& started,
                   const std::function<void(CheckResult&&)>& finished) {
    const WorkFolder work("children");
    GroupRun run(options, work, started, finished);
    // In the registry's order: the matrix checks stand together there.
    std::vector<CheckInfo> group;
    for (const CheckInfo& check : checks) {
        if (JudgesMatrix(check.name)) {
            group.push_back(check);
            continue;
        }
        // The group collected so far runs first, which keeps the results in the order of `checks`.
        // For status.clock, status.sleep_hold, entry.gui the first two share a child and entry.gui
        // then gets its own.
        if (!group.empty()) {
            run.Run(group);
            group.clear();
        }
        run.Run({check});
    }
    if (!group.empty()) run.Run(group);
}

}  // namespace validate
