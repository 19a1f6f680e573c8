/*
 * Turns a module's pin table and an optional port map into the list of LV2 ports, with index,
 * symbol, range, default and stereo group settled for each. The map is first checked against the
 * pins, and mistakes are gathered so that one exception reports them together. Planning then walks
 * the pins in table order, adds the Mode control with its outputs, and puts the atom ports last.
 * One symbol set is shared by the whole plan, so the order in which symbols are taken decides who
 * gets a suffix. The plan also carries a resolved copy of the map, holding the kinds, ranges and
 * extras that were really used.
 */
#include "lv2/port_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>

#include "engine/plugin_library.h"

namespace lv2 {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
// non-ASCII byte can be.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Symbols stay unique in pin order: an output that meets an input's symbol
// takes "_out", any other clash a number.
class SymbolSet {
  public:
    // If an input already holds "gain", an output wanting it gets "gain_out", and a second such
    // output gets "gain_2". The number is appended to the wanted name, not to the "_out" form.
    std::string Take(const std::string& wanted, bool output) {
        std::string symbol = wanted;
        if (m_used.count(symbol) != 0 && output) symbol += "_out";
        for (int n = 2; m_used.count(symbol) != 0; ++n) symbol = wanted + "_" + std::to_string(n);
        m_used.insert(symbol);
        return symbol;
    }

  private:
    std::set<std::string> m_used;
};

// The map's range; else "Cutoff (0-10v coeff)" and "Res 0-10v" state theirs,
// and other pins swing both ways.
void SetVoltRange(const std::string& name, const std::map<std::string, VoltRange>* ranges,
                  PortSpec& port) {
    // Searched for anywhere in the name and with optional spaces, so both "Res 0-10v" and "Level 0
    // - 10" match. It is static because building a std::regex is costly and this runs for each
    // control pin.
    static const std::regex zero_to_ten(R"(0\s*-\s*10)");
    port.minimum = std::regex_search(name, zero_to_ten) ? 0.0f : -10.0f;
    port.maximum = 10.0f;
    if (ranges == nullptr) return;
    const auto found = ranges->find(name);
    if (found == ranges->end()) return;
    // The map's range replaces both ends together, whatever the name suggested.
    port.minimum = found->second.minimum;
    port.maximum = found->second.maximum;
}

// Fills in a control whose value is the index of a choice: three choices give scale points 0, 1
// and 2 and a range of 0 to 2. A bool pin is treated as the two choices Off and On.
void ChoicePort(const engine::PinInfo& pin, PortSpec& port) {
    port.type = PortType::Control;
    port.choice = true;
    std::vector<std::string> choices =
        pin.datatype == DT_BOOL ? std::vector<std::string>{"Off", "On"} : pin.Choices();
    // An empty list gets one unnamed choice. Otherwise size() - 1 below would wrap to a huge
    // maximum, and std::clamp would be given an upper bound under its lower one, which is
    // undefined.
    if (choices.empty()) choices.push_back("");
    for (std::size_t i = 0; i < choices.size(); ++i)
        port.scale_points.push_back({choices[i], static_cast<int>(i)});
    // Only Off then On, in that order and in any letter case, makes a toggle, since a toggle's 0
    // has to mean off. A list of "On", "Off" stays a plain choice.
    port.toggled = choices.size() == 2 && Lower(choices[0]) == "off" && Lower(choices[1]) == "on";
    port.minimum = 0.0f;
    port.maximum = static_cast<float>(choices.size() - 1);
    // atoi gives 0 for text that is not a number, so such a default picks the first choice. An
    // index past the end is pulled back: "7" among three choices becomes 2.
    const int index = std::atoi(pin.default_value.c_str());
    port.default_value =
        static_cast<float>(std::clamp(index, 0, static_cast<int>(choices.size()) - 1));
}

// The direction is part of the key because an input and an output may share a name. The pointer
// goes into `pins`, so it holds only while that vector lives unchanged; null means no such pin.
const engine::PinInfo* FindPin(const std::vector<engine::PinInfo>& pins, const std::string& name,
                               bool input) {
    for (const engine::PinInfo& pin : pins)
        if (pin.name == name && pin.IsInput() == input) return &pin;
    return nullptr;
}

}  // namespace

// At 48000 Hz, 8000 Hz is a sixth of the rate, so the sine is 0.5 and the result 10 V; 1000 Hz
// gives about 1.31 V, and 20000 Hz is held at 10 V. The sample rate must be above zero, as it is
// both the divisor and the source of the clamp's upper bound.
double CutoffVolts(double hz, double sample_rate) {
    constexpr double kPi = 3.14159265358979323846;
    // Below 0 Hz the sine would turn negative, and a negative cutoff opens
    // the filter to its top: a host's value under the range is 0 Hz.
    return 20.0 * std::sin(kPi * std::clamp(hz, 0.0, sample_rate / 6.0) / sample_rate);
}

