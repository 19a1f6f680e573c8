// The validator's checks against modules built to keep or to break them:
// the rule keeper passes every check in both generations, and each rule
// breaker fails exactly the check of the rule it breaks.
#include "validate/validate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "tests/validate/program.h"
#include "validate/assertion_lines.h"
#include "validate/child_process.h"
#include "validate/denormal_verdict.h"
#include "validate/replay.h"
#include "validate/report_json.h"

namespace {

// Every check but the timing of subnormal inputs, unless `timed`: a time
// measured while the rest of the suite runs in parallel decides nothing. The
// deliberately slow module is timed (it is 64 times slower, not 2), and the
// runs against the real plug-ins, which CTest runs alone, time them too.
validate::Report Validated(const std::string& plugin, bool timed = false, int strictness = 1) {
    validate::Options options;
    options.plugin = plugin;
    options.strictness = strictness;
    options.isolate = false;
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

// The delay line sleeps only once its line holds one value.
TEST(RuleKeeper, PassesEveryCheckInBothGenerations) {
    for (const char* module : {"rule_keeper", "rule_keeper_gen1", "delay_line"}) {
        const validate::Report report = Validated(module);
        EXPECT_EQ(report.checks.size(), validate::AllChecks().size() - 1);
        EXPECT_TRUE(report.Passed()) << module << "\n" << Said(report);
    }
}

struct Broken {
    const char* module;
    const char* check;
    int from_strictness = 1;  // below it the check does not run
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
    {"breaks_life_open", "life.open"},
    {"breaks_life_no_callback", "life.no_callback"},
    {"breaks_life_pin_count", "life.pin_count"},
    {"breaks_process_finite", "process.finite"},
    {"breaks_process_buffers", "process.buffers"},
    {"breaks_process_host_calls", "process.host_calls"},
    {"breaks_process_fp_control", "process.fp_control"},
    {"breaks_process_extremes", "process.extremes", 5},
    {"breaks_status_clock", "status.clock"},
    {"breaks_status_not_streaming", "status.not_streaming"},
    {"breaks_status_sleep_hold", "status.sleep_hold"},
    {"breaks_status_wake", "status.wake"},
    // Sleeps while its line still holds the past, and wakes late.
    {"lazy_delay", "status.wake"},
    {"breaks_determinism_instances", "determinism.instances"},
    {"breaks_determinism_reopen", "determinism.reopen"},
    {"breaks_realtime_allocations", "realtime.allocations"},
    {"breaks_denormals_speed", "denormals.speed"},
    {"breaks_denormals_silence", "denormals.silence"},
};

// Names the case in test listings.
void PrintTo(const Broken& broken, std::ostream* out) { *out << broken.module; }

// At the quickest strictness and at the default.
class RuleBreaker : public testing::TestWithParam<std::tuple<Broken, int>> {};

TEST_P(RuleBreaker, FailsOnlyTheCheckOfItsRule) {
    const Broken& broken = std::get<0>(GetParam());
    const int strictness = std::get<1>(GetParam());
    const bool timed = std::string(broken.check) == "denormals.speed";
    const validate::Report report = Validated(broken.module, timed, strictness);
    const std::vector<std::string> expected = strictness >= broken.from_strictness
                                                  ? std::vector<std::string>{broken.check}
                                                  : std::vector<std::string>{};
    EXPECT_EQ(Failed(report), expected) << Said(report);
}

INSTANTIATE_TEST_SUITE_P(EveryCheck, RuleBreaker,
                         testing::Combine(testing::ValuesIn(kBroken), testing::Values(1, 5)),
                         [](const testing::TestParamInfo<std::tuple<Broken, int>>& param) {
                             return std::string(std::get<0>(param.param).module) + "_strictness" +
                                    std::to_string(std::get<1>(param.param));
                         });

// entry.load's breakers, libraries that exit, crash or hang as they load,
// would end this process: hostile_test.cpp runs them through the program.
TEST(RuleBreaker, EveryCheckHasOne) {
    for (const validate::CheckInfo& check : validate::AllChecks()) {
        bool found = std::string(check.name) == "entry.load";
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

using testing_support::ValidatorProgram;

validate::Options Isolated(const std::string& plugin, std::vector<std::string> only) {
    validate::Options options;
    options.plugin = plugin;
    options.strictness = 1;
    options.only = std::move(only);
    options.child_command = {ValidatorProgram()};
    return options;
}

const validate::CheckResult& Result(const validate::Report& report, const std::string& name) {
    for (const validate::CheckResult& check : report.checks)
        if (check.name == name) return check;
    throw std::runtime_error("no result for " + name);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A module that crashes (a null write) or never returns in the process call
// at clock 2048 fails the check that was running, with the crash and the
// place named; the checks before and after it still run.
TEST(Isolation, CrashAndHangFailTheirCheckAndTheRestRun) {
    struct Case {
        const char* module;
        double timeout;
        std::vector<std::string> says;  // any one of them
    };
    const Case cases[] = {
        {"crashes_in_process",
         validate::kDefaultTimeoutSeconds,
         {"crashed with signal 11 (SIGSEGV)",
          "crashed with exception 0xC0000005 (access violation)"}},
        {"hangs_in_process", 2.0, {"did not finish within the time limit of 2 s"}},
    };
    for (const Case& c : cases) {
        validate::Options options = Isolated(
            c.module, {"pins.names", "process.finite", "status.clock", "life.no_callback"});
        options.timeout_seconds = c.timeout;
        const validate::Report report = validate::Validate(options);
        ASSERT_EQ(report.checks.size(), 4u) << c.module;
        EXPECT_TRUE(Result(report, "pins.names").passed) << c.module;
        EXPECT_TRUE(Result(report, "life.no_callback").passed) << c.module;
        for (const char* name : {"process.finite", "status.clock"}) {
            const validate::CheckResult& check = Result(report, name);
            ASSERT_FALSE(check.passed) << c.module << " " << name;
            ASSERT_EQ(check.failures.size(), 1u);
            const validate::Failure& failure = check.failures.front();
            bool said = false;
            for (const std::string& text : c.says) said = said || Contains(failure.message, text);
            EXPECT_TRUE(said) << failure.message;
            EXPECT_TRUE(Contains(failure.message, "plan 1 (")) << failure.message;
            EXPECT_EQ(failure.clock, 2048) << failure.message;
        }
        // The JSON report has every check, and the failure's fields.
        const nlohmann::json json = validate::ToJson(report);
        ASSERT_EQ(json["checks"].size(), 4u);
        const nlohmann::json& finite = json["checks"][2];  // in the checks' order
        EXPECT_EQ(finite["verdict"], "fail");
        EXPECT_EQ(finite["failures"][0]["check"], "process.finite");
        EXPECT_EQ(finite["failures"][0]["clock"], 2048);
        EXPECT_EQ(json["version"], report.version);
        EXPECT_FALSE(report.version.empty());
    }
}

// What the plug-in prints during a check is kept with that check, and a
// contract assertion of the checked framework in it fails the check; the
// validator's own probes make the framework print nothing.
TEST(Isolation, AnAssertionInTheModulesOutputFailsItsCheck) {
#if defined(NDEBUG)
    GTEST_SKIP() << "release builds of the framework print no assertion lines";
#endif
    const validate::Report keeper =
        validate::Validate(Isolated("rule_keeper", {"entry.record", "entry.dispatcher"}));
    EXPECT_EQ(Result(keeper, "entry.record").output, "");
    EXPECT_EQ(Result(keeper, "entry.dispatcher").output, "");
    EXPECT_TRUE(keeper.Passed()) << Said(keeper);

    const validate::Report deaf =
        validate::Validate(Isolated("breaks_life_open", {"entry.record", "life.instances"}));
    EXPECT_TRUE(Result(deaf, "entry.record").passed);
    const validate::CheckResult& instances = Result(deaf, "life.instances");
    EXPECT_TRUE(Contains(instances.output, "Assertion failed: m_pins != 0")) << instances.output;
    ASSERT_FALSE(instances.passed);
    EXPECT_TRUE(
        Contains(instances.failures.back().message, "reported \"Assertion failed: m_pins != 0\""))
        << Said(deaf);
    EXPECT_TRUE(Contains(instances.failures.back().message, "must call SEModule_base::Open()"))
        << Said(deaf);
}

TEST(AssertionLines, EachExpressionFailsOnceWithItsCountAndMeaning) {
    validate::CheckResult result;
    result.output =
        "module says hello\n"
        "Assertion failed: m_datatype == DT_FSAMPLE, file se_sdk2/SEPin.cpp, line 62\n"
        // A Windows module's text-mode stderr: the same line.
        "Assertion failed: m_datatype == DT_FSAMPLE, file se_sdk2/SEPin.cpp, line 62\r\r\n"
        "Assertion failed: something new, file x.cpp, line 3\n";
    validate::FailOnAssertions(result, 7);
    EXPECT_FALSE(result.passed);
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].message,
              "the checked framework reported \"Assertion failed: m_datatype == DT_FSAMPLE\" "
              "(file se_sdk2/SEPin.cpp, line 62) 2 times during the check: the module called "
              "GetValue() on a pin that is not an audio pin");
    EXPECT_TRUE(Contains(result.failures[1].message, "1 time during the check: a contract fault"));
    EXPECT_EQ(result.failures[1].seed, 7u);

    validate::CheckResult quiet;
    quiet.output = "no assertions here\n";
    validate::FailOnAssertions(quiet, 1);
    EXPECT_TRUE(quiet.passed);
}

TEST(Verdicts, SkipsWhatDoesNotApply) {
    validate::Options options;
    options.plugin = "rule_keeper";
    options.strictness = 1;
    options.isolate = false;
    options.only = {"entry.gui", "pins.file_path", "pins.names"};
    const validate::Report report = validate::Validate(options);
    EXPECT_TRUE(Result(report, "entry.gui").skipped);
    EXPECT_TRUE(Result(report, "pins.file_path").skipped);
    EXPECT_FALSE(Result(report, "pins.names").skipped);
    EXPECT_EQ(report.SkippedCount(), 2);
    EXPECT_TRUE(report.Passed());
    EXPECT_TRUE(Contains(validate::SummaryLine(report), "1 passed, 0 failed, 2 skipped"))
        << validate::SummaryLine(report);
}

// A failing plan saved with --save-failures fails again alone, from its
// replay file, in this process and in a child.
TEST(Replay, SavedFailureFailsAgainAlone) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / "se_validate_replay_test";
    std::filesystem::remove_all(directory);
    for (const Broken broken : {Broken{"breaks_status_not_streaming", "status.not_streaming"},
                                Broken{"breaks_status_wake", "status.wake"},
                                Broken{"breaks_process_finite", "process.finite"},
                                Broken{"breaks_determinism_reopen", "determinism.reopen"},
                                Broken{"breaks_realtime_allocations", "realtime.allocations"},
                                Broken{"breaks_denormals_silence", "denormals.silence"}}) {
        validate::Options options = Isolated(broken.module, {broken.check});
        options.isolate = false;
        options.save_failures = directory.string();
        const validate::Report first = validate::Validate(options);
        const validate::CheckResult& failed = Result(first, broken.check);
        ASSERT_FALSE(failed.passed) << broken.module;
        ASSERT_FALSE(failed.failures.front().saved.empty()) << broken.module;

        const validate::Replay replay = validate::ReadReplay(failed.failures.front().saved.front());
        EXPECT_EQ(replay.check, broken.check);
        for (bool isolate : {false, true}) {
            validate::Options again = Isolated(broken.module, {replay.check});
            again.seed = replay.seed;
            again.strictness = replay.strictness;
            again.replay = replay.plan;
            again.replay_index = replay.plan_index;
            again.isolate = isolate;
            const validate::Report report = validate::Validate(again);
            ASSERT_EQ(report.checks.size(), 1u);
            const validate::CheckResult& check = report.checks.front();
            ASSERT_FALSE(check.passed) << broken.module << (isolate ? " in a child" : "");
            EXPECT_EQ(check.failures.front().message, failed.failures.front().message);
        }
    }
    std::filesystem::remove_all(directory);
}

// A replay file names no plug-in, so it may be run against one that lacks a
// pin it names: the check fails naming the pin, the validator does not crash.
TEST(Replay, APlanNamingAnUnknownPinFailsItsCheck) {
    validate::Plan plan;
    plan.sample_rate = 44100.0f;
    plan.block_size = 64;
    plan.samples = 256;
    validate::InputPlan input;
    input.pin = 40;
    input.segments.push_back(validate::Stimulus{});
    plan.inputs.push_back(input);
    validate::Options options = Isolated("rule_keeper", {"process.finite"});
    options.isolate = false;
    options.replay = std::make_shared<const validate::Plan>(plan);
    options.replay_index = 0;
    const validate::Report report = validate::Validate(options);
    ASSERT_EQ(report.checks.size(), 1u);
    ASSERT_FALSE(report.checks.front().passed);
    const std::string& message = report.checks.front().failures.front().message;
    EXPECT_NE(message.find("no pin 40"), std::string::npos) << message;
}

// Samples JSON cannot write as numbers, and test files by their role, come
// back as they went.
TEST(Replay, PlanSurvivesItsFile) {
    validate::Plan plan;
    plan.label = "plan 3";
    plan.sample_rate = 96000.0f;
    plan.block_size = 61;
    plan.samples = 4096;
    plan.recorded = {3};
    plan.block_changes = {{100, 7}};
    validate::InputPlan input;
    input.pin = 1;
    for (float value : {std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::infinity(), 1.0e-40f, 0.3f}) {
        validate::Stimulus s;
        s.value = value;
        s.start = static_cast<std::uint32_t>(input.segments.size()) * 10u;
        input.segments.push_back(s);
    }
    validate::Stimulus file;
    file.kind = validate::Stimulus::Kind::Text;
    file.fixture = "mono_wave";
    file.start = 50;
    input.segments.push_back(file);
    plan.inputs.push_back(input);

    const validate::Plan back = validate::PlanFromJson(validate::PlanToJson(plan));
    EXPECT_EQ(back.label, plan.label);
    EXPECT_EQ(back.sample_rate, plan.sample_rate);
    EXPECT_EQ(back.block_size, plan.block_size);
    EXPECT_EQ(back.recorded, plan.recorded);
    EXPECT_EQ(back.block_changes, plan.block_changes);
    ASSERT_EQ(back.inputs.size(), 1u);
    ASSERT_EQ(back.inputs[0].segments.size(), input.segments.size());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(back.inputs[0].segments[i].start, input.segments[i].start);
        const float a = back.inputs[0].segments[i].value;
        const float b = input.segments[i].value;
        EXPECT_TRUE(std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b))) << i;
    }
    EXPECT_EQ(back.inputs[0].segments[4].fixture, "mono_wave");
    EXPECT_EQ(back.inputs[0].segments[4].kind, validate::Stimulus::Kind::Text);

    EXPECT_THROW(validate::PlanFromJson(nlohmann::json{{"sample_rate", 44100}}),
                 engine::EngineError);
}

