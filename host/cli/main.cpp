// se_host: the stand-alone host for module plug-ins.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "plugin_library.h"

int main(int argc, char** argv) {
    CLI::App app{"Stand-alone host for module plug-ins: inspect, render and validate them."};
    app.require_subcommand(1);

    // Must stay alive past the parse: the run functions own the option structs that the parser
    // fills in.
    const std::vector<cli::Command> commands = {
        cli::AddInfoCommand(app),     cli::AddLv2Command(app),      cli::AddRenderCommand(app),
        cli::AddResponseCommand(app), cli::AddValidateCommand(app),
    };

    // Returns from main on a parse error or a help request, so the loop below sees complete
    // options.
    CLI11_PARSE(app, argc, argv);
    for (const cli::Command& command : commands) {
        if (!command.app->parsed()) continue;
        try {
            return command.run();
        } catch (const host::HostError& error) {
            std::fprintf(stderr, "se_host: %s\n", error.what());
            return 1;
        }
    }
    return 0;
}
