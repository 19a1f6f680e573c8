// The verbs of the command-line host. Each returns the process exit code.
#pragma once

#include <string>

namespace cli {

struct InfoOptions {
    std::string plugin;
    bool json = false;
};
int RunInfo(const InfoOptions& options);

}  // namespace cli
