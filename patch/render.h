// A patch made real: its plug-ins loaded into a engine::Engine, every pin checked
// against the module's pin table, values, automation and connections in
// place, and the outputs to write collected block by block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "patch/patch.h"
#include "patch/sound_file.h"

namespace patch {

class SoundSource;

// Below half the step of 24-bit PCM: a render whose samples all stay under it
// is silent in any PCM file, whatever residue a filter's recursion leaves.
inline constexpr float kSilence = 1.0f / 16777216.0f;

struct LoadOptions {
    std::vector<Override> overrides;
    // A library named by a path outside the plug-in search path loads only
    // when the user allows it: loading runs its code.
    bool allow_plugin_path = false;
    // Told of every module call; not owned, may be null.
    engine::ModuleCallObserver* observer = nullptr;
};

// A file the render reads, for the check that it does not write over one.
struct FileRead {
    std::string path;  // as opened
    std::string what;  // "the plug-in of module \"filter\"", for messages
};

// A sound file the host opened for a pin before the render.
struct SoundFileUse {
    std::string module;
    std::string role;  // "player.Wave File in", or "input of filter.Audio_in"
    std::string name;  // as the patch wrote it
    SoundFormat format;
};

class PatchHost {
  public:
    // Loads the plug-ins and opens the host. Throws PatchError naming every
    // mistake: unknown modules and pins, plug-ins that do not load, values of
    // the wrong kind, missing files, connections the wrong way round, and
    // those already found in reading the patch.
    explicit PatchHost(const Patch& patch, const Problems* earlier = nullptr,
                       const LoadOptions& options = {});
    ~PatchHost();
    PatchHost(const PatchHost&) = delete;
    PatchHost& operator=(const PatchHost&) = delete;

    const Patch& Source() const { return m_patch; }
    engine::Engine& Engine() { return *m_engine; }
    // The instance of a module of the patch; throws HostError for another name.
    engine::Instance& Module(const std::string& name) const;

    const std::vector<FileRead>& FilesRead() const { return m_files_read; }
    const std::vector<SoundFileUse>& SoundFiles() const { return m_sound_files; }
    // "FILE:LINE: warning: ..." for what renders but may not be meant.
    const std::vector<std::string>& Warnings() const { return m_warnings; }
    // The modules none of whose audio outputs has reached kSilence so far.
    std::vector<std::string> SilentModules() const;

    int Channels() const { return static_cast<int>(m_channels.size()); }
    std::uint64_t TotalFrames() const { return m_total_frames; }
    std::uint64_t FramesDone() const { return m_frames_done; }
    bool Done() const { return m_frames_done >= m_total_frames; }

    // Runs one block, up to the patch's duration, and gives its frames,
    // interleaved and scaled by each output's gain; they stay until the next
    // call. Empty when the patch is done.
    const std::vector<float>& RenderBlock();
    // The same, appended to `interleaved`. Returns the frames appended.
    std::size_t RenderBlock(std::vector<float>& interleaved);

  private:
    struct Channel {
        engine::Instance* instance = nullptr;  // null: the channel is silent
        int pin = -1;
        float gain = 1.0f;
    };
    struct Loaded {
        const PatchModule* entry;
        engine::Instance* instance;
    };

    void LoadModules(Problems& problems, const LoadOptions& options);
    std::string PluginFile(const PatchModule& entry, const LoadOptions& options,
                           Problems& problems) const;
    bool FileName(engine::Instance& instance, const PinSetting& setting, const Breakpoint& point,
                  std::string& name, Problems& problems);
    void ApplyInputs(Problems& problems);
    void FeedFromFile(engine::Instance& instance, int pin,
                      const std::shared_ptr<SoundSource>& source, int channel);
    void NoteLiveOutputs(std::size_t frames);
    void ApplyConnections(Problems& problems);
    void ApplyPins(Problems& problems);
    void ApplyOutputs(Problems& problems);
    void ApplySetting(engine::Instance& instance, int pin, const PinSetting& setting,
                      Problems& problems);
    engine::Instance* Find(const std::string& module, int line, const char* role,
                           Problems& problems) const;

    Patch m_patch;
    std::unique_ptr<engine::Engine> m_engine;
    std::vector<Loaded> m_modules;
    std::map<std::string, engine::Instance*> m_by_name;
    // Inputs fed by a connection (module, pin), with the connection's line.
    std::map<std::pair<std::string, std::string>, int> m_fed;
    // Inputs fed by an [[inputs]] file, with its line.
    std::map<std::pair<std::string, std::string>, int> m_file_fed;
    std::vector<Channel> m_channels;
    std::vector<float> m_block;  // the last block's frames; a silent channel stays zero
    std::vector<FileRead> m_files_read;
    std::vector<SoundFileUse> m_sound_files;
    std::vector<std::string> m_warnings;
    std::vector<std::shared_ptr<SoundSource>> m_sources;
    // Per module, in the order of m_modules: whether an audio output has left zero.
    std::vector<bool> m_live;
    std::uint64_t m_total_frames = 0;
    std::uint64_t m_frames_done = 0;
};

// Reads and builds a patch in one go, so that all its mistakes are named at
// once. Throws PatchError.
std::unique_ptr<PatchHost> LoadPatchFile(const std::string& path, const LoadOptions& options = {});
std::unique_ptr<PatchHost> LoadPatch(std::string_view text, const std::string& file,
                                     const std::string& directory, const LoadOptions& options = {});

// The longest file name a module's HOST_GET_FILE_PATH buffer holds, without
// its NUL (the wave player's buffer is 300 bytes).
inline constexpr std::size_t kMaxFileNameBytes = 299;

}  // namespace patch
