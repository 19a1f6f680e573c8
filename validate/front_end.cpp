/*
 * Declares the validator's options and carries out what they ask. AddOptions binds each option to
 * a field of FrontEnd, so it must run before the command line is parsed, and RunFrontEnd after.
 * RunFrontEnd answers a listing at once; otherwise it checks the inputs, lets a replay file
 * override the run's settings, and either acts as a child or runs the checks itself. In the latter
 * case results pass through Collector to a printer, and Emit writes the final report and turns it
 * into the exit status.
 */
#include "validate/front_end.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/exit_codes.h"
#include "engine/plugin_guard.h"
#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "se_project_version.h"
#include "validate/child_process.h"
#include "validate/fixtures.h"
#include "validate/replay.h"
#include "validate/report_json.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#define SE_ISATTY _isatty
#define SE_FILENO _fileno
#else
#include <unistd.h>
#define SE_ISATTY isatty
#define SE_FILENO fileno
#endif

namespace validate {

namespace {

// A positive, finite number (or 0 where `zero` allows it: no bound).
CLI::Validator Positive(bool zero) {
    // CLI11 takes an empty string from a validator as acceptance and anything else as the error
    // text.
    return CLI::Validator(
        [zero](const std::string& text) {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // strtod stops at the first character it cannot use, so "5s" is refused by the test on
            // `*end`. An empty text would pass that test, hence its own one. "inf", "nan" and an
            // overflowing "1e999" fail isfinite.
            const bool number = !text.empty() && *end == '\0' && std::isfinite(value);
            return number && (value > 0.0 || (zero && value == 0.0))
                       ? std::string()
                       : std::string(zero ? "a number of 0 or more" : "a number above 0") +
                             " is wanted, not " + text;
        },
        "NUMBER");
}

}  // namespace

// The options and lambdas keep references to `f`, so it has to stay alive and in place until `app`
// has finished parsing.
void AddOptions(CLI::App& app, FrontEnd& f) {
    // On Windows a Unix path under Wine ("/home/...") is a path, not an option.
    app.allow_windows_style_options(false);
    app.add_option("plugin", f.run.plugin,
                   "Plug-in name (e.g. Module) or library path (required, but for --list)");
    app.add_option("--seed", f.run.seed, "Seed of the random inputs (0 or more)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                // strtoull alone would not do: it takes leading spaces and signs, and turns "-1"
                // into 18446744073709551615.
                const bool digits =
                    !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                errno = 0;
                // Run only for its effect on errno, which is set when the digits exceed 64 bits;
                // the value itself is thrown away.
                if (digits) static_cast<void>(std::strtoull(text.c_str(), nullptr, 10));
                return digits && errno == 0
                           ? std::string()
                           : "a seed is a whole number from 0 to 18446744073709551615, not " + text;
            },
            "0 or more"))
        ->capture_default_str();
    app.add_option("--strictness", f.run.strictness, "1 (quick) to 10 (thorough)")
        ->check(CLI::Range(1, 10))
        ->capture_default_str();
    app.add_option("--check", f.run.only,
                   "Run only this check, or a group such as \"status\" (repeatable)");
    app.add_option("--repeat", f.run.repeat,
                   "Run the checks that run plans with N seeds from --seed on")
        ->check(CLI::Validator(
            [](const std::string& text) {
                char* end = nullptr;
                const long count = std::strtol(text.c_str(), &end, 10);
                // The whole text must be used up, so "2.5" is refused at its point, and "0" by the
                // lower bound.
                return !text.empty() && *end == '\0' && count >= 1
                           ? std::string()
                           : "--repeat wants how many seeds to run, a whole number from 1 on, "
                             "not " +
                                 text;
            },
            "N"))
        ->capture_default_str();
    app.add_option("--timeout", f.run.timeout_seconds,
                   "Seconds a check may run in its child process before it is stopped")
        ->check(Positive(false))
        ->capture_default_str();
    app.add_option("--call-timeout", f.run.call_timeout_seconds,
                   "Seconds one call into the module (a load, an open, a process call) may "
                   "take before it is a hang")
        ->check(Positive(false))
        ->capture_default_str();
    app.add_option("--budget", f.run.budget_seconds,
                   "Seconds the whole run may take; checks past it are not run (0: no bound)")
        ->check(Positive(true))
        ->capture_default_str();
    app.add_option("--memory-limit", f.run.memory_limit_gib,
                   "GiB of memory each check's process may hold (0: no limit)")
        ->check(Positive(true))
        ->capture_default_str();
    // The flag's sense is opposite to the field's, so a lambda clears `isolate` instead of binding
    // it.
    app.add_flag(
        "--in-process", [&f](std::int64_t) { f.run.isolate = false; },
        "Run every check in this process (for a debugger)");
    app.add_option("--save-failures", f.run.save_failures,
                   "Write each failing plan into this directory as a replay file");
    app.add_option("--file", f.run.files,
                   "PIN=PATH: give file pin PIN (its name or number) this file's content "
                   "(repeatable; a pin given two files changes between them)");
    app.add_option("--replay", f.replay, "Run the plan of a replay file again, alone");
    app.add_flag("--json", f.json, "Print the report as JSON");
    app.add_option("--junit", f.junit, "Write the report as JUnit XML to this file");
    app.add_flag("--verbose", f.verbose, "Print what each check covered");
    app.add_flag("--list", f.list, "List the checks and exit");
    app.footer(
        "Exit status: 0 every check passed; 1 a check failed, or the plug-in could not be "
        "loaded; 2 the command line is wrong, or a report or a file of the validator's own "
        "cannot be written; 128 + N stopped by signal N.");
    // An empty group name keeps an option out of the help text while it still parses.
    app.add_option("--child-result", f.child_result)->group("");
    app.add_option("--child-where", f.child_where)->group("");
    app.callback([&f] {
        // Tested after parsing rather than marked as required, because --list has to work without
        // a plug-in.
        if (!f.list && f.run.plugin.empty()) throw CLI::RequiredError("plugin");
        // Compares two booleans, so it throws when exactly one of the pair was given; both or
        // neither pass.
        if (!f.child_result.empty() != !f.child_where.empty())
            throw CLI::ValidationError("--child-result and --child-where go together");
    });
}

