// The plug-in's entry points, linked into a test program together with the
// engine, as a library the engine can make instances from.
#pragma once

#include <memory>

#include "engine/plugin_library.h"
#include "se_platform.h"
#include "se_records.h"

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index,
                                                    SEModuleProperties* properties);
SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type,
                                    SEHostCallback host_callback, void* host_ptr);

inline std::shared_ptr<engine::PluginLibrary> EngineLibrary() {
    return engine::PluginLibrary::FromEntries("RV_Spoolix (linked in)", &getModuleProperties,
                                              &makeModule);
}
