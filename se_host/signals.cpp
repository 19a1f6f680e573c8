#include "se_host/signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/exit_codes.h"
#include "engine/plugin_guard.h"

namespace cli {

namespace {

volatile sig_atomic_t g_interrupt = 0;
volatile sig_atomic_t g_polled = 0;  // a render loop reads g_interrupt

// Read by the handlers, so fixed buffers rather than strings.
constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kSlots = 16;
struct Slot {
    char path[kPathBytes];
    bool folder;
    bool with_contents;
    int at;
};
Slot g_slots[kSlots] = {};
volatile sig_atomic_t g_slot_count = 0;
char g_output[kPathBytes] = {};
char g_written[kPathBytes] = {};  // OUT once it is in place

// Signals that end a process by default and that nothing in se_host raises:
// a user, a terminal or the system asks it to stop.
const int kStopping[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                         SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
// Signals of a fault in se_host or in a module it runs.
const int kCrashing[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// strsignal is not safe in a handler.
const char* CrashName(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "Segmentation fault";
        case SIGBUS:
            return "Bus error";
        case SIGFPE:
            return "Floating point exception";
        case SIGILL:
            return "Illegal instruction";
        case SIGSYS:
            return "Bad system call";
        case SIGTRAP:
            return "Trace/breakpoint trap";
        default:
            return "Aborted";
    }
}

void Say(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// The entries of a folder, one level, with the system call itself: opendir
// allocates, which a handler must not.
void EmptyFolder(const char* path) {
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
            unsigned short record_bytes = 0;
            std::memcpy(&record_bytes, buffer + at + 16, sizeof record_bytes);
            const char* name = buffer + at + 19;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                unlinkat(folder, name, 0);
            at += record_bytes;
        }
    }
    close(folder);
}

// Removes what is registered; true when that kept a file the user named.
bool RemoveTemporaries() {
    // Once OUT is in place its temporary is gone and the folder's descriptor
    // closed (its number may name another file by now): nothing to remove.
    if (g_written[0] != '\0') return false;
    const sig_atomic_t count = g_slot_count;
    for (sig_atomic_t i = 0; i < count; ++i) {
        const Slot& slot = g_slots[i];
        if (!slot.folder) {
            unlinkat(slot.at >= 0 ? slot.at : AT_FDCWD, slot.path, 0);
            continue;
        }
        if (slot.with_contents) EmptyFolder(slot.path);
        rmdir(slot.path);
    }
    return count > 0 && g_output[0] != '\0';
}

// The library whose code was running at `pc`, or null. glibc's dladdr takes
// the loader's lock: a crash while another thread holds it (in dlopen or
// dlclose) waits here.
const char* LibraryAt(void* pc) {
    Dl_info info{};
    if (pc == nullptr || dladdr(pc, &info) == 0 || info.dli_fname == nullptr) return nullptr;
    return info.dli_fname;
}

void* CrashedAt(void* context) {
#if defined(__x86_64__)
    return reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    return nullptr;
#endif
}

void OnCrash(int signal_number, siginfo_t*, void* context) {
    if (g_written[0] != '\0') {
        // OUT is complete: only what follows the render crashed (a module
        // closing, or a thread of its own).
        Say("se_host: ");
        Say(g_written);
        Say(" written; then ");
        char running[2048];
        engine::guard::RunningText(running, sizeof running);
        const char* library = LibraryAt(CrashedAt(context));
        if (running[0] != '\0') {
            Say("the module crashed ");
            Say(running);
        } else if (library != nullptr) {
            Say("the module in ");
            Say(library);
            Say(" crashed");
        } else {
            Say("a module crashed");
        }
        Say(" while closing (");
        Say(CrashName(signal_number));
        Say(")\n");
        _exit(1);
    }
    Say("se_host: crashed (");
    Say(CrashName(signal_number));
    Say(")");
    char running[2048];
    engine::guard::RunningText(running, sizeof running);  // the library, module and call
    if (running[0] != '\0') {
        Say(" ");
        Say(running);
    }
    if (RemoveTemporaries()) {
        Say("; ");
        Say(g_output);
        Say(" left as it was");
    }
    Say("\n");
    _exit(1);
}

// Noted for the render loop to stop between blocks. Anywhere else, or a
// second time (a module that hangs inside its call), it ends se_host at
// once, the temporaries removed.
void OnStop(int signal_number) {
    if (g_polled != 0 && g_interrupt == 0) {
        g_interrupt = signal_number;
        return;
    }
    const bool kept = RemoveTemporaries();
    // A reader that stopped reading (se_host list | head) needs no word.
    if (signal_number == SIGPIPE && !kept) _exit(SignalExitCode(signal_number));
    Say("se_host: interrupted");
    if (signal_number != SIGINT) {
        Say(" by SIG");
        const char* name = sigabbrev_np(signal_number);
        Say(name != nullptr ? name : "RT");
    }
    if (kept) {
        Say(", ");
        Say(g_output);
        Say(" left as it was");
    }
    Say("\n");
    _exit(SignalExitCode(signal_number));
}

void Keep(char (&buffer)[kPathBytes], const std::string& text) {
    const std::size_t length = std::min(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

}  // namespace

void InstallSignalHandlers() {
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    for (int signal_number : kStopping) sigaction(signal_number, &stop, nullptr);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaction(signal_number, &stop, nullptr);

    struct sigaction crash {};
    crash.sa_sigaction = OnCrash;
    crash.sa_flags = SA_SIGINFO;
    sigemptyset(&crash.sa_mask);
    for (int signal_number : kCrashing) sigaction(signal_number, &crash, nullptr);
    // A file size limit (ulimit -f) makes a write fail with EFBIG, reported
    // like any other write error, rather than end the process.
    ::signal(SIGXFSZ, SIG_IGN);
}

int PendingInterrupt() { return g_interrupt; }

int SignalExitCode(int signal_number) { return engine::kExitSignalBase + signal_number; }

std::string InterruptedText(int signal_number) {
    if (signal_number == SIGINT) return "interrupted";
    const char* name = sigabbrev_np(signal_number);
    return std::string("interrupted by SIG") + (name != nullptr ? name : "RT");
}

void RestoreStopHandling() {
    // A module may ignore, catch or block these (a library that installs
    // its own Ctrl-C handler): Ctrl-C, a kill and a closed terminal stop
    // the render all the same.
    static const int kRestored[] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : kRestored) {
        sigaddset(&blocked, signal_number);
        struct sigaction now {};
        if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == OnStop) continue;
        struct sigaction stop {};
        stop.sa_handler = OnStop;
        sigemptyset(&stop.sa_mask);
        sigaction(signal_number, &stop, nullptr);
    }
    pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

InterruptsPolled::InterruptsPolled() { g_polled = 1; }

InterruptsPolled::~InterruptsPolled() { g_polled = 0; }

TemporaryFileGuard::TemporaryFileGuard(const std::vector<Removal>& removals,
                                       const std::string& output)
    : m_first(static_cast<std::size_t>(g_slot_count)), m_count(0) {
    if (m_first == 0) Keep(g_output, output);
    for (const Removal& removal : removals) {
        const std::size_t at = m_first + m_count;
        if (at >= kSlots || removal.path.size() >= kPathBytes) continue;
        Slot& slot = g_slots[at];
        Keep(slot.path, removal.path);
        slot.folder = removal.folder;
        slot.with_contents = removal.with_contents;
        slot.at = removal.at;
        ++m_count;
        g_slot_count = static_cast<sig_atomic_t>(at + 1);  // after the slot is whole
    }
}

TemporaryFileGuard::~TemporaryFileGuard() { g_slot_count = static_cast<sig_atomic_t>(m_first); }

void NoteWritten(const std::string& output) { Keep(g_written, output); }

std::string RemoveTemporaryFile() {
    const bool kept = RemoveTemporaries();
    g_slot_count = 0;
    return kept ? std::string("; ") + g_output + " left as it was" : std::string();
}

}  // namespace cli
