// What a finished render tells the user: the summary on stdout, its warnings
// (contract breaches, silence) and, for samples that are not finite, the
// line that fails it.
#pragma once

#include <string>
#include <vector>

#include "patch/output_meter.h"
#include "patch/render.h"
#include "patch/sound_writer.h"

namespace cli {

struct RenderSummary {
    std::string path;  // as the user named it
    patch::OutputFormat format;
    float peak = 0.0f;   // before --normalize
    std::string scaled;  // ", normalized by +3.1 dB", or ""
    const std::vector<patch::ChannelMeter>* meters = nullptr;
    // Samples past full scale are clipped in the file, or by a decoder.
    bool count_clips = false;
};

// "OUT: 2.00 s, 2 channels, 32-bit float, peak ..." and the files played.
void PrintSummary(patch::BoundPatch& bound, const RenderSummary& summary);
// The contract breaches the engine recorded, the first five.
void PrintBreaches(patch::BoundPatch& bound);
// The warning for a file whose samples all stay below patch::kSilence.
void WarnIfSilent(patch::BoundPatch& bound, const std::string& output);
// Each output that carried a sample that is not finite, with its count and
// the time of the first; its [[outputs]] line in `patch_file` unless "".
std::string NonFiniteText(patch::BoundPatch& bound, const std::vector<patch::ChannelMeter>& meters,
                          const std::string& patch_file);

}  // namespace cli
