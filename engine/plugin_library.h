// Opens a plug-in library by its path and finds its two entry points. A bare
// plug-in name becomes a path through engine/plugin_search.h alone.
// [control] throughout: it opens files, allocates and throws.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "se_records.h"

namespace engine {

// A mistake the user or a plug-in made that stops the engine: the message is
// one line naming the file, the pin or the library.
class EngineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PluginLibrary {
  public:
    // The library file at `path` (search::LocatePlugin finds one by name).
    // Throws EngineError naming the file and the system's reason.
    static std::shared_ptr<PluginLibrary> Load(const std::string& path);
    // Entry points linked into the calling program (test modules).
    static std::shared_ptr<PluginLibrary> FromEntries(const std::string& name,
                                                      SEGetModulePropertiesFunction properties,
                                                      SEMakeModuleFunction make);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // [any call]
    const std::string& Path() const { return m_path; }
    // Another exported symbol, or null.
    void* Symbol(const char* name) const;

    SEGetModulePropertiesFunction getModuleProperties = nullptr;
    SEMakeModuleFunction makeModule = nullptr;

  private:
    PluginLibrary() = default;
    std::string m_path;
    void* m_handle = nullptr;
};

// The directory of the running executable, with a trailing separator.
std::string ExecutableDirectory();

}  // namespace engine
