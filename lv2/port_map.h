// Which LV2 port kind each signal pin of a module becomes. A pin table cannot
// tell a signal from a control, so a small TOML file decides:
//
//   hard_rt = true              # lv2:hardRTCapable
//   [inputs]
//   "Audio_in" = "audio"        # audio, control or cv
//   "Cutoff" = { kind = "control", minimum = 0, maximum = 20 }
//   [outputs]
//   "LPF" = "audio"
//
// A control port's range, in volts, is what a user can usefully reach; the
// bridge passes whatever value the host sends. Without one it is 0 to 10 V
// when the pin's name says "0-10", else -10 to 10 V.
//
// Inputs and outputs have their own tables because a module may give an input
// and an output the same name.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/plugin_library.h"

namespace lv2 {

enum class SignalKind { Audio, Control, CV };

struct VoltRange {
    float minimum = 0.0f;
    float maximum = 0.0f;
};

const char* SignalKindName(SignalKind kind);

struct PortMap {
    std::map<std::string, SignalKind> inputs;
    std::map<std::string, SignalKind> outputs;
    // Control ports' ranges, where the map gives one.
    std::map<std::string, VoltRange> input_ranges;
    std::map<std::string, VoltRange> output_ranges;
    bool hard_rt = false;
    // Lines of the entries, for messages that name them (0: not from a file).
    std::map<std::string, int> input_lines;
    std::map<std::string, int> output_lines;
    std::string file;
};

// A port map's mistakes with their lines, gathered so that one run names
// them all.
// Every mistake of one port map, one "FILE:LINE: message" a line.
class PortMapError : public engine::EngineError {
  public:
    using engine::EngineError::EngineError;
};

class PortMapProblems {
  public:
    explicit PortMapProblems(std::string file) : m_file(std::move(file)) {}
    void Add(int line, std::string message);
    // Throws PortMapError of every mistake added, one "FILE:LINE: message"
    // a line, in the order of their lines.
    void ThrowIfAny();

  private:
    std::string m_file;
    std::vector<std::pair<int, std::string>> m_items;
};

// What the map says, leaving out what it cannot use; into `problems`: a
// syntax error, an unknown key, a kind that is not audio, control or cv, a
// range that is not a control's or whose minimum is not below its maximum.
PortMap ReadPortMap(const std::string& path, PortMapProblems& problems);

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