namespace {

// Passes each result on and keeps it, so that a module that ends the
// process in an in-process run still leaves a complete report.
class Collector final : public Progress {
  public:
    // Keeps a reference only: the printer must outlive the collector.
    explicit Collector(Progress& printer) : m_printer(printer) {}
    void Started(const CheckInfo& check, std::uint64_t seed) override {
        // Set from here until Finished, so that Ended can tell which check the module was in.
        m_running = check.name;
        m_printer.Started(check, seed);
    }
    void Finished(const CheckResult& result) override {
        m_running.clear();
        // Kept before it is printed, so the stored list already holds whatever has been shown.
        m_done.push_back(result);
        m_printer.Finished(result);
    }

    // The report as it stands, the check that ran failed with `line` and
    // the rest not run.
    Report Ended(const Options& options, const std::string& line) {
        Report report;
        // This runs while the process is ending, so a failed lookup must not escape; the name as
        // given stands in for the path.
        try {
            report.library = search::LocatePlugin(options.plugin);
        } catch (const engine::EngineError&) {
            report.library = options.plugin;
        }
        report.version = SE_PROJECT_VERSION;
        report.seed = options.seed;
        report.strictness = options.strictness;
        report.repeat = options.repeat;
        report.isolated = false;
        report.checks = m_done;
        // Ended outside any check: in the load when nothing ran yet.
        std::vector<CheckInfo> checks = SelectedChecks(options.only);
        // With nothing done and nothing running, the exit came before the first check. Unless the
        // selection already begins with entry.load, the first registered check is put in front to
        // take the blame. With only status.clock selected, for example, the report gets two
        // entries: the failed one and status.clock as not run.
        if (m_done.empty() && m_running.empty() &&
            (checks.empty() || std::string(checks.front().name) != "entry.load"))
            checks.insert(checks.begin(), AllChecks().front());
        std::string ended_in;
        for (const CheckInfo& check : checks) {
            bool done = false;
            for (const CheckResult& result : m_done) done = done || result.name == check.name;
            // Finished checks are already in the report through m_done; a second entry would count
            // them twice.
            if (done) continue;
            CheckResult result;
            result.name = check.name;
            result.title = check.title;
            // Picks one check to blame: the running one, or the first unfinished one if none was
            // running. With A done, B running and C waiting, B gets the error and C is marked as
            // skipped, naming B.
            if (ended_in.empty() && (m_running.empty() || check.name == m_running)) {
                ended_in = check.name;
                result.passed = false;
                result.error = true;
                result.failure_count = 1;
                Failure failure;
                failure.seed = options.seed;
                failure.message = line + " (in the validator's own process: the run ends here)";
                result.failures.push_back(failure);
            } else {
                result.skipped = true;
                result.notes.push_back("not run: the module ended the validator's process in " +
                                       ended_in);
            }
            // Goes straight to the printer, since Finished would also add the result to m_done.
            m_printer.Finished(result);
            report.checks.push_back(std::move(result));
        }
        return report;
    }

