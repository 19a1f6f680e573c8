// Which LV2 port kind each signal pin of a module becomes. A pin table cannot
// tell a signal from a control, so a small TOML file decides:
//
//   hard_rt = true              # lv2:hardRTCapable
//   [inputs]
//   "Audio_in" = "audio"        # audio, control or cv
//   [outputs]
//   "LPF" = "audio"
//
// Inputs and outputs have their own tables because a module may give an input
// and an output the same name.
#pragma once

#include <map>
#include <string>

namespace lv2 {

enum class SignalKind { Audio, Control, CV };

const char* SignalKindName(SignalKind kind);

struct PortMap {
    std::map<std::string, SignalKind> inputs;
    std::map<std::string, SignalKind> outputs;
    bool hard_rt = false;
    // Lines of the entries, for messages that name them (0: not from a file).
    std::map<std::string, int> input_lines;
    std::map<std::string, int> output_lines;
    std::string file;
};

// Throws engine::HostError with "FILE:LINE: message" on a syntax error, an
// unknown key or a kind that is not audio, control or cv.
PortMap ReadPortMap(const std::string& path);

// What a bundle tells its bridge: the plug-in's URI, the module library's file
// name inside the bundle, and every signal pin's kind, resolved.
struct BundleConfig {
    std::string uri;
    std::string module;
    PortMap ports;
};

inline constexpr const char* kBundleConfigFile = "bridge.toml";

BundleConfig ReadBundleConfig(const std::string& bundle_dir);
std::string BundleConfigText(const BundleConfig& config);

}  // namespace lv2
