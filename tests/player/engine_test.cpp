// Playback on its own, with a stand-in reader: the pitch table and the
// speed it gives; and the module's file name as the host leaves it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "se_constants.h"
#include "tests/player/engine_entries.h"
#include "tests/player/playback_rig.h"
#include "tests/player/recording_reader.h"
#include "tests/support/fake_host.h"
#include "wave_player/spoolix_pins.h"

namespace {

using playback_rig::PlaybackRig;
using recording::Call;

class PlayerEngine : public ::testing::Test {
  protected:
    void SetUp() override { recording::Reset(); }
    void TearDown() override { recording::Reset(); }
};

TEST_F(PlayerEngine, PitchTableRunsFromMinus10VoltsToPlus10VoltsAtOneOctavePerVolt) {
    PlaybackRig rig;
    ASSERT_TRUE(rig.prepared);
    const float* table = rig.playback.PitchTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], std::ldexp(1.0f, -15));
    EXPECT_EQ(table[128], std::ldexp(1.0f, -10));
    EXPECT_EQ(table[384], 1.0f);
    EXPECT_EQ(table[512], 32.0f);
    for (int i = 1; i < 513; ++i) ASSERT_GT(table[i], table[i - 1]) << i;
}

struct SpeedCase {
    float pitch;  // volts / 10
    double low;   // the speed afterwards lies in [low, high]
    double high;
};

// Each Pitch value holds for one block while the player plays; the speed is
// read after the block. Out-of-range values leave the speed as it was.
TEST_F(PlayerEngine, SpeedFollowsPitchThroughTheTableAndKeepsItsValueOutsideIt) {
    const double min_speed = std::ldexp(1.0, -15);
    const std::vector<SpeedCase> cases = {
        {0.5f, 1.0, 1.0},                             // 5 V: the file's rate
        {0.6f, 1.999, 2.001},                         // 6 V: an octave up, interpolated
        {1.0f, 1.999, 2.001},                         // +10 V: out of range, unchanged
        {-1.0f, min_speed, min_speed},                // -10 V: entry 0
        {-1.5f, min_speed, min_speed},                // below the table: unchanged
        {-1.0f - 1.0f / 512, 0.0, 0.99 * min_speed},  // extrapolated below entry 0
        {-0.5f, 1.0 / 1024, 1.0 / 1024},              // -5 V: entry 128 exactly
        {0.999f, 31.0, 32.0},                         // just below +10 V
    };
    recording::AddFile("long", {1 << 22, 1 << 22, 44100});
    PlaybackRig rig;
    rig.pitch = [cases](std::uint32_t t) {
        return cases[std::min<std::size_t>(t / 64, cases.size() - 1)].pitch;
    };
    for (const SpeedCase& c : cases) {
        rig.Render("long", 64);
        const double speed = rig.playback.State().speed;
        EXPECT_GE(speed, c.low) << "pitch " << c.pitch;
        EXPECT_LE(speed, c.high) << "pitch " << c.pitch;
    }
}

// The smallest host: it reports fourteen pins and writes the file name as
// told, or writes nothing at all.
TEST_F(PlayerEngine, TheFileNameIsTerminatedWhateverTheHostWrote) {
    support::FakeHost raw(&makeModule, SPOOLIX_PIN_COUNT, 16);
    ASSERT_NE(raw.Record(), nullptr);
    bool unterminated = true;
    raw.file_path = [&unterminated](char* buffer, int capacity) {
        if (unterminated) std::memset(buffer, 'a', static_cast<std::size_t>(capacity));
    };
    raw.Open();
    auto name_changes = [&raw] {
        raw.Status(PIN_WAVE_FILE, ST_CHANGED);
        raw.Process(0, 16);  // opens the file
    };

    name_changes();  // 300 bytes without a NUL
    unterminated = false;
    name_changes();  // nothing written: no name, not the previous one
    std::vector<std::string> opened;
    for (const Call& call : recording::Calls())
        if (call.kind == Call::Open) opened.push_back(call.name);
    const std::vector<std::string> expected = {std::string(299, 'a'), std::string()};
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(raw.Close(), 1);
}

}  // namespace
