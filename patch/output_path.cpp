/*
 * Runs the patch a block at a time through one meter per channel, and stops handing frames on once
 * a sample was not finite.
 */
#include "patch/output_path.h"

#include <algorithm>

namespace patch {

const std::vector<float>* OutputPath::RunBlock(BoundPatch& bound) {
    // Taken before the block runs, so the meters get the frame it starts at.
    const std::uint64_t first_frame = bound.FramesDone();
    const std::size_t frames = bound.RunBlock();
    if (frames == 0) return nullptr;
    for (std::size_t c = 0; c < m_meters.size(); ++c) {
        ChannelMeter& meter = m_meters[c];
        meter.Measure(bound.ChannelSamples(static_cast<int>(c)), frames, first_frame);
        m_non_finite = m_non_finite || meter.non_finite > 0;
    }
    return m_non_finite ? nullptr : &bound.Interleaved();
}

float OutputPath::Peak() const {
    float peak = 0.0f;
    for (const ChannelMeter& meter : m_meters) peak = std::max(peak, meter.peak);
    return peak;
}

}  // namespace patch
