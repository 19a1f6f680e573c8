// The output path's meter on blocks built to hit its edges: full scale
// itself, the largest float, negative samples, NaN and infinity in the
// vector lanes and in the tail that follows them.
#include "patch/output_meter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();

TEST(OutputMeter, CountsPeaksAndNonFiniteSamplesWhereverTheyFall) {
    const struct {
        const char* name;
        std::vector<float> samples;
        float peak;
        std::uint64_t clipped;
        std::uint64_t non_finite;
        std::uint64_t first_non_finite;  // frame, the block starting at 1000
    } cases[] = {
        {"full scale is no clip", {1.0f, -1.0f, 0.5f}, 1.0f, 0, 0, 0},
        {"past full scale either way",
         {0.0f, 1.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -2.0f, 0.0f, 1.0000001f},
         2.0f,
         3,
         0,
         0},
        {"the largest float is finite", {kLargest, -kLargest, 0.0f}, kLargest, 2, 0, 0},
        {"NaN in a lane",
         {0.25f, 0.0f, 0.0f, kNaN, 0.0f, 0.0f, 0.0f, 0.0f, 3.0f},
         3.0f,
         1,
         1,
         1003},
        {"infinity in the tail",
         {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f, -kInfinity, kNaN},
         0.5f,
         0,
         2,
         1009},
        {"a subnormal peak", {1e-42f, -2e-42f}, 2e-42f, 0, 0, 0},
    };
    for (const auto& block : cases) {
        SCOPED_TRACE(block.name);
        patch::ChannelMeter meter;
        meter.Measure(block.samples.data(), block.samples.size(), 1000);
        EXPECT_EQ(meter.peak, block.peak);
        EXPECT_EQ(meter.clipped, block.clipped);
        EXPECT_EQ(meter.non_finite, block.non_finite);
        if (block.non_finite > 0) {
            EXPECT_EQ(meter.first_non_finite, block.first_non_finite);
        }
    }
}

// Counts add up over blocks; the first sample that is not finite stays the first.
TEST(OutputMeter, KeepsTheFirstNonFiniteSampleAcrossBlocks) {
    patch::ChannelMeter meter;
    const std::vector<float> quiet(256, 0.1f);
    std::vector<float> broken(256, 1.5f);
    broken[17] = kNaN;
    meter.Measure(quiet.data(), quiet.size(), 0);
    meter.Measure(broken.data(), broken.size(), 256);
    broken[3] = kInfinity;
    meter.Measure(broken.data(), broken.size(), 512);
    EXPECT_EQ(meter.first_non_finite, 256u + 17u);
    EXPECT_EQ(meter.non_finite, 3u);
    EXPECT_EQ(meter.clipped, 255u + 254u);
    EXPECT_EQ(meter.peak, 1.5f);
}

}  // namespace
