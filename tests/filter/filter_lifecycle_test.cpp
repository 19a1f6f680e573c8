// Settling, holding, sleeping and waking; "Active" and MOD_RESET.
#include <gtest/gtest.h>

#include <vector>

#include "tests/filter/filter_harness.h"

namespace {

using namespace filter_test;

constexpr int kBlock = 1024;
const std::vector<float> kFromRest{0.0f, 0.25f, 0.5625f};  // LPF of 1.0 in, 5 V, no resonance

// Runs blocks until the module reports ST_CHANGED on `pin`; the number of
// blocks run, or -1.
int RunUntilSettled(engine::Engine& engine, const support::Recorder& recorder,
                    const engine::Instance& filter, int pin, int max_blocks) {
    for (int block = 0; block < max_blocks; ++block) {
        engine.RunBlock();
        for (const auto& report : ReportsOn(recorder, filter, pin))
            if (report.status == ST_CHANGED) return block + 1;
    }
    return -1;
}

std::vector<int> PinsReporting(const support::Recorder& recorder, const engine::Instance& filter,
                               int status) {
    std::vector<int> pins;
    for (const auto& report : recorder.Statuses(filter))
        if (report.status == status) pins.push_back(report.pin);
    return pins;
}

struct SettleCase {
    const char* name;
    std::vector<int> connected;
    int watched;
    std::vector<int> told;  // outputs that hear ST_CHANGED
};

TEST(FilterLifecycle, SettlesOnStaticInputsHoldsAndSleepsAfterOneBlock) {
    const SettleCase cases[] = {
        {"single output", {PIN_BPF}, PIN_BPF, {PIN_BPF}},
        {"nothing connected", {}, PIN_LPF, {PIN_LPF}},
        {"ProcessAll",
         {PIN_LPF, PIN_NOTCH},
         PIN_LPF,
         {PIN_LPF, PIN_HPF, PIN_BPF, PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B}},
    };
    for (const SettleCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Engine engine({44100.0f, kBlock});
        support::Recorder recorder(engine);
        engine::Instance& filter = engine.AddInstance("Module");
        for (int pin : c.connected) filter.MarkRecorded(pin);
        filter.SetChoice(PIN_ACTIVE, 1);
        filter.SetValue(PIN_AUDIO_IN, 1.0f);
        const int blocks = RunUntilSettled(engine, recorder, filter, c.watched, 200);
        ASSERT_GT(blocks, 1);  // a step needs time to settle
        EXPECT_EQ(PinsReporting(recorder, filter, ST_CHANGED), c.told);
        // Sent during the settling call, for the end of that call.
        const auto report = ReportsOn(recorder, filter, c.watched).back();
        EXPECT_EQ(report.sample_clock, static_cast<std::uint32_t>((blocks - 1) * kBlock));
        EXPECT_EQ(report.clock, static_cast<std::uint32_t>(blocks * kBlock));
        EXPECT_EQ(filter.Counters().sleep_requests, 0);

        // ProcessHold repeats each buffer's sample at the call's offset.
        float marks[OUTPUT_COUNT];
        for (int k = 0; k < OUTPUT_COUNT; ++k) {
            marks[k] = 0.125f * static_cast<float>(k + 1);
            filter.Buffer(kOutputPins[k])[0] = marks[k];
        }
        const auto calls = filter.Counters().process_calls;
        engine.RunBlock();
        EXPECT_EQ(filter.Counters().sleep_requests, 1);  // one block of 1024 after settling
        EXPECT_TRUE(filter.Asleep());
        for (int k = 0; k < OUTPUT_COUNT; ++k)
            EXPECT_EQ(Samples(filter, kOutputPins[k], 0, kBlock),
                      std::vector<float>(kBlock, marks[k]))
                << kOutputNames[k];
        engine.Run(3 * kBlock);
        EXPECT_EQ(filter.Counters().process_calls, calls + 1);
        EXPECT_TRUE(engine.Breaches().empty());
    }
}

// The host shrinks its block after open: the settle test looks at the new
// block only (past it the host's buffers hold a sentinel, which would never
// pass), and the sleep countdown still runs the block size taken at open.
TEST(FilterLifecycle, CallsOf256AfterTheBlockShrinks) {
    engine::Engine engine({44100.0f, kBlock});
    support::Recorder recorder(engine);
    engine::Instance& filter = AddFilter(engine, {PIN_LPF});
    filter.SetValue(PIN_AUDIO_IN, 1.0f);
    engine.Open();
    engine.SetBlockSize(256);
    const int blocks = RunUntilSettled(engine, recorder, filter, PIN_LPF, 800);
    ASSERT_GT(blocks, 0) << "never settled";
    EXPECT_EQ(ReportsOn(recorder, filter, PIN_LPF).back().clock,
              static_cast<std::uint32_t>(blocks * 256));
    for (int call = 1; call <= 3; ++call) {
        engine.RunBlock();
        EXPECT_EQ(filter.Counters().sleep_requests, 0) << call;
    }
    engine.RunBlock();
    EXPECT_EQ(filter.Counters().sleep_requests, 1);  // the fourth call of 256
    EXPECT_TRUE(filter.Asleep());
    EXPECT_TRUE(engine.Breaches().empty());
}

TEST(FilterLifecycle, WakesOnTheNextStatusEventAndResumesFromItsStates) {
    engine::Engine engine({44100.0f, kBlock});
    support::Recorder recorder(engine);
    engine::Instance& filter = AddFilter(engine, {PIN_LPF});
    filter.SetValue(PIN_AUDIO_IN, 1.0f);
    ASSERT_GT(RunUntilSettled(engine, recorder, filter, PIN_LPF, 200), 0);
    engine.Run(2 * kBlock);
    ASSERT_TRUE(filter.Asleep());
    const float settled = filter.Buffer(PIN_LPF)[kBlock - 1];
    const std::uint32_t wake = engine.SampleClock() + 300;
    filter.SetValue(PIN_AUDIO_IN, 0.5f, wake);
    recorder.Clear();
    const auto calls = filter.Counters().process_calls;
    engine.RunBlock();
    EXPECT_FALSE(filter.Asleep());
    EXPECT_GT(filter.Counters().process_calls, calls);
    ASSERT_EQ(recorder.Statuses(filter).size(), 6u);
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        EXPECT_EQ(recorder.Statuses(filter)[static_cast<std::size_t>(k)].pin, kOutputPins[k]);
        EXPECT_EQ(recorder.Statuses(filter)[static_cast<std::size_t>(k)].status, ST_STREAMING);
        EXPECT_EQ(recorder.Statuses(filter)[static_cast<std::size_t>(k)].clock, wake);
    }
    // From the settled state toward the new input, not from rest.
    EXPECT_NEAR(filter.Buffer(PIN_LPF)[300], settled, 1e-3);
    EXPECT_LT(filter.Buffer(PIN_LPF)[kBlock - 1], 0.6f);
    // And settles again.
    EXPECT_GT(RunUntilSettled(engine, recorder, filter, PIN_LPF, 200), 0);
}

