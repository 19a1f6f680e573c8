// The player against an independent decoder: at 5 V and the host's own rate,
// output sample n is libsndfile's frame n - 1 exactly (the forward window's
// lag), for a stereo and a mono file. Native only.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/player/player_rig.h"
#include "tests/reader/test_files.h"

namespace {

using player::PlayerRig;
using player::TestWave;

// Full-scale pseudo-random samples, both extremes included.
std::vector<std::int16_t> Noise(int count) {
    // Needs a count of at least 2, since both extremes are written over the first two samples. The
    // seed is fixed, so each run writes the same file.
    std::vector<std::int16_t> samples;
    std::uint32_t state = 2463534242u;
    for (int i = 0; i < count; ++i) {
        // A xorshift step: a state of zero would stay zero, so the seed must not be zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        samples.push_back(
            static_cast<std::int16_t>(static_cast<std::int32_t>(state & 0xFFFF) - 32768));
    }
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

// Returns interleaved samples, which libsndfile scales to floats by dividing 16-bit values by
// 32768. If the file can't be opened, the result is empty and `channels` keeps the caller's value;
// callers start it at 0, so their channel check stops the test before the reference is indexed.
std::vector<float> Decode(const std::string& name, int& channels) {
    SF_INFO info{};
    SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) return {};
    channels = info.channels;
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, frames.data(), info.frames), info.frames);
    sf_close(file);
    return frames;
}

class PlayerAgainstLibsndfile : public ::testing::TestWithParam<int> {};

TEST_P(PlayerAgainstLibsndfile, OutputIsTheDecodersPreviousFrame) {
    const int channels = GetParam();
    const int frames = 5000;  // several refills
    TestWave wave(riff::SimpleWave(static_cast<std::uint32_t>(channels), Noise(frames * channels)));
    int decoded_channels = 0;
    const std::vector<float> reference = Decode(wave.name(), decoded_channels);
    ASSERT_EQ(decoded_channels, channels);

    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(frames);
    // Starts at 1 because sample 0 has no frame before it. The last comparison, sample 4999, is
    // against frame 4998.
    for (int n = 1; n < frames; ++n) {
        const std::size_t frame = static_cast<std::size_t>((n - 1) * channels);
        ASSERT_EQ(rig.out.left[static_cast<std::size_t>(n)], reference[frame]) << n;
        // For stereo this picks the second value of the frame; for mono the offset is 0, so the
        // right output must equal the single channel.
        ASSERT_EQ(rig.out.right[static_cast<std::size_t>(n)], reference[frame + (channels - 1)])
            << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, PlayerAgainstLibsndfile, ::testing::Values(2, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return p.param == 2 ? std::string("Stereo") : std::string("Mono");
                         });

// Files whose sizes a writer could not fill in, and RF64's: the player plays
// what libsndfile decodes. (This libsndfile knows no BW64; the reader tests
// cover it.)
struct ShapeCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to.
    riff::Bytes (*make)(const std::vector<std::int16_t>& samples);
};
// Without this, GoogleTest would print the struct's raw bytes, pointers included, in place of a
// readable name.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class PlayerShapesAgainstLibsndfile : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PlayerShapesAgainstLibsndfile, OutputIsTheDecodersPreviousFrame) {
    constexpr int kFrames = 3000;
    TestWave wave(GetParam().make(Noise(2 * kFrames)));
    int channels = 0;
    const std::vector<float> reference = Decode(wave.name(), channels);
    ASSERT_EQ(channels, 2);
    // Shows that libsndfile found the whole length despite the header's sizes, and keeps the loop
    // below within the reference.
    ASSERT_EQ(reference.size(), 2u * kFrames);
    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(kFrames + 64);
    for (std::size_t n = 1; n < kFrames; ++n) {
        ASSERT_EQ(rig.out.left[n], reference[2 * (n - 1)]) << n;
        ASSERT_EQ(rig.out.right[n], reference[2 * (n - 1) + 1]) << n;
    }
    // Lagging by one, sample 3000 belongs to the last frame, 2999, so 3001 is the first sample
    // past the end. The 64 extra samples rendered make it available.
    EXPECT_EQ(rig.out.left[kFrames + 1], 0.0f) << "the file ends with its frames";
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayerShapesAgainstLibsndfile,
                         ::testing::Values(ShapeCase{"Piped",
                                                     [](const std::vector<std::int16_t>& s) {
                                                         return riff::PipedWave(2, s);
                                                     }},
                                           ShapeCase{"Rf64",
                                                     [](const std::vector<std::int16_t>& s) {
                                                         // The last argument is the data size in bytes: 6000
                                                         // samples of 2 bytes give 12000.
                                                         return riff::Rf64Wave(2, s, 2 * s.size());
                                                     }}),
                         player::CaseName());

// An RF64 file past 4 GiB, sparse, with noise in its last frames: played
// from File Pos 1 - 2^-20, which lands 1,024 frames before its last frame.
TEST(PlayerLongFile, PastFourGiBPlaysLibsndfilesFrames) {
    // At 4 bytes a frame the data takes 2^32 + 4 bytes, just more than a 32-bit size can hold.
    constexpr std::int64_t kFrames = (std::int64_t{1} << 30) + 1;  // M = 2^30
    constexpr std::int64_t kHeaderBytes = 80;
    constexpr int kTailFrames = 2048;
    const std::int64_t data_bytes = 4 * kFrames;
    const std::string name = riff::TestFileName();
    const bool made =
        riff::MakeLongFile(name, riff::Rf64Wave(2, {}, static_cast<std::uint64_t>(data_bytes)),
                           kHeaderBytes + data_bytes, riff::Pcm16(Noise(2 * kTailFrames)));
    // Declared before the skip and the fatal assertions, so the huge file is deleted on whichever
    // path leaves the test.
    struct Remove {
        std::string name;
        ~Remove() { std::remove(name.c_str()); }
    } remove{name};
    if (!made) GTEST_SKIP() << "cannot make a sparse file past 4 GiB here";

    SF_INFO info{};
    SNDFILE* file = sf_open(name.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(info.frames, kFrames);
    // Equals 2^30 - 1024, the frame the File Pos value selects. Reading starts one earlier because
    // of the lag and covers 1024 frames, all within the 2048 noise frames at the end, so silence
    // can't pass for a match.
    constexpr std::int64_t kFrom = kFrames - 1 - 1024;
    std::vector<float> reference(2 * 1024);
    ASSERT_EQ(sf_seek(file, kFrom - 1, SEEK_SET), kFrom - 1);
    ASSERT_EQ(sf_readf_float(file, reference.data(), 1024), 1024);
    sf_close(file);

    PlayerRig rig;
    rig.File(name);
    rig.GateHigh();
    // A float holds 1 - 2^-20 exactly, and times M = 2^30 it gives the whole frame 2^30 - 1024, so
    // no fraction calls for interpolation. The step at sample 10 comes after play has begun at the
    // start of the file.
    rig.Stream(PIN_FILE_POS_IN, [](std::uint32_t t) { return t < 10 ? 0.0f : 1.0f - 0x1p-20f; });
    rig.Render(10 + 1 + 1024);
    // Sample 10 moves the position (silent); from 11 on, one frame behind.
    EXPECT_EQ(rig.out.left[10], 0.0f);
    // Sample 11 pairs with reference frame 0, which is file frame kFrom - 1.
    for (std::size_t k = 0; k < 1024; ++k) {
        ASSERT_EQ(rig.out.left[11 + k], reference[2 * k]) << k;
        ASSERT_EQ(rig.out.right[11 + k], reference[2 * k + 1]) << k;
    }
}

}  // namespace
