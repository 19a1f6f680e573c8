// A bound patch run block by block: each block's samples per output
// channel, scaled by the channel's gain, interleaved on request, and which
// modules have made a sound so far.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "patch/binding.h"

namespace patch {

// Below half the step of 24-bit PCM: a render whose samples all stay under it
// is silent in any PCM file, whatever residue a filter's recursion leaves.
inline constexpr float kSilence = 1.0f / 16777216.0f;

class BoundPatch {
  public:
    // Binds the patch (throws PatchError naming every mistake) and opens the
    // engine.
    explicit BoundPatch(const Patch& patch, const Problems* earlier = nullptr,
                        const LoadOptions& options = {});
    ~BoundPatch();
    BoundPatch(const BoundPatch&) = delete;
    BoundPatch& operator=(const BoundPatch&) = delete;

    const PatchBinding& Binding() const { return *m_binding; }
    const Patch& Source() const { return m_binding->Source(); }
    engine::Engine& Engine() { return m_binding->Engine(); }
    engine::Instance& Module(const std::string& name) const { return m_binding->Module(name); }
    const std::vector<FileRead>& FilesRead() const { return m_binding->FilesRead(); }
    const std::vector<SoundFileUse>& SoundFiles() const { return m_binding->SoundFiles(); }
    const std::vector<std::string>& Warnings() const { return m_binding->Warnings(); }
    // The modules none of whose audio outputs has reached kSilence so far.
    std::vector<std::string> SilentModules() const;

    int Channels() const { return static_cast<int>(m_binding->Channels().size()); }
    std::uint64_t TotalFrames() const { return m_total_frames; }
    std::uint64_t FramesDone() const { return m_frames_done; }
    bool Done() const { return m_frames_done >= m_total_frames; }

    // Runs one block, up to the patch's duration; returns its frames, 0 when
    // the patch is done. Each channel's samples, scaled by its gain, stay in
    // ChannelSamples until the next call.
    std::size_t RunBlock();
    const float* ChannelSamples(int channel) const {
        return m_channel_samples[static_cast<std::size_t>(channel)];
    }
    // The last block's frames interleaved, until the next call.
    const std::vector<float>& Interleaved();

    // RunBlock and Interleaved in one; empty when the patch is done.
    const std::vector<float>& RenderBlock();
    // The same, appended to `interleaved`. Returns the frames appended.
    std::size_t RenderBlock(std::vector<float>& interleaved);

  private:
    // Marks live the modules called in the block whose outputs left zero.
    void NoteLiveOutputs(std::size_t frames);
    void NoteLiveModule(std::size_t module, std::size_t frames);

    std::unique_ptr<PatchBinding> m_binding;
    std::vector<const float*> m_channel_samples;  // per channel, for the last block
    std::vector<std::vector<float>> m_scaled;     // per channel whose gain is not 1
    std::vector<float> m_zeros;                   // a channel no output writes
    std::vector<float> m_block;                   // the last block, interleaved
    std::size_t m_block_frames = 0;
    // Per module, in the binding's order: whether an audio output has left
    // zero, and the samples it had processed when its outputs were last
    // looked at. Only a process call writes a module's outputs; between calls
    // the engine holds their last sample, which was looked at. So a block
    // looks only at the modules the engine ran (Engine::RanLastBlock) and
    // called since: one asleep costs nothing.
    std::vector<bool> m_live;
    std::vector<std::uint64_t> m_samples_seen;
    std::vector<std::size_t> m_module_of_slot;  // by engine slot
    std::uint64_t m_total_frames = 0;
    std::uint64_t m_frames_done = 0;
};

// Reads and builds a patch in one go, so that all its mistakes are named at
// once. Throws PatchError.
std::unique_ptr<BoundPatch> LoadPatchFile(const std::string& path, const LoadOptions& options = {});
std::unique_ptr<BoundPatch> LoadPatch(std::string_view text, const std::string& file,
                                      const std::string& directory,
                                      const LoadOptions& options = {});

}  // namespace patch