  private:
    Progress& m_printer;
    // Empty between checks; Ended reads that as an exit outside any check.
    std::string m_running;
    std::vector<CheckResult> m_done;
};

// The report in the forms asked for; the exit status. A report that cannot
// be written is the validator's own error (2), told once with the reason,
// after every other report has been written.
int Emit(const FrontEnd& f, const Report& report) {
    std::string unwritten;
    // Cleared so that an old error code is not given as the reason. If the failure sets none, EIO
    // is used instead.
    errno = 0;
    if (f.json)
        std::fputs((ReportJson(report) + "\n").c_str(), stdout);
    else
        std::printf("%s\n", SummaryLine(report).c_str());
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        unwritten = std::string("cannot write the report to standard output: ") +
                    std::strerror(errno != 0 ? errno : EIO);
    if (!f.junit.empty()) {
        std::ofstream out(f.junit, std::ios::trunc | std::ios::binary);
        errno = 0;
        out << JUnitXml(report);
        // Closing flushes the buffer, so the test below sees a failure that comes only with the
        // last bytes.
        out.close();
        // The first problem is the one told: a failure on standard output is not replaced by one
        // of the JUnit file.
        if (!out && unwritten.empty())
            unwritten = "cannot write the JUnit report " + f.junit + ": " +
                        std::strerror(errno != 0 ? errno : EIO);
    }
    if (!unwritten.empty()) {
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), unwritten.c_str());
        // Takes precedence over the verdict: a run whose checks all passed still ends with this
        // status if its report was lost.
        return engine::kExitValidatorError;
    }
    return report.Passed() ? engine::kExitSuccess : engine::kExitFailed;
}

// The files the validator reads: the plug-in, every --file fixture and the
// replay file.
std::vector<std::string> InputFiles(const FrontEnd& f) {
    // Unwritable compares the JUnit path with this list, so that a report does not overwrite
    // something the run needs.
    std::vector<std::string> inputs;
    try {
        inputs.push_back(search::LocatePlugin(f.run.plugin));
    } catch (const engine::EngineError&) {
        inputs.push_back(f.run.plugin);  // not found: the load says so later
    }
    for (const std::string& option : f.run.files) {
        std::string pin;
        std::string path;
        // RunFrontEnd has put every option through ReadableFiles by now, so these paths are
        // normally absolute.
        if (SplitFileOption(option, pin, path)) inputs.push_back(path);
    }
    if (!f.replay.empty()) inputs.push_back(f.replay);
    return inputs;
}

// A file the run is to write, tried before any check runs.
std::string Unwritable(const FrontEnd& f) {
    // Returns the complaint in words, or an empty string when every output can be written. Finding
    // out here saves a long run whose report would have nowhere to go.
    if (!f.junit.empty()) {
        for (const std::string& input : InputFiles(f)) {
            std::error_code error;
            // Compares the files themselves, not their spelling, so a symbolic link or "./x" to
            // the same file is noticed. If the report does not exist yet, the answer is false and
            // the check goes on.
            if (std::filesystem::equivalent(f.junit, input, error))
                return "refusing to write the JUnit report " + f.junit + ": it is " + input +
                       ", which the validator reads";
        }
        // Must be asked before the trial open, which creates the file.
        const bool existed = std::filesystem::exists(f.junit);
        // Append mode leaves an earlier report's contents intact during the trial.
        std::ofstream out(f.junit, std::ios::app);
        if (!out) return "cannot write the JUnit report " + f.junit;
        out.close();
        // Removes only a file the trial made. It is closed first, because Windows does not delete
        // a file this process still has open that way.
        if (!existed) std::filesystem::remove(f.junit);
    }
    if (!f.run.save_failures.empty()) {
        std::error_code error;
        std::filesystem::create_directories(f.run.save_failures, error);
        // A folder that already exists is no error.
        if (error || !std::filesystem::is_directory(f.run.save_failures))
            return "cannot make the folder " + f.run.save_failures + " for --save-failures";
    }
    return {};
}

