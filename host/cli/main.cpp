// se_host: the stand-alone host for module plug-ins.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "commands.h"
#include "plugin_library.h"

int main(int argc, char** argv) {
    CLI::App app{"Stand-alone host for module plug-ins: inspect, render and validate them."};
    app.require_subcommand(1);

    cli::InfoOptions info;
    CLI::App* info_command =
        app.add_subcommand("info", "Show a plug-in's module type and pin table");
    info_command->add_option("plugin", info.plugin, "Plug-in name (e.g. Module) or library path")
        ->required();
    info_command->add_flag("--json", info.json, "Print JSON instead of a table");

    CLI11_PARSE(app, argc, argv);
    try {
        if (info_command->parsed()) return cli::RunInfo(info);
    } catch (const host::HostError& error) {
        std::fprintf(stderr, "se_host: %s\n", error.what());
        return 1;
    }
    return 0;
}
