// Signals while se_host runs. Inside the render loop SIGINT and SIGTERM
// only raise a flag that the loop reads, so it stops between blocks and
// removes its temporary file; elsewhere, or the second one (a module that
// hangs), ends se_host at once (130 for SIGINT, else 1). A fatal signal (a
// module that crashes, an abort) removes the temporary file registered here,
// prints one line and exits 1. The validator's checks run without these
// handlers, so that a crash reaches it as a crash.
#pragma once

#include <string>

namespace cli {

void InstallSignalHandlers();

// The SIGINT or SIGTERM received, or 0.
int PendingInterrupt();

// While one lives, the first SIGINT or SIGTERM is only noted.
class InterruptsPolled {
  public:
    InterruptsPolled();
    ~InterruptsPolled();
    InterruptsPolled(const InterruptsPolled&) = delete;
    InterruptsPolled& operator=(const InterruptsPolled&) = delete;
};

// Registers a temporary file for removal on a fatal signal while it lives;
// `output` is the file the user named, for the message.
class TemporaryFileGuard {
  public:
    TemporaryFileGuard(const std::string& temporary, const std::string& output);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
};

// Removes the registered temporary file, if any, for a module that ended
// the process; "; OUTPUT left as it was" for the message, or empty.
std::string RemoveTemporaryFile();

}  // namespace cli