#if !defined(_WIN32)
// The 32-bit Windows validator to name for a DLL: the one beside this
// program (the authors' kit keeps both in bin/), the one of this source
// tree's Windows build, or its bare name.
std::string WindowsValidator() {
    // The names below are appended without a separator, so the directory has to come with its own.
    const std::string here = engine::ExecutableDirectory();
    for (const std::string& candidate :
         {here + "se_validate.exe", here + "../../mingw/bin/se_validate.exe"}) {
        std::error_code error;
        // The error overload makes a missing or unreadable candidate count as absent instead of
        // throwing.
        if (std::filesystem::is_regular_file(candidate, error))
            return std::filesystem::weakly_canonical(candidate, error).string();
    }
    return "se_validate.exe";
}
#endif

#if defined(_WIN32)
// Under Wine a Unix path ("/home/me/Module.dll") names a file of the Unix
// side; Wine says what it is called on the Windows side.
std::string WindowsPath(const std::string& path) {
    // Paths such as "C:\x.dll" or "x.dll" do not start with '/' and are returned unchanged.
    if (path.empty() || path[0] != '/') return path;
    using ToDos = wchar_t* (*)(const char*);
    // Looked up at run time because only Wine's kernel32 has this function. On Windows proper the
    // pointer is null and the path stays as it is.
    const auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (to_dos == nullptr) return path;
    wchar_t* wide = to_dos(path.c_str());
    if (wide == nullptr) return path;
    char narrow[MAX_PATH * 2] = {};
    // A length of -1 converts up to and including the terminator, so `narrow` can be returned as a
    // C string.
    WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, nullptr);
    // The wide string comes from the process heap and belongs to the caller.
    HeapFree(GetProcessHeap(), 0, wide);
    return narrow;
}
#endif

// Each --file as PIN=ABSOLUTE-PATH, once its file is found readable; the
// first mistake in words, or empty.
std::string ReadableFiles(std::vector<std::string>& files) {
    // Rewrites the options in place. Those before the first mistake are already changed when it
    // returns, which does no harm as the caller then gives up.
    for (std::string& option : files) {
        std::string pin;
        std::string path;
        if (!SplitFileOption(option, pin, path))
            return "--file " + option +
                   ": PIN=PATH is wanted (a file pin's name or number, '=', "
                   "a file)";
#if defined(_WIN32)
        // Has to come before the test below, which looks the file up under its Windows name.
        path = WindowsPath(path);
#endif
        // A folder, a FIFO (whose open would wait for a writer) or a device
        // is refused before anything opens it.
        if (const std::string why = search::WhyFileDoesNotOpen(path); !why.empty())
            return "--file " + option + ": " + path + " " + why;
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        // Children receive these options as arguments, so an absolute path keeps its meaning
        // there. Run in /tmp, "In=a.wav" becomes "In=/tmp/a.wav"; a child that repeats the step
        // changes nothing.
        option = pin + "=" + (error ? path : absolute.string());
    }
    return {};
}

}  // namespace

// The order of steps matters: the listing needs no plug-in, paths are translated before anything
// opens them, and the replay file is read before the child branch, because a child can be given
// one too.
int RunFrontEnd(FrontEnd& f, const std::vector<std::string>& child_command) {
    if (f.list) {
        for (const CheckInfo& check : AllChecks())
            std::printf("%-22s %s\n", check.name, check.title);
        errno = 0;
        // A listing that could not be written in full must not end with success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "%s: cannot write to standard output: %s\n", f.program.c_str(),
                         std::strerror(errno != 0 ? errno : EIO));
            return engine::kExitValidatorError;
        }
        return engine::kExitSuccess;
    }
