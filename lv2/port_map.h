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
//
// Optional keys shape a bundle for DAW tracks; a map without them plans the
// ports exactly as before:
//
//   uri_suffix = "-mono"        # appended to the plug-in's URI
//   name = "SV Filter (mono)"   # doap:name instead of the module's long name
//   class = "FilterPlugin"      # lv2:FilterPlugin instead of lv2:Plugin
//   channels = 2                # one module per channel, audio ports each
//   stereo_outputs = ["Output L", "Output R"]   # a pg:StereoGroup
//   [inputs]
//   "Active" = { kind = "control", default = 1, toggled = false }  # a choice
//   "Cutoff" = { kind = "control", unit = "hz", minimum = 20, maximum = 20000,
//                default = 1000, logarithmic = true, label = "Cutoff",
//                comment = "..." }
//   [mode]                      # a control choosing the one output played
//   outputs = ["LPF", "HPF"]
//   labels = ["Low-pass", "High-pass"]
//   [midi]                      # a MIDI input playing these pins
//   gate = "Gate"
//   rewind = "Rewind"
//   pitch = "Pitch"
//   [[presets]]
//   label = "Warm low-pass"
//   values = { mode = 0, cutoff_0_10v_coeff_ = 800 }  # by port symbol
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

// A control's unit on the LV2 side: volts as the module takes them, or a
// cutoff in hertz that the bridge turns into the filter's coefficient volts.
enum class ControlUnit { Volt, Hertz };

// What an entry may add to its kind.
struct PortExtras {
    bool has_default = false;
    float default_value = 0.0f;  // in the port's unit, or a choice's index
    ControlUnit unit = ControlUnit::Volt;
    bool logarithmic = false;
    std::string comment;
    // The port's lv2:name instead of the pin's, and its symbol made from it.
    std::string label;
    // `toggled = false`: an OFF/ON choice as a list of its two choices, not a
    // toggle (GStreamer 1.22 takes every toggle to default to off).
    bool untoggled = false;
};

// A control that picks which one of these outputs every channel plays, and
// connects only that one, so the module runs its single-output variant.
struct ModeSpec {
    std::vector<std::string> outputs;  // pin names
    std::vector<std::string> labels;   // the scale points, same order
    int default_index = 0;
    int line = 0;
};

// A MIDI input that plays the pins: a note gives Gate high and a Rewind edge
// at its frame, and Pitch at one volt per octave (60 at 5 V).
struct MidiSpec {
    std::string gate;
    std::string rewind;
    std::string pitch;
    int line = 0;
};

struct Preset {
    std::string label;
    std::vector<std::pair<std::string, float>> values;  // port symbol, value
    int line = 0;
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

    // The optional keys (the header comment); none of them changes a plan
    // when absent.
    std::map<std::string, PortExtras> input_extras;
    std::map<std::string, PortExtras> output_extras;
    std::string uri_suffix;
    std::string name;
    std::string plugin_class;
    int channels = 1;
    int channels_line = 0;
    std::vector<std::string> stereo_outputs;
    int stereo_outputs_line = 0;
    bool has_mode = false;
    ModeSpec mode;
    bool has_midi = false;
    MidiSpec midi;
    std::vector<Preset> presets;  // for the bundle writer; bridge.toml leaves them out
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
