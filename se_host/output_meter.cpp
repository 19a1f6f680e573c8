#include "se_host/output_meter.h"

#include <cmath>
#include <limits>

namespace cli {

namespace {

// Eight floats are one AVX register and two SSE ones; each lane keeps its
// own peak and counts, so no lane waits for another.
constexpr std::size_t kLanes = 8;
constexpr float kLargest = std::numeric_limits<float>::max();

}  // namespace

void ChannelMeter::Measure(const float* samples, std::size_t frames, std::uint64_t first_frame) {
    float peaks[kLanes] = {};
    std::uint32_t clips[kLanes] = {};
    std::uint32_t bad[kLanes] = {};
    std::size_t f = 0;
    // A NaN compares false both ways: it raises no peak and counts as not
    // finite, as infinity does.
    for (; f + kLanes <= frames; f += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const float magnitude = std::fabs(samples[f + lane]);
            peaks[lane] = magnitude > peaks[lane] ? magnitude : peaks[lane];
            clips[lane] += (magnitude > 1.0f) & (magnitude <= kLargest);
            bad[lane] += !(magnitude <= kLargest);
        }
    }
    for (; f < frames; ++f) {
        const float magnitude = std::fabs(samples[f]);
        peaks[0] = magnitude > peaks[0] ? magnitude : peaks[0];
        clips[0] += (magnitude > 1.0f) & (magnitude <= kLargest);
        bad[0] += !(magnitude <= kLargest);
    }
    std::uint64_t block_bad = 0;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        peak = peaks[lane] > peak ? peaks[lane] : peak;
        clipped += clips[lane];
        block_bad += bad[lane];
    }
    if (block_bad == 0) return;
    if (non_finite == 0) {
        std::size_t first = 0;
        while (std::isfinite(samples[first])) ++first;
        first_non_finite = first_frame + first;
    }
    non_finite += block_bad;
}

}  // namespace cli
