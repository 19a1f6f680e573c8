#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/plugin_library.h"
#include "validate/child_process.h"

extern char** environ;

namespace validate {

namespace {

// A sanitizer in the child would catch the crash and exit with a status of
// its own; the parent is to see the signal itself.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    std::string ubsan = "UBSAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, asan.size(), asan) == 0)
            asan = entry + ":";
        else if (entry.compare(0, ubsan.size(), ubsan) == 0)
            ubsan = entry + ":";
        else
            env.push_back(entry);
    }
    env.push_back(asan +
                  "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0");
    env.push_back(ubsan + "abort_on_error=1");
    return env;
}

std::string SignalText(int number) {
    const char* name = nullptr;
    switch (number) {
        case SIGSEGV:
            name = "SIGSEGV";
            break;
        case SIGBUS:
            name = "SIGBUS";
            break;
        case SIGFPE:
            name = "SIGFPE";
            break;
        case SIGILL:
            name = "SIGILL";
            break;
        case SIGABRT:
            name = "SIGABRT";
            break;
        case SIGKILL:
            name = "SIGKILL";
            break;
        case SIGTRAP:
            name = "SIGTRAP";
            break;
        default:
            break;
    }
    std::string text = "signal " + std::to_string(number);
    if (name != nullptr) text += std::string(" (") + name + ")";
    return text;
}

}  // namespace

struct ChildProcess::Platform {
    pid_t pid = -1;
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path)
    : m_platform(std::make_unique<Platform>()) {
    const int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) throw engine::HostError("cannot write " + output_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, out, 2);
    posix_spawn_file_actions_addclose(&actions, out);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int error =
        posix_spawn(&m_platform->pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    if (error != 0)
        throw engine::HostError("cannot start " + argv[0] + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
    if (!m_ended) {
        Kill();
        Wait(std::numeric_limits<double>::infinity());
    }
}

bool ChildProcess::Wait(double seconds) {
    if (m_ended) return true;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::min(seconds, 1.0e6)));
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_platform->pid, &status, WNOHANG);
        if (done == m_platform->pid) {
            m_ended = true;
            if (WIFSIGNALED(status)) {
                m_end.crashed = true;
                m_end.crash = SignalText(WTERMSIG(status));
            } else {
                m_end.exit_code = WEXITSTATUS(status);
            }
            return true;
        }
        if (done < 0) {
            m_ended = true;
            m_end.exit_code = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

void ChildProcess::Kill() {
    if (!m_ended) kill(m_platform->pid, SIGKILL);
}

void PrepareChild() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

long long OutputOffset() {
    std::fflush(stdout);
    std::fflush(stderr);
    return static_cast<long long>(lseek(1, 0, SEEK_CUR));
}

std::string ThisProgram() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace validate
