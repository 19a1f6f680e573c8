#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace cli {

namespace {

volatile sig_atomic_t g_interrupt = 0;
// Read by the fatal-signal handler, so a fixed buffer rather than a string.
char g_temporary[4096] = {};

void OnInterrupt(int signal_number) { g_interrupt = signal_number; }

void OnFatal(int signal_number) {
    if (g_temporary[0] != '\0') unlink(g_temporary);
    ::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

void InstallSignalHandlers() {
    struct sigaction interrupt {};
    interrupt.sa_handler = OnInterrupt;
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &interrupt, nullptr);

    struct sigaction fatal {};
    fatal.sa_handler = OnFatal;
    sigemptyset(&fatal.sa_mask);
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal_number, &fatal, nullptr);
    // A file size limit (ulimit -f) makes a write fail with EFBIG, reported
    // like any other write error, rather than end the process.
    ::signal(SIGXFSZ, SIG_IGN);
}

int PendingInterrupt() { return g_interrupt; }

TemporaryFileGuard::TemporaryFileGuard(const std::string& path) {
    if (path.size() < sizeof g_temporary) std::memcpy(g_temporary, path.c_str(), path.size() + 1);
}

TemporaryFileGuard::~TemporaryFileGuard() { g_temporary[0] = '\0'; }

}  // namespace cli
