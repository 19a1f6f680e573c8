// The engine driven as an audio callback drives it: cycles of any length
// up to the largest, an input the caller writes, changes fed as they come.
// Its own program, since it counts every allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "engine/engine.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/probe_module.h"

namespace {

using probe::Description;

TEST(RealTime, ACycleAllocatesNothing) {
    probe::Describe({{DR_IN, DT_FSAMPLE, 0, true, "audio"},
                     {DR_IN, DT_FSAMPLE, 0, true, "control"},
                     {DR_OUT, DT_FSAMPLE, 0, true, "out"}});
    engine::Engine host({48000.0f, 256});
    engine::Instance& instance = host.AddInstance(probe::Library());
    instance.SetExternal(0);
    instance.ReserveInputChanges(4);
    probe::ProbeModule& module = probe::Of(instance);
    module.watched_pin = 0;
    constexpr int kCycles = 200;
    module.statuses.reserve(kCycles + 8);
    module.stretches.reserve(3 * kCycles + 8);
    host.Open();
    host.RunBlock();

    const long before = counting::Allocations();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const int frames = 1 + (cycle * 37) % 256;
        const std::uint32_t now = host.BlockStartClock();
        instance.SetValue(1, static_cast<float>(cycle),
                          now + static_cast<std::uint32_t>(frames / 2));
        float* audio = instance.Buffer(0);
        std::fill(audio, audio + frames, static_cast<float>(cycle));
        host.RunBlock(frames);
        // The change arrived at its sample and saw the caller's samples.
        if (module.statuses.back().clock != now + static_cast<std::uint32_t>(frames / 2) ||
            module.statuses.back().value != static_cast<float>(cycle)) {
            ADD_FAILURE() << "cycle " << cycle;
            break;
        }
    }
    EXPECT_EQ(counting::Allocations() - before, 0);
    EXPECT_TRUE(host.Breaches().empty());
}

}  // namespace
