/*
 * Turns the command line into a validation run and its report into text or JSON. The parser fills
 * a shared ValidateOptions, whose run part goes to validate::Validate() as it is, while the flags
 * choose between listing the checks, printing JSON and printing text as the checks go. The exit
 * code is 0 when the report passed or the checks were just listed, and 1 when it failed.
 */
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "validate.h"

namespace cli {

namespace {

struct ValidateOptions {
    validate::Options run;
    bool json = false;
    bool verbose = false;
    bool list = false;
};

nlohmann::json ToJson(const validate::Report& report) {
    // Made an array from the start, so a report without checks gives [] and not null.
    nlohmann::json checks = nlohmann::json::array();
    for (const validate::CheckResult& check : report.checks) {
        checks.push_back({{"name", check.name},
                          {"title", check.title},
                          {"passed", check.passed},
                          {"failure_count", check.failure_count},
                          {"failures", check.failures},
                          {"notes", check.notes},
                          {"seconds", check.seconds}});
    }
    return {{"library", report.library},
            {"seed", report.seed},
            {"strictness", report.strictness},
            {"passed", report.Passed()},
            {"failed_count", report.FailedCount()},
            {"checks", checks}};
}

int RunValidate(const ValidateOptions& options) {
    // Comes before the other modes, since a listing needs no plug-in and runs no check.
    if (options.list) {
        for (const validate::CheckInfo& check : validate::AllChecks())
            std::printf("%-22s %s\n", check.name, check.title);
        return 0;
    }
    if (options.json) {
        // No printer is passed, so the JSON document is all this function itself puts on stdout.
        const validate::Report report = validate::Validate(options.run);
        std::cout << ToJson(report).dump(2) << "\n";
        return report.Passed() ? 0 : 1;
    }
    validate::TextPrinter printer(stdout, options.verbose);
    const validate::Report report = validate::Validate(options.run, &printer);
    std::printf("%s\n", validate::SummaryLine(report).c_str());
    return report.Passed() ? 0 : 1;
}

}  // namespace

Command AddValidateCommand(CLI::App& app) {
    auto options = std::make_shared<ValidateOptions>();
    CLI::App* command = app.add_subcommand(
        "validate", "Put a plug-in through named checks of the host contract; exit 1 if any fails");
    // Not marked required, because --list works without it; the callback below makes the demand
    // instead.
    command->add_option("plugin", options->run.plugin,
                        "Plug-in name (e.g. Module) or library path");
    command->add_option("--seed", options->run.seed, "Seed of the random inputs")
        ->capture_default_str();
    command->add_option("--strictness", options->run.strictness, "1 (quick) to 10 (thorough)")
        ->check(CLI::Range(1, 10))
        ->capture_default_str();
    command->add_option("--check", options->run.only,
                        "Run only this check, or a group such as \"status\" (repeatable)");
    command->add_flag("--json", options->json, "Print the report as JSON");
    command->add_flag("--verbose", options->verbose, "Print what each check covered");
    command->add_flag("--list", options->list, "List the checks and exit");
    // Runs as part of the parse. The error it throws is a CLI11 parse error, so it is reported
    // like a missing required argument and the run function is not reached.
    command->callback([command, options] {
        if (!options->list && options->run.plugin.empty()) throw CLI::RequiredError("plugin");
    });
    return {command, [options] { return RunValidate(*options); }};
}

}  // namespace cli