// --junit naming the replay file it reads is refused before the run, and
// the replay stays as it was.
TEST(Program, AJUnitReportOverTheReplayFileIsRefused) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("se_validate_junit_replay_" + std::to_string(validate::ThisProcessId()));
    std::filesystem::remove_all(folder);
    const testing_support::ProgramRun failed = testing_support::RunValidator(
        {"breaks_process_finite", "--check", "process.finite", "--save-failures", folder.string()});
    ASSERT_EQ(failed.exit_code, 1) << failed.output;
    std::vector<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        saved.push_back(entry.path().string());
    ASSERT_FALSE(saved.empty());
    const auto text = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = text(saved[0]);

    const testing_support::ProgramRun run = testing_support::RunValidator(
        {"breaks_process_finite", "--replay", saved[0], "--junit", saved[0]});
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("refusing to write the JUnit report"), std::string::npos)
        << run.output;
    EXPECT_EQ(text(saved[0]), before);
    std::filesystem::remove_all(folder);
}

// The program refuses the same mistakes with exit status 2, and a library
// it cannot load with 1.
TEST(Program, ExitStatusForEachMistake) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"rule_keeper", "--seed", "-1"}, 2},
        {{"rule_keeper", "--seed", "x"}, 2},
        {{"rule_keeper", "--strictness", "11"}, 2},
        {{"rule_keeper", "--check", "status.nonsense"}, 2},
        {{"rule_keeper", "--repeat", "0"}, 2},
        {{"rule_keeper", "--junit", "no_such_folder/report.xml"}, 2},
        {{"rule_keeper", "--call-timeout", "0"}, 2},
        {{"rule_keeper", "--memory-limit", "-1"}, 2},
        {{"rule_keeper", "--seed", "18446744073709551616"}, 2},  // past 64 bits
        {{"rule_keeper", "--timeout", "-3"}, 2},
        {{"rule_keeper", "--timeout", "nan"}, 2},
        {{"rule_keeper", "--no-such-option"}, 2},
        {{}, 2},
        {{"no_such_plugin"}, 1},
        {{"rule_keeper", "--replay", "no_such_file.json"}, 1},
        {{"rule_keeper", "--check", "pins.names"}, 0},
        {{"breaks_pins_names", "--check", "pins.names"}, 1},
    };
    for (const Case& c : cases) {
        const testing_support::ProgramRun run = testing_support::RunValidator(c.args);
        EXPECT_FALSE(run.crashed);
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        EXPECT_EQ(run.exit_code, c.status) << line << "\n" << run.output;
    }
}

