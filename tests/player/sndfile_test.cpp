// The player against an independent decoder: at 5 V and the host's own rate,
// output sample n is libsndfile's frame n - 1 exactly (the forward window's
// lag), for a stereo and a mono file. Native only.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <vector>

#include "tests/player/player_rig.h"

namespace {

using player::PlayerRig;
using player::TestWave;

// Full-scale pseudo-random samples, both extremes included.
std::vector<std::int16_t> Noise(int count) {
    std::vector<std::int16_t> samples;
    std::uint32_t state = 2463534242u;
    for (int i = 0; i < count; ++i) {
        // Xorshift: a nonzero state never turns into zero, so the sequence cannot get stuck.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        samples.push_back(
            static_cast<std::int16_t>(static_cast<std::int32_t>(state & 0xFFFF) - 32768));
    }
    // Needs a count of at least 2. In stereo these are the two sides of frame 0, in mono frames 0
    // and 1.
    samples[0] = -32768;
    samples[1] = 32767;
    return samples;
}

// Gives interleaved samples. If the file does not open, the result is empty and `channels` keeps
// the caller's value.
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
    // Ends the test after a failed open, where the count is still 0, before the loop indexes an
    // empty reference.
    ASSERT_EQ(decoded_channels, channels);

    PlayerRig rig;
    rig.File(wave.name());
    rig.GateHigh();
    rig.Render(frames);
    // Starts at 1 because sample 0 has no previous frame to compare with.
    for (int n = 1; n < frames; ++n) {
        const std::size_t frame = static_cast<std::size_t>((n - 1) * channels);
        ASSERT_EQ(rig.out.left[static_cast<std::size_t>(n)], reference[frame]) << n;
        // In mono channels - 1 is 0, so both outputs are held against the one channel. For n = 3,
        // stereo compares items 4 and 5, mono item 2 twice.
        ASSERT_EQ(rig.out.right[static_cast<std::size_t>(n)], reference[frame + (channels - 1)])
            << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, PlayerAgainstLibsndfile, ::testing::Values(2, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return p.param == 2 ? std::string("Stereo") : std::string("Mono");
                         });

}  // namespace
