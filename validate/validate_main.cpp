// se_validate: the validator on its own, for the 32-bit Windows build and
// for scripts; the same options as "se_host validate".
#include <CLI/CLI.hpp>

#include "engine/exit_codes.h"
#include "se_project_version.h"
#include "validate/child_process.h"
#include "validate/front_end.h"

int main(int argc, char** argv) {
    CLI::App app{"Put a plug-in through named checks of the host contract; exit 1 if any fails",
                 "se_validate"};
    validate::FrontEnd front_end;
    app.set_version_flag("--version", SE_PROJECT_VERSION);
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return std::string("se_validate: ") + error.what() + " (se_validate --help)\n";
    });
    validate::AddOptions(app, front_end);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int shown = app.exit(error);
        return shown == 0 ? engine::kExitSuccess : engine::kExitUsage;
    }
    return validate::RunFrontEnd(front_end, {validate::ThisProgram()});
}
