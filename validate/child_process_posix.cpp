#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/plugin_library.h"
#include "validate/child_process.h"

extern char** environ;

namespace validate {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerMapsShadow = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerMapsShadow = true;
#else
constexpr bool kSanitizerMapsShadow = false;
#endif
#else
constexpr bool kSanitizerMapsShadow = false;
#endif

// A sanitizer in the child would catch the crash and exit with a status of
// its own; the parent is to see the signal itself. AddressSanitizer and
// ThreadSanitizer map shadow memory far larger than what they use, so under
// either the memory limit is the sanitizer's own limit on resident memory
// rather than one on address space.
std::vector<std::string> ChildEnvironment(double memory_limit_gib) {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    std::string tsan = "TSAN_OPTIONS=";
    std::string ubsan = "UBSAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, asan.size(), asan) == 0)
            asan = entry + ":";
        else if (entry.compare(0, tsan.size(), tsan) == 0)
            tsan = entry + ":";
        else if (entry.compare(0, ubsan.size(), ubsan) == 0)
            ubsan = entry + ":";
        else
            env.push_back(entry);
    }
    std::string common =
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    if (kSanitizerMapsShadow && memory_limit_gib > 0.0)
        common +=
            ":hard_rss_limit_mb=" + std::to_string(static_cast<long>(memory_limit_gib * 1024));
    env.push_back(asan + common);
    env.push_back(tsan + common);
    env.push_back(ubsan + "abort_on_error=1");
    return env;
}

// A stop asked of the parent while children run: noted here, acted on by
// the loop that waits for the child.
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_children = 0;  // ChildProcess objects alive

// With a child running the stop is noted for the loop that waits for it;
// with none, the signal does what it would have done.
void OnStop(int signal_number) {
    if (g_children > 0) {
        g_stop = signal_number;
        return;
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// The parent: a subreaper, so processes a module orphans come back to it,
// and SIGTERM, SIGINT and SIGHUP stop the run between polls (the children
// killed, the work folders removed).
void BecomeParent() {
    static bool done = false;
    if (done) return;
    done = true;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction before {};
        sigaction(signal_number, nullptr, &before);
        if (before.sa_handler == SIG_DFL) sigaction(signal_number, &stop, nullptr);
    }
}

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    pid_t group;
    char state;
    std::string name;
};

// Every process on the machine, from /proc.
std::vector<ProcessEntry> Processes() {
    std::vector<ProcessEntry> list;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return list;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        const int fd = open(path, O_RDONLY);
        if (fd < 0) continue;
        char text[512];
        const ssize_t length = read(fd, text, sizeof text - 1);
        close(fd);
        if (length <= 0) continue;
        text[length] = '\0';
        const char* open_paren = std::strchr(text, '(');
        const char* close_paren = std::strrchr(text, ')');
        if (open_paren == nullptr || close_paren == nullptr) continue;
        ProcessEntry process{pid, 0, 0, '?', std::string(open_paren + 1, close_paren)};
        int parent = 0;
        int group = 0;
        if (std::sscanf(close_paren + 1, " %c %d %d", &process.state, &parent, &group) != 3)
            continue;
        process.parent = parent;
        process.group = group;
        list.push_back(process);
    }
    closedir(proc);
    return list;
}

// The children this process started as ChildProcess and has not reaped.
std::vector<pid_t>& Started() {
    static std::vector<pid_t> started;
    return started;
}

// The processes of `group`, and this process's children other than `except`
// and those it started itself: what a child left when it ended.
std::vector<ProcessEntry> Family(pid_t group, pid_t except) {
    std::vector<ProcessEntry> found;
    const pid_t self = getpid();
    const std::vector<pid_t>& started = Started();
    for (const ProcessEntry& process : Processes()) {
        if (process.pid == except || process.pid == self) continue;
        if (std::find(started.begin(), started.end(), process.pid) != started.end()) continue;
        if (process.group == group || process.parent == self) found.push_back(process);
    }
    return found;
}

