// se_validate: the validator on its own, with a plain argument parser, for
// the 32-bit Windows build (where the command-line host's parser and JSON
// library are not available) and for scripts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin_library.h"
#include "validate.h"

namespace {

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: se_validate PLUGIN [--seed N] [--strictness 1..10] [--check NAME]... "
                 "[--list] [--verbose]\n"
                 "  PLUGIN        a plug-in name (Module) or a library path\n"
                 "  --seed N      seed of the random inputs (default 1)\n"
                 "  --strictness  1 (quick) to 10 (thorough), default 5\n"
                 "  --check NAME  run only this check, or a group such as \"status\"\n"
                 "  --list        list the checks and exit\n"
                 "  --verbose     print what each check covered\n"
                 "exit status: 0 every check passed, 1 a check failed, 2 the command was wrong\n");
}

// Takes a whole decimal number or refuses it: "12" gives 12, while "12x" leaves `end` on the 'x'
// and fails. A leading '-' is refused first, since strtoull would accept "-1" and wrap it to the
// largest value. `text` may be null, which is how main passes a missing argument. `value` may be
// overwritten even when the result is false.
bool ParseUnsigned(const char* text, unsigned long long& value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return *end == '\0';
}

}  // namespace

// Arguments are handled strictly left to right, so --help and --list win only over what comes
// after them: a bad option earlier on the line has already ended the program with status 2.
int main(int argc, char** argv) {
    validate::Options options;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null at the last argument, so an option that needs a value can tell that none follows.
        // The branches that use `next` then advance `i` past it.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long number = 0;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--list") {
            for (const validate::CheckInfo& check : validate::AllChecks())
                std::printf("%-22s %s\n", check.name, check.title);
            return 0;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--seed") {
            if (!ParseUnsigned(next, number)) {
                std::fprintf(stderr, "se_validate: --seed needs a number\n");
                return 2;
            }
            options.seed = number;
            ++i;
        } else if (arg == "--strictness") {
            // The range is tested on the wide type, before the cast to int: 4294967301 would
            // otherwise narrow to 5 and pass.
            if (!ParseUnsigned(next, number) || number < 1 || number > 10) {
                std::fprintf(stderr, "se_validate: --strictness needs a number from 1 to 10\n");
                return 2;
            }
            options.strictness = static_cast<int>(number);
            ++i;
        } else if (arg == "--check") {
            if (next == nullptr) {
                std::fprintf(stderr, "se_validate: --check needs a check name\n");
                return 2;
            }
            // Repeated options add up, and with none given the list stays empty, which selects
            // every check. The next argument is taken whatever it looks like, so "--check --list"
            // asks for a check named "--list".
            options.only.push_back(next);
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "se_validate: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return 2;
        } else if (options.plugin.empty()) {
            options.plugin = arg;
        } else {
            std::fprintf(stderr, "se_validate: one plug-in at a time (%s, then %s)\n",
                         options.plugin.c_str(), arg.c_str());
            return 2;
        }
    }
    if (options.plugin.empty()) {
        Usage(stderr);
        return 2;
    }
    // The printer writes results as the checks end, which leaves only the summary for afterwards.
    // A HostError means the checks could not be run, hence status 2 and not the 1 of a failed
    // check.
    try {
        validate::TextPrinter printer(stdout, verbose);
        const validate::Report report = validate::Validate(options, &printer);
        std::printf("%s\n", validate::SummaryLine(report).c_str());
        return report.Passed() ? 0 : 1;
    } catch (const host::HostError& error) {
        std::fprintf(stderr, "se_validate: %s\n", error.what());
        return 2;
    }
}
