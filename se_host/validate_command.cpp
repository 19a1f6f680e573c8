/*
 * Registers the validate subcommand and pairs it with the action that runs the validator's front
 * end.
 */
#include "se_host/commands.h"
#include "validate/child_process.h"
#include "validate/front_end.h"

namespace cli {

Command AddValidateCommand(CLI::App& app) {
    // Shared with the returned lambda, so the options outlive this function.
    auto front_end = std::make_shared<validate::FrontEnd>();
    front_end->program = "se_host validate";
    CLI::App* command = app.add_subcommand(
        "validate", "Put a plug-in through named checks of the host contract; exit 1 if any fails");
    validate::AddOptions(*command, *front_end);
    return {command, [front_end] {
                return validate::RunFrontEnd(*front_end, {validate::ThisProgram(), "validate"});
            }};
}

}  // namespace cli
