// Opens a plug-in library and finds its two entry points. [control]: it
// opens files, allocates and throws.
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
    // A bare name such as "Module" is looked for next to the running program
    // (or in $SE_PLUGIN_DIR) with the platform's library suffix; anything
    // with a directory separator or a suffix is taken as a path.
    static std::shared_ptr<PluginLibrary> Load(const std::string& name_or_path);
    // Entry points linked into the calling program (test modules).
    static std::shared_ptr<PluginLibrary> FromEntries(const std::string& name,
                                                      SEGetModulePropertiesFunction properties,
                                                      SEMakeModuleFunction make);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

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

std::string ResolvePluginPath(const std::string& name_or_path);

// Whether the text names a library file (a directory separator or a .so/.dll
// suffix) rather than a bare plug-in name.
bool IsPluginPath(const std::string& name_or_path);

// The directory of the running executable, with a trailing separator.
std::string ExecutableDirectory();

}  // namespace engine
