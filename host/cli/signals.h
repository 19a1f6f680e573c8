// Signals while se_host runs. SIGINT and SIGTERM only raise a flag that the
// render loop reads, so it stops between blocks and removes its temporary
// file; a fatal signal (a module that crashes, an abort) removes the
// temporary file registered here, prints one line and exits 1.
#pragma once

#include <string>

namespace cli {

void InstallSignalHandlers();

// The SIGINT or SIGTERM received, or 0.
int PendingInterrupt();

// Registers a temporary file for removal on a fatal signal while it lives;
// `output` is the file the user named, for the message.
class TemporaryFileGuard {
  public:
    TemporaryFileGuard(const std::string& temporary, const std::string& output);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
};

}  // namespace cli
