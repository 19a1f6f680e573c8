// Running the validator program (se_validate, the child of every isolated
// check) from a test: its exit status and what it printed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/plugin_library.h"
#include "validate/child_process.h"

namespace testing_support {

// The validator's test modules are in a folder of their own beside bin/;
// they are found by name through SE_PLUGIN_DIR, set before any test runs
// (the validator's children inherit it).
inline const bool kTestPluginsOnThePath = [] {
    const std::string folder = engine::ExecutableDirectory() + "../test_plugins";
#if defined(_WIN32)
    return _putenv_s("SE_PLUGIN_DIR", folder.c_str()) == 0;
#else
    return setenv("SE_PLUGIN_DIR", folder.c_str(), 1) == 0;
#endif
}();

// The validator program next to this test, which is the child.
inline std::string ValidatorProgram() {
#if defined(_WIN32)
    return engine::ExecutableDirectory() + "se_validate.exe";
#else
    return engine::ExecutableDirectory() + "se_validate";
#endif
}

struct ProgramRun {
    int exit_code = -1;
    bool crashed = false;
    std::string output;  // standard output and error together
};

inline ProgramRun RunValidator(const std::vector<std::string>& args) {
    const std::string output =
        (std::filesystem::temp_directory_path() /
         ("se_validate_test_" + std::to_string(validate::ThisProcessId()) + ".out"))
            .string();
    std::vector<std::string> argv = {ValidatorProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run;
    {
        validate::ChildProcess program(argv, output);
        if (!program.Wait(900.0)) return run;
        run.exit_code = program.End().exit_code;
        run.crashed = program.End().crashed;
    }
    std::ifstream in(output, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    in.close();
    std::filesystem::remove(output);
    return run;
}

}  // namespace testing_support
