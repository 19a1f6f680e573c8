// Writes an LV2 bundle for one module: manifest.ttl, the plug-in's TTL (from
// the module's properties and pin table), the bridge library, the module
// library and the bridge's own bridge.toml.
#pragma once

#include <string>

#include "lv2/port_plan.h"

namespace lv2 {

inline constexpr const char* kDefaultUriBase = "urn:se-modules:lv2:";
// The bridge as built, next to se_host; its name inside every bundle.
inline constexpr const char* kBridgeLibrary = "se_lv2_bridge.so";

struct BundleOptions {
    std::string plugin;      // a bare plug-in name or a library path
    std::string bundle_dir;  // made if needed
    std::string ports_file;  // empty: no port map
    std::string uri_base = kDefaultUriBase;
    bool cv_inputs = false;
    std::string uri_suffix;  // appended to the URI ("-cv" for the CV bundle)
};

struct BundleReport {
    std::string uri;
    PortPlan plan;
};

// Throws engine::EngineError naming the plug-in, the port map's line or the file
// that could not be written.
BundleReport WriteBundle(const BundleOptions& options);

}  // namespace lv2
