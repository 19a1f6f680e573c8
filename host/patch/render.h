// A patch made real: its plug-ins loaded into a host::Host, every pin checked
// against the module's pin table, values, automation and connections in
// place, and the outputs to write collected block by block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "patch.h"

namespace patch {

class PatchHost {
  public:
    // Loads the plug-ins and opens the host. Throws PatchError naming every
    // mistake: unknown modules and pins, plug-ins that do not load, values of
    // the wrong kind, missing files, connections the wrong way round, and
    // those already found in reading the patch. The observer (not owned, may
    // be null) is told of every module call.
    explicit PatchHost(const Patch& patch, const Problems* earlier = nullptr,
                       host::ModuleCallObserver* observer = nullptr);
    ~PatchHost();
    PatchHost(const PatchHost&) = delete;
    PatchHost& operator=(const PatchHost&) = delete;

    const Patch& Source() const { return m_patch; }
    host::Host& Host() { return *m_host; }
    // The instance of a module of the patch; throws HostError for another name.
    host::Instance& Module(const std::string& name) const;

    int Channels() const { return static_cast<int>(m_channels.size()); }
    std::uint64_t TotalFrames() const { return m_total_frames; }
    std::uint64_t FramesDone() const { return m_frames_done; }
    bool Done() const { return m_frames_done >= m_total_frames; }

    // Runs one block and appends its frames, interleaved and scaled by each
    // output's gain, up to the patch's duration. Returns the frames appended.
    std::size_t RenderBlock(std::vector<float>& interleaved);

  private:
    struct Channel {
        host::Instance* instance = nullptr;  // null: the channel is silent
        int pin = -1;
        float gain = 1.0f;
    };
    struct Loaded {
        const PatchModule* entry;
        host::Instance* instance;
    };

    void LoadModules(Problems& problems);
    void ApplyConnections(Problems& problems);
    void ApplyPins(Problems& problems);
    void ApplyOutputs(Problems& problems);
    void ApplySetting(host::Instance& instance, int pin, const PinSetting& setting,
                      Problems& problems);
    host::Instance* Find(const std::string& module, int line, const char* role,
                         Problems& problems) const;

    Patch m_patch;
    std::unique_ptr<host::Host> m_host;
    std::vector<Loaded> m_modules;
    std::map<std::string, host::Instance*> m_by_name;
    // Inputs fed by a connection (module, pin), with the connection's line.
    std::map<std::pair<std::string, std::string>, int> m_fed;
    std::vector<Channel> m_channels;
    std::uint64_t m_total_frames = 0;
    std::uint64_t m_frames_done = 0;
};

// Reads and builds a patch in one go, so that all its mistakes are named at
// once. Throws PatchError.
std::unique_ptr<PatchHost> LoadPatchFile(const std::string& path);
std::unique_ptr<PatchHost> LoadPatch(std::string_view text, const std::string& file,
                                     const std::string& directory,
                                     host::ModuleCallObserver* observer = nullptr);

}  // namespace patch
