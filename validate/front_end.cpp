#include "validate/front_end.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "engine/plugin_library.h"
#include "validate/replay.h"
#include "validate/report_json.h"

#if defined(_WIN32)
#include <io.h>
#define SE_ISATTY _isatty
#define SE_FILENO _fileno
#else
#include <unistd.h>
#define SE_ISATTY isatty
#define SE_FILENO fileno
#endif

namespace validate {

void AddOptions(CLI::App& app, FrontEnd& f) {
    app.add_option("plugin", f.run.plugin, "Plug-in name (e.g. Module) or library path");
    app.add_option("--seed", f.run.seed, "Seed of the random inputs (0 or more)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                const bool digits =
                    !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                errno = 0;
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
        ->check(CLI::PositiveNumber);
    app.add_option("--timeout", f.run.timeout_seconds,
                   "Seconds a check may run in its child process before it is stopped")
        ->check(CLI::Validator(
            [](const std::string& text) {
                char* end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                return !text.empty() && *end == '\0' && seconds > 0.0 && std::isfinite(seconds)
                           ? std::string()
                           : "a time limit is a number of seconds above 0, not " + text;
            },
            "SECONDS"))
        ->capture_default_str();
    app.add_flag(
        "--in-process", [&f](std::int64_t) { f.run.isolate = false; },
        "Run every check in this process (for a debugger)");
    app.add_option("--save-failures", f.run.save_failures,
                   "Write each failing plan into this directory as a replay file");
    app.add_option("--replay", f.replay, "Run the plan of a replay file again, alone");
    app.add_flag("--json", f.json, "Print the report as JSON");
    app.add_option("--junit", f.junit, "Write the report as JUnit XML to this file");
    app.add_flag("--verbose", f.verbose, "Print what each check covered");
    app.add_flag("--list", f.list, "List the checks and exit");
    app.add_option("--child-result", f.child_result)->group("");
    app.add_option("--child-where", f.child_where)->group("");
    app.callback([&f] {
        if (!f.list && f.run.plugin.empty()) throw CLI::RequiredError("plugin");
        if (!f.child_result.empty() != !f.child_where.empty())
            throw CLI::ValidationError("--child-result and --child-where go together");
    });
}

int RunFrontEnd(FrontEnd& f, const std::vector<std::string>& child_command) {
    if (f.list) {
        for (const CheckInfo& check : AllChecks())
            std::printf("%-22s %s\n", check.name, check.title);
        return 0;
    }
    try {
        CheckNames(f.run.only);
    } catch (const engine::HostError& error) {
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), error.what());
        return 2;
    }
    try {
        if (!f.replay.empty()) {
            const Replay replay = ReadReplay(f.replay);
            f.run.only = {replay.check};
            f.run.seed = replay.seed;
            f.run.strictness = replay.strictness;
            f.run.replay = replay.plan;
            f.run.replay_index = replay.plan_index;
            f.run.repeat = 1;
        }
        if (!f.child_result.empty()) return RunAsChild(f.run, f.child_result, f.child_where);
        f.run.child_command = child_command;

        const bool terminal = SE_ISATTY(SE_FILENO(stderr)) != 0;
        TextPrinter printer(stdout, f.verbose, terminal ? stderr : nullptr);
        // With --json only the JSON goes to standard output.
        TextPrinter progress_only(nullptr, false, terminal ? stderr : nullptr);
        const Report report = Validate(f.run, f.json ? &progress_only : &printer);
        if (terminal) std::fprintf(stderr, "\r\033[K");
        if (f.json)
            std::cout << ToJson(report).dump(2) << "\n";
        else
            std::printf("%s\n", SummaryLine(report).c_str());
        if (!f.junit.empty()) {
            std::ofstream out(f.junit, std::ios::trunc);
            out << JUnitXml(report);
            if (!out) throw engine::HostError("cannot write " + f.junit);
        }
        return report.Passed() ? 0 : 1;
    } catch (const engine::HostError& error) {
        std::fprintf(stderr, "%s: %s\n", f.program.c_str(), error.what());
        return 1;
    }
}

}  // namespace validate
