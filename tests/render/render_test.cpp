// Good patches through the real plug-ins: what they render, and how the
// modules were driven while they did.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/render/render_support.h"

namespace {

using render_test::FixturePath;
using render_test::ReadText;
using render_test::RenderAll;
using render_test::ScratchDir;

std::unique_ptr<patch::BoundPatch> LoadFixture(const std::string& name,
                                               const std::string& directory) {
    return patch::LoadPatch(ReadText(FixturePath(name)), name, directory);
}

TEST(GoodPatches, TheLowPassOfAConstantSettlesAtItAndTheFilterSleeps) {
    auto bound = patch::LoadPatchFile(FixturePath("lpf_constant.toml"));
    const auto rendered = RenderAll(*bound);
    const engine::Instance& filter = bound->Module("filter");

    ASSERT_EQ(rendered.Count(), 22050u);
    EXPECT_EQ(rendered.At(0, 0), 0.0f);  // the low-pass state starts at rest
    EXPECT_FLOAT_EQ(rendered.At(rendered.Count() - 1, 0), 0.5f);  // 5 V
    EXPECT_GE(filter.Counters().sleep_requests, 1);
    // Settled within a few blocks of 256; held by the host the rest of the time.
    EXPECT_LT(filter.Counters().samples_processed, 10u * 256u);
    // Every sample of the 87 blocks was either processed or held.
    EXPECT_EQ(filter.Counters().samples_processed + filter.Counters().samples_slept, 87u * 256u);
    EXPECT_TRUE(bound->Engine().Breaches().empty());
}

TEST(GoodPatches, ATriggerPlaysAKnownFileThroughTheFilter) {
    ScratchDir dir;
    constexpr int kFileFrames = 4410;
    render_test::WriteConstantWave(dir.File("dc.wav"), kFileFrames, 16384, -8192);
    auto bound = LoadFixture("trigger_through_filter.toml", dir.Path());
    const auto rendered = RenderAll(*bound);
    constexpr std::size_t kTrigger = 4410;  // the Gate step at 0.1 s

    // Channel 0: the player's left output, 1: the filter's low-pass, 2: the
    // player's right output. Silent up to the trigger, then the file's
    // samples (1/2 and -1/4 of full scale) for the length of the file.
    std::size_t first = 0;
    std::size_t played = 0;
    for (std::size_t i = 0; i < rendered.Count(); ++i) {
        if (rendered.At(i, 0) == 0.0f) continue;
        if (played == 0) first = i;
        ++played;
        ASSERT_EQ(rendered.At(i, 0), 0.5f) << "frame " << i;
        ASSERT_EQ(rendered.At(i, 2), -0.25f) << "frame " << i;
    }
    ASSERT_GT(played, 0u);
    EXPECT_GE(first, kTrigger);
    EXPECT_LE(first, kTrigger + 1);  // the frame window runs a frame behind
    EXPECT_NEAR(static_cast<double>(played), kFileFrames, 1.0);
    const std::size_t end = first + played;

    // At rest but for the filter's 1e-18 damping offset.
    for (std::size_t i = 0; i < kTrigger; ++i) ASSERT_NEAR(rendered.At(i, 1), 0.0f, 1e-12f) << i;
    EXPECT_NEAR(rendered.At(end - 1, 1), 0.5f, 1e-4f);  // settled on the file's value
    EXPECT_LT(std::fabs(rendered.At(rendered.Count() - 1, 1)), 1e-4f);  // and back to rest
    // Both modules went to sleep once the file had played and settled.
    EXPECT_GE(bound->Module("player").Counters().sleep_requests, 1);
    EXPECT_GE(bound->Module("filter").Counters().sleep_requests, 1);
    EXPECT_TRUE(bound->Engine().Breaches().empty());
}

TEST(GoodPatches, ARampStreamsEverySampleAndAStepIsAStaticChange) {
    auto bound = patch::LoadPatchFile(FixturePath("automation.toml"));
    engine::Instance& filter = bound->Module("filter");
    const int audio_in = filter.FindPin("Audio_in", false);
    constexpr std::uint32_t kRampStart = 4410;  // 0.1 s
    constexpr std::uint32_t kRampEnd = 13230;   // 0.3 s
    constexpr std::uint32_t kStep = 19845;      // 0.45 s

    render_test::Rendered rendered;
    rendered.channels = 1;
    std::uint64_t calls_in_ramp = 0;
    std::uint64_t blocks_in_ramp = 0;
    while (!bound->Done()) {
        const std::uint64_t block_start = bound->FramesDone();
        const std::uint64_t calls_before = filter.Counters().process_calls;
        bound->RenderBlock(rendered.frames);
        const std::uint64_t block_end = bound->FramesDone();
        if (block_start >= kRampStart + 256 && block_end <= kRampEnd) {
            EXPECT_EQ(filter.InputStatus(audio_in), ST_STREAMING) << "block at " << block_start;
            ++blocks_in_ramp;
            calls_in_ramp += filter.Counters().process_calls - calls_before;
        }
        if ((block_start >= kRampEnd + 256 && block_end <= kStep) || block_start > kStep) {
            EXPECT_EQ(filter.InputStatus(audio_in), ST_CHANGED) << "block at " << block_start;
        }
    }
    // Streaming keeps the filter called in every block of the ramp.
    EXPECT_GT(blocks_in_ramp, 0u);
    EXPECT_GE(calls_in_ramp, blocks_in_ramp);

    // Cutoff 10 V without resonance makes the low-pass a one-sample delay, so
    // the output shows the input sample by sample: a straight line from 0 to
    // 1.0 (10 V) over the ramp's span, never a held value.
    const double span = kRampEnd - kRampStart;
    for (std::uint32_t n = kRampStart + 1; n <= kRampEnd; ++n)
        ASSERT_NEAR(rendered.At(n, 0), (n - 1 - kRampStart) / span, 1e-6) << "frame " << n;
    EXPECT_FLOAT_EQ(rendered.At(kStep, 0), 1.0f);
    EXPECT_FLOAT_EQ(rendered.At(kStep + 1, 0), 0.2f);  // 2 V
    EXPECT_FLOAT_EQ(rendered.At(rendered.Count() - 1, 0), 0.2f);
    // It slept between the end of the ramp and the step, and after the step.
    EXPECT_GE(filter.Counters().sleep_requests, 2);
    EXPECT_TRUE(bound->Engine().Breaches().empty());
}

TEST(GoodPatches, TheDemoRendersItsThreePasses) {
    ScratchDir dir;
    std::filesystem::copy_file(SE_DEMO_SOURCE, dir.File("demo_source.wav"));
    auto bound = patch::LoadPatch(ReadText(std::string(SE_SOURCE_DIR) + "/demo/demo.toml"),
                                  "demo/demo.toml", dir.Path());
    const auto rendered = RenderAll(*bound);
    ASSERT_EQ(rendered.channels, 2);
    ASSERT_EQ(rendered.Count(), static_cast<std::size_t>(12.5 * 44100));

    // Loudest sample per stretch of both channels, in seconds.
    auto peak = [&](double from, double to) {
        float loudest = 0.0f;
        for (auto i = static_cast<std::size_t>(from * 44100); i < to * 44100; ++i)
            for (int c = 0; c < 2; ++c) loudest = std::max(loudest, std::fabs(rendered.At(i, c)));
        return loudest;
    };
    EXPECT_GT(peak(0.3, 2.2), 0.05f);  // forward
    EXPECT_LT(peak(2.4, 2.7), 1e-3f);
    EXPECT_GT(peak(2.8, 4.7), 0.05f);  // reverse
    EXPECT_LT(peak(4.9, 5.2), 1e-3f);
    EXPECT_GT(peak(5.3, 12.0), 0.05f);  // repeating under the pitch sweep
    EXPECT_LT(peak(12.3, 12.5), 1e-3f);
    EXPECT_LT(peak(0.0, 12.5), 1.0f);  // fits a 16-bit file unclipped
    EXPECT_TRUE(bound->Engine().Breaches().empty());

    // Every bit of the render, FNV-1a over the samples' bit patterns: a change
    // to the host or to either plug-in that moves one sample shows here.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (float sample : rendered.frames) {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    }
    EXPECT_EQ(hash, 0x73931e2cd99c6498ull);
}

}  // namespace
