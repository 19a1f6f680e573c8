// Playing stretches run without per-sample checks when the inputs that
// steer them hold over a call. The same patch rendered with one of those
// inputs streaming two values that mean the same point (so every sample goes
// through the per-sample procedure) must give the same bits: every wrap,
// refill and rest lands on the same sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "tests/player/player_rig.h"

namespace {

using player::PlayerRig;
using player::TestWave;

constexpr int kFrames = 5000;

// Pitch for a speed in frames per output sample, one volt per octave
// around 5 V.
float PitchFor(double speed) { return static_cast<float>(0.5 + std::log2(speed) / 10.0); }

struct StretchCase {
    const char* name;
    int gate_mode;  // 0 Off/On (Gate held high), 1 Trigger (Gate pulses)
    int repeat;
    int direction;
    float start_adj;  // 0 to 1 of the file; below 0 is the first frame
    float end_adj;    // above 1 is the last frame
    std::function<float(std::uint32_t)> pitch;
    // Now and then: to the end point in reverse, from mid-play too.
    std::function<float(std::uint32_t)> rewind = [](std::uint32_t n) {
        return n % 9000 - 100 < 4 ? 1.0f : 0.0f;
    };
};

// End Adj 1.0 and 1.5 both mean the last frame; Start Adj -0.5 and -1.0 both
// the first. The point that is not inside the file is the one that streams.
player::Rendered Render(const StretchCase& c, int block_size, bool per_sample) {
    TestWave wave(kFrames, 2, 44100, 0, per_sample ? "_per_sample" : "_stretch");
    PlayerRig rig(block_size);
    rig.File(wave.name());
    rig.Choice(PIN_GATE_MODE, c.gate_mode);
    rig.Choice(PIN_REPEAT, c.repeat);
    rig.Choice(PIN_DIRECTION, c.direction);
    if (c.gate_mode == 0)
        rig.GateHigh();
    else
        rig.Stream(PIN_GATE, [](std::uint32_t n) { return n % 7001 < 9 ? 1.0f : 0.0f; });
    rig.Stream(PIN_PITCH, c.pitch);
    rig.Stream(PIN_REWIND, c.rewind);
    const bool start_streams = c.start_adj < 0.0f;
    const int streamed = start_streams ? PIN_START_ADJ : PIN_END_ADJ;
    const float held = start_streams ? c.start_adj : c.end_adj;
    const float same = start_streams ? -1.0f : 1.5f;
    rig.Value(start_streams ? PIN_END_ADJ : PIN_START_ADJ, start_streams ? c.end_adj : c.start_adj);
    if (per_sample)
        rig.Stream(streamed, [=](std::uint32_t n) { return n % 2 == 0 ? held : same; });
    else
        rig.Value(streamed, held);
    rig.Render(6 * kFrames);
    return rig.out;
}

std::string FirstDifference(const player::Rendered& a, const player::Rendered& b) {
    const std::vector<float>* as[] = {&a.left, &a.right, &a.file_pos};
    const std::vector<float>* bs[] = {&b.left, &b.right, &b.file_pos};
    const char* names[] = {"Output L", "Output R", "File Pos"};
    for (int k = 0; k < 3; ++k)
        for (std::size_t n = 0; n < as[k]->size(); ++n)
            if (std::memcmp(&(*as[k])[n], &(*bs[k])[n], sizeof(float)) != 0)
                return std::string(names[k]) + " at sample " + std::to_string(n) + ": " +
                       std::to_string((*as[k])[n]) + " against " + std::to_string((*bs[k])[n]);
    return "";
}

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.name; }

auto Speed(double speed) {
    return [p = PitchFor(speed)](std::uint32_t) { return p; };
}

const StretchCase kCases[] = {
    {"RepeatForward", 0, 1, 0, 0.1f, 1.0f, Speed(1.0)},
    {"RepeatForwardInsideEndPoint", 0, 1, 0, -0.5f, 0.7f, Speed(1.5)},
    {"RepeatReverse", 0, 1, 1, 0.3f, 1.0f, Speed(1.0)},
    {"RepeatReverseInsideEndPoint", 0, 1, 1, -0.5f, 0.6f, Speed(0.37)},
    {"OnceForwardRestsAtTheEnd", 0, 0, 0, 0.2f, 1.0f, Speed(1.0)},
    {"OnceReverseRestsAtTheStart", 0, 0, 1, -0.5f, 0.8f, Speed(2.5)},
    {"FastRepeatAcrossWindows", 0, 1, 0, 0.05f, 1.0f, Speed(3.3)},
    {"TriggerRepeat", 1, 1, 0, 0.1f, 1.0f, Speed(1.5)},
    {"TriggerOnce", 1, 0, 1, -0.5f, 0.9f, Speed(1.0)},
    {"PitchSweep", 0, 1, 0, 0.0f, 1.0f,
     [](std::uint32_t n) { return PitchFor(0.5 + (n % 3000) / 1000.0); }},
    {"PitchStepsEveryFewBlocks", 0, 1, 1, 0.0f, 1.0f,
     [](std::uint32_t n) { return PitchFor(n / 700 % 2 == 0 ? 1.0 : 1.25); }},
    // A change on a call's last sample only (4095, 12287, ... end a call at
    // both block sizes): a check that stops one sample short misses it.
    {"RewindOnACallsLastSample", 0, 1, 0, 0.1f, 1.0f, Speed(1.0),
     [](std::uint32_t n) { return n % 8192 == 4095 ? 1.0f : 0.0f; }},
    {"PitchStepsOnACallsLastSample", 0, 1, 1, 0.0f, 1.0f,
     [](std::uint32_t n) { return PitchFor((n + 1) / 64 % 2 == 0 ? 1.0 : 1.25); }},
};

class PlayerStretch
    : public ::testing::TestWithParam<std::tuple<StretchCase, int /* block size */>> {};

TEST_P(PlayerStretch, GivesThePerSampleProceduresBits) {
    const auto& [c, block_size] = GetParam();
    const player::Rendered stretch = Render(c, block_size, false);
    const player::Rendered per_sample = Render(c, block_size, true);
    EXPECT_EQ(FirstDifference(stretch, per_sample), "");
    // The patch plays: a stretch that never ran would pass for nothing.
    int heard = 0;
    for (float sample : stretch.left) heard += sample != 0.0f;
    EXPECT_GT(heard, kFrames / 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerStretch,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(64, 1024)),
                         [](const ::testing::TestParamInfo<PlayerStretch::ParamType>& p) {
                             return std::string(std::get<0>(p.param).name) + "_block" +
                                    std::to_string(std::get<1>(p.param));
                         });

}  // namespace
