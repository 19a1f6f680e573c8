// The verbs of the command-line host. Each Add*Command registers its
// subcommand and returns what runs it; the run returns the exit code:
// 0 success, 1 the work failed, 2 the command line is wrong.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>

#include "engine/exit_codes.h"

namespace cli {

struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// A command line that cannot be run as given (exit code 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using engine::kExitFailed;
using engine::kExitUsage;

Command AddApplyCommand(CLI::App& app);
Command AddInfoCommand(CLI::App& app);
Command AddListCommand(CLI::App& app);
Command AddLv2Command(CLI::App& app);
Command AddDescribeCommand(CLI::App& app);  // hidden: what list asks each library
Command AddRenderCommand(CLI::App& app);
Command AddResponseCommand(CLI::App& app);
Command AddValidateCommand(CLI::App& app);

}  // namespace cli
