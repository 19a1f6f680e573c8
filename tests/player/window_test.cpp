// The frame window's reads, seen through a reader that records them: where
// each refill starts, how much it asks for, and what it delivers.
#include <gtest/gtest.h>

#include <vector>

#include "engine_entries.h"
#include "player_rig.h"
#include "recording_reader.h"
#include "spoolix_probe.h"

namespace {

using player::PlayerRig;
using recording::Call;
using recording::Left;

struct Read {
    std::int32_t first;
    std::int32_t delivered;
    bool operator==(const Read& other) const {
        return first == other.first && delivered == other.delivered;
    }
};

void PrintTo(const Read& read, std::ostream* os) {
    *os << "{" << read.first << ", " << read.delivered << "}";
}

// Every read, after checking that each came right after its seek and asked
// for a full run.
std::vector<Read> ReadsAfterSeeks() {
    std::vector<Read> reads;
    const auto& calls = recording::Calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].kind != Call::Read) continue;
        EXPECT_TRUE(i > 0 && calls[i - 1].kind == Call::Seek &&
                    calls[i - 1].frame == calls[i].frame)
            << "read " << reads.size() << " not after its seek";
        EXPECT_EQ(calls[i].frames, 1023);
        reads.push_back({calls[i].frame, calls[i].result});
    }
    return reads;
}

class PlayerWindow : public ::testing::Test {
  protected:
    void SetUp() override { recording::Reset(); }
    void TearDown() override { recording::Reset(); }
};

constexpr std::int32_t kFrames = 2 * 1023 + 500;  // three runs forward

TEST_F(PlayerWindow, ForwardRefillsAtZeroThenEvery1023Frames) {
    recording::AddFile("fwd", {kFrames, kFrames, 44100});
    PlayerRig rig(EngineLibrary());
    rig.File("fwd");
    rig.GateHigh();
    rig.Render(kFrames + 64);
    const std::vector<Read> expected = {{0, 1023}, {1023, 1023}, {2046, 500}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    // Zero from the slot carried into the first run, then one frame behind,
    // seamless across the runs; the end point is the last frame played.
    EXPECT_EQ(rig.out.left[0], 0.0f);
    for (int n = 1; n < kFrames; ++n) ASSERT_EQ(rig.out.left[n], Left(n - 1)) << n;
    for (std::size_t n = kFrames; n < rig.out.left.size(); ++n)
        ASSERT_EQ(rig.out.left[n], 0.0f) << n;
}

TEST_F(PlayerWindow, ReverseRefillsEndAtThePositionAndStartAtZeroAtLast) {
    recording::AddFile("rev", {kFrames, kFrames, 44100});
    PlayerRig rig(EngineLibrary());
    rig.File("rev");
    rig.GateHigh();
    rig.Choice(PIN_DIRECTION, 1);
    rig.Stream(PIN_REWIND, [](std::uint32_t t) { return t == 0 ? 1.0f : 0.0f; });  // to the end
    rig.Render(kFrames + 64);
    // Refills at kFrames - 1, kFrames - 1024 and kFrames - 2047.
    const std::vector<Read> expected = {{kFrames - 1023, 1023}, {kFrames - 2046, 1023}, {0, 1023}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    SpoolixModule& module = SpoolixModuleProbe::Of(rig.player);
    EXPECT_EQ(SpoolixModuleProbe::WindowFirst(module), 0);
    EXPECT_EQ(SpoolixModuleProbe::WindowEnd(module), kFrames - 2047);
    // Reverse windows give the frame at the position.
    for (int n = 0; n < kFrames; ++n) ASSERT_EQ(rig.out.left[n], Left(kFrames - 1 - n)) << n;
    for (std::size_t n = kFrames; n < rig.out.left.size(); ++n)
        ASSERT_EQ(rig.out.left[n], 0.0f) << n;
}

TEST_F(PlayerWindow, AShortReadCutsTheFrameCountAtTheFailingPosition) {
    recording::AddFile("cut", {3000, 1500, 44100});
    PlayerRig rig(EngineLibrary());
    rig.File("cut");
    rig.GateHigh();
    rig.Render(1600);
    const std::vector<Read> expected = {{0, 1023}, {1023, 477}, {1500, 0}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    EXPECT_EQ(SpoolixModuleProbe::FrameCount(SpoolixModuleProbe::Of(rig.player)), 1500);
}

// FetchFrame on its own, on a file the player has opened but not yet played.
class PlayerFetch : public PlayerWindow {
  protected:
    SpoolixModule& Opened(PlayerRig& rig, std::int32_t frames) {
        recording::AddFile("file", {frames, frames, 44100});
        rig.File("file");
        rig.Render(64);  // the Gate is low: the call opens the file and reads nothing
        EXPECT_TRUE(recording::Reads().empty());
        return SpoolixModuleProbe::Of(rig.player);
    }
};

TEST_F(PlayerFetch, HalfAFrameBeforeTheEndReadsOneFrameAndMeetsTheCarriedSlotHalfway) {
    PlayerRig rig(EngineLibrary());
    SpoolixModule& module = Opened(rig, 100);
    float left = 1.0f;
    float right = 1.0f;
    module.FetchFrame(99.5, &left, &right);
    const std::vector<Read> expected = {{99, 1}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    EXPECT_EQ(left, Left(99) / 2) << "the carried slot is still zero";
    EXPECT_EQ(right, recording::Right(99) / 2);
}

TEST_F(PlayerFetch, InReverseBelowFrame1022TheReadStartsAtZero) {
    PlayerRig rig(EngineLibrary());
    SpoolixModule& module = Opened(rig, 2000);
    SpoolixModuleProbe::Speed(module) = -1.0f;
    float left = 0.0f;
    float right = 0.0f;
    module.FetchFrame(300.25, &left, &right);
    const std::vector<Read> expected = {{0, 1023}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    EXPECT_EQ(left, Left(300) + (Left(301) - Left(300)) * 0.25f) << "between frames 300 and 301";
    EXPECT_EQ(SpoolixModuleProbe::WindowFirst(module), 0);
    EXPECT_EQ(SpoolixModuleProbe::WindowEnd(module), 300);
    // Positions below the refill frame are served without reading.
    module.FetchFrame(12.0, &left, &right);
    EXPECT_EQ(left, Left(12));
    EXPECT_EQ(recording::Reads().size(), 1u);
}

TEST_F(PlayerFetch, OutsideTheFileIsSilentAndReadsNothing) {
    PlayerRig rig(EngineLibrary());
    SpoolixModule& module = Opened(rig, 100);
    for (double position : {-1.0, -0.25, 100.0, 1e12}) {
        float left = 1.0f;
        float right = 1.0f;
        module.FetchFrame(position, &left, &right);
        EXPECT_EQ(left, 0.0f) << position;
        EXPECT_EQ(right, 0.0f) << position;
    }
    EXPECT_TRUE(recording::Reads().empty());
}

}  // namespace
