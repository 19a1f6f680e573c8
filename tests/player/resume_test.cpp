// Play that resumes without an input event: an input that stops moving leaves
// the player silent for a sample and playing on the next, with no event in
// between to wake it. A host that honours sleep must hear exactly what a host
// that keeps calling hears.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "tests/player/player_rig.h"

namespace {

using player::PlayerRig;
using player::TestWave;

// An input that ramps over [from_clock, to_clock) and steps to `to` at
// to_clock, where it stops streaming: how a patch's ramp reaches the player.
void Ramp(PlayerRig& rig, int pin, float from, float to, std::uint32_t from_clock,
          std::uint32_t to_clock) {
    const double span = to_clock - from_clock;
    rig.Stream(
        pin,
        [=](std::uint32_t now) {
            return static_cast<float>(from + (to - from) * (now - from_clock) / span);
        },
        from_clock);
    rig.Value(pin, to, to_clock);
}

// The first sample at which two renders differ, described, or "".
std::string FirstDifference(const player::Rendered& a, const player::Rendered& b) {
    const std::vector<float>* as[] = {&a.left, &a.right, &a.file_pos};
    const std::vector<float>* bs[] = {&b.left, &b.right, &b.file_pos};
    const char* names[] = {"Output L", "Output R", "File Pos"};
    for (int k = 0; k < 3; ++k)
        for (std::size_t n = 0; n < as[k]->size() && n < bs[k]->size(); ++n)
            if (std::memcmp(&(*as[k])[n], &(*bs[k])[n], sizeof(float)) != 0)
                return std::string(names[k]) + " at sample " + std::to_string(n) + ": " +
                       std::to_string((*as[k])[n]) + " against " + std::to_string((*bs[k])[n]);
    return "";
}

TEST(PlayerResume, AFilePosRampEndingOnABlocksLastSampleGoesOnPlaying) {
    // One second of stereo, Gate high; File Pos ramps 0 to 5 V from 0.1 s and
    // stops at clock 63999, the last sample of a 64-sample block.
    TestWave wave(44100);
    auto render = [&](bool keep_calling) {
        PlayerRig rig(64, 44100.0f, keep_calling);
        rig.File(wave.name());
        rig.Value(PIN_GATE, 1.0f);
        Ramp(rig, PIN_FILE_POS_IN, 0.0f, 0.5f, 4410, 63999);
        rig.Render(66150);  // 1.5 s
        return rig.out;
    };
    const player::Rendered slept = render(false);
    // From 64000 the position 0.5 x 44099 advances: the frames before it sound.
    for (int n = 64001; n < 64400; ++n) ASSERT_NE(slept.left[n], 0.0f) << "sample " << n;
    EXPECT_EQ(FirstDifference(slept, render(true)), "");
}

enum class Moves { FilePos, Rewind, StartAdj, EndAdj };
const char* const kMovesNames[] = {"FilePos", "Rewind", "StartAdj", "EndAdj"};
void PrintTo(Moves moves, std::ostream* os) { *os << kMovesNames[static_cast<int>(moves)]; }
struct Mode {
    const char* name;
    int gate_mode;
    int repeat;
};
const Mode kModes[] = {
    {"OffOn", 0, 0}, {"OffOnRepeat", 0, 1}, {"Trigger", 1, 0}, {"TriggerRepeat", 1, 1}};

using ResumeCase = std::tuple<Moves, int /* settle offset */, int /* mode */, int /* direction */>;

class PlayerResumeTable : public ::testing::TestWithParam<ResumeCase> {};

// File of 1000 frames (M = 999), block 64. The moving input stops at the
// last sample of block 9 (clock 639), one before or one after.
TEST_P(PlayerResumeTable, AHostThatHonoursSleepLosesNoSample) {
    const auto [moves, offset, mode_index, direction] = GetParam();
    const Mode& mode = kModes[mode_index];
    const std::uint32_t settle = static_cast<std::uint32_t>(10 * 64 - 1 + offset);
    TestWave wave(1000);

    auto render = [&](bool keep_calling) {
        PlayerRig rig(64, 44100.0f, keep_calling);
        rig.File(wave.name());
        rig.Choice(PIN_GATE_MODE, mode.gate_mode);
        rig.Choice(PIN_REPEAT, mode.repeat);
        rig.Choice(PIN_DIRECTION, direction);
        // A rewind at clock 0 starts reverse play at the end point.
        rig.Value(PIN_REWIND, static_cast<float>(direction));
        rig.Value(PIN_REWIND, 0.0f, 1);
        // Static values, so nothing streams once the ramp stops.
        rig.Value(PIN_GATE, mode.gate_mode == 1 ? 0.0f : 1.0f);
        if (mode.gate_mode == 1) rig.Value(PIN_GATE, 1.0f, 20);
        switch (moves) {
            case Moves::FilePos:
                // Every change silences its sample and moves the position.
                Ramp(rig, PIN_FILE_POS_IN, 0.2f, 0.5f, 100, settle);
                break;
            case Moves::Rewind:
                // Low while streaming, high once settled: a rewind edge there.
                // Play stops near frame 100 forward, 900 in reverse, and rests.
                rig.Value(direction == 0 ? PIN_END_ADJ : PIN_START_ADJ,
                          direction == 0 ? 0.1f : 0.9f);
                Ramp(rig, PIN_REWIND, 0.0f, 0.0f, 100, settle - 1);
                rig.Value(PIN_REWIND, 1.0f, settle);
                break;
            case Moves::StartAdj:
                // Above the position and rising: confined to it, silent.
                Ramp(rig, PIN_START_ADJ, direction == 0 ? 0.3f : 0.95f,
                     direction == 0 ? 0.5f : 0.97f, 100, settle);
                break;
            case Moves::EndAdj:
                // Below the position and falling: confined to it, silent.
                Ramp(rig, PIN_END_ADJ, direction == 0 ? 0.05f : 0.6f, direction == 0 ? 0.02f : 0.4f,
                     100, settle);
                break;
        }
        rig.Render(1600);
        EXPECT_EQ(player::SettledOutputsThatMoved(rig), "") << "keep calling " << keep_calling;
        return rig.out;
    };
    const player::Rendered calling = render(true);
    EXPECT_EQ(FirstDifference(render(false), calling), "");

    // Off/On plays again after the input stops, wherever it left the position.
    if (mode.gate_mode == 0) {
        bool heard = false;
        for (std::size_t n = settle + 1; n < settle + 64 && !heard; ++n)
            heard = calling.left[n] != 0.0f;
        EXPECT_TRUE(heard) << "nothing plays after the input stops";
    }
}

std::string ResumeName(const ::testing::TestParamInfo<ResumeCase>& info) {
    const char* offsets[] = {"OneBefore", "OnTheLast", "OneAfter"};
    const auto [m, offset, mode, direction] = info.param;
    return std::string(kMovesNames[static_cast<int>(m)]) + offsets[offset + 1] + kModes[mode].name +
           (direction == 0 ? "Fwd" : "Rev");
}

INSTANTIATE_TEST_SUITE_P(Inputs, PlayerResumeTable,
                         ::testing::Combine(::testing::Values(Moves::FilePos, Moves::Rewind,
                                                              Moves::StartAdj, Moves::EndAdj),
                                            ::testing::Values(-1, 0, 1), ::testing::Range(0, 4),
                                            ::testing::Values(0, 1)),
                         ResumeName);

}  // namespace
