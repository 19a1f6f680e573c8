// Signals while se_host writes a file. SIGINT and SIGTERM only raise a flag
// that the render loop reads, so it stops between blocks and removes its
// temporary file; a fatal signal (a module that crashes) removes the
// temporary file registered here and then ends the process as it would have.
#pragma once

#include <string>

namespace cli {

void InstallSignalHandlers();

// The SIGINT or SIGTERM received, or 0.
int PendingInterrupt();

// Registers a temporary file for removal on a fatal signal while it lives.
class TemporaryFileGuard {
  public:
    explicit TemporaryFileGuard(const std::string& path);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
};

}  // namespace cli
