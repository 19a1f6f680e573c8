// Files written by sox, ffmpeg and Python's wave module, read as the frame
// window reads them, against libsndfile's reading of the same files. The
// files and the references come from make_real_files.py, run by CTest in the
// working directory before this test; the test only reads them, so it runs
// the same in the native build and in the Windows build under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wave_player/wave_file_reader.h"

namespace {

struct Reference {
    std::int32_t channels = 0;
    std::int32_t sample_rate = 0;
    std::int32_t frames = 0;
    std::vector<std::int16_t> samples;  // interleaved
};

std::int32_t Word(const std::vector<unsigned char>& bytes, std::size_t at) {
    return static_cast<std::int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
}

bool LoadReference(const std::string& name, Reference& ref) {
    std::ifstream in(name, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12) return false;
    ref.channels = Word(bytes, 0);
    ref.sample_rate = Word(bytes, 4);
    ref.frames = Word(bytes, 8);
    const std::size_t count = (bytes.size() - 12) / 2;
    if (count != static_cast<std::size_t>(ref.frames) * static_cast<std::size_t>(ref.channels))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        ref.samples.push_back(
            static_cast<std::int16_t>(bytes[12 + 2 * i] | (bytes[13 + 2 * i] << 8)));
    }
    return true;
}

// Reads `frames` frames from `first` in one request and compares each with
// the reference.
void ExpectRun(WaveFileReader& reader, const Reference& ref, std::int32_t first,
               std::int32_t frames) {
    std::vector<float> left(1023), right(1023);
    reader.SeekFrame(first);
    const std::int32_t got = reader.ReadFrames(left.data(), right.data(), frames);
    ASSERT_EQ(got, std::min(frames, ref.frames - first))
        << "read of " << frames << " at frame " << first;
    for (std::int32_t k = 0; k < got; ++k) {
        const std::size_t at =
            static_cast<std::size_t>(first + k) * static_cast<std::size_t>(ref.channels);
        const float expected_left = ref.samples[at] / 32768.0f;
        const float expected_right = ref.samples[at + (ref.channels == 2 ? 1 : 0)] / 32768.0f;
        ASSERT_EQ(left[static_cast<std::size_t>(k)], expected_left) << "frame " << first + k;
        ASSERT_EQ(right[static_cast<std::size_t>(k)], expected_right) << "frame " << first + k;
    }
}

TEST(RealFiles, EveryFrameEqualsLibsndfilesReading) {
    std::ifstream manifest("manifest.txt");
    ASSERT_TRUE(manifest.good()) << "manifest.txt missing: make_real_files.py has not run here";
    int files = 0;
    for (std::string name; std::getline(manifest, name);) {
        if (name.empty()) continue;
        SCOPED_TRACE(name);
        ++files;
        Reference ref;
        ASSERT_TRUE(LoadReference(name.substr(0, name.size() - 4) + ".ref", ref));
        WaveFileReader reader;
        ASSERT_EQ(reader.OpenFile(name.c_str()), WAVE_OK);
        ASSERT_EQ(reader.FrameCount(), ref.frames);
        EXPECT_EQ(reader.Format().sample_rate, static_cast<std::uint32_t>(ref.sample_rate));
        EXPECT_EQ(reader.Format().channels, ref.channels);

        // Forward, in the frame window's runs of 1023.
        for (std::int32_t first = 0; first < ref.frames; first += 1023)
            ExpectRun(reader, ref, first, 1023);
        // Backward, as reverse play refills: each run ends where the last began.
        for (std::int32_t end = ref.frames; end > 0; end -= 1023) {
            const std::int32_t first = std::max(0, end - 1023);
            ExpectRun(reader, ref, first, end - first);
        }
        ExpectRun(reader, ref, ref.frames, 1023);
        ExpectRun(reader, ref, ref.frames - 1, 17);
    }
    EXPECT_GE(files, 10) << "fewer files than make_real_files.py writes";
}

}  // namespace
