// Input timelines, the event queue and the sample clock of the engine: a
// ramp's samples, a change on every sample, a clock that wraps, and breach
// records past the room kept for them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/input_timeline.h"
#include "tests/support/probe_module.h"

namespace {

using probe::Description;

const Description kIn{DR_IN, DT_FSAMPLE, 0, true, "in"};
const Description kOut{DR_OUT, DT_FSAMPLE, 0, true, "out"};

struct RampCase {
    const char* name;
    double from_volts;
    double to_volts;
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t first;  // the first sample filled
    int count;
};

// A ramp's samples are the formula's, bit for bit, however the samples are
// cut into stretches, and the step at its end holds the end value.
TEST(InputTimeline, ARampFillsTheFormulasSamplesInAnyStretches) {
    const RampCase cases[] = {
        {"five minutes, near the end", 4.5, 6.0, 0, 13230000, 13229000, 1500},
        {"falling through zero", 5.0, -5.0, 100, 1100, 90, 1100},
        {"three samples", 1.0, 2.0, 7, 10, 0, 16},
        {"across a clock wrap", -1.0, 1.0, 0xFFFFFF00u, 0x100u, 0xFFFFFFF0u, 64},
    };
    for (const RampCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine::InputTimeline timeline;
        engine::InputChange initial;
        initial.start = c.start - 1000;
        timeline.Reset(initial);
        engine::InputChange ramp;
        ramp.start = c.start;
        ramp.kind = engine::InputChange::Kind::Ramp;
        ramp.from = engine::VoltsToSampleExact(c.from_volts);
        ramp.to = engine::VoltsToSampleExact(c.to_volts);
        ramp.span = static_cast<double>(c.end - c.start);
        ASSERT_TRUE(timeline.Add(ramp));
        engine::InputChange step;
        step.start = c.end;
        step.value = engine::VoltsToSample(c.to_volts);
        ASSERT_TRUE(timeline.Add(step));

        std::vector<float> whole(static_cast<std::size_t>(c.count));
        timeline.Fill(c.first, whole.data(), c.count);
        std::vector<float> piecewise(whole.size());
        for (int at = 0, piece = 1; at < c.count; at += piece, piece = piece * 2 + 1)
            timeline.Fill(c.first + static_cast<std::uint32_t>(at), piecewise.data() + at,
                          std::min(piece, c.count - at));
        EXPECT_EQ(std::memcmp(whole.data(), piecewise.data(), whole.size() * sizeof(float)), 0);

        const double from = c.from_volts / 10.0;
        const double to = c.to_volts / 10.0;
        for (int i = 0; i < c.count; ++i) {
            const std::uint32_t now = c.first + static_cast<std::uint32_t>(i);
            float expected = 0.0f;  // the initial value
            if (!engine::ClockBefore(now, c.end))
                expected = static_cast<float>(to);
            else if (!engine::ClockBefore(now, c.start))
                expected = static_cast<float>(
                    from + (to - from) * static_cast<double>(now - c.start) / ramp.span);
            ASSERT_EQ(std::memcmp(&whole[static_cast<std::size_t>(i)], &expected, sizeof expected),
                      0)
                << "sample " << i << ": " << whole[static_cast<std::size_t>(i)] << " for "
                << expected;
        }
    }
}

// Every change is its own EV_PIN_STATUS at its own sample, the module reads
// the new value there, and each splits the block.
TEST(Events, AChangeOnEverySampleOfABlockArrivesAtItsSample) {
    probe::Describe({kIn, kOut});
    constexpr int kBlock = 4096;
    engine::Engine engine({44100.0f, kBlock});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    for (int i = 1; i < 2 * kBlock; ++i)
        instance.SetValue(0, static_cast<float>(i), static_cast<std::uint32_t>(i));
    probe::ProbeModule& module = probe::Of(instance);
    module.watched_pin = 0;
    engine.Open();
    engine.Run(2 * kBlock);

    ASSERT_EQ(module.statuses.size(), 2u * kBlock);
    EXPECT_EQ(module.statuses[0].status_during, ST_STATIC);
    for (std::uint32_t i = 1; i < 2 * kBlock; ++i) {
        const probe::StatusSeen& seen = module.statuses[i];
        ASSERT_EQ(seen.clock, i);
        ASSERT_EQ(seen.status_during, ST_CHANGED);
        ASSERT_EQ(seen.value, static_cast<float>(i));
    }
    ASSERT_EQ(module.stretches.size(), 2u * kBlock);
    EXPECT_TRUE(engine.Breaches().empty());
}

// A change set after open at the start clock replaces the one in force: the
// first status the module hears is the new change's.
TEST(Events, AChangeSetAfterOpenAtTheStartGivesTheFirstStatus) {
    const struct {
        const char* name;
        void (*set)(engine::Instance&);
        int status;
    } cases[] = {
        {"ramp", [](engine::Instance& in) { in.SetRamp(0, 0.0, 10.0, 0, 1000); }, ST_STREAMING},
        {"external", [](engine::Instance& in) { in.SetExternal(0, 0); }, ST_STREAMING},
        {"value", [](engine::Instance& in) { in.SetValue(0, 0.5f, 0); }, ST_STATIC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        probe::Describe({kIn, kOut});
        engine::Engine engine({44100.0f, 64});
        engine::Instance& instance = engine.AddInstance(probe::Library());
        probe::ProbeModule& module = probe::Of(instance);
        engine.Open();
        c.set(instance);
        engine.RunBlock();
        ASSERT_FALSE(module.statuses.empty());
        EXPECT_EQ(module.statuses[0].pin, 0);
        EXPECT_EQ(module.statuses[0].status_during, c.status);
        EXPECT_EQ(instance.InputStatus(0), c.status);
    }
}

// The 32-bit clock wraps after 2^32 samples (27 hours at 44.1 kHz): a
// change past the wrap arrives at its sample, the stretches run on.
TEST(SampleClock, WrapsWithoutAFault) {
    probe::Describe({kIn, kOut});
    engine::EngineOptions options;
    options.block_size = 64;
    options.start_clock = 0xFFFFFFFFu - 99u;  // 100 samples before the wrap
    engine::Engine engine(options);
    engine::Instance& instance = engine.AddInstance(probe::Library());
    instance.SetValue(0, 0.5f, options.start_clock + 130u);  // clock 30 after the wrap
    probe::ProbeModule& module = probe::Of(instance);
    module.watched_pin = 0;
    engine.Open();
    engine.Run(256);

    ASSERT_EQ(module.statuses.size(), 2u);
    EXPECT_EQ(module.statuses[1].clock, 30u);
    EXPECT_EQ(module.statuses[1].value, 0.5f);
    std::uint32_t clock = options.start_clock;
    for (const auto& stretch : module.stretches) {
        EXPECT_EQ(stretch.clock, clock);
        clock += static_cast<std::uint32_t>(stretch.frames);
    }
    EXPECT_EQ(clock, options.start_clock + 256u);
    EXPECT_TRUE(engine.Breaches().empty());
}

// Past the room kept, a breach of a kind not yet seen is still kept; the
// rest are counted.
TEST(Breaches, PastTheRoomKeptEveryKindIsStillSeen) {
    probe::Describe({kIn, kOut});
    engine::EngineOptions options;
    options.reserved_breaches = 2;
    engine::Engine engine(options);
    engine::Instance& instance = engine.AddInstance(probe::Library(), {"probe"});
    probe::ProbeModule& module = probe::Of(instance);
    for (int i = 0; i < 3; ++i) module.CallHost(99);
    module.CallHost(HOST_IS_PIN_CONNECTED, 7);
    module.CallHost(HOST_IS_PIN_CONNECTED, 8);

    std::vector<std::string> seen;
    for (const engine::Breach& breach : engine.Breaches()) seen.push_back(breach.what);
    const std::vector<std::string> expected = {"unknown host opcode 99", "unknown host opcode 99",
                                               "HOST_IS_PIN_CONNECTED for pin 7 of 2"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(engine.BreachesNotKept(), 2u);
}

}  // namespace
