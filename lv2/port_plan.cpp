/*
 * Works out from a module's pin table and an optional port map which LV2 ports the module gets,
 * with their indices, symbols, ranges and defaults. PlanPorts first has CheckPortMap compare the
 * map with the pins, then walks the pins once in table order, and last adds the two atom ports if
 * a file pin exists. The order matters: both the index and the symbol of a port depend on the pins
 * before it. The plan also carries a resolved map, which gives the same kinds and ranges when it
 * is planned again with the same pins.
 */
#include "lv2/port_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <regex>
#include <set>

#include "engine/plugin_library.h"

namespace lv2 {

namespace {

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 127.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Symbols stay unique in pin order: an output that meets an input's symbol
// takes "_out", any other clash a number.
class SymbolSet {
  public:
    // With "gain" taken, another input gets "gain_2" and an output "gain_out". If "gain_out" is
    // taken as well, the number goes on the wanted name, not on the suffixed one, so the next
    // output becomes "gain_2". Since the result depends on earlier calls, a change in call order
    // renames ports.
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
    // Static, so the expression is compiled once and not for each pin; it may match anywhere in
    // the name and allows blanks around the dash.
    static const std::regex zero_to_ten(R"(0\s*-\s*10)");
    port.minimum = std::regex_search(name, zero_to_ten) ? 0.0f : -10.0f;
    port.maximum = 10.0f;
    if (ranges == nullptr) return;
    const auto found = ranges->find(name);
    if (found == ranges->end()) return;
    port.minimum = found->second.minimum;
    port.maximum = found->second.maximum;
}

void ChoicePort(const engine::PinInfo& pin, PortSpec& port) {
    port.type = PortType::Control;
    port.choice = true;
    // A bool pin gets the two fixed names, so index 0 is off and 1 is on, the same numbers a patch
    // uses for a flag.
    std::vector<std::string> choices =
        pin.datatype == DT_BOOL ? std::vector<std::string>{"Off", "On"} : pin.Choices();
    // An empty list gets one blank choice; otherwise size() - 1 below would wrap round, as size()
    // is unsigned, and the clamp would have its upper bound under its lower.
    if (choices.empty()) choices.push_back("");
    for (std::size_t i = 0; i < choices.size(); ++i)
        port.scale_points.push_back({choices[i], static_cast<int>(i)});
    // An enum that reads off, on in any case counts as a toggle too, but only in that order,
    // because a toggle's 0 has to mean off.
    port.toggled = choices.size() == 2 && Lower(choices[0]) == "off" && Lower(choices[1]) == "on";
    port.minimum = 0.0f;
    port.maximum = static_cast<float>(choices.size() - 1);
    // atoi gives 0 for an empty or non-numeric default. With three choices a default of "7" is
    // held to 2 and "-1" to 0.
    const int index = std::atoi(pin.default_value.c_str());
    port.default_value =
        static_cast<float>(std::clamp(index, 0, static_cast<int>(choices.size()) - 1));
}

// The direction is part of the key, since an input and an output may share a name. If two pins
// agree in both, the first is returned.
const engine::PinInfo* FindPin(const std::vector<engine::PinInfo>& pins, const std::string& name,
                               bool input) {
    for (const engine::PinInfo& pin : pins)
        if (pin.name == name && pin.IsInput() == input) return &pin;
    return nullptr;
}

}  // namespace

// LV2 wants a symbol shaped like a C identifier, so "2nd" becomes "_2nd" and an empty name "_".
// "Cutoff (0-10v coeff)" gives "cutoff__0_10v_coeff_". Each byte is handled alone, so a two-byte
// UTF-8 letter turns into two underscores. Different names can give the same symbol; SymbolSet
// settles that.
std::string SymbolFromName(const std::string& name) {
    std::string symbol;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        symbol += std::isalnum(u) != 0 && u < 0x80 ? static_cast<char>(std::tolower(u)) : '_';
    }
    if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol[0])) != 0)
        symbol.insert(0, "_");
    return symbol;
}

void CheckPortMap(const std::vector<engine::PinInfo>& pins, const PortMap& map,
                  PortMapProblems& problems) {
    for (const bool input : {true, false}) {
        const auto& lines = input ? map.input_lines : map.output_lines;
        for (const auto& [name, kind] : input ? map.inputs : map.outputs) {
            const engine::PinInfo* pin = FindPin(pins, name, input);
            const auto line = lines.find(name);
            const int at = line != lines.end() ? line->second : 0;
            if (pin == nullptr) {
                // The message lists the pins of the same direction only, so that a name put in the
                // wrong table is easy to see.
                std::string known;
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
            }
        }
    }
}

// Mistakes of syntax and mistakes about pins go into one list before the throw, so a user sees
// both kinds in one run. After a syntax error the map is empty and the pin check adds nothing.
PortMap ReadPortMapFor(const std::string& path, const std::vector<engine::PinInfo>& pins) {
    PortMapProblems problems(path);
    PortMap map = ReadPortMap(path, problems);
    CheckPortMap(pins, map, problems);
    problems.ThrowIfAny();
    return map;
}