// "Res 0-10v" becomes "res_0_10v". Different names can give the same symbol, so callers pass the
// result through SymbolSet before using it.
std::string SymbolFromName(const std::string& name) {
    std::string symbol;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The test works on bytes, and u < 0x80 keeps out letters that some locale counts as
        // alphanumeric. A UTF-8 character of two bytes therefore becomes two underscores.
        symbol += std::isalnum(u) != 0 && u < 0x80 ? static_cast<char>(std::tolower(u)) : '_';
    }
    // An LV2 symbol may not be empty or start with a digit, so "2nd In" becomes "_2nd_in" and an
    // empty name becomes "_".
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) != 0)
        symbol.insert(0, "_");
    return symbol;
}

// Only records problems and goes on, so one pass can report several; the caller must call
// ThrowIfAny afterwards. Both directions go through the same checks, each against its own tables.
void CheckPortMap(const std::vector<engine::PinInfo>& pins, const PortMap& map,
                  PortMapProblems& problems) {
    for (const bool input : {true, false}) {
        const auto& lines = input ? map.input_lines : map.output_lines;
        for (const auto& [name, kind] : input ? map.inputs : map.outputs) {
            const engine::PinInfo* pin = FindPin(pins, name, input);
            const auto line = lines.find(name);
            const int at = line != lines.end() ? line->second : 0;
            if (pin == nullptr) {
                std::string known;
                // Lists the pins of the same direction in the message, so that a misspelt name can
                // be corrected from the error alone.
                for (const engine::PinInfo& other : pins) {
                    if (other.IsInput() != input) continue;
                    known += known.empty() ? "" : ", ";
                    known += "\"" + other.name + "\"";
                }
                problems.Add(at, std::string("no ") + (input ? "input" : "output") + " pin \"" +
                                     name + "\" (" + (input ? "inputs" : "outputs") + ": " + known +
                                     ")");
            } else if (!pin->IsAudio() && kind != SignalKind::Control) {
                problems.Add(
                    at, "\"" + name + "\" is a choice or text pin: only " + "\"control\" fits it");
            } else if (!pin->IsAudio()) {
                // A choice's range follows from the number of its choices, so a range, a hertz
                // unit or a logarithmic scale from the map has nothing to apply to.
                const auto& ranges = input ? map.input_ranges : map.output_ranges;
                const auto& extras = input ? map.input_extras : map.output_extras;
                const auto more = extras.find(name);
                if (ranges.count(name) != 0 ||
                    (more != extras.end() &&
                     (more->second.unit != ControlUnit::Volt || more->second.logarithmic)))
                    problems.Add(at, "\"" + name + "\" is a choice: it takes only a default");
                else if (more != extras.end() && more->second.has_default &&
                         (more->second.default_value < 0.0f ||
                          more->second.default_value >=
                              static_cast<float>(std::max<std::size_t>(1, pin->Choices().size()))))
                    problems.Add(at, "\"" + name + "\": default must be the index of a choice");
            }
        }
    }
    // False both for a missing pin and for one of another datatype, which is why the messages
    // below say "no audio pin" for either case.
    auto audio = [&pins](const std::string& name, bool input) {
        const engine::PinInfo* pin = FindPin(pins, name, input);
        return pin != nullptr && pin->datatype == DT_FSAMPLE;
    };
    if (map.has_mode)
        for (const std::string& name : map.mode.outputs)
            if (!audio(name, false))
                problems.Add(map.mode.line, "mode: no audio output pin \"" + name + "\"");
    // An empty name means that role is not assigned, so it is passed over here.
    if (map.has_midi)
        for (const std::string& name : {map.midi.gate, map.midi.rewind, map.midi.pitch})
            if (!name.empty() && !audio(name, true))
                problems.Add(map.midi.line, "midi: no audio input pin \"" + name + "\"");
    if (map.has_midi) {
        // Notes set the pitch through its control port (the transpose); the
        // notes and the file reach one module, so no second channel or Mode.
        const auto pitch = map.inputs.find(map.midi.pitch);
        if (!map.midi.pitch.empty() &&
            (pitch == map.inputs.end() || pitch->second != SignalKind::Control))
            problems.Add(map.midi.line, "midi: pitch \"" + map.midi.pitch +
                                            "\" must be a control input in [inputs]");
        if (map.has_mode || map.channels != 1)
            problems.Add(map.midi.line,
                         "midi: a MIDI input drives one module: no [mode] and "
                         "channels = 1");
        const std::string& gate = map.midi.gate;
        const std::string& rewind = map.midi.rewind;
        if (!gate.empty() && (gate == rewind || gate == map.midi.pitch || rewind == map.midi.pitch))
            problems.Add(map.midi.line,
                         "midi: gate, rewind and pitch must be three different pins");
    }
    // The bridge hands files to the first module only.
    const bool has_files = std::any_of(pins.begin(), pins.end(), [](const engine::PinInfo& pin) {
        return pin.IsInput() && pin.datatype == DT_TEXT && (pin.flags & IO_FILE_PATH) != 0;
    });
    // The problem is put on the mode's line when there is a mode, and on the line of `channels`
    // otherwise, since one of the two must be the cause.
    if (has_files && (map.has_mode || map.channels != 1))
        problems.Add(map.has_mode ? map.mode.line : map.channels_line,
                     "a module with file pins plays as one module: no [mode] and channels = 1");
    for (const std::string& name : map.stereo_outputs)
        if (!audio(name, false))
            problems.Add(map.stereo_outputs_line,
                         "stereo_outputs: no audio output pin \"" + name + "\"");
}

