// Steady playback allocates nothing, in any layout: past the first refill the only
// allocations a playing call could make are the reader's, and it keeps its
// buffer while the read size repeats. Counted through the global allocation
// functions, which this test program replaces; the engine and the real
// reader are linked in.
#include <gtest/gtest.h>

#include "tests/player/engine_entries.h"
#include "tests/player/player_rig.h"
#include "tests/support/counting_allocator.h"

namespace {

using player::PlayerRig;
using player::TestWave;

// Process calls made directly, so only the player's own allocations count.
long AllocationsWhilePlaying(PlayerRig& rig, int calls) {
    SEModuleRecord* record = rig.player.Record();
    const long before = counting::Allocations();
    for (int i = 0; i < calls; ++i) record->process_function(record->object, 0, 64);
    return counting::Allocations() - before;
}

// 16-bit, 24-bit and 32-bit float stereo: each layout's decode step runs
// in the buffer the reader took at open.
riff::Bytes Wave(std::uint32_t bits, std::uint32_t format_tag) {
    const riff::Bytes data(5000 * 2 * bits / 8, 0x11);
    return riff::RiffBuilder()
        .Chunk("fmt ", riff::Fmt(2, 44100, -1, bits, format_tag))
        .Chunk("data", data)
        .Build();
}

TEST(PlayerAllocation, SteadyPlaybackAllocatesNothing) {
    const struct {
        const char* name;
        std::uint32_t bits;
        std::uint32_t format_tag;
    } layouts[] = {{"pcm16", 16, 1}, {"pcm24", 24, 1}, {"float32", 32, 3}};
    for (const auto& layout : layouts)
        for (int direction : {0, 1}) {
            SCOPED_TRACE(layout.name);
            TestWave wave(Wave(layout.bits, layout.format_tag),
                          std::string("_") + layout.name + (direction == 0 ? "_fwd" : "_rev"));
            PlayerRig rig(EngineLibrary());
            rig.File(wave.name());
            rig.GateHigh();
            rig.Choice(PIN_REPEAT, 1);  // wraps, so every call plays and refills keep coming
            rig.Choice(PIN_DIRECTION, direction);
            rig.Render(64);  // opens the file and makes the first refill
            EXPECT_EQ(AllocationsWhilePlaying(rig, 500), 0) << "direction " << direction;
            EXPECT_NE(rig.player.Buffer(PIN_OUTPUT_L)[63], 0.0f) << "still playing";
        }
}

}  // namespace
