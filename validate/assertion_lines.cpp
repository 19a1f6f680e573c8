/*
 * Turns assertion reports found in a check's captured output into failures of that check. The
 * output is read line by line, each report is split into expression and place, and equal pairs are
 * merged with a count, so a fault repeated many times gives one failure. A table of known
 * expression beginnings supplies the explanation that ends each message. With no report in the
 * output, the result stays as it was.
 */
#include "validate/assertion_lines.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace validate {

namespace {

constexpr char kPrefix[] = "Assertion failed: ";

struct Meaning {
    const char* starts;  // the start of the expression as the framework words it
    const char* meaning;
};

// Searched in order and the first match wins, so an entry that is the beginning of another has to
// stand after it.
const Meaning kMeanings[] = {
    {"m_pins != 0",
     "the module asked for a pin before it had any: its Open must call SEModule_base::Open() "
     "before anything else"},
    {"m_datatype == DT_FSAMPLE", "the module called GetValue() on a pin that is not an audio pin"},
    {"sampleclock >= m_module->SampleClock()",
     "the module reported an output's status for a clock before the sample clock"},
    {"p_time_stamp >= SampleClock()",
     "the module added an event for a clock before the sample clock"},
    {"e->time_stamp == SampleClock()",
     "an event was handled away from its time stamp (a fault of the host, or of an event the "
     "module added)"},
    {"(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0",
     "a pin description has IO_PATCH_STORE without IO_PRIVATE, DR_OUT or IO_UI_COMMUNICATION"},
    {"false", "the module's dispatcher got an opcode of the GUI side (7 or 10)"},
};

// Compares only the beginning, so text after it doesn't matter; an expression shorter than an
// entry can't match it.
const char* MeaningOf(const std::string& expression) {
    for (const Meaning& m : kMeanings)
        if (expression.compare(0, std::strlen(m.starts), m.starts) == 0) return m.meaning;
    return "a contract fault the framework checks";
}

struct Seen {
    std::string expression;
    std::string place;  // "file X, line N"
    int count = 0;
};

}  // namespace

void FailOnAssertions(CheckResult& result, std::uint64_t seed) {
    std::vector<Seen> seen;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        // A Windows module's text-mode stderr ends its lines in CR LF.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t at = line.find(kPrefix);
        if (at == std::string::npos) continue;
        // sizeof counts the terminating zero, so 19 - 1 skips the prefix's 18 characters.
        std::string rest = line.substr(at + sizeof kPrefix - 1);
        std::string place;
        const std::size_t file = rest.rfind(", file ");
        if (file != std::string::npos) {
            place = rest.substr(file + 2);
            rest.erase(file);
        }
        bool found = false;
        for (Seen& s : seen)
            if (s.expression == rest && s.place == place) {
                ++s.count;
                found = true;
            }
        if (!found) seen.push_back({rest, place, 1});
    }
    for (const Seen& s : seen) {
        Failure failure;
        failure.seed = seed;
        failure.message = "the checked framework reported \"Assertion failed: " + s.expression +
                          "\"" + (s.place.empty() ? "" : " (" + s.place + ")") + " " +
                          std::to_string(s.count) + (s.count == 1 ? " time" : " times") +
                          " during the check: " + MeaningOf(s.expression);
        result.passed = false;
        // A check that had been skipped counts as failed once a report appears.
        result.skipped = false;
        ++result.failure_count;
        result.failures.push_back(std::move(failure));
    }
}

}  // namespace validate
