// A patch bound to pins: its plug-ins loaded into an engine::Engine, every
// pin checked against the module's pin table, values, automation, files and
// connections in place, and the outputs to write found. Every mistake is
// reported at its line; nothing here runs a block.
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

// A file the host checked for a pin before the render: a sound file it
// reads for an input, or a file pin's file.
struct SoundFileUse {
    std::string module;
    std::string role;  // "player.Wave File in", or "input of filter.Audio_in"
    std::string name;  // as the patch wrote it
    // The player's files as its reader sees them; another file pin's file
    // has only its size ("312 bytes").
    SoundFormat format;
    std::string path;           // as opened
    bool players_file = false;  // judged by the player's reader, not libsndfile
};

// A channel of the file written: the output pin of an [[outputs]] entry.
struct OutputChannel {
    engine::Instance* instance = nullptr;  // null: no entry writes the channel; it is silent
    int pin = -1;
    float gain = 1.0f;
    const OutputSpec* spec = nullptr;  // the entry, for messages
};

// The longest file name a module's HOST_GET_FILE_PATH buffer holds, without
// its NUL (the wave player's buffer is 300 bytes).
inline constexpr std::size_t kMaxFileNameBytes = 299;

class PatchBinding {
  public:
    // Loads the plug-ins and binds every pin. Throws PatchError naming every
    // mistake: unknown modules and pins, plug-ins that do not load, values of
    // the wrong kind, missing files, connections the wrong way round, and
    // those already found in reading the patch (`earlier`).
    PatchBinding(const Patch& patch, const Problems* earlier, const LoadOptions& options);
    ~PatchBinding();
    PatchBinding(const PatchBinding&) = delete;
    PatchBinding& operator=(const PatchBinding&) = delete;

    const Patch& Source() const { return m_patch; }
    engine::Engine& Engine() { return *m_engine; }
    // The instance of a module of the patch; throws EngineError for another name.
    engine::Instance& Module(const std::string& name) const;
    // The modules that loaded, in the patch's order, with their names.
    std::size_t ModuleCount() const { return m_modules.size(); }
    const engine::Instance& ModuleAt(std::size_t index) const { return *m_modules[index].instance; }
    const std::string& ModuleName(std::size_t index) const { return m_modules[index].entry->name; }

    const std::vector<OutputChannel>& Channels() const { return m_channels; }
    const std::vector<FileRead>& FilesRead() const { return m_files_read; }
    const std::vector<SoundFileUse>& SoundFiles() const { return m_sound_files; }
    // "FILE:LINE: warning: ..." for what renders but may not be meant.
    const std::vector<std::string>& Warnings() const { return m_warnings; }

  private:
    struct Loaded {
        const PatchModule* entry;
        engine::Instance* instance;
    };
    // A breakpoint's value in the pin's own terms, once checked.
    struct PinValue {
        int choice = 0;    // a choice's item, a flag's 0 or 1
        std::string text;  // a text, a file name as the module gets it
    };

    void LoadModules(Problems& problems, const LoadOptions& options);
    // The library file a module's `plugin` names, or "" with the reason in
    // `problem`.
    std::string PluginFile(const std::string& plugin, const LoadOptions& options,
                           std::string& problem) const;
    bool FileName(engine::Instance& instance, const engine::PinInfo& info,
                  const PinSetting& setting, const Breakpoint& point, std::string& name,
                  Problems& problems);
    void ApplyInputs(Problems& problems);
    void FeedFromFile(engine::Instance& instance, int pin,
                      const std::shared_ptr<SoundSource>& source, int channel);
    void ApplyConnections(Problems& problems);
    void ApplyPins(Problems& problems);
    void ApplyOutputs(Problems& problems);
    bool CheckSetting(engine::Instance& instance, int pin, const PinSetting& setting,
                      std::vector<PinValue>& values, Problems& problems);
    void ScheduleSetting(engine::Instance& instance, int pin, const PinSetting& setting,
                         const std::vector<PinValue>& values);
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
    std::vector<OutputChannel> m_channels;
    std::vector<FileRead> m_files_read;
    std::vector<SoundFileUse> m_sound_files;
    std::vector<std::string> m_warnings;
    std::vector<std::shared_ptr<SoundSource>> m_sources;
};

}  // namespace patch
