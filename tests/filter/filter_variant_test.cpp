// Which process variant runs: chosen from the outputs connected at open, and
// ProcessAll computing only the derived responses that are connected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/plugin_search.h"
#include "tests/filter/filter_harness.h"

namespace {

using namespace filter_test;

constexpr int kBlock = 64;

float Ramp(std::uint32_t clock) { return 0.01f * static_cast<float>(clock % 50); }

struct ChoiceCase {
    const char* name;
    std::vector<int> connected;
    std::vector<int> written;
};

// Each variant has its own signature of written buffers: a single-output
// variant writes only its pin; ProcessAll writes LPF, HPF, BPF and the
// connected ones among NOTCH, PEAK:A, PEAK:B.
const ChoiceCase kChoices[] = {
    {"nothing connected runs ProcessLpf", {}, {PIN_LPF}},
    {"LPF", {PIN_LPF}, {PIN_LPF}},
    {"HPF", {PIN_HPF}, {PIN_HPF}},
    {"BPF", {PIN_BPF}, {PIN_BPF}},
    {"NOTCH", {PIN_NOTCH}, {PIN_NOTCH}},
    {"PEAK:A", {PIN_PEAK_A}, {PIN_PEAK_A}},
    {"PEAK:B", {PIN_PEAK_B}, {PIN_PEAK_B}},
    {"two direct outputs", {PIN_HPF, PIN_BPF}, {PIN_LPF, PIN_HPF, PIN_BPF}},
    {"two derived outputs",
     {PIN_NOTCH, PIN_PEAK_B},
     {PIN_LPF, PIN_HPF, PIN_BPF, PIN_NOTCH, PIN_PEAK_B}},
    {"LPF and PEAK:A", {PIN_LPF, PIN_PEAK_A}, {PIN_LPF, PIN_HPF, PIN_BPF, PIN_PEAK_A}},
    {"all six",
     {PIN_LPF, PIN_HPF, PIN_BPF, PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B},
     {PIN_LPF, PIN_HPF, PIN_BPF, PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B}},
};

TEST(FilterVariants, ChosenByTheOutputsConnectedAtOpen) {
    for (const ChoiceCase& c : kChoices) {
        SCOPED_TRACE(c.name);
        engine::Engine engine({44100.0f, kBlock});
        engine::Instance& filter = engine.AddInstance("Module");
        for (int pin : c.connected) filter.MarkRecorded(pin);
        filter.SetChoice(PIN_ACTIVE, 1);
        filter.SetStream(PIN_AUDIO_IN, Ramp);
        engine.Open();
        MarkOutputsUnwritten(filter, kBlock);
        engine.RunBlock();
        EXPECT_EQ(WrittenOutputs(filter, kBlock), c.written);
        EXPECT_TRUE(engine.Breaches().empty());
    }
}

TEST(FilterVariants, ProcessAllDerivesFromTheWrittenSamples) {
    engine::Engine engine({44100.0f, kBlock});
    engine::Instance& filter =
        AddFilter(engine, {PIN_LPF, PIN_HPF, PIN_BPF, PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B});
    filter.SetStream(PIN_AUDIO_IN, Ramp);
    filter.SetStream(PIN_CUTOFF, [](std::uint32_t clock) { return 0.2f + 0.01f * (clock % 7); });
    filter.SetStream(PIN_RES, [](std::uint32_t clock) { return 0.1f * (clock % 9); });
    engine.RunBlock();
    const float* in = filter.Buffer(PIN_AUDIO_IN);
    const float* lpf = filter.Buffer(PIN_LPF);
    const float* hpf = filter.Buffer(PIN_HPF);
    const float* bpf = filter.Buffer(PIN_BPF);
    for (int i = 0; i < kBlock; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(filter.Buffer(PIN_NOTCH)[i], lpf[i] + hpf[i]);
        EXPECT_EQ(filter.Buffer(PIN_PEAK_A)[i], in[i] + bpf[i]);
        EXPECT_EQ(filter.Buffer(PIN_PEAK_B)[i], lpf[i] - hpf[i]);
    }
}

TEST(FilterVariants, ConnectionsMadeAfterOpenChangeNothing) {
    engine::Engine engine({44100.0f, kBlock});
    support::Recorder recorder(engine);
    engine::Instance& filter = AddFilter(engine, {PIN_HPF});
    filter.SetStream(PIN_AUDIO_IN, Ramp);
    engine.Open();
    engine.RunBlock();
    // Two more outputs become connected; a later input change makes the
    // module choose again, from what it saw at open.
    filter.MarkRecorded(PIN_LPF);
    filter.MarkRecorded(PIN_NOTCH);
    filter.SetValue(PIN_CUTOFF, 0.3f, kBlock);
    MarkOutputsUnwritten(filter, kBlock);
    engine.RunBlock();
    EXPECT_EQ(ReportsOn(recorder, filter, PIN_HPF).back().clock,
              static_cast<std::uint32_t>(kBlock));
    EXPECT_EQ(WrittenOutputs(filter, kBlock), std::vector<int>{PIN_HPF});
}

TEST(FilterVariants, EveryInputChangeAnnouncesAllSixOutputsStreaming) {
    engine::Engine engine({44100.0f, kBlock});
    support::Recorder recorder(engine);
    engine::Instance& filter = AddFilter(engine, {PIN_BPF});
    filter.SetStream(PIN_AUDIO_IN, Ramp);
    filter.SetValue(PIN_RES, 0.4f, 100);
    engine.Run(2 * kBlock);
    // At open ("Active" is the last input told its status), then at 100.
    for (int pin : kOutputPins) {
        SCOPED_TRACE(pin);
        const auto reports = ReportsOn(recorder, filter, pin);
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].status, ST_STREAMING);
        EXPECT_EQ(reports[0].clock, 0u);
        EXPECT_EQ(reports[1].status, ST_STREAMING);
        EXPECT_EQ(reports[1].clock, 100u);
    }
    // In pin order, each time.
    ASSERT_GE(recorder.Statuses(filter).size(), 6u);
    for (int k = 0; k < OUTPUT_COUNT; ++k)
        EXPECT_EQ(recorder.Statuses(filter)[static_cast<std::size_t>(k)].pin, kOutputPins[k]);
}

