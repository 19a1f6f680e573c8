// Files written by sox, ffmpeg, libsndfile and Python's wave module, and
// crafted ones, in every layout that plays, read as the frame window reads
// them, against libsndfile's normalised float reading of the same files; and
// compressed files, refused. The files and the references come from
// make_real_files.py, run by CTest in the working directory before this test;
// the test only reads them, so it runs the same in the native build and in
// the Windows build under Wine.
#include "tests/reader/real_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "wave_player/wave_file_reader.h"

namespace {

using real_files::Reference;

// Reads `frames` frames from `first` in one request and compares each with
// the reference. Outside the player's rounding mode every layout converts
// as libsndfile does, exactly.
void ExpectRun(WaveFileReader& reader, const Reference& ref, std::int32_t first,
               std::int32_t frames) {
    std::vector<float> left(1023), right(1023);
    reader.SeekFrame(first);
    const std::int32_t got = reader.ReadFrames(left.data(), right.data(), frames);
    ASSERT_EQ(got, std::min(frames, ref.frames - first))
        << "read of " << frames << " at frame " << first;
    for (std::int32_t k = 0; k < got; ++k) {
        ASSERT_EQ(left[static_cast<std::size_t>(k)], ref.Left(first + k)) << "frame " << first + k;
        ASSERT_EQ(right[static_cast<std::size_t>(k)], ref.Right(first + k))
            << "frame " << first + k;
    }
}

TEST(RealFiles, EveryFrameEqualsLibsndfilesReading) {
    const std::vector<std::string> names = real_files::Listed("manifest.txt");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Reference ref;
        ASSERT_TRUE(real_files::LoadReference(name, ref));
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
    EXPECT_GE(names.size(), 50u) << "fewer files than make_real_files.py writes";
}

TEST(RealFiles, CompressedFilesAreRefused) {
    const std::vector<std::string> names = real_files::Listed("refused.txt");
    for (const std::string& name : names) {
        WaveFileReader reader;
        EXPECT_EQ(reader.OpenFile(name.c_str()), WAVE_UNSUPPORTED) << name;
    }
    EXPECT_GE(names.size(), 5u) << "fewer files than make_real_files.py writes";
}

}  // namespace
