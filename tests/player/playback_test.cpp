// The player through the host with real files: gating, triggers, rewind,
// repeat, the start and end points, File Pos, direction, rate, file changes,
// missing and truncated files, and going to sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/player/player_rig.h"

namespace {

using player::Left;
using player::PlayerRig;
using player::Right;
using player::TestWave;

constexpr double kNear = 1e-2;  // frames, reading a position back from the File Pos output

// Every status report after the initial ones, as (pin, status).
std::vector<std::pair<int, int>> ReportsAfter(const PlayerRig& rig, std::size_t skip) {
    std::vector<std::pair<int, int>> reports;
    const auto& log = rig.recorder.Statuses(rig.player);
    for (std::size_t i = skip; i < log.size(); ++i) reports.emplace_back(log[i].pin, log[i].status);
    return reports;
}

TEST(PlayerDefaults, SilentAtPositionZeroThenOneSleepRequest) {
    TestWave wave(500);
    PlayerRig rig;
    rig.File(wave.name());
    rig.Render(64 * 8);
    for (std::size_t n = 0; n < rig.out.left.size(); ++n) {
        ASSERT_EQ(rig.out.left[n], 0.0f) << n;
        ASSERT_EQ(rig.out.right[n], 0.0f) << n;
        ASSERT_EQ(rig.out.file_pos[n], 0.0f) << n;
    }
    // Every input's initial status makes the outputs streaming; then nothing
    // streams, so the idle check announces ST_CHANGED on 9, 10, 11 and asks
    // for sleep once, after more than a block of silence.
    const std::size_t initial = 11 * 3;  // nine inputs and two settings
    ASSERT_GE(rig.recorder.Statuses(rig.player).size(), initial);
    for (std::size_t i = 0; i < initial; ++i) {
        EXPECT_EQ(rig.recorder.Statuses(rig.player)[i].pin, PIN_OUTPUT_L + static_cast<int>(i % 3));
        EXPECT_EQ(rig.recorder.Statuses(rig.player)[i].status, ST_STREAMING);
    }
    const std::vector<std::pair<int, int>> settled = {
        {PIN_OUTPUT_L, ST_CHANGED}, {PIN_OUTPUT_R, ST_CHANGED}, {PIN_FILE_POS_OUT, ST_CHANGED}};
    EXPECT_EQ(ReportsAfter(rig, initial), settled);
    EXPECT_EQ(rig.recorder.Statuses(rig.player)[initial].clock, 127u)
        << "from the second block's last sample";
    EXPECT_EQ(rig.player.Counters().sleep_requests, 1);
    EXPECT_TRUE(rig.player.Asleep());
    EXPECT_EQ(rig.player.Counters().process_calls, 2u);
}

TEST(PlayerOffOn, GateStopsWithoutMovingAndResumesWhereItStopped) {
    TestWave wave(1000);
    PlayerRig rig;
    rig.File(wave.name());
    // High, then 0 and below, then high again.
    rig.Stream(PIN_GATE, [](std::uint32_t c) {
        if (c < 100) return 0.7f;
        if (c < 150) return 0.0f;
        if (c < 200) return -0.4f;
        return 0.01f;
    });
    rig.Render(400);
    const auto& out = rig.out;
    EXPECT_EQ(out.left[0], 0.0f) << "the first refill carries the zeroed slot";
    for (int n = 1; n < 100; ++n) {
        ASSERT_EQ(out.left[n], Left(n - 1)) << n;  // one frame behind the position
        ASSERT_EQ(out.right[n], Right(n - 1)) << n;
    }
    for (int n = 100; n < 200; ++n) {
        ASSERT_EQ(out.left[n], 0.0f) << n;
        ASSERT_NEAR(rig.Position(n, 999), 100.0, kNear) << n;
    }
    for (int n = 200; n < 400; ++n) ASSERT_EQ(out.left[n], Left(n - 101)) << n;
}

struct TriggerCase {
    const char* name;
    int direction;
    float start_adj;
    float end_adj;
    float rest;          // the point play ends on and rests at, in frames
    int first;           // frame of the first sample played
    int step;            // frames per sample
    int edge_two_frame;  // what the second edge plays, once
};
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class PlayerTrigger : public ::testing::TestWithParam<TriggerCase> {};

// File of 201 frames (M = 200). Edges at clock 10 and 300; in reverse a
// rewind at clock 5 first moves the position to the end point.
TEST_P(PlayerTrigger, PlaysToTheEndPointAndRestsThere) {
    const TriggerCase& c = GetParam();
    TestWave wave(201);
    PlayerRig rig;
    rig.File(wave.name());
    rig.Choice(PIN_GATE_MODE, 1);
    rig.Choice(PIN_DIRECTION, c.direction);
    rig.Value(PIN_START_ADJ, c.start_adj);
    rig.Value(PIN_END_ADJ, c.end_adj);
    rig.Stream(PIN_GATE,
               [](std::uint32_t t) { return (t >= 10 && t < 200) || t >= 300 ? 1.0f : 0.0f; });
    rig.Stream(PIN_REWIND, [](std::uint32_t t) { return t == 5 ? 1.0f : 0.0f; });
    rig.Render(448);
    const auto& out = rig.out;
    for (int n = 0; n < 10; ++n) ASSERT_EQ(out.left[n], 0.0f) << n;

    // Forward windows give the frame before the position; reverse ones the
    // frame at it. The first refill's carried slot is zero.
    const int played = static_cast<int>(std::fabs(c.rest - static_cast<float>(c.first))) + 1;
    for (int j = 0; j < played; ++j) {
        const int frame = c.first + c.step * j;
        const float expected = c.step > 0 ? (frame == 0 ? 0.0f : Left(frame - 1)) : Left(frame);
        ASSERT_EQ(out.left[10 + j], expected) << "sample " << 10 + j;
    }
    for (int n = 10 + played; n < 300; ++n) {
        ASSERT_EQ(out.left[n], 0.0f) << n;
        ASSERT_NEAR(rig.Position(n, 200), c.rest, kNear) << n;
    }
    // A second edge without a rewind plays the rest point once.
    EXPECT_EQ(out.left[300], Left(c.edge_two_frame));
    for (int n = 301; n < 448; ++n) ASSERT_EQ(out.left[n], 0.0f) << n;
    EXPECT_NEAR(rig.Position(447, 200), c.rest, kNear);
}

INSTANTIATE_TEST_SUITE_P(Directions, PlayerTrigger,
                         ::testing::Values(TriggerCase{"Fwd", 0, 0.0f, 0.5f, 100.0f, 0, 1, 99},
                                           TriggerCase{"Rev", 1, 0.25f, 1.0f, 50.0f, 200, -1, 50}),
                         player::CaseName());

struct RewindCase {
    const char* name;
    int mode;  // Rewind Mode: 0 Full, 1 File Pos
    int direction;
    float high;     // the Rewind value while high
    double target;  // frames
};
void PrintTo(const RewindCase& c, std::ostream* os) { *os << c.name; }

class PlayerRewind : public ::testing::TestWithParam<RewindCase> {};

// File of 1001 frames (M = 1000), start point 100, end point 800, File Pos
// 0.3 (frame 300, where the first sample puts the position). Rewind is high
// over [100, 300) and again from 400.
TEST_P(PlayerRewind, MovesToItsTargetOncePerEdge) {
    const RewindCase& c = GetParam();
    TestWave wave(1001);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Choice(PIN_REWIND_MODE, c.mode);
    rig.Choice(PIN_DIRECTION, c.direction);
    rig.Value(PIN_START_ADJ, 0.1f);
    rig.Value(PIN_END_ADJ, 0.8f);
    rig.Value(PIN_FILE_POS_IN, 0.3f);
    const float high = c.high;
    rig.Stream(PIN_REWIND,
               [high](std::uint32_t t) { return (t >= 100 && t < 300) || t >= 400 ? high : 0.0f; });
    rig.Render(448);
    const double step = c.direction == 0 ? 1.0 : -1.0;
    EXPECT_NEAR(rig.Position(99, 1000), 300.0 + 99 * step, kNear) << "before the edge";
    EXPECT_NEAR(rig.Position(100, 1000), c.target + step, kNear) << "at the edge";
    EXPECT_NEAR(rig.Position(299, 1000), c.target + 200 * step, kNear)
        << "held high: no second rewind";
    EXPECT_NEAR(rig.Position(400, 1000), c.target + step, kNear) << "the next edge";
}

INSTANTIATE_TEST_SUITE_P(ModesAndDirections, PlayerRewind,
                         ::testing::Values(RewindCase{"FullFwdToStart", 0, 0, 1.0f, 100.0},
                                           RewindCase{"FullRevToEnd", 0, 1, 1.0f, 800.0},
                                           RewindCase{"FilePosFwd", 1, 0, 0.5f, 300.0},
                                           RewindCase{"FilePosRevNegativeIsHigh", 1, 1, -0.3f,
                                                      300.0}),
                         player::CaseName());

struct RepeatCase {
    const char* name;
    int mode;
    int direction;
    float file_pos;
    double from;  // the last position played before a wrap
    double to;    // where the wrap puts it
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class PlayerRepeat : public ::testing::TestWithParam<RepeatCase> {};

// File of 1001 frames, start point 200, end point 600: the wrap comes on the
// sample on which the position reaches the point, so the point itself is
// never played.
TEST_P(PlayerRepeat, WrapsWhenThePositionReachesThePoint) {
    const RepeatCase& c = GetParam();
    TestWave wave(1001);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Choice(PIN_REPEAT, 1);
    rig.Choice(PIN_REWIND_MODE, c.mode);
    rig.Choice(PIN_DIRECTION, c.direction);
    rig.Value(PIN_START_ADJ, 0.2f);
    rig.Value(PIN_END_ADJ, 0.6f);
    rig.Value(PIN_FILE_POS_IN, c.file_pos);
    rig.Render(64 * 20);
    int wraps = 0;
    const double step = c.direction == 0 ? 1.0 : -1.0;
    for (std::size_t n = 10; n < rig.out.file_pos.size(); ++n) {
        const double before = rig.Position(n - 1, 1000);
        const double after = rig.Position(n, 1000);
        if (std::fabs(after - before - step) < kNear) continue;
        ++wraps;
        ASSERT_NEAR(before, c.from, kNear) << "sample " << n;
        ASSERT_NEAR(after, c.to, kNear) << "sample " << n;
    }
    EXPECT_GE(wraps, 2);
}

INSTANTIATE_TEST_SUITE_P(Targets, PlayerRepeat,
                         ::testing::Values(RepeatCase{"FwdToStart", 0, 0, 0.0f, 599.0, 200.0},
                                           RepeatCase{"RevToEnd", 0, 1, 0.0f, 201.0, 600.0},
                                           RepeatCase{"FwdToFilePos", 1, 0, 0.3f, 599.0, 300.0},
                                           RepeatCase{"RevToFilePos", 1, 1, 0.3f, 201.0, 300.0}),
                         player::CaseName());

TEST(PlayerStartAndEnd, StartAboveEndPlaysNothingAndRestsAtTheEndPoint) {
    TestWave wave(1001);
    PlayerRig rig;
    rig.File(wave.name());
    rig.Value(PIN_GATE, 1.0f);  // static, so the player may sleep
    rig.Value(PIN_START_ADJ, 0.7f);
    rig.Value(PIN_END_ADJ, 0.3f);
    rig.Render(256);
    for (std::size_t n = 0; n < rig.out.left.size(); ++n) {
        ASSERT_EQ(rig.out.left[n], 0.0f) << n;
        ASSERT_NEAR(rig.Position(n, 1000), 300.0, kNear) << n;
    }
    EXPECT_EQ(rig.player.Counters().sleep_requests, 1);
}

TEST(PlayerFilePos, AChangingInputKeepsThePlayerSilentAndMovesThePosition) {
    TestWave wave(1001);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Stream(PIN_FILE_POS_IN,
               [](std::uint32_t t) { return static_cast<float>(t % 500 + 1) / 1000.0f; });
    rig.Render(1024);
    for (std::size_t n = 0; n < rig.out.left.size(); ++n) {
        ASSERT_EQ(rig.out.left[n], 0.0f) << n;
        ASSERT_NEAR(rig.Position(n, 1000), static_cast<double>(n % 500 + 1), 0.05) << n;
    }
}

TEST(PlayerDirection, FlippingNegatesTheSpeedWithoutAPitchChange) {
    TestWave wave(1001);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Choice(PIN_DIRECTION, 0, 100);  // already Fwd: nothing changes
    rig.Choice(PIN_DIRECTION, 1, 200);
    rig.Render(320);
    EXPECT_NEAR(rig.Position(150, 1000), 151.0, kNear);
    EXPECT_NEAR(rig.Position(199, 1000), 200.0, kNear);
    EXPECT_NEAR(rig.Position(200, 1000), 199.0, kNear);
    EXPECT_NEAR(rig.Position(300, 1000), 99.0, kNear);
    // The forward window still serves the way back, one frame behind.
    EXPECT_EQ(rig.out.left[250], Left(149));
}

TEST(PlayerRate, AFileAtHalfTheHostRateAdvancesHalfAFramePerSample) {
    TestWave wave(1001, 2, 22050);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(256);
    for (int n = 0; n < 256; ++n) ASSERT_NEAR(rig.Position(n, 1000), 0.5 * (n + 1), 1e-3) << n;
    // Position 10.5: halfway between the frames one behind.
    EXPECT_EQ(rig.out.left[21], (Left(9) + Left(10)) / 2);
    EXPECT_EQ(rig.out.left[22], Left(10));
}

TEST(PlayerWaveFile, ANewNameMidPlayStartsTheNewFileAtFrameZero) {
    TestWave first(1500, 2, 44100, 0, "_a");
    TestWave second(700, 2, 44100, 20000, "_b");
    PlayerRig rig;
    rig.File(first.name());
    rig.File(second.name(), 300);
    rig.GateHigh();
    rig.Render(512);
    const auto& out = rig.out;
    for (int n = 1; n < 300; ++n) ASSERT_EQ(out.left[n], Left(n - 1)) << n;
    // The new file's first refill holds nothing of the old one: frame -1 is
    // silence.
    EXPECT_EQ(out.left[300], 0.0f);
    for (int n = 301; n < 512; ++n) ASSERT_EQ(out.left[n], Left(n - 301, 20000)) << n;
    EXPECT_NEAR(rig.Position(400, 699), 101.0, kNear) << "scaled by the new file";
}

TEST(PlayerWaveFile, AMissingFilePlaysSilenceAndGoesToSleep) {
    PlayerRig rig;
    rig.File("player_no_such_file.wav");
    rig.Value(PIN_GATE, 1.0f);
    rig.Render(64 * 6);
    for (std::size_t n = 0; n < rig.out.left.size(); ++n) {
        ASSERT_EQ(rig.out.left[n], 0.0f) << n;
        ASSERT_EQ(rig.out.file_pos[n], 0.0f) << n;
    }
    EXPECT_TRUE(rig.player.Asleep());
    EXPECT_EQ(rig.player.Counters().sleep_requests, 1);
}

// A data size past the end of the file (a recorder cut short) counts the
// frames the file holds: the scales and the end point are theirs.
TEST(PlayerWaveFile, ADataSizePastTheEndOfTheFilePlaysTheFramesItHolds) {
    TestWave wave(player::TruncatedWave(1500, 2000));
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(1600);
    const auto& out = rig.out;
    for (int n = 1; n < 1500; ++n) ASSERT_EQ(out.left[n], Left(n - 1)) << n;
    EXPECT_FLOAT_EQ(out.file_pos[748], 749.0f / 1499.0f);
    for (int n = 1500; n < 1600; ++n) ASSERT_EQ(out.left[n], 0.0f) << n;
    EXPECT_EQ(out.file_pos[1599], 1.0f);
}

}  // namespace
