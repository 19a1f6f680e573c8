/*
 * Turns a plug-in name into a file path and puts failures into words. LocatePlugin keeps a path as
 * given and hands a bare name to FindPlugin, which takes the first match in the order of
 * PluginSearchPath; either result must then pass NotARegularFile. The folder list is rebuilt at
 * every call, so a changed SE_PLUGIN_DIR counts from the next lookup. The file checks return a
 * phrase that fits after the file's name, or an empty string for success.
 */
#include "engine/plugin_search.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "engine/plugin_guard.h"
#include "engine/plugin_library.h"

namespace search {

namespace {

// Installed as a package: the program in .../bin, the modules in
// .../lib/se-modules. `own` is the program's folder with its separator.
std::string InstalledModulesFolder(const std::string& own) {
    const std::filesystem::path folder(own);
    // The first parent_path only drops the trailing separator: "/usr/bin/" becomes "/usr/bin",
    // then "/usr".
    return (folder.parent_path().parent_path() / "lib" / "se-modules").lexically_normal().string();
}

}  // namespace

bool IsPluginPath(const std::string& name_or_path) {
    const std::string suffix = kPluginSuffix;
    // The size test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the suffix.
    return name_or_path.find_first_of("/\\") != std::string::npos ||
           (name_or_path.size() >= suffix.size() &&
            name_or_path.compare(name_or_path.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::vector<std::string> PluginSearchPath() {
    std::vector<std::string> folders;
    if (const char* list = std::getenv("SE_PLUGIN_DIR")) {
        std::istringstream items(list);
        std::string folder;
        while (std::getline(items, folder, kSearchPathSeparator))
            if (!folder.empty()) folders.push_back(folder);
    }
    const std::string own = engine::ExecutableDirectory();
    if (!own.empty()) {
        std::string folder = own;
        // A lone "/" stays, since without it the root would become an empty path.
        if (folder.size() > 1) folder.pop_back();  // its separator
        folders.push_back(folder);
        folders.push_back(InstalledModulesFolder(own));
    }
    return folders;
}

std::string InstalledModulesFolder() {
    return InstalledModulesFolder(engine::ExecutableDirectory());
}

std::string FindPlugin(const std::string& name) {
    for (const std::string& folder : PluginSearchPath()) {
        const std::string file = (std::filesystem::path(folder) / (name + kPluginSuffix)).string();
        std::error_code error;
        // The error_code form makes a folder that cannot be examined a miss, so the search goes on
        // instead of throwing.
        if (std::filesystem::exists(file, error)) return file;
    }
    return "";
}

std::string LocatePlugin(const std::string& name_or_path) {
    const std::string path = IsPluginPath(name_or_path) ? name_or_path : FindPlugin(name_or_path);
    if (path.empty())
        throw engine::EngineError("no plug-in \"" + name_or_path +
                                  "\" on the plug-in search path (" + SearchPathText() + ")");
    if (const std::string what = NotARegularFile(path); !what.empty())
        throw engine::EngineError("plug-in " + path + " " + what);
    return path;
}

std::string SearchPathText() {
    std::string text;
    for (const std::string& folder : PluginSearchPath())
        text += (text.empty() ? "" : ", ") + folder;
    return text + "; SE_PLUGIN_DIR adds folders";
}

bool OnPluginSearchPath(const std::string& path) {
    std::error_code error;
    // Links are resolved before the folder is taken, so a link inside a search folder is judged by
    // where its target lies.
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(std::filesystem::path(path), error).parent_path();
    if (error) return false;
    for (const std::string& entry : PluginSearchPath()) {
        std::error_code same_error;
        // Compares the folders themselves, not their spelling; an entry that does not exist sets
        // the error and counts as no match.
        if (std::filesystem::equivalent(folder, entry, same_error)) return true;
    }
    return false;
}

std::string NotARegularFile(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Tested before `error`, which may be set for a missing file too and would turn this into
    // "cannot be read".
    if (status.type() == std::filesystem::file_type::not_found) return "does not exist";
    if (error) return "cannot be read: " + error.message();
    if (std::filesystem::is_directory(status)) return "is a directory";
    if (!std::filesystem::is_regular_file(status))
        return "is not a regular file (a FIFO, a socket or a device)";
    return "";
}

std::string WhyFileDoesNotOpen(const std::string& path) {
    // The type is checked first because opening a FIFO for reading blocks until a writer appears.
    if (std::string what = NotARegularFile(path); !what.empty()) return what;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "cannot be read: " + std::error_code(errno, std::generic_category()).message();
    std::fclose(file);
    return "";
}

std::string ModuleShortName(const engine::PluginLibrary& library) {
    if (library.getModuleProperties == nullptr) return "";
    SEModuleProperties properties{};
    // Names the library and the call while plug-in code runs, should it exit or crash.
    const engine::guard::Inside call(library.Path().c_str(), "getModuleProperties");
    if (library.getModuleProperties(0, &properties) == 0 || properties.short_name == nullptr)
        return "";
    // The text is copied into the result, so the name outlives the library.
    return properties.short_name;
}

}  // namespace search
