// Files past 2 GiB and 4 GiB, made sparse so that they cost no disk space:
// zeros, then known frames at the very end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/reader/riff_builder.h"
#include "tests/reader/test_files.h"
#include "wave_player/wave_file_reader.h"

namespace {

using namespace riff;

constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;
constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
constexpr std::int64_t kHeaderBytes = 44;       // RIFF, "fmt ", "data" header
constexpr std::int64_t kRf64HeaderBytes = 80;   // RF64, "ds64", "fmt ", "data" header
constexpr std::int64_t kPipedHeaderBytes = 80;  // RIFF, "fmt ", "LIST", "data" header
constexpr int kTailFrames = 4;
const std::vector<std::int16_t> kTail = {11, -11, 22, -22, 33, -33, 44, -44};

class LongFile {
  public:
    LongFile(const Bytes& head, std::int64_t total_bytes, const Bytes& tail,
             const std::string& suffix)
        : m_name(TestFileName(suffix)) {
        m_made = MakeLongFile(m_name, head, total_bytes, tail);
    }
    ~LongFile() { std::remove(m_name.c_str()); }
    LongFile(const LongFile&) = delete;
    LongFile& operator=(const LongFile&) = delete;
    bool made() const { return m_made; }
    const char* name() const { return m_name.c_str(); }

  private:
    std::string m_name;
    bool m_made;
};

struct SizeCase {
    const char* name;
    Bytes head;
    std::int64_t total_bytes;
    std::int64_t header_bytes;
};

// Every shape a long file comes in plays to its last frame: a 32-bit size
// above 2^31, sizes of 0xFFFFFFFF past 4 GiB, and RF64's 64-bit sizes.
TEST(WaveFileReaderLarge, FilesPastTwoAndFourGiBPlayToTheirLastFrame) {
    const std::int64_t above_2gib = kTwoGiB + 4096;
    const std::int64_t above_4gib = kFourGiB + 4096;
    const SizeCase cases[] = {
        {"size above 2^31",
         RiffBuilder()
             .Chunk("fmt ", Fmt(2))
             .Raw("data", static_cast<std::uint32_t>(above_2gib - kHeaderBytes))
             .Build(),
         above_2gib, kHeaderBytes},
        {"piped past 4 GiB", PipedWave(2, {}), above_4gib, kPipedHeaderBytes},
        {"RF64 past 4 GiB",
         Rf64Wave(2, {}, static_cast<std::uint64_t>(above_4gib - kRf64HeaderBytes)), above_4gib,
         kRf64HeaderBytes},
    };
    int index = 0;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        LongFile file(c.head, c.total_bytes, Pcm16(kTail), "_" + std::to_string(index++));
        if (!file.made()) GTEST_SKIP() << "cannot make a sparse file of " << c.total_bytes;
        WaveFileReader reader;
        ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
        const std::int32_t frames = reader.FrameCount();
        ASSERT_EQ(frames, (c.total_bytes - c.header_bytes) / 4);
        EXPECT_EQ(reader.SeekFrame(frames - kTailFrames),
                  c.header_bytes + std::int64_t{4} * (frames - kTailFrames));
        std::vector<float> left(1023, 0.5f), right(1023, 0.5f);
        ASSERT_EQ(reader.ReadFrames(left.data(), right.data(), 1023), kTailFrames);
        for (int k = 0; k < kTailFrames; ++k) {
            EXPECT_EQ(left[k], kTail[2 * k] / 32768.0f) << k;
            EXPECT_EQ(right[k], kTail[2 * k + 1] / 32768.0f) << k;
        }
        EXPECT_EQ(left[kTailFrames], 0.5f);
        EXPECT_EQ(reader.ReadFrames(left.data(), right.data(), 1023), 0);
    }
}

// One byte a frame past 2^31 - 1 frames: the first 2^31 - 1 play.
TEST(WaveFileReaderLarge, MoreThanTwoToThe31FramesPlaysTheFirstOnes) {
    constexpr std::int64_t kTotal = kTwoGiB + 1000;
    const Bytes head =
        RiffBuilder().Chunk("fmt ", Fmt(1, 44100, 1, 8)).Raw("data", 0xFFFFFFFFu).Build();
    // Frame 2^31 - 2, the last that plays, lies 958 bytes before the end.
    Bytes tail(958, 128);
    tail[0] = 192;
    LongFile file(head, kTotal, tail, "");
    if (!file.made()) GTEST_SKIP() << "cannot make a sparse file of " << kTotal;
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    ASSERT_EQ(reader.FrameCount(), kMost);
    reader.SeekFrame(kMost - 1);
    float left = 0.0f, right = 0.0f;
    ASSERT_EQ(reader.ReadFrames(&left, &right, 1), 1);
    EXPECT_EQ(left, 0.5f);
    EXPECT_EQ(right, 0.5f);
}

}  // namespace