PortPlan PlanPorts(const std::vector<engine::PinInfo>& pins, const PortMap* map, bool cv_inputs) {
    // The map is checked here too, because it may have come from elsewhere than ReadPortMapFor;
    // nothing is planned when it does not fit the pins.
    if (map != nullptr) {
        PortMapProblems problems(map->file);
        CheckPortMap(pins, *map, problems);
        problems.ThrowIfAny();
    }
    PortPlan plan;
    plan.hard_rt = map != nullptr && map->hard_rt;
    plan.resolved.hard_rt = plan.hard_rt;
    SymbolSet symbols;
    bool has_files = false;
    for (const engine::PinInfo& pin : pins)
        has_files = has_files || (pin.datatype == DT_TEXT && (pin.flags & IO_FILE_PATH) != 0);
    if (has_files) {
        // The atom ports come last but their symbols are reserved first. An input pin called
        // "Control" therefore becomes "control_2" and an output "control_out", while the atom
        // ports keep their fixed symbols.
        symbols.Take("control", false);
        symbols.Take("notify", false);
    }

    for (const engine::PinInfo& pin : pins) {
        const bool input = pin.IsInput();
        if (pin.datatype == DT_TEXT) {
            // Text pins get no port and use up no index; only an input that takes a file path is
            // kept, as a property.
            if (!input || (pin.flags & IO_FILE_PATH) == 0) continue;
            FileProperty file;
            file.pin = pin.index;
            file.symbol = symbols.Take(SymbolFromName(pin.name), false);
            file.label = pin.name;
            file.extension = pin.datatype_extra;
            plan.files.push_back(file);
            continue;
        }
        PortSpec port;
        // Taken from the ports made so far, so skipped pins leave no gap: for an audio, a text and
        // an audio pin the ports are 0 and 1, while port.pin still holds each pin's own number.
        port.index = static_cast<int>(plan.ports.size());
        port.pin = pin.index;
        port.input = input;
        port.name = pin.name;
        // The symbol is taken before it is known whether the pin gets a port, so a pin dropped
        // below still uses one up. Moving this line could rename later ports.
        port.symbol = symbols.Take(SymbolFromName(pin.name), !input);
        if (pin.datatype == DT_FSAMPLE) {
            const auto& kinds =
                input ? (map ? &map->inputs : nullptr) : (map ? &map->outputs : nullptr);
            SignalKind kind = input ? SignalKind::CV : SignalKind::Audio;
            if (kinds != nullptr) {
                const auto found = kinds->find(pin.name);
                if (found != kinds->end()) kind = found->second;
            }
            // Comes after the map's lookup so that it wins, and before the kind is stored in
            // plan.resolved, so the resolved map says "cv" without needing the option again.
            if (input && cv_inputs) kind = SignalKind::CV;
            (input ? plan.resolved.inputs : plan.resolved.outputs)[pin.name] = kind;
            switch (kind) {
                case SignalKind::Audio:
                    port.type = PortType::Audio;
                    break;
                case SignalKind::CV:
                    port.type = PortType::CV;
                    break;
                case SignalKind::Control: {
                    port.type = PortType::Control;
                    const auto* ranges = map == nullptr
                                             ? nullptr
                                             : (input ? &map->input_ranges : &map->output_ranges);
                    SetVoltRange(pin.name, ranges, port);
                    // Only a range the map states is carried over. The one SetVoltRange derives
                    // from the pin's name is derived again from that name at the next planning.
                    if (ranges != nullptr && ranges->count(pin.name) != 0)
                        (input ? plan.resolved.input_ranges
                               : plan.resolved.output_ranges)[pin.name] = ranges->at(pin.name);
                    // strtof gives 0 for an empty default, and the clamp brings it into the range:
                    // with 2 to 8 V it becomes 2, and "12" under 0 to 10 V becomes 10.
                    port.default_value = std::clamp(std::strtof(pin.default_value.c_str(), nullptr),
                                                    port.minimum, port.maximum);
                    break;
                }
            }
        } else if ((pin.datatype == DT_ENUM || pin.datatype == DT_BOOL) && input) {
            ChoicePort(pin, port);
        } else {
            continue;  // no LV2 port carries it
        }
        plan.ports.push_back(port);
    }

    if (has_files) {
        // Added after the pins so that file pins do not shift the other indices: with three ports
        // planned, "control" gets index 3 and "notify" 4. Their pin stays -1.
        for (const char* symbol : {"control", "notify"}) {
            PortSpec port;
            port.index = static_cast<int>(plan.ports.size());
            port.input = std::string(symbol) == "control";
            port.type = PortType::Atom;
            port.symbol = symbol;
            port.name = port.input ? "Control" : "Notify";
            (port.input ? plan.control_port : plan.notify_port) = port.index;
            plan.ports.push_back(port);
        }
    }
    return plan;
}

}  // namespace lv2