// Mistakes are said in words: what --repeat wants, and every exit status.
TEST(Program, SaysWhatItWants) {
    EXPECT_TRUE(Contains(testing_support::RunValidator({"rule_keeper", "--repeat", "0"}).output,
                         "--repeat wants how many seeds to run"));
    const std::string help = testing_support::RunValidator({"--help"}).output;
    EXPECT_TRUE(Contains(help, "(required, but for --list)")) << help;
    EXPECT_TRUE(Contains(help, "Exit status: 0")) << help;
}

// The call boundaries each input's plans aim at, on a block of 64: a stream
// stopping on sample 0, 63 and 62 of a call, a static change on 0 and 1.
TEST(BoundaryPlans, LandOnTheCallBoundaries) {
    validate::Options options;
    options.plugin = "rule_keeper";
    auto library = engine::PluginLibrary::Load(search::LocatePlugin(options.plugin));
    validate::Fixtures fixtures;
    validate::Context context(options, library, fixtures);
    const std::vector<engine::PinInfo> pins = validate::HostPins(context);
    validate::PlanMaker maker(context, pins, 7);
    std::vector<std::pair<int, std::uint32_t>> streams_stop;
    std::vector<std::pair<int, std::uint32_t>> changes;
    for (const validate::Plan& plan : maker.Boundaries(44100.0f, 64)) {
        for (const validate::InputPlan& input : plan.inputs) {
            if (input.segments.size() != 2) continue;
            auto& list = input.segments[0].Streams() ? streams_stop : changes;
            list.emplace_back(input.pin, input.segments[1].start % 64);
            EXPECT_FALSE(input.segments[1].Streams());
        }
    }
    // In, Gain and Aux are audio inputs; Mode is a choice.
    EXPECT_EQ(streams_stop,
              (std::vector<std::pair<int, std::uint32_t>>{
                  {0, 0}, {0, 63}, {0, 62}, {1, 0}, {1, 63}, {1, 62}, {4, 0}, {4, 63}, {4, 62}}));
    EXPECT_EQ(changes, (std::vector<std::pair<int, std::uint32_t>>{
                           {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {4, 0}, {4, 1}}));
}

TEST(Options, RefusesWhatItCannotRun) {
    validate::Options options;
    options.plugin = "rule_keeper";
    options.strictness = 11;
    EXPECT_THROW(validate::Validate(options), engine::EngineError);
    options.strictness = 1;
    options.only = {"status.nonsense"};
    EXPECT_THROW(validate::Validate(options), engine::EngineError);
    options.only.clear();
    options.plugin = "no_such_plugin";
    EXPECT_THROW(validate::Validate(options), engine::EngineError);
}

TEST(Options, RunsAGroupOrOneCheck) {
    validate::Options options;
    options.plugin = "rule_keeper";
    options.strictness = 1;
    options.isolate = false;
    options.only = {"pins", "entry.gui"};
    const validate::Report report = validate::Validate(options);
    std::vector<std::string> names;
    for (const validate::CheckResult& check : report.checks) names.push_back(check.name);
    EXPECT_EQ(names, (std::vector<std::string>{"entry.gui", "pins.enumeration", "pins.names",
                                               "pins.defaults", "pins.choices", "pins.patch_store",
                                               "pins.file_path"}));
}

}  // namespace
