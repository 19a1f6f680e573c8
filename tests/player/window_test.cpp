// The frame window's reads, seen through a reader that records them: where
// each refill starts, how much it asks for, and what it delivers.
#include <gtest/gtest.h>

#include <vector>

#include "tests/player/playback_rig.h"
#include "tests/player/recording_reader.h"
#include "wave_player/wave_file_reader.h"

namespace {

using playback_rig::PlaybackRig;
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
    PlaybackRig rig;
    rig.Render("fwd", kFrames + 64);
    const std::vector<Read> expected = {{0, 1023}, {1023, 1023}, {2046, 500}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    // Zero from the slot carried into the first run, then one frame behind,
    // seamless across the runs; the end point is the last frame played.
    EXPECT_EQ(rig.left[0], 0.0f);
    for (int n = 1; n < kFrames; ++n) ASSERT_EQ(rig.left[n], Left(n - 1)) << n;
    for (std::size_t n = kFrames; n < rig.left.size(); ++n) ASSERT_EQ(rig.left[n], 0.0f) << n;
}

TEST_F(PlayerWindow, ReverseRefillsEndAtThePositionAndStartAtZeroAtLast) {
    recording::AddFile("rev", {kFrames, kFrames, 44100});
    PlaybackRig rig;
    rig.direction = 1;
    rig.rewind = [](std::uint32_t t) { return t == 0 ? 1.0f : 0.0f; };  // to the end
    rig.Render("rev", kFrames + 64);
    // Refills at kFrames - 1, kFrames - 1024 and kFrames - 2047.
    const std::vector<Read> expected = {{kFrames - 1023, 1023}, {kFrames - 2046, 1023}, {0, 1023}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    EXPECT_EQ(rig.playback.Window().First(), 0);
    EXPECT_EQ(rig.playback.Window().End(), kFrames - 2047);
    // Reverse windows give the frame at the position.
    for (int n = 0; n < kFrames; ++n) ASSERT_EQ(rig.left[n], Left(kFrames - 1 - n)) << n;
    for (std::size_t n = kFrames; n < rig.left.size(); ++n) ASSERT_EQ(rig.left[n], 0.0f) << n;
}

TEST_F(PlayerWindow, AShortReadCutsTheFrameCountAtTheFailingPosition) {
    recording::AddFile("cut", {3000, 1500, 44100});
    PlaybackRig rig;
    rig.Render("cut", 1600);
    const std::vector<Read> expected = {{0, 1023}, {1023, 477}, {1500, 0}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    EXPECT_EQ(rig.playback.Window().FrameCount(), 1500);
}

// The window on its own, with the stand-in reader, on a file just opened.
class PlayerFetch : public PlayerWindow {
  protected:
    FrameWindow& Opened(std::int32_t frames) {
        recording::AddFile("file", {frames, frames, 44100});
        EXPECT_EQ(m_reader.OpenFile("file"), WAVE_OK);
        EXPECT_TRUE(m_window.Allocate());
        m_window.SetFile(&m_reader, m_reader.FrameCount(), 1.0f / static_cast<float>(frames - 1));
        return m_window;
    }
    WaveFileReader m_reader;
    FrameWindow m_window;
};

// A refill that follows no played frame reads the frame before the run too.
TEST_F(PlayerFetch, HalfAFrameBeforeTheEndReadsTheLastFrameAndTheOneBefore) {
    FrameWindow& window = Opened(100);
    float left = 1.0f;
    float right = 1.0f;
    EXPECT_EQ(window.Fetch(99.5, 1.0f, &left, &right), FrameWindow::Fetched::kFrames);
    const auto reads = recording::Reads();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].frame, 99);
    EXPECT_EQ(reads[0].result, 1);
    EXPECT_EQ(reads[1].frame, 98);
    EXPECT_EQ(reads[1].result, 1);
    EXPECT_EQ(left, static_cast<float>(Left(98) + (Left(99) - Left(98)) * 0.5));
    EXPECT_EQ(right, static_cast<float>(recording::Right(98) +
                                        (recording::Right(99) - recording::Right(98)) * 0.5));
}

TEST_F(PlayerFetch, InReverseBelowFrame1022TheReadStartsAtZero) {
    FrameWindow& window = Opened(2000);
    float left = 0.0f;
    float right = 0.0f;
    window.Fetch(300.25, -1.0f, &left, &right);
    const std::vector<Read> expected = {{0, 1023}};
    EXPECT_EQ(ReadsAfterSeeks(), expected);
    EXPECT_EQ(left, Left(300) + (Left(301) - Left(300)) * 0.25f) << "between frames 300 and 301";
    EXPECT_EQ(window.First(), 0);
    EXPECT_EQ(window.End(), 300);
    // Positions below the refill frame are served without reading.
    window.Fetch(12.0, -1.0f, &left, &right);
    EXPECT_EQ(left, Left(12));
    EXPECT_EQ(recording::Reads().size(), 1u);
}

TEST_F(PlayerFetch, OutsideTheFileIsSilentAndReadsNothing) {
    FrameWindow& window = Opened(100);
    for (double position : {-1.0, -0.25, 100.0, 1e12}) {
        float left = 1.0f;
        float right = 1.0f;
        EXPECT_EQ(window.Fetch(position, 1.0f, &left, &right), FrameWindow::Fetched::kOutside);
        EXPECT_EQ(left, 0.0f) << position;
        EXPECT_EQ(right, 0.0f) << position;
    }
    EXPECT_TRUE(recording::Reads().empty());
}

TEST_F(PlayerFetch, AReadThatDeliversNothingCutsTheFileAndKeepsTheWindow) {
    recording::AddFile("short", {3000, 1023, 44100});
    ASSERT_EQ(m_reader.OpenFile("short"), WAVE_OK);
    ASSERT_TRUE(m_window.Allocate());
    m_window.SetFile(&m_reader, 3000, 1.0f / 2999.0f);
    float left = 0.0f;
    float right = 0.0f;
    EXPECT_EQ(m_window.Fetch(0.0, 1.0f, &left, &right), FrameWindow::Fetched::kFrames);
    EXPECT_EQ(m_window.Fetch(1023.0, 1.0f, &left, &right), FrameWindow::Fetched::kReadFailed);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(m_window.FrameCount(), 1023);
    EXPECT_EQ(m_window.LastFrameInv(), 1.0f / 1022.0f);
    // The frames read before the cut still play.
    EXPECT_EQ(m_window.Fetch(500.0, 1.0f, &left, &right), FrameWindow::Fetched::kFrames);
    EXPECT_EQ(left, Left(499));
    EXPECT_EQ(m_window.Fetch(1023.0, 1.0f, &left, &right), FrameWindow::Fetched::kOutside);
}

}  // namespace
