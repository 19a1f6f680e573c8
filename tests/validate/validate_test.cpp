// The validator's checks against modules built to keep or to break them:
// the rule keeper passes every check in both generations, and each rule
// breaker fails exactly the check of the rule it breaks.
#include "validate.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "denormal_verdict.h"
#include "plugin_library.h"

namespace {

// Every check but the timing of subnormal inputs, unless `timed`: a time
// measured while the rest of the suite runs in parallel decides nothing. The
// deliberately slow module is timed (it is 64 times slower, not 2), and the
// runs against the real plug-ins, which CTest runs alone, time them too.
validate::Report Validated(const std::string& plugin, bool timed = false) {
    validate::Options options;
    options.plugin = plugin;
    options.strictness = 1;
    for (const validate::CheckInfo& check : validate::AllChecks())
        if (timed || std::string(check.name) != "denormals.speed")
            options.only.push_back(check.name);
    return validate::Validate(options);
}

std::vector<std::string> Failed(const validate::Report& report) {
    std::vector<std::string> names;
    for (const validate::CheckResult& check : report.checks)
        if (!check.passed) names.push_back(check.name);
    return names;
}

// What the failed checks said, for the test's own message.
std::string Said(const validate::Report& report) {
    std::string text;
    for (const validate::CheckResult& check : report.checks)
        if (!check.passed) text += validate::ResultText(check, false) + "\n";
    return text;
}

TEST(RuleKeeper, PassesEveryCheckInBothGenerations) {
    for (const char* module : {"rule_keeper", "rule_keeper_gen1"}) {
        const validate::Report report = Validated(module);
        EXPECT_EQ(report.checks.size(), validate::AllChecks().size() - 1);
        EXPECT_TRUE(report.Passed()) << module << "\n" << Said(report);
    }
}

struct Broken {
    const char* module;
    const char* check;
};

constexpr Broken kBroken[] = {
    {"breaks_entry_properties", "entry.properties"},
    {"breaks_entry_make_module", "entry.make_module"},
    {"breaks_entry_record", "entry.record"},
    {"breaks_entry_dispatcher", "entry.dispatcher"},
    {"breaks_entry_gui", "entry.gui"},
    {"breaks_pins_enumeration", "pins.enumeration"},
    {"breaks_pins_names", "pins.names"},
    {"breaks_pins_defaults", "pins.defaults"},
    {"breaks_pins_choices", "pins.choices"},
    {"breaks_pins_patch_store", "pins.patch_store"},
    {"breaks_pins_file_path", "pins.file_path"},
    {"breaks_life_instances", "life.instances"},
    {"breaks_life_no_callback", "life.no_callback"},
    {"breaks_life_pin_count", "life.pin_count"},
    {"breaks_process_finite", "process.finite"},
    {"breaks_process_buffers", "process.buffers"},
    {"breaks_process_host_calls", "process.host_calls"},
    {"breaks_status_clock", "status.clock"},
    {"breaks_status_not_streaming", "status.not_streaming"},
    {"breaks_status_sleep_hold", "status.sleep_hold"},
    {"breaks_status_wake", "status.wake"},
    {"breaks_determinism_instances", "determinism.instances"},
    {"breaks_determinism_reopen", "determinism.reopen"},
    {"breaks_realtime_allocations", "realtime.allocations"},
    {"breaks_denormals_speed", "denormals.speed"},
    {"breaks_denormals_silence", "denormals.silence"},
};

// Names the case in test listings.
void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.module; }

class RuleBreaker : public testing::TestWithParam<Broken> {};

TEST_P(RuleBreaker, FailsOnlyTheCheckOfItsRule) {
    const bool timed = std::string(GetParam().check) == "denormals.speed";
    const validate::Report report = Validated(GetParam().module, timed);
    EXPECT_EQ(Failed(report), std::vector<std::string>{GetParam().check}) << Said(report);
}

INSTANTIATE_TEST_SUITE_P(EveryCheck, RuleBreaker, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& param) {
                             return std::string(param.param.module);
                         });

TEST(RuleBreaker, EveryCheckHasOne) {
    for (const validate::CheckInfo& check : validate::AllChecks()) {
        bool found = false;
        for (const Broken& broken : kBroken)
            found = found || std::string(broken.check) == check.name;
        EXPECT_TRUE(found) << check.name;
    }
}

// The denormal verdict on injected measurements: no time is asserted.
TEST(SpeedVerdict, JudgesMediansAgainstTwice) {
    struct Case {
        std::vector<double> normal;
        std::vector<double> subnormal;
        bool measurable;
        bool slow;
    };
    const Case cases[] = {
        {{0.010, 0.011, 0.012}, {0.012, 0.013, 0.011}, true, false},
        {{0.010, 0.010, 0.010}, {0.020, 0.020, 0.020}, true, false},  // exactly twice passes
        {{0.010, 0.010, 0.010}, {0.021, 0.030, 0.025}, true, true},
        // One slow outlier in each does not decide: medians do.
        {{0.010, 0.500, 0.011}, {0.012, 0.013, 0.900}, true, false},
        {{0.010, 0.011, 0.009}, {0.900, 0.012, 1.000}, true, true},
        {{1.0e-5, 2.0e-5}, {3.0e-5, 9.0e-5}, false, false},  // too short to time
    };
    for (const Case& c : cases) {
        const validate::SpeedVerdict verdict = validate::JudgeSpeed(c.normal, c.subnormal);
        EXPECT_EQ(verdict.measurable, c.measurable) << verdict.ratio;
        EXPECT_EQ(verdict.slow, c.slow) << verdict.ratio;
    }
}

TEST(Options, RefusesWhatItCannotRun) {
    validate::Options options;
    options.plugin = "rule_keeper";
    options.strictness = 11;
    EXPECT_THROW(validate::Validate(options), host::HostError);
    options.strictness = 1;
    options.only = {"status.nonsense"};
    EXPECT_THROW(validate::Validate(options), host::HostError);
    options.only.clear();
    options.plugin = "no_such_plugin";
    EXPECT_THROW(validate::Validate(options), host::HostError);
}

TEST(Options, RunsAGroupOrOneCheck) {
    validate::Options options;
    options.plugin = "rule_keeper";
    options.strictness = 1;
    options.only = {"pins", "entry.gui"};
    const validate::Report report = validate::Validate(options);
    std::vector<std::string> names;
    for (const validate::CheckResult& check : report.checks) names.push_back(check.name);
    EXPECT_EQ(names, (std::vector<std::string>{"entry.gui", "pins.enumeration", "pins.names",
                                               "pins.defaults", "pins.choices", "pins.patch_store",
                                               "pins.file_path"}));
}

}  // namespace
