// Where plug-ins named by a bare name are found: each folder of
// $SE_PLUGIN_DIR (colon-separated), then the folder of the running program,
// then ../lib/se-modules from there (where the package installs them).
// Loading a library runs its code, so a patch may load from these folders
// only, unless the user allows a path of its own. [control] throughout.
#pragma once

#include <string>
#include <vector>

namespace search {

// A plug-in library's file name ends so.
#if defined(_WIN32)
inline constexpr const char* kPluginSuffix = ".dll";
#else
inline constexpr const char* kPluginSuffix = ".so";
#endif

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

}  // namespace search
