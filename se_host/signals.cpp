#include "se_host/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/plugin_guard.h"

namespace cli {

namespace {

volatile sig_atomic_t g_interrupt = 0;
volatile sig_atomic_t g_polled = 0;  // a render loop reads g_interrupt
// Read by the fatal-signal handler, so fixed buffers rather than strings.
char g_temporary[4096] = {};
char g_output[4096] = {};

// strsignal is not safe in a handler.
const char* FatalName(int signal_number) {
    switch (signal_number) {
        case SIGSEGV:
            return "Segmentation fault";
        case SIGBUS:
            return "Bus error";
        case SIGFPE:
            return "Floating point exception";
        case SIGILL:
            return "Illegal instruction";
        default:
            return "Aborted";
    }
}

void Say(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void OnFatal(int signal_number) {
    Say("se_host: crashed (");
    Say(FatalName(signal_number));
    Say(")");
    char running[2048];
    engine::guard::RunningText(running, sizeof running);  // the library, module and call
    if (running[0] != '\0') {
        Say(" ");
        Say(running);
    }
    if (g_temporary[0] != '\0') {
        unlink(g_temporary);
        Say("; ");
        Say(g_output);
        Say(" left as it was");
    }
    Say("\n");
    _exit(1);
}

// Noted for the render loop to stop between blocks. Anywhere else, or a
// second time (a module that hangs inside its call), it ends se_host at
// once, the temporary file removed.
void OnInterrupt(int signal_number) {
    if (g_polled != 0 && g_interrupt == 0) {
        g_interrupt = signal_number;
        return;
    }
    Say("se_host: interrupted");
    if (g_temporary[0] != '\0') {
        unlink(g_temporary);
        Say(", ");
        Say(g_output);
        Say(" left as it was");
    }
    Say("\n");
    _exit(signal_number == SIGINT ? 130 : 1);
}

void Keep(char (&buffer)[4096], const std::string& text) {
    const std::size_t length = std::min(text.size(), sizeof buffer - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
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

InterruptsPolled::InterruptsPolled() { g_polled = 1; }

InterruptsPolled::~InterruptsPolled() { g_polled = 0; }

TemporaryFileGuard::TemporaryFileGuard(const std::string& temporary, const std::string& output) {
    // A name cut short would unlink another file: register only whole ones.
    if (temporary.size() >= sizeof g_temporary) return;
    Keep(g_output, output);
    Keep(g_temporary, temporary);
}

TemporaryFileGuard::~TemporaryFileGuard() { g_temporary[0] = '\0'; }

std::string RemoveTemporaryFile() {
    if (g_temporary[0] == '\0') return {};
    unlink(g_temporary);
    g_temporary[0] = '\0';
    return std::string("; ") + g_output + " left as it was";
}

}  // namespace cli
