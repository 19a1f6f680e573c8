// Which two frames each output sample is made of, on a ramp file whose frame
// k holds k (left) and -k (right): every sample lies between frame floor(p)
// of the file now open and its neighbour in play order, and a loop plays each
// of its frames once a pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/player/player_rig.h"

namespace {

using player::PlayerRig;
using player::TestWave;

constexpr int kFrames =
    1001;  // M = 1000: Start and End Adj of 0.25 and 0.75 are frames 250 and 750

riff::Bytes Ramp(int frames, std::uint32_t rate = 44100) {
    std::vector<std::int16_t> samples;
    for (int k = 0; k < frames; ++k) {
        samples.push_back(static_cast<std::int16_t>(k));
        samples.push_back(static_cast<std::int16_t>(-k));
    }
    return riff::SimpleWave(2, samples, rate);
}

// The output as ramp values: frame numbers, fractional between frames.
std::vector<double> Frames(const PlayerRig& rig) {
    std::vector<double> frames;
    for (std::size_t n = 0; n < rig.out.left.size(); ++n) {
        EXPECT_EQ(rig.out.right[n], -rig.out.left[n]) << n;
        frames.push_back(rig.out.left[n] * 32768.0);
    }
    return frames;
}

// Off/On with Repeat over frames 250 to 750, played at 1 frame per sample
// from frame 250 (the first sample is silent and moves the position there).
PlayerRig& Loop(PlayerRig& rig, const TestWave& wave, int direction) {
    rig.File(wave.name());
    rig.Choice(PIN_REPEAT, 1);
    rig.Choice(PIN_DIRECTION, direction);
    rig.Value(PIN_START_ADJ, 0.25f);
    rig.Value(PIN_END_ADJ, 0.75f);
    rig.GateHigh();
    return rig;
}

TEST(PlayerLoop, ForwardPlaysEachFrameOncePerPassWithoutAStep) {
    TestWave wave(Ramp(kFrames));
    PlayerRig rig;
    Loop(rig, wave, 0).Render(1 + 4 * 500);
    const std::vector<double> frames = Frames(rig);
    // Frame 249 beside the first frame, then passes of 749 (the frame played
    // before the wrap, beside frame 250 at weight 0), 250, ..., 748.
    EXPECT_EQ(frames[1], 249.0);
    for (int pass = 1; pass < 4; ++pass) {
        const int first = 1 + 500 * pass;
        ASSERT_EQ(frames[first], 749.0) << pass;
        for (int k = 1; k < 500; ++k) ASSERT_EQ(frames[first + k], 249.0 + k) << pass << " " << k;
    }
}

TEST(PlayerLoop, ReversePlaysEachFrameOncePerPass) {
    TestWave wave(Ramp(kFrames));
    PlayerRig rig;
    Loop(rig, wave, 1).Render(1 + 4 * 500);
    const std::vector<double> frames = Frames(rig);
    // Reverse gives the frame at the position: 750 down to 251, then the
    // wrap at the start point.
    EXPECT_EQ(frames[1], 250.0);
    for (int pass = 0; pass < 3; ++pass) {
        const int first = 2 + 500 * pass;
        for (int k = 0; k < 500; ++k) ASSERT_EQ(frames[first + k], 750.0 - k) << pass << " " << k;
    }
}

// Half a frame per sample: the samples in the frame the wrap lands in lie
// between that frame and the one played before the wrap.
TEST(PlayerLoop, BelowOneFramePerSampleTheSeamJoinsTheLastFrameAndTheFirst) {
    TestWave wave(Ramp(kFrames, 22050));
    PlayerRig rig;
    Loop(rig, wave, 0).Render(1 + 2 * 1000);
    const std::vector<double> frames = Frames(rig);
    // Sample 1000 plays position 749.5 (one frame behind), 1001 wraps to 250.
    EXPECT_EQ(frames[1000], 748.5);
    EXPECT_EQ(frames[1001], 749.0);
    EXPECT_EQ(frames[1002], (749.0 + 250.0) / 2);
    EXPECT_EQ(frames[1003], 250.0);
    EXPECT_EQ(frames[1004], 250.5);
}

// Start Adj moved while playing, and a first play from a start point inside
// the file: every wrap joins the loop's own last frame to its new first one.
TEST(PlayerLoop, AStartPointMovedDuringPlayOrFarIntoTheFileWrapsOntoItsOwnFrames) {
    TestWave wave(Ramp(kFrames));
    {
        PlayerRig rig;
        Loop(rig, wave, 0);
        rig.Value(PIN_START_ADJ, 0.5f, 300);  // frame 500, while playing frame ~550
        rig.Render(1 + 500 + 2 * 250);
        const std::vector<double> frames = Frames(rig);
        EXPECT_EQ(frames[501], 749.0);
        for (int k = 1; k < 250; ++k) ASSERT_EQ(frames[501 + k], 499.0 + k) << k;
        EXPECT_EQ(frames[751], 749.0);
        EXPECT_EQ(frames[752], 500.0);
    }
    {
        PlayerRig rig;
        rig.File(wave.name());
        rig.Choice(PIN_REPEAT, 1);
        rig.Value(PIN_START_ADJ, 0.625f);  // frame 625, the end at 1000
        rig.GateHigh();
        rig.Render(1 + 3 * 375);
        const std::vector<double> frames = Frames(rig);
        EXPECT_EQ(frames[1], 624.0);
        for (int pass = 1; pass < 3; ++pass) {
            ASSERT_EQ(frames[1 + 375 * pass], 999.0) << pass;
            ASSERT_EQ(frames[2 + 375 * pass], 625.0) << pass;
        }
    }
}

struct JumpCase {
    const char* name;
    int gate_mode;  // 0 Off/On, 1 Trigger
};
void PrintTo(const JumpCase& c, std::ostream* os) { *os << c.name; }

class PlayerJump : public ::testing::TestWithParam<JumpCase> {};

// A Rewind edge while playing (with a Gate edge too in Trigger mode, a
// retrigger): the first sample after it joins frame 0 to the frame played
// before, never a frame left in the window's carried slot.
TEST_P(PlayerJump, TheFirstSampleJoinsTheFrameBeforeTheJump) {
    TestWave wave(Ramp(3000));
    PlayerRig rig;
    rig.File(wave.name());
    rig.Choice(PIN_GATE_MODE, GetParam().gate_mode);
    // Trigger mode plays on through a Gate at 0; the edge after it retriggers.
    const bool trigger = GetParam().gate_mode == 1;
    rig.Stream(PIN_GATE, [trigger](std::uint32_t t) { return trigger && t == 1500 ? 0.0f : 1.0f; });
    rig.Stream(PIN_REWIND, [](std::uint32_t t) { return t == 1501 ? 1.0f : 0.0f; });
    rig.Render(1600);
    const std::vector<double> frames = Frames(rig);
    EXPECT_EQ(frames[1500], 1499.0);
    EXPECT_EQ(frames[1501], 1500.0) << "position 0 beside the frame played before";
    for (int k = 1; k < 90; ++k) ASSERT_EQ(frames[1501 + k], k - 1.0) << k;
}

INSTANTIATE_TEST_SUITE_P(Rewind, PlayerJump,
                         ::testing::Values(JumpCase{"OffOn", 0}, JumpCase{"Retrigger", 1}),
                         player::CaseName());

// Reverse below one frame per sample, through refills at frames above 1022:
// each sample is the ramp's value at its position, between frames floor(p)
// and floor(p) + 1.
TEST(PlayerReverse, BelowOneFramePerSampleEverySampleIsBetweenItsTwoFrames) {
    for (std::uint32_t rate : {13230u, 30870u}) {  // 0.3 and 0.7 frames per sample
        SCOPED_TRACE(rate);
        TestWave wave(Ramp(3000, rate));
        PlayerRig rig;
        rig.File(wave.name());
        rig.Choice(PIN_DIRECTION, 1);
        rig.Stream(PIN_REWIND, [](std::uint32_t t) { return t == 0 ? 1.0f : 0.0f; });  // to 2999
        rig.GateHigh();
        const int samples = static_cast<int>(2990 / (rate / 44100.0));
        rig.Render(samples);
        const std::vector<double> frames = Frames(rig);
        const float speed = -(static_cast<float>(rate) / 44100.0f);
        double position = 2999.0;
        for (int n = 0; n < samples; ++n) {
            ASSERT_NEAR(frames[n], position, 1e-3) << n;
            position += speed;
        }
    }
}

// Pitch 0 V plays five octaves down from the first sample, also after a
// file change (at the new file's rate).
TEST(PlayerPitch, ZeroVoltsFromTheFirstSampleIsFiveOctavesDown) {
    TestWave first(Ramp(kFrames), "_a");
    TestWave second(Ramp(kFrames, 22050), "_b");
    PlayerRig rig;
    rig.File(first.name());
    rig.Value(PIN_PITCH, 0.0f);
    rig.GateHigh();
    rig.Render(640);
    EXPECT_NEAR(rig.Position(639, 1000), 640.0 / 32, 1e-2);
    rig.File(second.name(), 640);
    rig.Render(640);
    EXPECT_NEAR(rig.Position(1279, 1000), 640.0 / 64, 1e-2);
}

}  // namespace
