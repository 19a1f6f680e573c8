// Steady playback must not allocate: OpenFile takes the buffer for the
// largest window read, and ReadFrames only ever grows it. Counted through the
// global allocation functions, which this test executable replaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/reader/riff_builder.h"
#include "tests/reader/test_files.h"
#include "tests/support/counting_allocator.h"
#include "wave_player/wave_file_reader.h"

namespace {

using namespace riff;

struct Counts {
    long allocations;
    long releases;
};

// Reads `frames` frames at `first` and checks the first one delivered.
Counts CountedRead(WaveFileReader& reader, std::int32_t first, std::int32_t frames,
                   std::vector<float>& left, std::vector<float>& right) {
    const long allocations = counting::Allocations();
    const long releases = counting::Releases();
    reader.SeekFrame(first);
    const std::int32_t got = reader.ReadFrames(left.data(), right.data(), frames);
    const Counts counts{counting::Allocations() - allocations, counting::Releases() - releases};
    EXPECT_EQ(got, frames);
    EXPECT_EQ(left[0], static_cast<float>(first % 1000) / 32768.0f);
    return counts;
}

TEST(WaveFileReaderBuffer, TakenAtOpenAndOnlyGrownByLargerReads) {
    std::vector<std::int16_t> samples;
    for (int k = 0; k < 40000; ++k) {
        samples.push_back(static_cast<std::int16_t>(k % 1000));
        samples.push_back(0);
    }
    ScopedFile file(SimpleWave(2, samples));
    WaveFileReader reader;
    const long before_open = counting::Allocations();
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    EXPECT_GE(counting::Allocations() - before_open, 1);
    std::vector<float> left(40000), right(40000);

    // A player's window asks for varying counts up to 1023 frames; they and
    // larger ones within the read-ahead run allocate nothing.
    for (auto [first, frames] : {std::pair{0, 1023},
                                 {1023, 512},
                                 {3000, 1},
                                 {17, 1023},
                                 {1234, 700},
                                 {39000, 1000},
                                 {0, 2000}}) {
        const Counts c = CountedRead(reader, first, frames, left, right);
        EXPECT_EQ(c.allocations, 0) << frames << " frames at frame " << first;
        EXPECT_EQ(c.releases, 0) << frames << " frames at frame " << first;
    }
    ASSERT_LT(WaveFileReader::kReadAheadBytes, 40000 * 4);
    Counts c = CountedRead(reader, 0, 40000, left, right);
    EXPECT_EQ(c.allocations, 1);
    EXPECT_EQ(c.releases, 1);
    c = CountedRead(reader, 500, 35000, left, right);
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.releases, 0);
}

}  // namespace
