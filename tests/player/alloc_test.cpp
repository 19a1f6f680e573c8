// Steady playback allocates nothing: past the first refill the only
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

TEST(PlayerAllocation, SteadyPlaybackAllocatesNothing) {
    for (int direction : {0, 1}) {
        TestWave wave(5000, 2, 44100, 0, direction == 0 ? "_fwd" : "_rev");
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
