// Where the player departs from the letter of its design to avoid a fault:
// resting past the end point in Off/On, the File Pos scale after a cut to
// fewer than two frames, a reverse read that ends short, hosts without pins
// or without a callback, and the floating-point state of a playing call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/plugin_search.h"
#include "tests/player/player_rig.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#define PLAYER_TEST_X86 1
#else
#define PLAYER_TEST_X86 0
#endif

namespace {

using player::Left;
using player::PlayerRig;
using player::TestWave;

constexpr double kNear = 1e-2;

struct RestCase {
    const char* name;
    int direction;
    float start_adj;
    float end_adj;
    bool rewind_first;  // a rewind at clock 0 (to the end point in reverse)
    double first_rest;  // where play ends, in frames
    int range_pin;      // the point moved at clock 700 so the position is inside again
    float range_value;
    double second_rest;
};
void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

class PlayerOffOnRest : public ::testing::TestWithParam<RestCase> {};

// File of 201 frames (M = 200), Gate high but for [400, 500). Once the end
// point (start point in reverse) is played and passed, the player stays
// silent rather than replaying it every other sample, until the gate falls
// and rises (one sample at the point) or the point moves away.
TEST_P(PlayerOffOnRest, PlayedAndPassedThePointItStaysSilent) {
    const RestCase& c = GetParam();
    TestWave wave(201);
    PlayerRig rig;
    rig.File(wave.name());
    rig.Choice(PIN_DIRECTION, c.direction);
    rig.Value(PIN_START_ADJ, c.start_adj);
    rig.Value(PIN_END_ADJ, c.end_adj);
    rig.Value(c.range_pin, c.range_value, 700);
    if (c.rewind_first) {
        rig.Value(PIN_REWIND, 1.0f);
        rig.Value(PIN_REWIND, 0.0f, 1);
    }
    // Static values changed by events, so the resting player may sleep.
    rig.Value(PIN_GATE, 1.0f);
    rig.Value(PIN_GATE, 0.0f, 400);
    rig.Value(PIN_GATE, 1.0f, 500);
    rig.Render(960);
    const auto& out = rig.out;
    const int step = c.direction == 0 ? 1 : -1;
    // Forward windows give the frame before the position, reverse ones the frame at it.
    auto heard = [&](int position) { return step > 0 ? Left(position - 1) : Left(position); };

    const int start = c.rewind_first ? 200 : 0;
    const int played = static_cast<int>(std::fabs(c.first_rest - start)) + 1;
    for (int j = 1; j < played; ++j) ASSERT_EQ(out.left[j], heard(start + step * j)) << j;
    for (int n = played; n < 500; ++n) {
        ASSERT_EQ(out.left[n], 0.0f) << "sample " << n;
        ASSERT_NEAR(rig.Position(n, 200), c.first_rest, kNear) << n;
    }
    EXPECT_GE(rig.player.Counters().sleep_requests, 1);

    // The gate rises again: the point once, then silence.
    EXPECT_EQ(out.left[500], heard(static_cast<int>(c.first_rest)));
    for (int n = 501; n < 700; ++n) ASSERT_EQ(out.left[n], 0.0f) << "sample " << n;

    // The point moves beyond the position: play resumes from it to the new point.
    const int resumed = static_cast<int>(std::fabs(c.second_rest - c.first_rest)) + 1;
    for (int j = 0; j < resumed; ++j)
        ASSERT_EQ(out.left[700 + j], heard(static_cast<int>(c.first_rest) + step * j)) << 700 + j;
    for (int n = 700 + resumed; n < 960; ++n) ASSERT_EQ(out.left[n], 0.0f) << "sample " << n;
    EXPECT_NEAR(rig.Position(959, 200), c.second_rest, kNear);
    EXPECT_TRUE(rig.player.Asleep());
    EXPECT_EQ(player::SettledOutputsThatMoved(rig), "");
}

INSTANTIATE_TEST_SUITE_P(Directions, PlayerOffOnRest,
                         ::testing::Values(RestCase{"FwdAtTheEnd", 0, 0.0f, 0.5f, false, 100.0,
                                                    PIN_END_ADJ, 0.75f, 150.0},
                                           RestCase{"RevAtTheStart", 1, 0.5f, 1.0f, true, 100.0,
                                                    PIN_START_ADJ, 0.25f, 50.0}),
                         player::CaseName());

TEST(PlayerFilePosMode, PastTheEndPointThePositionStaysPastIt) {
    // In File Pos mode nothing confines the position: past the end it stays
    // past it, silent, as designed; the gate rising again plays nothing.
    TestWave wave(201);
    PlayerRig rig;
    rig.File(wave.name());
    rig.Choice(PIN_REWIND_MODE, 1);
    rig.Value(PIN_END_ADJ, 0.5f);
    rig.Stream(PIN_GATE, [](std::uint32_t t) { return t < 400 || t >= 500 ? 1.0f : 0.0f; });
    rig.Render(640);
    for (int n = 101; n < 640; ++n) ASSERT_EQ(rig.out.left[n], 0.0f) << n;
    EXPECT_NEAR(rig.Position(639, 200), 101.0, kNear);
}

struct CutCase {
    const char* name;
    int frames;         // frames really in the file; the header says 100
    std::size_t first;  // first sample after the cut
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PlayerCutScale : public ::testing::TestWithParam<CutCase> {};

// A read failure that leaves fewer than two frames gives the File Pos output
// a scale of 0, not 1/0 or 1/-1.
TEST_P(PlayerCutScale, FewerThanTwoFramesLeftGiveAZeroScale) {
    const CutCase& c = GetParam();
    TestWave wave(player::TruncatedWave(c.frames, 100));
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(256);
    for (std::size_t n = 0; n < rig.out.file_pos.size(); ++n) {
        ASSERT_TRUE(std::isfinite(rig.out.file_pos[n])) << n;
        ASSERT_EQ(rig.out.left[n], 0.0f) << n;
        if (n >= c.first) {
            ASSERT_EQ(rig.out.file_pos[n], 0.0f) << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, PlayerCutScale,
                         ::testing::Values(CutCase{"ToZero", 0, 0}, CutCase{"ToOne", 1, 1}),
                         player::CaseName());

struct RangeCase {
    const char* name;
    riff::Bytes file;
    int cut_at;     // frames of data the file keeps once `cut_after` samples have played
    int cut_after;  // 0: the file is as written
    int samples;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class PlayerFilePosRange : public ::testing::TestWithParam<RangeCase> {};

// Data that ends before its header says cuts the file's length, and the
// File Pos output takes the shorter scale; the position runs on to the end
// point of the file as opened. The output stays within 0 to 10 V: past the
// cut it reads 10 V.
TEST_P(PlayerFilePosRange, StaysWithinZeroToTenVolts) {
    const RangeCase& c = GetParam();
    TestWave wave(c.file);
    PlayerRig rig;
    rig.File(wave.name());
    rig.Value(PIN_GATE, 1.0f);
    if (c.cut_after > 0) {
        rig.Render(c.cut_after);
        std::filesystem::resize_file(wave.name(), 44 + static_cast<std::uintmax_t>(c.cut_at) * 4);
    }
    rig.Render(c.samples);
    const auto& pos = rig.out.file_pos;
    for (std::size_t n = 0; n < pos.size(); ++n)
        ASSERT_TRUE(pos[n] >= 0.0f && pos[n] <= 1.0f) << "sample " << n << ": " << pos[n];
    EXPECT_FLOAT_EQ(pos.back(), 1.0f) << "at or past the end point";
    EXPECT_LT(pos[100], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, PlayerFilePosRange,
    ::testing::Values(
        // The header declares ten times the frames the file holds.
        RangeCase{"DeclaresTenTimesWhatItHolds", player::TruncatedWave(1000, 10000), 0, 0, 10240},
        // Cut to 600 frames after the first run of 1023 has been read.
        RangeCase{"TruncatedWhilePlaying", riff::SimpleWave(2, player::Samples(20000), 44100), 600,
                  512, 19968},
        // A second data chunk, the one played, declares far more than the file holds.
        RangeCase{"SecondDataChunkPastTheEnd",
                  riff::RiffBuilder()
                      .Chunk("fmt ", riff::Fmt(2))
                      .Chunk("data", riff::Pcm16(player::Samples(1000)))
                      .Raw("data", 50000 * 4, riff::Pcm16(player::Samples(200)))
                      .Build(),
                  0, 0, 51200}),
    player::CaseName());

// Reverse from the last frame of a file cut to fewer frames after it was
// opened: the read ends before the position, so the file is taken to end
// there, and nothing left in the window from earlier runs is played.
TEST(PlayerReverseRead, EndingBeforeThePositionCutsTheFileThere) {
    TestWave wave(2000);
    PlayerRig rig;
    rig.File(wave.name());
    rig.Choice(PIN_DIRECTION, 1);
    rig.Stream(PIN_GATE, [](std::uint32_t t) { return t >= 64 ? 1.0f : 0.0f; });
    rig.Stream(PIN_REWIND, [](std::uint32_t t) { return t >= 64 && t < 74 ? 1.0f : 0.0f; });
    rig.Render(64);  // opened, silent: M = 1999
    std::filesystem::resize_file(wave.name(), 44 + 1500 * 4);
    rig.Render(1984);
    const auto& out = rig.out;
    // Positions 1999 down to 1500 lie beyond the data.
    for (int n = 64; n < 564; ++n) ASSERT_EQ(out.left[n], 0.0f) << "sample " << n;
    EXPECT_EQ(out.left[564], Left(1499));
    EXPECT_EQ(out.left[565], Left(1498));
    EXPECT_FLOAT_EQ(out.file_pos[565], 1497.0f / 1499.0f);
}

// A forward read that delivers nothing leaves the window as it was: coming
// back into it plays its frames, carried slot included.
TEST(PlayerForwardRead, DeliveringNothingKeepsTheWindowItHad) {
    TestWave wave(player::TruncatedWave(2046, 3000));  // data ends with the second run
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    // Silent at 2100, where it moves the position to 1023.5 of the 2046 frames left.
    rig.Value(PIN_FILE_POS_IN, 1023.5f / 2045.0f, 2100);
    rig.Render(2176);
    const auto& out = rig.out;
    for (int n = 1; n < 2046; ++n) ASSERT_EQ(out.left[n], Left(n - 1)) << n;
    for (int n = 2046; n < 2100; ++n) ASSERT_EQ(out.left[n], 0.0f) << n;
    // Position 1023.5: halfway between the carried frame 1022 and frame 1023.
    EXPECT_NEAR(out.left[2101], (Left(1022) + Left(1023)) / 2, 0.01 / 32768);
    EXPECT_NEAR(out.left[2102], (Left(1023) + Left(1024)) / 2, 0.01 / 32768);
}

// The idle check announces settled outputs and asks for sleep only when they
// are settled: not while an input streams (a streaming Gate retriggers
// without an event), and not while play runs on beyond the data of a cut
// file, moving the File Pos output. The host here goes on calling after
// sleep, so any move after the announcement would show.
TEST(PlayerIdleCheck, AStreamingGateKeepsThePlayerAwake) {
    TestWave wave(201);
    PlayerRig rig(64, 44100.0f, true);
    rig.File(wave.name());
    rig.Choice(PIN_GATE_MODE, 1);
    rig.Value(PIN_END_ADJ, 0.5f);
    rig.Stream(PIN_GATE, [](std::uint32_t t) { return t == 10 || t == 1000 ? 1.0f : 0.0f; });
    rig.Render(1088);
    for (int n = 111; n < 1000; ++n) ASSERT_EQ(rig.out.left[n], 0.0f) << n;
    EXPECT_EQ(rig.out.left[1000], Left(99)) << "the second trigger plays the end point";
    EXPECT_EQ(rig.player.Counters().sleep_requests, 0);
    EXPECT_EQ(player::SettledOutputsThatMoved(rig), "");
}

TEST(PlayerIdleCheck, PlayBeyondTheDataOfACutFileSettlesWhenItStops) {
    TestWave wave(1000);
    PlayerRig rig(64, 44100.0f, true);
    rig.File(wave.name());
    rig.Render(64);                                           // opened, silent: M = 999
    std::filesystem::resize_file(wave.name(), 44 + 300 * 4);  // the data now ends at 300
    rig.Value(PIN_GATE, 1.0f, 64);                            // nothing streams
    rig.Render(1600);
    // Silent from 300, but the position runs on to the end point, 999 (the
    // File Pos output reads 10 V past the data all the while).
    for (int n = 64 + 300; n < 1600; ++n) ASSERT_EQ(rig.out.left[n], 0.0f) << n;
    EXPECT_EQ(rig.out.file_pos[64 + 600], 1.0f);
    std::uint32_t first_settled = 0;
    for (const engine::StatusReport& report : rig.recorder.Statuses(rig.player))
        if (report.status != ST_STREAMING && first_settled == 0 && report.clock > 64)
            first_settled = report.clock;
    EXPECT_GT(first_settled, 64u + 999u) << "settled only once the end point is passed";
    EXPECT_GE(rig.player.Counters().sleep_requests, 1);
    EXPECT_EQ(player::SettledOutputsThatMoved(rig), "");
}

TEST(PlayerMissingPins, AHostReportingFewerPinsGetsNoReportsOnTheMissingOnes) {
    for (int pin_count : {3, 0}) {
        TestWave wave(500);
        engine::Engine engine({44100.0f, 64});
        support::Recorder recorder(engine);
        engine::Instance& player = engine.AddInstance("RV_Spoolix", {"short", 0, pin_count});
        if (pin_count > PIN_WAVE_FILE) player.SetText(PIN_WAVE_FILE, wave.name());
        if (pin_count > PIN_GATE) player.SetStream(PIN_GATE, [](std::uint32_t) { return 1.0f; });
        engine.Run(64 * 4);
        EXPECT_TRUE(recorder.Statuses(player).empty()) << pin_count;
        EXPECT_TRUE(engine.Breaches().empty()) << engine.Breaches().front().what;
        bool asked_for_name = false;
        for (const auto& call : recorder.Callbacks(player)) {
            EXPECT_NE(call.opcode, HOST_SET_PIN_STATUS);
            asked_for_name = asked_for_name || call.opcode == HOST_GET_FILE_PATH;
        }
        EXPECT_EQ(asked_for_name, pin_count > 0);
    }
}

TEST(PlayerMissingPins, ANullCallbackPlaysSilenceWithOrWithoutBuffers) {
    auto library = engine::PluginLibrary::Load(search::LocatePlugin("RV_Spoolix"));
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->dispatcher(record, MOD_OPEN, 0, 0, nullptr, 0), 0);
    record->process_function(record->object, 0, 32);  // no buffers written yet

    // Buffers written the way a host writes them, at the pin variables.
    std::vector<std::vector<float>> buffers(SPOOLIX_PIN_COUNT, std::vector<float>(32, 0.5f));
    for (int pin = 0; pin < SPOOLIX_PIN_COUNT; ++pin) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        record->dispatcher(record, MOD_GET_PIN_PROPERTIES, pin, 0, &p, 0);
        if (p.datatype != DT_FSAMPLE) continue;
        float* buffer = buffers[static_cast<std::size_t>(pin)].data();
        std::memcpy(p.variable_ptr, &buffer, sizeof buffer);
    }
    SEEvent e{};
    e.event_type = EV_PIN_STATUS;
    e.int_value = ST_STREAMING;
    e.ptr_value = nullptr;  // pin 0: there is no pin array, so nothing happens
    record->event_function(record->object, &e);
    record->process_function(record->object, 0, 32);
    for (int pin : {PIN_OUTPUT_L, PIN_OUTPUT_R})
        for (float sample : buffers[static_cast<std::size_t>(pin)]) EXPECT_EQ(sample, 0.0f);
    EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0), 1);
}

#if PLAYER_TEST_X86
std::uint16_t X87Control() {
    std::uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}
void SetX87Control(std::uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }
#endif

TEST(PlayerFloatingPoint, APlayingCallLeavesTheThreadsStateAsItFoundIt) {
#if PLAYER_TEST_X86
    TestWave wave(5000);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(64);
    SEModuleRecord* record = rig.player.Record();

    const std::uint32_t host_mxcsr = _mm_getcsr();
    const std::uint16_t host_x87 = X87Control();
    // Rounding up, the invalid-operation exception unmasked, two flags raised;
    // x87 rounding up at 53-bit precision, invalid unmasked (bit 6 reads as one).
    const std::uint32_t odd_mxcsr = (0x1F80u & ~0x0080u) | 0x4000u | 0x0021u;
    const std::uint16_t odd_x87 = 0x0800u | 0x0200u | 0x007Eu;
    for (int call = 0; call < 40; ++call) {  // across refills
        _mm_setcsr(odd_mxcsr);
        SetX87Control(odd_x87);
        record->process_function(record->object, 0, 64);
        const std::uint32_t mxcsr = _mm_getcsr();
        const std::uint16_t x87 = X87Control();
        _mm_setcsr(host_mxcsr);
        SetX87Control(host_x87);
        ASSERT_EQ(mxcsr, odd_mxcsr) << "call " << call;
        ASSERT_EQ(x87, odd_x87) << "call " << call;
    }
#else
    GTEST_SKIP() << "x86 control registers";
#endif
}

TEST(PlayerFloatingPoint, PlayingArithmeticRoundsTowardZero) {
#if PLAYER_TEST_X86
    // 30000 Hz at a host rate of 44100: the speed and the positions are not
    // dyadic, so the two rounding modes part ways on the File Pos output.
    TestWave wave(1001, 2, 30000);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(1344);

    volatile float file_rate = 30000.0f;
    volatile float host_rate = 44100.0f;
    volatile float last_frame = 1000.0f;
    const float speed = file_rate / host_rate;  // at file open, in the host's mode
    const float inv = 1.0f / last_frame;
    auto model = [&](std::uint32_t rounding) {
        std::vector<float> file_pos;
        const std::uint32_t saved = _mm_getcsr();
        _mm_setcsr((saved & ~0x6000u) | rounding);
        volatile double position = 0.0;
        for (int n = 0; n < 1344; ++n) {
            position = position + static_cast<double>(speed);
            volatile float out = static_cast<float>(position * static_cast<double>(inv));
            file_pos.push_back(static_cast<float>(out));
        }
        _mm_setcsr(saved);
        return file_pos;
    };
    const std::vector<float> toward_zero = model(0x6000u);
    const std::vector<float> nearest = model(0x0000u);
    ASSERT_NE(toward_zero, nearest) << "the file does not tell the modes apart";
    for (std::size_t n = 0; n < toward_zero.size(); ++n)
        ASSERT_EQ(rig.out.file_pos[n], toward_zero[n]) << n;
#else
    GTEST_SKIP() << "x86 control registers";
#endif
}

}  // namespace
