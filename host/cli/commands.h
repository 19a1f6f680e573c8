// The verbs of the command-line host. Each Add*Command registers its
// subcommand and returns what runs it; the run returns the exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace cli {

struct Command {
    CLI::App* app;
    std::function<int()> run;
};

Command AddInfoCommand(CLI::App& app);
Command AddLv2Command(CLI::App& app);
Command AddRenderCommand(CLI::App& app);
Command AddResponseCommand(CLI::App& app);
Command AddValidateCommand(CLI::App& app);

}  // namespace cli
