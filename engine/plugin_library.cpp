/*
 * Loads a shared library, resolves its two entry points and keeps it open for as long as the
 * object lives. Load fills the object step by step and throws where a step fails; the shared_ptr
 * it holds meanwhile then runs the destructor, which closes any handle already obtained.
 * FromEntries wraps functions already in the process with a null handle, so there is nothing to
 * look up or close. The entry points of a loaded file are valid only while its object lives, so
 * callers must hold the shared_ptr.
 */
#include "engine/plugin_library.h"

#include "engine/plugin_guard.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace engine {

namespace {

#if defined(_WIN32)
std::string LastErrorText() {
    char text[256] = {};
    // Read before any other system call, which could overwrite it.
    const DWORD code = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
#endif

// A path without a folder is relative to the working folder, as every check
// before the load took it; the system's loader would search its own folders.
std::string WithFolder(const std::string& path) {
    if (path.find_first_of("/\\") != std::string::npos) return path;
#if defined(_WIN32)
    return ".\\" + path;
#else
    return "./" + path;
#endif
}

}  // namespace

std::string ExecutableDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
#else
    char path[4096];
    // readlink writes no terminating zero and returns -1 on failure, so the text is built from the
    // length, and a failure gives an empty string.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, length > 0 ? static_cast<std::size_t>(length) : 0);
#endif
    const auto slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::shared_ptr<PluginLibrary> PluginLibrary::Load(const std::string& file) {
    std::shared_ptr<PluginLibrary> library(new PluginLibrary());
    library->m_path = file;
    const std::string& path = library->m_path;
    // The scope keeps the pointer, not a copy, so it gets the text of m_path: `library` is
    // declared earlier and is destroyed after it, also when a throw unwinds.
    const guard::Inside loading(path.c_str(), "loading");
    guard::NoteLoaded(path);
    const std::string opened = WithFolder(path);
#if defined(_WIN32)
    library->m_handle = reinterpret_cast<void*>(LoadLibraryA(opened.c_str()));
    if (library->m_handle == nullptr)
        throw EngineError("cannot load plug-in " + path + ": " + LastErrorText());
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at a first call during processing;
    // RTLD_LOCAL keeps the equally named exports of several plug-ins apart.
    library->m_handle = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library->m_handle == nullptr) {
        // dlerror() begins with the path already: keep it once.
        const char* error = dlerror();
        std::string reason = error != nullptr ? error : "unknown error";
        // For "./m.so" the prefix "./m.so: " is 6 + 2 characters; a shorter reason simply compares
        // unequal.
        if (reason.compare(0, opened.size() + 2, opened + ": ") == 0)
            reason.erase(0, opened.size() + 2);
        throw EngineError("cannot load plug-in " + path + ": " + reason);
    }
#endif
    library->getModuleProperties =
        reinterpret_cast<SEGetModulePropertiesFunction>(library->Symbol("getModuleProperties"));
    library->makeModule = reinterpret_cast<SEMakeModuleFunction>(library->Symbol("makeModule"));
    if (library->getModuleProperties == nullptr || library->makeModule == nullptr)
        throw EngineError("not a module plug-in: " + path +
                          " does not export getModuleProperties and makeModule");
    return library;
}

std::shared_ptr<PluginLibrary> PluginLibrary::FromEntries(const std::string& name,
                                                          SEGetModulePropertiesFunction properties,
                                                          SEMakeModuleFunction make) {
    std::shared_ptr<PluginLibrary> library(new PluginLibrary());
    library->m_path = name;
    library->getModuleProperties = properties;
    library->makeModule = make;
    return library;
}

void* PluginLibrary::Symbol(const char* name) const {
    // With glibc a null handle means RTLD_DEFAULT, and dlsym would search the whole program.
    if (m_handle == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
    return dlsym(m_handle, name);
#endif
}

PluginLibrary::~PluginLibrary() {
    if (m_handle == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    dlclose(m_handle);
#endif
}

}  // namespace engine
