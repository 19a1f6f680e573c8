// Signals while se_host runs. Every signal whose default ends the process
// removes the temporaries registered here before it does. Inside the render
// loop the first one of those that a user or the system sends (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU ...) only
// raises a flag that the loop reads, so it stops between blocks; elsewhere,
// or the second one (a module that hangs), ends se_host at once. Either way
// se_host exits with 128 + the signal's number, as a shell reports it. A
// crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP: a module
// that breaks) prints one line and exits 1. SIGXFSZ is ignored, so a file
// size limit is a write error like any other. The validator's checks run
// without these handlers, so that a crash reaches it as a crash.
#pragma once

#include <string>
#include <vector>

namespace cli {

void InstallSignalHandlers();

// Puts se_host's handling of SIGINT, SIGTERM and SIGHUP back where a
// module changed it (ignored, caught or blocked in this thread). Four
// system calls when nothing changed.
void RestoreStopHandling();

// The stopping signal received while polled, or 0.
int PendingInterrupt();

// The exit code of a run ended by the signal: 128 + its number.
int SignalExitCode(int signal_number);
// "interrupted" for Ctrl-C, else "interrupted by SIGTERM" and so on.
std::string InterruptedText(int signal_number);

// While one lives, the first stopping signal is only noted.
class InterruptsPolled {
  public:
    InterruptsPolled();
    ~InterruptsPolled();
    InterruptsPolled(const InterruptsPolled&) = delete;
    InterruptsPolled& operator=(const InterruptsPolled&) = delete;
};

// What a signal handler removes, in this order: files are unlinked (in the
// folder `at`, which may have moved, when given), a folder is emptied first when `with_contents`
// (one level: a bundle is flat), then removed if empty.
struct Removal {
    std::string path;
    bool folder = false;
    bool with_contents = false;
    int at = -1;  // a folder's descriptor that `path` is relative to, or -1
};

// Registers temporaries for removal by a signal while it lives; `output`
// is the file the user named, for the message ("" for a scratch file of
// se_host's own). Paths longer than the
// handler's buffers are not registered (a name cut short would remove
// another file).
class TemporaryFileGuard {
  public:
    TemporaryFileGuard(const std::vector<Removal>& removals, const std::string& output);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  private:
    std::size_t m_first;
    std::size_t m_count;
};

// OUT is in place: a crash from now on (a module closing, or its own
// thread) says that OUT was written and names the module.
void NoteWritten(const std::string& output);

// Removes the registered temporaries, if any, for a module that ended
// the process; "; OUTPUT left as it was" for the message, or empty.
std::string RemoveTemporaryFile();

}  // namespace cli
