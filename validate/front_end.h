// The validator's command line, shared by se_validate and "se_host
// validate" so the two take the same options and refuse the same mistakes.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "validate/validate.h"

namespace validate {

struct FrontEnd {
    std::string program = "se_validate";  // begins its messages
    Options run;
    bool json = false;
    bool verbose = false;
    bool list = false;
    std::string junit;
    std::string replay;
    // The hidden child mode.
    std::string child_result;
    std::string child_where;
};

// Adds the options to `app` (the program, or its "validate" subcommand).
void AddOptions(CLI::App& app, FrontEnd& front_end);

// Runs what the options ask. `child_command` is how to start this program
// again in the hidden child mode. Exit status: 0 every check passed, 1 a
// check failed or the plug-in could not be loaded, 2 the command was wrong.
int RunFrontEnd(FrontEnd& front_end, const std::vector<std::string>& child_command);

}  // namespace validate
