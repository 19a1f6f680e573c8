// se_host: the stand-alone host for module plug-ins.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/exit_codes.h"
#include "engine/plugin_guard.h"
#include "engine/plugin_library.h"
#include "patch/sound_writer.h"
#include "se_host/commands.h"
#include "se_host/signals.h"
#include "se_project_version.h"

namespace {

// Edits between two words, for the nearest verb to a mistyped one.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The first word when it names no verb: one line with the nearest verb (or,
// for an option, saying that a verb comes first).
bool UnknownVerb(const CLI::App& app, int argc, char** argv) {
    if (argc < 2) return false;
    const std::string word = argv[1];
    if (word.empty()) {
        std::fprintf(stderr, "se_host: an empty verb (se_host --help)\n");
        return true;
    }
    if (word[0] == '-') {
        if (word == "-h" || word == "--help" || word == "--version") return false;
        std::fprintf(stderr,
                     "se_host: unknown option \"%s\": a verb comes first (se_host --help)\n",
                     word.c_str());
        return true;
    }
    std::string nearest;
    std::size_t best = std::string::npos;
    for (const CLI::App* verb : app.get_subcommands({})) {
        if (verb->get_name() == word) return false;
        if (verb->get_group().empty()) continue;  // hidden
        // RENDER is render mistyped, not a word far from every verb.
        const std::size_t distance = Distance(Lower(word), verb->get_name());
        if (distance < best) {
            best = distance;
            nearest = verb->get_name();
        }
    }
    std::fprintf(stderr, "se_host: unknown verb \"%s\"; did you mean \"%s\"? (se_host --help)\n",
                 word.c_str(), nearest.c_str());
    return true;
}

// A wrong command line is one line naming the verb, and where help is. A
// mistyped option is named even when a required one is missing too: the
// missing one is most likely the mistyped one.
std::string FailureLine(const CLI::App* app, const CLI::Error& error) {
    std::string program = "se_host";
    std::string what = error.what();
    for (const CLI::App* verb : app->get_subcommands({})) {
        if (!verb->parsed()) continue;
        program += " " + verb->get_name();
        for (const std::string& word : verb->remaining())
            if (word.size() > 1 && word[0] == '-') {
                what = "unknown option \"" + word + "\"";
                break;
            }
    }
    return program + ": " + what + " (" + program + " --help)\n";
}

// Every verb's last step: what it printed reaches standard output whole, or
// the run fails with one line (`failed`: the verb's exit code for it). A
// reader that closed the pipe early ended the run with SIGPIPE already.
int FinishStandardOutput(int code, int failed) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    const int flush_error = errno;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    if (flushed && closed) return code;
    // A run that failed already said why (validate's report included).
    if (code != 0) return code;
    // The reason is lost when a write of the verb's failed before.
    const int error = !flushed ? flush_error : errno;
    std::fprintf(stderr, "se_host: cannot write to standard output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Stand-alone host for module plug-ins: inspect, render and validate them.",
                 "se_host"};
    app.require_subcommand(1);
    app.set_version_flag("--version", SE_PROJECT_VERSION);
    app.failure_message(FailureLine);

    const std::vector<cli::Command> commands = {
        cli::AddApplyCommand(app),    cli::AddInfoCommand(app),     cli::AddListCommand(app),
        cli::AddLv2Command(app),      cli::AddRenderCommand(app),   cli::AddResponseCommand(app),
        cli::AddValidateCommand(app), cli::AddDescribeCommand(app),
    };

    // "se_host help [VERB]" as "se_host [VERB] --help".
    if (argc >= 2 && std::string(argv[1]) == "help") {
        std::string text = app.help();
        if (argc >= 3)
            for (const CLI::App* verb : app.get_subcommands({}))
                if (verb->get_name() == argv[2]) text = verb->help("se_host");
        std::printf("%s", text.c_str());
        return FinishStandardOutput(0, cli::kExitFailed);
    }
    if (UnknownVerb(app, argc, argv)) return cli::kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        // --help, --version: through stdio, so that a failed write keeps its reason.
        std::ostringstream text;
        const int code = app.exit(success, text, text);
        std::fputs(text.str().c_str(), stdout);
        return FinishStandardOutput(code, cli::kExitFailed);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return cli::kExitUsage;
    }

    for (const cli::Command& command : commands) {
        if (!command.app->parsed()) continue;
        if (command.app->get_name() != "validate") cli::InstallSignalHandlers();
        // A library that calls exit() while loading or in a call ends se_host
        // with status 1 and a line naming it.
        const engine::guard::ExitArmed armed("se_host", [](const std::string& line) {
            std::fprintf(stderr, "%s%s\n", line.c_str(), cli::RemoveTemporaryFile().c_str());
        });
        // validate's 1 is a failed check: its own error is 2.
        const int failed =
            command.app->get_name() == "validate" ? engine::kExitValidatorError : cli::kExitFailed;
        try {
            return FinishStandardOutput(command.run(), failed);
        } catch (const patch::BrokenPipe&) {
            // A reader that stopped reading (se_host render -o - | head) needs no word.
            return cli::SignalExitCode(SIGPIPE);
        } catch (const cli::UsageError& error) {
            std::fprintf(stderr, "se_host: %s\n", error.what());
            return cli::kExitUsage;
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "se_host: out of memory\n");
            return cli::kExitFailed;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "se_host: %s\n", error.what());
            return cli::kExitFailed;
        }
    }
    return 0;
}
