// The way of each block from the patch to the file: every channel measured
// in one pass, then the frames interleaved once. From the first sample that
// is not finite nothing more is to be written (PCM has no code for it); the
// render runs on only to count them.
#pragma once

#include <vector>

#include "patch/output_meter.h"
#include "patch/render.h"

namespace patch {

class OutputPath {
  public:
    explicit OutputPath(int channels) : m_meters(static_cast<std::size_t>(channels)) {}

    // Runs the bound patch's next block and measures it. Returns its frames,
    // interleaved, to write; null when there is nothing to write: the patch
    // is done, or a sample so far was not finite.
    const std::vector<float>* RunBlock(BoundPatch& bound);

    const std::vector<ChannelMeter>& Meters() const { return m_meters; }
    bool NonFinite() const { return m_non_finite; }
    // The largest finite magnitude of all channels.
    float Peak() const;

  private:
    std::vector<ChannelMeter> m_meters;
    bool m_non_finite = false;
};

}  // namespace patch
