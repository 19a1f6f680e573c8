/*
 * Renders a loaded patch block by block and tracks which modules have made a sound. The
 * constructor binds the patch, sizes the per-channel and per-module tables and opens the engine.
 * RunBlock then advances the engine and leaves one sample pointer per output channel, which
 * Interleaved weaves into frames; the RenderBlock forms do both steps. Interleaved reads what the
 * latest RunBlock left, so it has to follow it.
 */
#include "patch/render.h"

#include <algorithm>
#include <cmath>

namespace patch {

BoundPatch::BoundPatch(const Patch& patch, const Problems* earlier, const LoadOptions& options)
    : m_binding(std::make_unique<PatchBinding>(patch, earlier, options)) {
    m_total_frames = Source().TotalFrames();
    const std::size_t channels = m_binding->Channels().size();
    const auto block = static_cast<std::size_t>(Engine().BlockSize());
    m_channel_samples.assign(channels, nullptr);
    // A channel with gain 1 keeps an empty vector here, and RunBlock takes that emptiness as the
    // sign to pass the samples through uncopied.
    m_scaled.resize(channels);
    for (std::size_t c = 0; c < channels; ++c)
        if (m_binding->Channels()[c].gain != 1.0f) m_scaled[c].resize(block);
    m_zeros.assign(block, 0.0f);
    m_live.assign(m_binding->ModuleCount(), false);
    m_samples_seen.assign(m_live.size(), 0);
    // Slots start at the module count, one past the last valid index, which marks a slot that
    // belongs to no module; NoteLiveOutputs skips those.
    m_module_of_slot.assign(Engine().Instances().size(), m_live.size());
    for (std::size_t m = 0; m < m_live.size(); ++m)
        m_module_of_slot[m_binding->ModuleAt(m).Slot()] = m;
    m_binding->Engine().Open();
}

BoundPatch::~BoundPatch() = default;

std::size_t BoundPatch::RunBlock() {
    // Cleared first so that a call after the end makes Interleaved return an empty block, not the
    // last one again.
    m_block_frames = 0;
    if (Done()) return 0;
    Engine().RunBlock();
    // The engine runs whole blocks, but the last may count only in part: 2500 frames in blocks of
    // 1024 give 1024, 1024 and 452.
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(Engine().BlockSize()), m_total_frames - m_frames_done));
    NoteLiveOutputs(frames);
    const std::vector<OutputChannel>& channels = m_binding->Channels();
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const OutputChannel& channel = channels[c];
        if (channel.instance == nullptr) {
            m_channel_samples[c] = m_zeros.data();
            continue;
        }
        const float* samples = channel.instance->Buffer(channel.pin);
        if (m_scaled[c].empty()) {  // a gain of 1 leaves every bit as it is
            m_channel_samples[c] = samples;
            continue;
        }
        float* scaled = m_scaled[c].data();
        const float gain = channel.gain;
        for (std::size_t f = 0; f < frames; ++f) scaled[f] = samples[f] * gain;
        m_channel_samples[c] = scaled;
    }
    m_block_frames = frames;
    m_frames_done += frames;
    return frames;
}

const std::vector<float>& BoundPatch::Interleaved() {
    const std::size_t count = m_channel_samples.size();
    const std::size_t frames = m_block_frames;
    m_block.resize(frames * count);  // the same size every block but the last
    float* out = m_block.data();
    if (count == 2) {
        // Stereo in one pass, which the compiler vectorizes.
        const float* left = m_channel_samples[0];
        const float* right = m_channel_samples[1];
        for (std::size_t f = 0; f < frames; ++f) {
            out[2 * f] = left[f];
            out[2 * f + 1] = right[f];
        }
        return m_block;
    }
    // Sample f of channel c lands at f * count + c: with three channels, frame 2 of channel 1 goes
    // to index 7.
    for (std::size_t c = 0; c < count; ++c) {
        const float* samples = m_channel_samples[c];
        for (std::size_t f = 0; f < frames; ++f) out[f * count + c] = samples[f];
    }
    return m_block;
}

const std::vector<float>& BoundPatch::RenderBlock() {
    RunBlock();
    return Interleaved();
}

// Appends to what the caller already holds and returns frames, not floats: 1024 stereo frames add
// 2048 values.
std::size_t BoundPatch::RenderBlock(std::vector<float>& interleaved) {
    const std::vector<float>& block = RenderBlock();
    interleaved.insert(interleaved.end(), block.begin(), block.end());
    return m_block_frames;
}

void BoundPatch::NoteLiveOutputs(std::size_t frames) {
    for (const std::size_t slot : Engine().RanLastBlock()) {
        const std::size_t module = m_module_of_slot[slot];
        if (module < m_live.size() && !m_live[module]) NoteLiveModule(module, frames);
    }
}

void BoundPatch::NoteLiveModule(std::size_t module, std::size_t frames) {
    const engine::Instance& instance = m_binding->ModuleAt(module);
    const std::uint64_t samples = instance.Counters().samples_processed;
    // An unchanged counter means the module has processed nothing since the last look, so its
    // buffers are not scanned.
    if (samples == m_samples_seen[module]) return;
    m_samples_seen[module] = samples;
    for (const int pin : instance.AudioOutputs()) {
        const float* out = instance.Buffer(pin);
        // Only frames that belong to the render are searched, and one loud enough sample of either
        // sign settles it for good.
        if (std::any_of(out, out + frames, [](float s) { return std::fabs(s) >= kSilence; })) {
            m_live[module] = true;
            return;
        }
    }
}

// A module without audio outputs can never be marked live, so it is listed too.
std::vector<std::string> BoundPatch::SilentModules() const {
    std::vector<std::string> names;
    for (std::size_t m = 0; m < m_live.size(); ++m)
        if (!m_live[m]) names.push_back(m_binding->ModuleName(m));
    return names;
}

std::unique_ptr<BoundPatch> LoadPatchFile(const std::string& path, const LoadOptions& options) {
    Problems problems(path);
    // Mistakes found while reading are collected in problems and handed on to the binding with
    // whatever could be read.
    const Patch patch = ReadPatchFile(path, problems, options.overrides);
    return std::make_unique<BoundPatch>(patch, &problems, options);
}

std::unique_ptr<BoundPatch> LoadPatch(std::string_view text, const std::string& file,
                                      const std::string& directory, const LoadOptions& options) {
    Problems problems(file);
    const Patch patch = ReadPatch(text, file, directory, problems, options.overrides);
    return std::make_unique<BoundPatch>(patch, &problems, options);
}

}  // namespace patch