#if defined(_WIN32)
    // The paths inside --file options are not here; ReadableFiles translates those after splitting
    // them.
    for (std::string* path : {&f.run.plugin, &f.junit, &f.replay, &f.run.save_failures})
        *path = WindowsPath(*path);
#else
    // The length test keeps compare from starting before the string's beginning, and a bare ".dll"
    // is not taken for a plug-in.
    if (f.run.plugin.size() > 4 && f.run.plugin.compare(f.run.plugin.size() - 4, 4, ".dll") == 0) {
        std::fprintf(stderr,
                     "%s: %s is a 32-bit Windows plug-in: validate it with se_validate.exe under "
                     "Wine (wine %s %s)\n",
                     f.program.c_str(), f.run.plugin.c_str(), WindowsValidator().c_str(),
                     f.run.plugin.c_str());
        return engine::kExitFailed;
    }
#endif
    if (const std::string wrong = ReadableFiles(f.run.files); !wrong.empty()) {
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), wrong.c_str());
        return engine::kExitUsage;
    }
    try {
        // Has its own try block, so that an unknown check name ends as a usage error and not with
        // the failure status the later EngineError handler gives.
        CheckNames(f.run.only);
    } catch (const engine::EngineError& error) {
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), error.what());
        return engine::kExitUsage;
    }
    try {
        if (!f.replay.empty()) {
            const Replay replay = ReadReplay(f.replay);
            // The replay file's check, seed and strictness replace those of the command line; the
            // plug-in still comes from the command line.
            f.run.only = {replay.check};
            f.run.seed = replay.seed;
            f.run.strictness = replay.strictness;
            f.run.replay = replay.plan;
            f.run.replay_index = replay.plan_index;
            // Further repeats would run with other seeds, while a replay is about one recorded
            // plan.
            f.run.repeat = 1;
        }
        // A child leaves before the output files are tried and before any printer exists: it hands
        // its results to the parent, which does the reporting.
        if (!f.child_result.empty()) return RunAsChild(f.run, f.child_result, f.child_where);
        f.run.child_command = child_command;
        if (const std::string unwritable = Unwritable(f); !unwritable.empty()) {
            std::fprintf(stderr, "%s: %s\n", f.program.c_str(), unwritable.c_str());
            return engine::kExitUsage;
        }

        // The progress line is redrawn with control characters, so it is shown only when standard
        // error is a terminal and not a log file.
        const bool terminal = SE_ISATTY(SE_FILENO(stderr)) != 0;
        TextPrinter printer(stdout, f.verbose, terminal ? stderr : nullptr);
        // With --json only the JSON goes to standard output.
        TextPrinter progress_only(nullptr, false, terminal ? stderr : nullptr);
        // Declared after both printers, so it is destroyed before the one it refers to.
        Collector collector(f.json ? progress_only : printer);
        // In this process a module's exit() ends the run with the report
        // so far (a child's is the parent's to report).
        const engine::guard::ExitArmed armed(
            f.program, [&](const std::string& line) { Emit(f, collector.Ended(f.run, line)); });
        // Should the module call exit() in this process, control does not come back here; the
        // handler armed above emits the collector's report instead.
        const Report report = Validate(f.run, &collector);
        // Returns to the start of the line and erases it, so no rest of the progress line is left
        // beside what follows.
        if (terminal) std::fprintf(stderr, "\r\033[K");
        return Emit(f, report);
    } catch (const RunStopped& stopped) {
        std::fprintf(stderr, "%s: %s; the checks' processes were stopped\n", f.program.c_str(),
                     stopped.what());
        // By the footer's rule of 128 + N, an interrupt (signal 2) ends the program with 130.
        return engine::kExitSignalBase + stopped.signal;
    } catch (const OwnWriteError& error) {
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), error.what());
        // Handlers are tried from the top, so this one stands before EngineError to keep a failed
        // write of the validator's own from being reported as a failed check.
        return engine::kExitValidatorError;
    } catch (const engine::EngineError& error) {
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), error.what());
        return engine::kExitFailed;
    } catch (const std::exception& error) {
        // A fault of the validator's own, never a verdict on the module.
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), error.what());
        return engine::kExitValidatorError;
    }
}

}  // namespace validate
