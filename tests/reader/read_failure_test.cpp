// Reads that fail (rather than end) cannot be provoked through a real file
// system; this suite runs the reader over an in-memory file layer instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/reader/fake_files.h"
#include "tests/reader/riff_builder.h"
#include "wave_player/wave_file_reader.h"

namespace {

using namespace riff;

constexpr const char* kName = "fake.wav";
// Layout of the file below: RIFF header 0-11, "fmt " header 12-19, body
// 20-35, "data" header 36-43, samples from 44, then end of file at 60.
const Bytes kFile = SimpleWave(2, {1, -1, 2, -2, 3, -3, 4, -4});

class ReadFailure : public ::testing::Test {
  protected:
    void TearDown() override { fake_files::RemoveAll(); }

    int OpenFailingAt(std::int64_t from, std::int64_t to) {
        fake_files::FakeFile file;
        file.bytes = kFile;
        file.fail_from = from;
        file.fail_to = to;
        fake_files::Add(kName, file);
        return m_reader.OpenFile(kName);
    }

    WaveFileReader m_reader;
};

TEST_F(ReadFailure, InTheChunkWalkGivesFive) {
    struct Case {
        const char* where;
        std::int64_t offset;
    };
    for (const Case& c : {Case{"first chunk header", 12}, Case{"fmt body", 20},
                          Case{"data header", 36}, Case{"header after the data", 60}}) {
        SCOPED_TRACE(c.where);
        EXPECT_EQ(OpenFailingAt(c.offset, c.offset + 1), WAVE_READ_FAILED);
    }
}

TEST_F(ReadFailure, OfTheRiffHeaderGivesTwo) { EXPECT_EQ(OpenFailingAt(0, 1), WAVE_NOT_RIFF_WAVE); }

TEST_F(ReadFailure, OfSamplesDeliversNoFrames) {
    ASSERT_EQ(OpenFailingAt(44, 48), WAVE_OK);
    ASSERT_EQ(m_reader.FrameCount(), 4);
    std::vector<float> left(4, 9.0f), right(4, 9.0f);
    m_reader.SeekFrame(0);
    EXPECT_EQ(m_reader.ReadFrames(left.data(), right.data(), 4), 0);
    EXPECT_EQ(left[0], 9.0f);
    m_reader.SeekFrame(1);
    EXPECT_EQ(m_reader.ReadFrames(left.data(), right.data(), 4), 3);
    EXPECT_EQ(left[0], 2.0f / 32768);
}

// FrameCount reads the data chunk's header again where OpenFile found it, and
// no other.
TEST_F(ReadFailure, InFrameCountOnlyTheDataHeaderCounts) {
    struct Case {
        const char* where;
        std::int64_t offset;
        std::int32_t frames;
    };
    for (const Case& c :
         {Case{"first chunk header", 12, 4}, Case{"fmt body", 20, 4}, Case{"data header", 36, 0}}) {
        SCOPED_TRACE(c.where);
        ASSERT_EQ(OpenFailingAt(70, 71), WAVE_OK);
        fake_files::FakeFile file;
        file.bytes = kFile;
        file.fail_from = c.offset;
        file.fail_to = c.offset + 1;
        fake_files::Add(kName, file);  // the open reader sees the new failure range
        EXPECT_EQ(m_reader.FrameCount(), c.frames);
    }
}

TEST_F(ReadFailure, OfTheSizeQueryGivesOne) {
    fake_files::FakeFile file;
    file.bytes = kFile;
    file.size_fails = true;
    fake_files::Add(kName, file);
    EXPECT_EQ(m_reader.OpenFile(kName), WAVE_OPEN_FAILED);
}

}  // namespace
