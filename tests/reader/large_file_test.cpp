// Files at and around 2 GiB, made sparse so that they cost no disk space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/reader/riff_builder.h"
#include "tests/reader/test_files.h"
#include "wave_player/wave_file_reader.h"

namespace {

using namespace riff;

// Checks the reader on both sides of its 2 GiB limit: files of 2^31 bytes and more are refused at
// open, while in a file one byte shorter the last whole frame can still be sought and read.
// LongFile makes a file of the wanted length behind real headers and deletes it when it leaves
// scope. Where such a file cannot be made, the test is skipped.
constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;
constexpr std::int64_t kHeaderBytes = 44;

class LongFile {
  public:
    // The size claimed for the data is capped at 2^31 - 1, so the cast to 32 bits cannot wrap even
    // when the file is longer than 4 GiB.
    LongFile(std::int64_t total_bytes, const std::string& suffix) : m_name(TestFileName(suffix)) {
        // The data chunk claims everything after the headers.
        const auto data_bytes = static_cast<std::uint32_t>(
            std::min<std::int64_t>(total_bytes - kHeaderBytes, 0x7FFFFFFF));
        m_made = MakeLongFile(m_name,
                              RiffBuilder().Chunk("fmt ", Fmt(2)).Raw("data", data_bytes).Build(),
                              total_bytes);
    }
    ~LongFile() { std::remove(m_name.c_str()); }
    // A copy's destructor would delete the file while the other object still uses it.
    LongFile(const LongFile&) = delete;
    LongFile& operator=(const LongFile&) = delete;
    bool made() const { return m_made; }
    const char* name() const { return m_name.c_str(); }

  private:
    std::string m_name;
    bool m_made;
};

TEST(WaveFileReaderLarge, FilesOfTwoGiBAndMoreAreRefused) {
    // 2^32 + 100 bytes: a size that looks small in its low 32 bits.
    for (std::int64_t total : {kTwoGiB, kTwoGiB + kTwoGiB / 2, 2 * kTwoGiB + 100}) {
        SCOPED_TRACE(total);
        LongFile file(total, "_" + std::to_string(total));
        if (!file.made()) GTEST_SKIP() << "cannot make a file of " << total << " bytes here";
        WaveFileReader reader;
        EXPECT_EQ(reader.OpenFile(file.name()), WAVE_FILE_TOO_LARGE);
        EXPECT_EQ(reader.FrameCount(), 0);
        EXPECT_EQ(reader.SeekFrame(1000), 0);
        float left = 0.5f, right = 0.5f;
        EXPECT_EQ(reader.ReadFrames(&left, &right, 1), 0);
        EXPECT_EQ(left, 0.5f);
    }
}

// 2^31 - 1 bytes: the data chunk's end plus its pad byte is 2^31, which a
// signed 32-bit offset cannot hold.
TEST(WaveFileReaderLarge, TheLastFrameBelowTwoGiBIsRead) {
    LongFile file(kTwoGiB - 1, "");
    if (!file.made()) GTEST_SKIP() << "cannot make a file of 2 GiB - 1 bytes here";
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    const std::int32_t frames = reader.FrameCount();
    // 2147483603 data bytes make 536870900 frames of 4 bytes; the 3 bytes left over do not count
    // as a frame.
    ASSERT_EQ(frames, (kTwoGiB - 1 - kHeaderBytes) / 4);
    EXPECT_EQ(reader.SeekFrame(frames - 1), kHeaderBytes + std::int64_t{4} * (frames - 1));
    // Filled with 0.5 because the samples here are silence: 0.0 in slot 0 shows a delivered frame,
    // and 0.5 in slot 1 shows that nothing was written past it.
    std::vector<float> left(1023, 0.5f), right(1023, 0.5f);
    ASSERT_EQ(reader.ReadFrames(left.data(), right.data(), 1023), 1);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[0], 0.0f);
    EXPECT_EQ(left[1], 0.5f);
    EXPECT_EQ(reader.ReadFrames(left.data(), right.data(), 1023), 0);
}

}  // namespace
