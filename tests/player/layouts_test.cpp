// Every layout the player reads, played by the shipped plug-in as a host
// loads it: the files make_real_files.py writes (sox, ffmpeg, libsndfile,
// Python's wave module, and crafted ones: NaN and infinities, values beyond
// full scale, wide containers, 6 and 32 channels), each at unity pitch
// forward and in reverse through every window refill, frame by frame against
// libsndfile's normalised float reading. Read only, so it runs the same
// natively and under Wine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/player/player_rig.h"
#include "tests/reader/real_files.h"
#include "wave_player/wave_file_reader.h"

namespace {

using player::PlayerRig;
using real_files::Reference;

// The player converts in its truncating mode: 32-bit integers and 64-bit
// floats may land one float step toward zero from libsndfile's rounding to
// nearest. Every other layout converts exactly.
bool Plays(float heard, float expected, bool rounds) {
    return heard == expected || (rounds && heard == std::nextafter(expected, 0.0f));
}

struct Played {
    std::vector<float> left;
    std::vector<float> right;
};

// Gate high from the first sample, at the file's own rate, so Pitch 5 V
// advances one frame per sample; in reverse a Rewind at sample 0 starts at
// the last frame.
Played Play(const std::string& name, const Reference& ref, bool reverse) {
    PlayerRig rig(64, static_cast<float>(ref.sample_rate));
    rig.File(name);
    rig.GateHigh();
    if (reverse) {
        rig.Choice(PIN_DIRECTION, 1);
        rig.Stream(PIN_REWIND, [](std::uint32_t t) { return t == 0 ? 1.0f : 0.0f; });
    }
    rig.Render(ref.frames + 64);
    return {rig.out.left, rig.out.right};
}

TEST(PlayerLayouts, EveryLayoutPlaysLibsndfilesFramesForwardAndInReverse) {
    const std::vector<std::string> names = real_files::Listed("manifest.txt");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Reference ref;
        ASSERT_TRUE(real_files::LoadReference(name, ref));
        ASSERT_GT(ref.frames, 1023) << "too short to cross a refill";
        WaveFileReader reader;
        ASSERT_EQ(reader.OpenFile(name.c_str()), WAVE_OK);
        const bool rounds = reader.Encoding() == SampleEncoding::kSigned32 ||
                            reader.Encoding() == SampleEncoding::kFloat64;

        // Forward windows give the frame one behind the position.
        const Played forward = Play(name, ref, false);
        for (std::int32_t n = 1; n < ref.frames; ++n) {
            const auto at = static_cast<std::size_t>(n);
            ASSERT_TRUE(Plays(forward.left[at], ref.Left(n - 1), rounds))
                << "forward sample " << n << ": " << forward.left[at] << " for " << ref.Left(n - 1);
            ASSERT_TRUE(Plays(forward.right[at], ref.Right(n - 1), rounds))
                << "forward sample " << n << ": " << forward.right[at] << " for "
                << ref.Right(n - 1);
        }
        // Reverse ones the frame at the position, from the last frame down.
        const Played reverse = Play(name, ref, true);
        for (std::int32_t n = 0; n < ref.frames; ++n) {
            const auto at = static_cast<std::size_t>(n);
            const std::int32_t frame = ref.frames - 1 - n;
            ASSERT_TRUE(Plays(reverse.left[at], ref.Left(frame), rounds))
                << "reverse sample " << n << ": " << reverse.left[at] << " for " << ref.Left(frame);
            ASSERT_TRUE(Plays(reverse.right[at], ref.Right(frame), rounds))
                << "reverse sample " << n << ": " << reverse.right[at] << " for "
                << ref.Right(frame);
        }
        EXPECT_EQ(reverse.left[static_cast<std::size_t>(ref.frames)], 0.0f) << "past frame 0";
    }
    EXPECT_GE(names.size(), 50u) << "fewer files than make_real_files.py writes";
}

// A refused file plays nothing: silence, and the player goes to sleep.
TEST(PlayerLayouts, CompressedFilesAreSilent) {
    for (const std::string& name : real_files::Listed("refused.txt")) {
        SCOPED_TRACE(name);
        PlayerRig rig;
        rig.File(name);
        rig.Value(PIN_GATE, 1.0f);
        rig.Render(64 * 8);
        for (float sample : rig.out.left) ASSERT_EQ(sample, 0.0f);
        EXPECT_TRUE(rig.player.Asleep());
    }
}

}  // namespace