// The parent of process `pid` from /proc, or 0; safe in a signal handler
// (no allocation, only system calls).
pid_t ParentOf(pid_t pid) {
    char path[48] = "/proc/";
    char digits[16];
    int count = 0;
    for (unsigned value = static_cast<unsigned>(pid); value != 0 && count < 15; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    std::size_t at = 6;
    while (count > 0) path[at++] = digits[--count];
    std::memcpy(path + at, "/stat", 6);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[512];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) return 0;
    text[length] = '\0';
    const char* close_paren = std::strrchr(text, ')');
    if (close_paren == nullptr || close_paren[1] == '\0' || close_paren[2] == '\0') return 0;
    pid_t parent = 0;
    for (const char* c = close_paren + 4; *c >= '0' && *c <= '9'; ++c)
        parent = parent * 10 + (*c - '0');
    return parent;
}

// In the child, when its parent dies: kill every process it started,
// orphans included (it is a subreaper too), then its own group and itself.
// A signal handler: /proc is read with system calls alone, since the module
// may hold the allocator's lock.
void OnParentGone(int) {
    const pid_t self = getpid();
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc >= 0) {
        alignas(8) char buffer[8192];
        for (;;) {
            const long got = syscall(SYS_getdents64, proc, buffer, sizeof buffer);
            if (got <= 0) break;
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                pid_t pid = 0;
                const char* name = entry->d_name;
                for (; *name >= '0' && *name <= '9'; ++name) pid = pid * 10 + (*name - '0');
                if (*name == '\0' && pid > 0 && pid != self && ParentOf(pid) == self)
                    kill(pid, SIGKILL);
            }
        }
        close(proc);
    }
    kill(0, SIGKILL);
    _exit(1);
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
    double memory_limit_gib = 0.0;
    int output = -1;  // the file the child's output goes to, kept to read and trim it
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path,
                           double memory_limit_gib, bool in_memory)
    : m_platform(std::make_unique<Platform>()) {
    BecomeParent();
    m_platform->memory_limit_gib = memory_limit_gib;
    ++g_children;
    // In memory, a module's output takes no room in a small temporary
    // folder; the parent keeps its bound by dropping what no report shows.
    int out = in_memory ? memfd_create("se_validate child output", MFD_CLOEXEC) : -1;
    if (out >= 0) {
        m_output_path = "/proc/self/fd/" + std::to_string(out);
    } else {
        out = open(output_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        m_output_path = output_path;
    }
    if (out < 0) {
        const int code = errno;
        --g_children;
        throw OwnWriteError("cannot write " + output_path + ": " + std::strerror(code));
    }
    m_platform->output = out;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = ChildEnvironment(memory_limit_gib);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const rlimit memory{static_cast<rlim_t>(memory_limit_gib * 1073741824.0),
                        static_cast<rlim_t>(memory_limit_gib * 1073741824.0)};
    const bool limit_memory = memory_limit_gib > 0.0 && !kSanitizerMapsShadow;
    const pid_t parent = getpid();
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) {
        --g_children;
        close(out);
        m_platform->output = -1;
        throw engine::EngineError("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    // Between fork and exec only calls that are safe there.
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        if (limit_memory) setrlimit(RLIMIT_AS, &memory);
        dup2(out, 1);
        dup2(out, 2);
        execve(args[0], args.data(), envp.data());
        const int error = errno;
        const ssize_t ignored = write(started[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(started[1]);
    if (pid < 0) {
        --g_children;
        close(started[0]);
        close(out);
        throw engine::EngineError("cannot start " + argv[0] + ": " + std::strerror(errno));
    }
    m_platform->pid = pid;
    Started().push_back(pid);
    setpgid(pid, pid);  // also here, so a kill of the group cannot come first
    int error = 0;
    const ssize_t got = read(started[0], &error, sizeof error);
    close(started[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        Wait(std::numeric_limits<double>::infinity());
        --g_children;
        close(out);
        throw engine::EngineError("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

ChildProcess::~ChildProcess() {
    if (!m_ended) {
        Kill();
        Wait(std::numeric_limits<double>::infinity());
    }
    LeftBehind();
    if (m_platform->output >= 0) close(m_platform->output);
    --g_children;
}

unsigned long ChildProcess::Id() const { return static_cast<unsigned long>(m_platform->pid); }

long long ChildProcess::OutputSize() const {
    struct stat info {};
    return fstat(m_platform->output, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

void ChildProcess::DropOutput(long long from, long long to) {
    // Whole pages only: a part of a page would be zeroed, not freed.
    constexpr long long kPage = 4096;
    from = (from + kPage - 1) / kPage * kPage;
    to = to / kPage * kPage;
    if (to > from)
        static_cast<void>(fallocate(m_platform->output, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                    static_cast<off_t>(from), static_cast<off_t>(to - from)));
}

bool ChildProcess::Wait(double seconds) {
    if (m_ended) return true;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::min(seconds, 1.0e6)));
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t done = wait4(m_platform->pid, &status, WNOHANG, &usage);
        if (done == m_platform->pid) {
            m_ended = true;
            auto& started = Started();
            started.erase(std::remove(started.begin(), started.end(), done), started.end());
            if (WIFSIGNALED(status)) {
                m_end.crashed = true;
                m_end.crash = SignalText(WTERMSIG(status));
            } else {
                m_end.exit_code = WEXITSTATUS(status);
            }
            m_end.peak_gib = static_cast<double>(usage.ru_maxrss) / 1048576.0;  // KiB
            m_end.out_of_memory = m_platform->memory_limit_gib > 0.0 &&
                                  m_end.peak_gib > 0.5 * m_platform->memory_limit_gib;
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
    if (m_ended) return;
    kill(-m_platform->pid, SIGKILL);
    kill(m_platform->pid, SIGKILL);
}

std::string ChildProcess::LeftBehind() {
    if (!m_ended) return {};
    std::vector<ProcessEntry> left = Family(m_platform->pid, m_platform->pid);
    std::string names;
    int running = 0;
    for (const ProcessEntry& process : left) {
        kill(process.pid, SIGKILL);
        if (process.state == 'Z') {
            waitpid(process.pid, nullptr, WNOHANG);  // ended already: an orphan to reap
            continue;
        }
        ++running;
        if (running <= 4)
            names += std::string(running > 1 ? ", " : "") + "pid " + std::to_string(process.pid) +
                     " " + process.name;
    }
    for (const ProcessEntry& process : left) waitpid(process.pid, nullptr, 0);
    if (running == 0) return {};
    return "left " + std::to_string(running) + (running == 1 ? " process" : " processes") +
           " running (" + names + (running > 4 ? ", ..." : "") + "), killed now";
}

void PrepareChild(double) {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // Orphans of the module's processes come to this one, which kills them
    // all when the validator ends, however it ends.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction gone {};
    gone.sa_handler = OnParentGone;
    sigemptyset(&gone.sa_mask);
    sigaction(SIGHUP, &gone, nullptr);
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent || parent == 1) OnParentGone(SIGHUP);
}

double MemoryLimitGiB() {
    rlimit memory{};
    if (getrlimit(RLIMIT_AS, &memory) != 0 || memory.rlim_cur == RLIM_INFINITY) return 0.0;
    return static_cast<double>(memory.rlim_cur) / 1073741824.0;
}

int StopRequested() { return g_stop; }

bool ProcessRuns(unsigned long id) {
    if (kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) return false;
    // One that ended and is not yet reaped does not run.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lu/stat", id);
    std::FILE* stat = std::fopen(path, "r");
    if (stat == nullptr) return true;
    char text[512] = {};
    const std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const char* close_paren = std::strrchr(text, ')');
    return length == 0 || close_paren == nullptr || close_paren[1] == '\0' || close_paren[2] != 'Z';
}

unsigned long ThisProcessId() { return static_cast<unsigned long>(getpid()); }

long long OutputOffset() {
    std::fflush(stdout);
    std::fflush(stderr);
    return static_cast<long long>(lseek(1, 0, SEEK_CUR));
}

long long ErrorOffset() { return static_cast<long long>(lseek(2, 0, SEEK_CUR)); }

std::string ThisProgram() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace validate
