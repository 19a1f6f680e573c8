// What the output path learns of one channel's samples on their way to the
// file: the peak, the samples past full scale and those that are not finite.
// One pass over each block, which the compiler vectorizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patch {

struct ChannelMeter {
    float peak = 0.0f;          // the largest finite magnitude, or infinity
    std::uint64_t clipped = 0;  // finite samples past full scale (1.0)
    std::uint64_t non_finite = 0;
    std::uint64_t first_non_finite = 0;  // its frame; valid while non_finite > 0

    // Adds a block of `frames` samples that starts at frame `first_frame`.
    void Measure(const float* samples, std::size_t frames, std::uint64_t first_frame);
};

}  // namespace patch