TEST(FilterLifecycle, ActiveOffSilencesAndSleepsOnClearsTheStates) {
    engine::Engine engine({44100.0f, kBlock});
    support::Recorder recorder(engine);
    engine::Instance& filter = AddFilter(engine, {PIN_LPF, PIN_HPF});
    filter.SetStream(PIN_AUDIO_IN, [](std::uint32_t) { return 1.0f; });
    filter.SetChoice(PIN_ACTIVE, 0, 1500);
    filter.SetChoice(PIN_ACTIVE, 1, 4196);
    engine.Run(2 * kBlock);
    // Off at 1500: ST_CHANGED on all six at that clock, zeros from there.
    std::vector<engine::StatusReport> changed;
    for (const auto& report : recorder.Statuses(filter))
        if (report.status == ST_CHANGED) changed.push_back(report);
    ASSERT_EQ(changed.size(), 6u);
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        EXPECT_EQ(changed[static_cast<std::size_t>(k)].pin, kOutputPins[k]);
        EXPECT_EQ(changed[static_cast<std::size_t>(k)].clock, 1500u);
        EXPECT_EQ(Samples(filter, kOutputPins[k], 1500 - kBlock, 2 * kBlock - 1500),
                  std::vector<float>(2 * kBlock - 1500, 0.0f))
            << kOutputNames[k];
    }
    EXPECT_NE(filter.Buffer(PIN_LPF)[1500 - kBlock - 1], 0.0f);
    EXPECT_EQ(filter.Counters().sleep_requests, 0);
    engine.RunBlock();  // the countdown of 1024 from 1500 ends in [2048, 3072)
    EXPECT_EQ(filter.Counters().sleep_requests, 1);
    EXPECT_EQ(Samples(filter, PIN_HPF, 0, kBlock), std::vector<float>(kBlock, 0.0f));

    // On at 4196 = 4 * 1024 + 100: streaming again, from rest.
    engine.Run(2 * kBlock);
    EXPECT_EQ(ReportsOn(recorder, filter, PIN_LPF).back().status, ST_STREAMING);
    EXPECT_EQ(ReportsOn(recorder, filter, PIN_LPF).back().clock, 4196u);
    EXPECT_EQ(Samples(filter, PIN_LPF, 100, 3), kFromRest);
}

TEST(FilterLifecycle, ResetWithAPositiveIndexClearsTheStates) {
    engine::Engine engine({44100.0f, kBlock});
    engine::Instance& filter = AddFilter(engine, {PIN_LPF});
    filter.SetStream(PIN_AUDIO_IN, [](std::uint32_t) { return 1.0f; });
    engine.Run(2 * kBlock);
    ASSERT_GT(filter.Buffer(PIN_LPF)[0], 0.9f);

    for (int index : {0, -1}) {
        filter.Dispatch(MOD_RESET, index);
        engine.RunBlock();
        EXPECT_GT(filter.Buffer(PIN_LPF)[0], 0.9f) << index;  // only OnReset: states kept
    }
    filter.Dispatch(MOD_RESET, 1);
    engine.RunBlock();
    EXPECT_EQ(Samples(filter, PIN_LPF, 0, 3), kFromRest);
}

}  // namespace
