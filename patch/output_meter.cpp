#include "patch/output_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace patch {

namespace {

// A float's magnitude as its bit pattern with the sign cleared: ordered as
// the magnitudes are, so whole-number compares count what lies past full
// scale and what is not finite (infinity, and NaN above it).
constexpr std::int32_t kMagnitudeMask = 0x7FFFFFFF;
constexpr std::int32_t kOneBits = 0x3F800000;       // 1.0f, full scale
constexpr std::int32_t kInfinityBits = 0x7F800000;  // and above: infinity, NaN

// Four samples in one SSE register (the compiler's vector extension, so any
// target gets its own instructions), as bits for the counts and as floats
// for the peak. Two of them per step keep two maximum chains going at once;
// a compare gives -1 in each lane where it holds.
using Lanes = std::int32_t __attribute__((vector_size(16)));
using Magnitudes = float __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

Lanes Load(const float* samples) {
    Lanes bits;
    std::memcpy(&bits, samples, sizeof bits);
    return bits & kMagnitudeMask;
}

Magnitudes AsFloats(Lanes bits) {
    Magnitudes x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// x > peak ? x : peak is one MAXPS, which keeps the peak where x is NaN.
Magnitudes Larger(Lanes bits, Magnitudes peak) {
    const Magnitudes x = AsFloats(bits);
    return x > peak ? x : peak;
}

std::int32_t Largest(Magnitudes lanes) {
    const float largest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    std::int32_t bits;
    std::memcpy(&bits, &largest, sizeof bits);
    return bits;
}

std::int32_t Sum(Lanes lanes) { return lanes[0] + lanes[1] + lanes[2] + lanes[3]; }

std::int32_t Magnitude(float sample) {
    std::int32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    return bits & kMagnitudeMask;
}

}  // namespace

void ChannelMeter::Measure(const float* samples, std::size_t frames, std::uint64_t first_frame) {
    // The peak first, noting any sample that is not finite; samples past
    // full scale are counted only in a block whose peak says there are some,
    // and a block with NaN or infinity (which fails the render) is measured
    // again one sample at a time.
    Magnitudes peak_a = {}, peak_b = {};
    // NaN and infinity carry through a sum, so a finite sum of the
    // magnitudes says every one was finite (one that overflows only sends a
    // finite block the slow way).
    Magnitudes sum = {};
    std::size_t f = 0;
    for (; f + 2 * kLanes <= frames; f += 2 * kLanes) {
        const Lanes a = Load(samples + f);
        const Lanes b = Load(samples + f + kLanes);
        peak_a = Larger(a, peak_a);
        peak_b = Larger(b, peak_b);
        sum += AsFloats(a) + AsFloats(b);
    }
    std::int32_t peak_bits = std::max(Largest(peak_a), Largest(peak_b));
    bool finite = std::isfinite(sum[0] + sum[1] + sum[2] + sum[3]);
    for (; f < frames; ++f) {
        const std::int32_t bits = Magnitude(samples[f]);
        peak_bits = std::max(peak_bits, bits);
        finite = finite && bits < kInfinityBits;
    }
    if (!finite) {
        peak_bits = 0;
        for (f = 0; f < frames; ++f) {
            const std::int32_t bits = Magnitude(samples[f]);
            if (bits >= kInfinityBits) {
                if (non_finite == 0) first_non_finite = first_frame + f;
                ++non_finite;
                continue;
            }
            peak_bits = std::max(peak_bits, bits);
            clipped += bits > kOneBits;
        }
    } else if (peak_bits > kOneBits) {
        Lanes past_one = {};
        for (f = 0; f + kLanes <= frames; f += kLanes) past_one -= Load(samples + f) > kOneBits;
        clipped += static_cast<std::uint64_t>(Sum(past_one));
        for (; f < frames; ++f) clipped += Magnitude(samples[f]) > kOneBits;
    }
    float block_peak;
    std::memcpy(&block_peak, &peak_bits, sizeof block_peak);
    peak = std::max(peak, block_peak);
}

}  // namespace patch
