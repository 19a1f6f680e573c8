// The LV2 ports of one module: one port per signal or choice pin, in pin-table
// order, then, when the module has file pins, an atom input that takes
// patch:Set and an atom output that reports the file back. A map with a mode
// adds the Mode control and one output per channel after the pins' ports; a
// map with two channels gives each streamed input a port per channel; a map
// with a MIDI input makes the atom input take MIDI too (and adds it when the
// module has no file pins), and its Gate and Rewind pins get no port. The bundle writer
// and the bridge both make the plan from the same pin table and port map, so
// the TTL and the running plug-in agree on every index.
#pragma once

#include <string>
#include <vector>

#include "engine/instance.h"
#include "lv2/port_map.h"

namespace lv2 {

enum class PortType { Audio, CV, Control, Atom };

// A role a port plays beside carrying its pin.
enum class PortRole {
    Pin,         // the pin's value, as it is
    Mode,        // chooses the output every channel plays
    ModeOutput,  // the chosen output of its channel
    Transpose,   // the MIDI bundle's Pitch: volts added to the note's
};

struct ScalePoint {
    std::string label;
    int value = 0;
};

struct PortSpec {
    int index = 0;  // lv2:index
    int pin = -1;   // the module's pin number; -1 for the atom ports
    bool input = true;
    PortType type = PortType::Audio;
    std::string symbol;
    std::string name;
    // Control ports of audio pins are in volts (the module's sample is
    // volts / 10); control ports of choice pins carry the choice's index.
    bool choice = false;
    bool toggled = false;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float default_value = 0.0f;
    std::vector<ScalePoint> scale_points;
    PortRole role = PortRole::Pin;
    int channel = 0;  // with two channels: 0 left, 1 right
    ControlUnit unit = ControlUnit::Volt;
    bool logarithmic = false;
    std::string comment;  // rdfs:comment
    // pg:StereoGroup membership: the group's symbol ("in", "out"), and the
    // channel's designation; empty outside a group.
    std::string group;
    bool right = false;
};

// A file pin, offered as a patch:writable property of range atom:Path.
struct FileProperty {
    int pin = 0;
    std::string symbol;  // the property URI is the plug-in URI, '#', this
    std::string label;
    std::string extension;
};

struct PortPlan {
    std::vector<PortSpec> ports;
    std::vector<FileProperty> files;
    int control_port = -1;  // atom input, when there are file pins or MIDI
    int notify_port = -1;   // atom output, when there are file pins
    bool midi = false;      // the atom input takes MIDI notes
    int channels = 1;
    // With a mode: its port, and the output pin each of its values plays.
    int mode_port = -1;
    std::vector<int> mode_pins;
    // With MIDI: the pins the notes play.
    int gate_pin = -1;
    int rewind_pin = -1;
    int pitch_pin = -1;
    bool hard_rt = false;
    // Every audio pin's kind as planned: what a bundle's bridge reads back.
    PortMap resolved;
};

// Records every entry of the map that names no pin of `pins` or gives a
// choice or text pin a signal kind.
void CheckPortMap(const std::vector<engine::PinInfo>& pins, const PortMap& map,
                  PortMapProblems& problems);

// The map in `path`, read and checked against `pins`. Throws engine::EngineError
// with every mistake found, each on its line.
PortMap ReadPortMapFor(const std::string& path, const std::vector<engine::PinInfo>& pins);

// Without a port map, audio inputs become CV ports and audio outputs audio
// ports. `cv_inputs` makes every audio input a CV port whatever the map says.
// Throws engine::EngineError with what CheckPortMap finds, each on its line.
PortPlan PlanPorts(const std::vector<engine::PinInfo>& pins, const PortMap* map, bool cv_inputs);

// Lower case letters and digits kept, every other character '_'.
std::string SymbolFromName(const std::string& name);

// The filter's coefficient in volts for a cutoff in hertz at `sample_rate`:
// 20·sin(π·min(hz, fs/6)/fs), so a sixth of the rate, the top of the stable
// band, is 10 V.
double CutoffVolts(double hz, double sample_rate);

}  // namespace lv2
