// The one rule by which a plug-in name becomes a library file, for every
// front end: a bare name ("Module") is looked for in each folder of
// $SE_PLUGIN_DIR (colon-separated; semicolons on Windows, whose paths hold
// colons), then in the folder of the running program, then in
// ../lib/se-modules from there (where the package installs them). Loading a
// library runs its code, so a patch may load from these folders only, unless
// the user allows a path of its own. [control] throughout.
#pragma once

#include <string>
#include <vector>

namespace engine {
class PluginLibrary;
}

namespace search {

// A plug-in library's file name ends so.
#if defined(_WIN32)
inline constexpr const char* kPluginSuffix = ".dll";
#else
inline constexpr const char* kPluginSuffix = ".so";
#endif

// Between the folders of $SE_PLUGIN_DIR.
#if defined(_WIN32)
inline constexpr char kSearchPathSeparator = ';';
#else
inline constexpr char kSearchPathSeparator = ':';
#endif

// Whether the text names a library file (a directory separator or the
// library suffix) rather than a bare plug-in name.
bool IsPluginPath(const std::string& name_or_path);

std::vector<std::string> PluginSearchPath();

// ../lib/se-modules from the running program's folder, normalised
// ("/usr/lib/se-modules" for /usr/bin/se_host).
std::string InstalledModulesFolder();

// The library file of a bare plug-in name ("Module"): the first folder of the
// search path that holds it, or "" when none does.
std::string FindPlugin(const std::string& name);

// The library a command line names, by a bare name on the search path or by
// a path, checked to be a regular file before anything opens it. Throws
// EngineError saying which folders were searched or what the file is.
std::string LocatePlugin(const std::string& name_or_path);

// "A, B; SE_PLUGIN_DIR adds folders": the search path for messages.
std::string SearchPathText();

// Whether the file lies directly in a folder of the search path.
bool OnPluginSearchPath(const std::string& path);

// "" for a regular file; else what it is: "does not exist", "is a directory",
// "is not a regular file (a FIFO, a socket or a device)".
std::string NotARegularFile(const std::string& path);
// [control] The same, then whether it opens for reading: "" when it does,
// else "cannot be read: Permission denied" and the like. Never opens a FIFO.
std::string WhyFileDoesNotOpen(const std::string& path);
// [control] The short name the library's module 0 gives (getModuleProperties),
// or "".
std::string ModuleShortName(const engine::PluginLibrary& library);

}  // namespace search