// Reading and checking share one collector, and the throw comes last. ReadPortMap leaves out
// entries it cannot use, so the rest can still be checked against the pins and a syntax error
// shows up together with a wrong pin name.
PortMap ReadPortMapFor(const std::string& path, const std::vector<engine::PinInfo>& pins) {
    PortMapProblems problems(path);
    PortMap map = ReadPortMap(path, problems);
    CheckPortMap(pins, map, problems);
    problems.ThrowIfAny();
    return map;
}

namespace {

// A pin named by none of the map's comments is described by its name.
std::string PinComment(const engine::PinInfo& pin, const PortMap* map) {
    if (map != nullptr) {
        const auto& extras = pin.IsInput() ? map->input_extras : map->output_extras;
        const auto found = extras.find(pin.name);
        if (found != extras.end() && !found->second.comment.empty()) return found->second.comment;
    }
    return std::string("The module's ") + (pin.IsInput() ? "input" : "output") + " \"" + pin.name +
           "\"";
}

// Null without a map or without an entry for this pin. The result points into the map, which must
// outlive its use.
const PortExtras* ExtrasOf(const engine::PinInfo& pin, const PortMap* map) {
    if (map == nullptr) return nullptr;
    const auto& extras = pin.IsInput() ? map->input_extras : map->output_extras;
    const auto found = extras.find(pin.name);
    return found != extras.end() ? &found->second : nullptr;
}

bool Names(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Each port's index is the size of plan.ports just before it is appended, so index and position
// agree and skipped pins leave no gap. Any change to the order of the steps below renumbers ports,
// and with them what the TTL and the bridge agree on.
PortPlan PlanPorts(const std::vector<engine::PinInfo>& pins, const PortMap* map, bool cv_inputs) {
    // This check has to come before any planning: the Mode step below dereferences FindPin's
    // result for every mode output, and that is null for a name no pin has.
    if (map != nullptr) {
        PortMapProblems problems(map->file);
        CheckPortMap(pins, *map, problems);
        problems.ThrowIfAny();
    }
    PortPlan plan;
    plan.hard_rt = map != nullptr && map->hard_rt;
    plan.resolved.hard_rt = plan.hard_rt;
    plan.channels = map != nullptr ? map->channels : 1;
    plan.midi = map != nullptr && map->has_midi;
    // These settings are copied whole, while kinds, ranges and extras are added pin by pin below.
    // The URI suffix, name, class and presets are not carried into the resolved map.
    if (map != nullptr) {
        plan.resolved.channels = map->channels;
        plan.resolved.stereo_outputs = map->stereo_outputs;
        plan.resolved.has_mode = map->has_mode;
        plan.resolved.mode = map->mode;
        plan.resolved.has_midi = map->has_midi;
        plan.resolved.midi = map->midi;
    }
    SymbolSet symbols;
    bool has_files = false;
    for (const engine::PinInfo& pin : pins)
        has_files = has_files || (pin.datatype == DT_TEXT && (pin.flags & IO_FILE_PATH) != 0);
    // Reserved before any pin is seen, because the atom ports at the end use these symbols
    // literally. An input pin named "Control" then gets "control_2", and an output of that name
    // "control_out".
    if (has_files || plan.midi) symbols.Take("control", false);
    if (has_files) symbols.Take("notify", false);

    static const char* const kSides[] = {" L", " R"};
    static const char* const kSideSymbols[] = {"_l", "_r"};
    for (const engine::PinInfo& pin : pins) {
        const bool input = pin.IsInput();
        if (pin.datatype == DT_TEXT) {
            // Text pins other than file inputs get neither a port nor a property.
            if (!input || (pin.flags & IO_FILE_PATH) == 0) continue;
            FileProperty file;
            file.pin = pin.index;
            // A file property takes no port index, but its symbol comes from the same set as the
            // ports', so the two cannot collide.
            file.symbol = symbols.Take(SymbolFromName(pin.name), false);
            file.label = pin.name;
            file.extension = pin.datatype_extra;
            plan.files.push_back(file);
            continue;
        }
        // plan.midi is true only when there is a map, so map is not null here. The pin's number is
        // all that is kept; it gets no entry among the resolved kinds.
        if (plan.midi && input && (pin.name == map->midi.gate || pin.name == map->midi.rewind)) {
            (pin.name == map->midi.gate ? plan.gate_pin : plan.rewind_pin) = pin.index;
            continue;  // the notes play it
        }
        if (map != nullptr && map->has_mode && !input && Names(map->mode.outputs, pin.name))
            continue;  // the Mode's output plays it
        PortSpec port;
        port.index = static_cast<int>(plan.ports.size());
        port.pin = pin.index;
        port.input = input;
        port.name = pin.name;
        port.comment = PinComment(pin, map);
        const PortExtras* extras = ExtrasOf(pin, map);
        bool per_channel = false;
        if (pin.datatype == DT_FSAMPLE) {
            const auto& kinds =
                input ? (map ? &map->inputs : nullptr) : (map ? &map->outputs : nullptr);
            SignalKind kind = input ? SignalKind::CV : SignalKind::Audio;
            if (kinds != nullptr) {
                const auto found = kinds->find(pin.name);
                if (found != kinds->end()) kind = found->second;
            }
            // Placed after the map lookup so that it overrides the map, and before the kind is
            // recorded so that the resolved map shows the kind really planned.
            if (input && cv_inputs) kind = SignalKind::CV;
            (input ? plan.resolved.inputs : plan.resolved.outputs)[pin.name] = kind;
            switch (kind) {
                case SignalKind::Audio:
                    port.type = PortType::Audio;
                    // Streamed signals are split per channel; a Control port stays single and is
                    // shared by both channels.
                    per_channel = plan.channels == 2;
                    break;
                case SignalKind::CV:
                    port.type = PortType::CV;
                    per_channel = plan.channels == 2;
                    break;
                case SignalKind::Control: {
                    port.type = PortType::Control;
                    const auto* ranges = map == nullptr
                                             ? nullptr
                                             : (input ? &map->input_ranges : &map->output_ranges);
                    // The range must be set before the default, which is clamped to it. A pin
                    // default of "12" in a range of -10 to 10 becomes 10, and text that is not a
                    // number reads as 0 before clamping.
                    SetVoltRange(pin.name, ranges, port);
                    // Only a range given by the map is recorded. The fallback can be worked out
                    // again from the pin's name.
                    if (ranges != nullptr && ranges->count(pin.name) != 0)
                        (input ? plan.resolved.input_ranges
                               : plan.resolved.output_ranges)[pin.name] = ranges->at(pin.name);
                    port.default_value = std::clamp(std::strtof(pin.default_value.c_str(), nullptr),
                                                    port.minimum, port.maximum);
                    if (extras != nullptr) {
                        port.unit = extras->unit;
                        port.logarithmic = extras->logarithmic;
                        // The map's default is in the port's own unit and replaces the pin's,
                        // again held within the range.
                        if (extras->has_default)
                            port.default_value =
                                std::clamp(extras->default_value, port.minimum, port.maximum);
                    }
                    // The notes reach the pitch through this port, so it stays in the plan, unlike
                    // Gate and Rewind.
                    if (plan.midi && input && pin.name == map->midi.pitch) {
                        port.role = PortRole::Transpose;
                        plan.pitch_pin = pin.index;
                    }
                    break;
                }
            }
        } else if ((pin.datatype == DT_ENUM || pin.datatype == DT_BOOL) && input) {
            ChoicePort(pin, port);
            // A choice pin enters the resolved inputs only when the map has extras for it; without
            // them its port follows from the pin table alone.
            if (extras != nullptr) {
                plan.resolved.inputs[pin.name] = SignalKind::Control;
                if (extras->has_default) port.default_value = std::nearbyint(extras->default_value);
                if (extras->untoggled) port.toggled = false;
            }
        } else {
            // Enum and bool outputs end up here as well, since the branch above takes inputs only.
            // Leaving before the symbol is taken keeps the name free for a later pin.
            continue;  // no LV2 port carries it
        }
        // Once the list holds any name it must hold two, left first: the second is indexed
        // directly to tell right from left.
        if (map != nullptr && !input && Names(map->stereo_outputs, pin.name)) {
            port.group = "out";
            port.right = pin.name == map->stereo_outputs[1];
        }
        if (extras != nullptr) {
            (input ? plan.resolved.input_extras : plan.resolved.output_extras)[pin.name] = *extras;
            // The label must be in place before the symbol is made, since the symbol comes from
            // port.name. The resolved extras stay keyed by the pin's own name.
            if (!extras->label.empty()) port.name = extras->label;
        }
        const std::string wanted = SymbolFromName(port.name);
        if (!per_channel) {
            port.symbol = symbols.Take(wanted, !input);
            plan.ports.push_back(port);
            continue;
        }
        // With two channels a first pin "Audio_in" becomes "audio_in_l" at index 0 and
        // "audio_in_r" at index 1, both with the same pin number. The group set here replaces any
        // stereo group assigned above.
        for (int channel = 0; channel < 2; ++channel) {
            PortSpec side = port;
            side.index = static_cast<int>(plan.ports.size());
            side.channel = channel;
            side.name = port.name + kSides[channel];
            side.symbol = symbols.Take(wanted + kSideSymbols[channel], !input);
            side.group = input ? "in" : "out";
            side.right = channel == 1;
            plan.ports.push_back(side);
        }
    }

    if (map != nullptr && map->has_mode) {
        PortSpec mode;
        mode.index = static_cast<int>(plan.ports.size());
        mode.role = PortRole::Mode;
        mode.type = PortType::Control;
        mode.choice = true;
        mode.symbol = symbols.Take("mode", false);
        mode.name = "Mode";
        mode.comment = "The response played on the output";
        for (std::size_t i = 0; i < map->mode.labels.size(); ++i)
            mode.scale_points.push_back({map->mode.labels[i], static_cast<int>(i)});
        // Needs at least one label, as size() - 1 would wrap on an empty list. Two labels give a
        // range of 0 to 1.
        mode.maximum = static_cast<float>(map->mode.labels.size() - 1);
        mode.default_value = static_cast<float>(map->mode.default_index);
        plan.mode_port = mode.index;
        // Kept in the order of the map's outputs, which is also the order of the labels, so Mode
        // value i plays mode_pins[i].
        for (const std::string& name : map->mode.outputs)
            plan.mode_pins.push_back(FindPin(pins, name, false)->index);
        plan.ports.push_back(mode);
        for (int channel = 0; channel < plan.channels; ++channel) {
            // The pin stays at -1, because which pin feeds this output depends on the Mode's
            // value; mode_pins holds the candidates.
            PortSpec out;
            out.index = static_cast<int>(plan.ports.size());
            out.role = PortRole::ModeOutput;
            out.input = false;
            out.type = PortType::Audio;
            out.channel = channel;
            const bool stereo = plan.channels == 2;
            // A pin that already holds "out" pushes this port to "out_out".
            out.symbol =
                symbols.Take(stereo ? std::string("out") + kSideSymbols[channel] : "out", true);
            out.name = stereo ? std::string("Output") + kSides[channel] : "Output";
            out.comment = "The response the Mode chooses";
            if (stereo) {
                out.group = "out";
                out.right = channel == 1;
            }
            plan.ports.push_back(out);
        }
    }

    if (has_files || plan.midi) {
        // The symbols are used directly, without Take, because they were reserved before the pins
        // were planned. Coming last, the atom ports do not shift the index of any other port.
        for (const char* symbol : {"control", "notify"}) {
            PortSpec port;
            port.index = static_cast<int>(plan.ports.size());
            port.input = std::string(symbol) == "control";
            // With MIDI but no file pins there is only the atom input, and notify_port stays -1.
            if (!port.input && !has_files) continue;
            port.type = PortType::Atom;
            port.symbol = symbol;
            port.name = port.input ? "Control" : "Notify";
            port.comment = port.input ? (plan.midi ? "MIDI notes, and the file to play"
                                                   : "The file to play (patch:Set)")
                                      : "The file playing";
            (port.input ? plan.control_port : plan.notify_port) = port.index;
            plan.ports.push_back(port);
        }
    }
    return plan;
}

}  // namespace lv2