// With no pins to work with the module opens with nothing connected, never
// reaches for a pin, and its process calls touch no buffer.
TEST(FilterWithoutPins, AHostThatReportsNoPins) {
    engine::Engine engine({44100.0f, kBlock});
    support::Recorder recorder(engine);
    engine::InstanceOptions options;
    options.label = "no pins";
    options.pin_count = 0;
    engine::Instance& filter = engine.AddInstance("Module", options);
    testing::internal::CaptureStderr();
    engine.Run(4 * kBlock);
    const std::string complaints = testing::internal::GetCapturedStderr();
    EXPECT_EQ(complaints, "");  // no contract check fired (no pin asked for)
    EXPECT_GT(filter.Counters().process_calls, 0u);
    EXPECT_TRUE(recorder.Statuses(filter).empty());
    for (const auto& call : recorder.Callbacks(filter)) {
        EXPECT_NE(call.opcode, HOST_IS_PIN_CONNECTED);
        EXPECT_NE(call.opcode, HOST_SET_PIN_STATUS);
    }
    EXPECT_TRUE(engine.Breaches().empty());
}

TEST(FilterWithoutPins, ANullHostCallback) {
    auto library = engine::PluginLibrary::Load(search::LocatePlugin("Module"));
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    ASSERT_NE(record, nullptr);
    testing::internal::CaptureStderr();
    record->dispatcher(record, MOD_SET_BLOCK_SIZE, 0, kBlock, nullptr, 0);
    record->dispatcher(record, MOD_OPEN, 0, 0, nullptr, 0);
    // Whatever variant is current runs without buffers, and so do the others
    // a reset or events would lead to.
    record->process_function(record->object, 0, kBlock);
    record->dispatcher(record, MOD_RESET, 1, 0, nullptr, 0);
    record->process_function(record->object, 0, kBlock);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0), 1);
}

// A host with fewer pins than described: the missing outputs count as
// unconnected and hear no status.
TEST(FilterWithoutPins, MissingOutputsAreSkipped) {
    engine::Engine engine({44100.0f, kBlock});
    support::Recorder recorder(engine);
    engine::InstanceOptions options;
    options.label = "five pins";
    options.pin_count = 5;  // audio, cutoff, res, LPF, HPF
    engine::Instance& filter = engine.AddInstance("Module", options);
    filter.MarkRecorded(PIN_HPF);
    filter.SetStream(PIN_AUDIO_IN, Ramp);
    engine.Run(2 * kBlock);
    // No "Active" pin: the module stays with ProcessLpf, as opened.
    EXPECT_NE(filter.Buffer(PIN_LPF)[kBlock - 1], 0.0f);
    EXPECT_EQ(filter.Buffer(PIN_HPF)[kBlock - 1], 0.0f);
    for (const auto& report : recorder.Statuses(filter)) EXPECT_LT(report.pin, 5);
    EXPECT_TRUE(engine.Breaches().empty());
}

}  // namespace
