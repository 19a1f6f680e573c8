// se_host list: the plug-ins on the search path with their names and
// versions. Loading a library runs its code, and a broken one may crash or
// hang, so each is asked in a child process (se_host describe-plugin) and a
// failure costs only its own line.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "plugin_library.h"
#include "plugin_search.h"

// POSIX leaves this declaration to the program. Ask() passes it on, so the child runs with the
// same environment as this process.
extern char** environ;

namespace cli {

namespace {

// Longer than any library needs to describe itself.
constexpr auto kTimeout = std::chrono::seconds(10);

// Ask() returns it in one of two states: described set and failure empty, or described unset and
// failure holding the reason.
struct Answer {
    bool described = false;
    std::string output;  // the child's stdout and stderr
    std::string failure;
};

// readlink writes no terminator, so the string is built from the returned length.
std::string OwnProgram() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "se_host";
}

// Starts the program again with describe-plugin, gathers what it prints through a pipe until end
// of file or the deadline, then reaps it and turns its exit status into an Answer.
Answer Ask(const std::string& program, const std::string& library) {
    Answer answer;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        answer.failure = std::string("cannot ask it: ") + std::strerror(errno);
        return answer;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams share the pipe: a failing child gives its reason on stderr, a working one its
    // JSON on stdout.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<std::string> words = {program, "describe-plugin", library};
    std::vector<char*> argv;
    // The pointers aim into words, which must stay unchanged until the spawn has returned.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this write end still open, read would not see end of file when the child exits, and
    // even a good library would run into the deadline.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        // posix_spawn returns the error number instead of setting errno.
        answer.failure = std::string("cannot ask it: ") + std::strerror(spawned);
        return answer;
    }

    // One deadline covers the whole answer, so a child that keeps printing a little cannot extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.4 ms left counts as 0. Stopping here also keeps a
        // negative timeout from poll, which would wait without limit.
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd wait{pipe_ends[0], POLLIN, 0};
        // A timeout or an interrupted wait goes round again with the time recomputed. A closed
        // pipe counts as ready; read then returns 0 and ends the loop.
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        answer.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    if (timed_out) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);

    // Tested before the signal, because the SIGKILL above would otherwise be reported as a crash.
    if (timed_out) {
        answer.failure = "gave no answer in " + std::to_string(kTimeout.count()) + " s";
    } else if (WIFSIGNALED(status)) {
        answer.failure = std::string("crashed (") + strsignal(WTERMSIG(status)) + ")";
    } else if (WEXITSTATUS(status) != 0) {
        // The child's last line says why.
        std::string text = answer.output;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // Output "loading\nse_host: no entry point\n" loses its last newline, is cut to "se_host:
        // no entry point", and is reported as "no entry point".
        const auto line = text.rfind('\n');
        text = line == std::string::npos ? text : text.substr(line + 1);
        const std::string prefix = "se_host: ";
        if (text.compare(0, prefix.size(), prefix) == 0) text = text.substr(prefix.size());
        answer.failure = text.empty() ? "exited with " + std::to_string(WEXITSTATUS(status)) : text;
    } else {
        answer.described = true;
    }
    return answer;
}

int RunList() {
#if defined(_WIN32)
    const std::string suffix = ".dll";
#else
    const std::string suffix = ".so";
#endif
    const std::string program = OwnProgram();
    std::set<std::string> seen;  // a name found earlier on the path hides later ones
    for (const std::string& folder : patch::PluginSearchPath()) {
        // With the error code, a folder that cannot be opened yields no entries instead of an
        // exception.
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == suffix) files.push_back(entry.path());
        // Directory order is unspecified; sorting keeps the listing the same from run to run.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& file : files) {
            const std::string name = file.stem().string();
            // The name is taken before the library is tried, so one that fails still hides a
            // namesake in a later folder.
            if (!seen.insert(name).second) continue;
            const std::string path = file.string();
            std::string failure = patch::NotARegularFile(path);
            nlohmann::json described;
            if (failure.empty()) {
                const Answer answer = Ask(program, path);
                failure = answer.failure;
                if (answer.described) {
                    // The false turns parse exceptions off; bad input comes back as a discarded
                    // value.
                    described = nlohmann::json::parse(answer.output, nullptr, false);
                    if (described.is_discarded()) failure = "gave an answer that is no JSON";
                }
            }
            if (!failure.empty()) {
                std::printf("%-28s failed: %s  %s\n", name.c_str(), failure.c_str(), path.c_str());
                continue;
            }
            std::printf("%-28s version %-6s \"%s\"  %s\n", name.c_str(),
                        std::to_string(described.value("version", 0)).c_str(),
                        described.value("long_name", std::string()).c_str(), path.c_str());
        }
    }
    return 0;
}

// One library's own description, as JSON on stdout.
int RunDescribe(const std::string& library_path) {
    auto library = host::PluginLibrary::Load(library_path);
    SEModuleProperties properties{};
    if (library->getModuleProperties(0, &properties) == 0)
        throw host::HostError("getModuleProperties(0) describes no module");
    // Building a std::string from a null pointer is undefined, so a missing name becomes empty
    // text.
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    const nlohmann::json document = {{"short_name", text(properties.short_name)},
                                     {"long_name", text(properties.long_name)},
                                     {"version", properties.version_number}};
    std::printf("%s\n", document.dump().c_str());
    return 0;
}

}  // namespace

Command AddListCommand(CLI::App& app) {
    CLI::App* command = app.add_subcommand(
        "list", "List the plug-ins on the search path ($SE_PLUGIN_DIR, then beside se_host)");
    return {command, [] { return RunList(); }};
}

Command AddDescribeCommand(CLI::App& app) {
    // CLI11 writes the parsed value through a reference after this function has returned; the copy
    // in the run lambda keeps the string alive until then.
    auto library = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("describe-plugin", "One library's names and version");
    // An empty group name hides the subcommand from the help.
    command->group("");
    command->add_option("library", *library, "Library path")->required();
    return {command, [library] { return RunDescribe(*library); }};
}

}  // namespace cli
