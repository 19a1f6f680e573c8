/*
 * Reads a TOML port map, or the configuration inside a finished bundle, into a PortMap, and writes
 * that configuration out again. Parse loads the file and FromTable hands each root key to its
 * reader, such as ReadKinds, which calls ReadEntry for a pin given as a table. The readers do not
 * stop at the first mistake: they share one PortMapProblems, and ThrowIfAny later throws
 * everything it collected as one error. Until that call has passed, a map may be only partly
 * filled. KindsTable and TextArray write the forms that ReadKinds and Texts accept, so the two
 * directions have to change together.
 */
#include "lv2/port_map.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/plugin_library.h"

namespace lv2 {

namespace {

// toml++ counts lines from 1, so 0 is free to mean that there is no place in the file to point at.
int Line(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// The match is exact and case-sensitive: "Audio" is refused. On false the kind is left untouched,
// so a caller must test the result before using it.
bool ParseKind(const std::string& text, SignalKind& kind) {
    if (text == "audio")
        kind = SignalKind::Audio;
    else if (text == "control")
        kind = SignalKind::Control;
    else if (text == "cv")
        kind = SignalKind::CV;
    else
        return false;
    return true;
}

// Used for the error message only. ReadEntry compares the names one by one, so a new key has to be
// added in both places.
constexpr const char* kEntryKeys =
    "kind, minimum, maximum, default, unit, logarithmic, comment, label, toggled";

// `"pin" = { kind = "control", minimum = 0, maximum = 20, ... }`: the range
// (when it has one) and the extras; false, with the mistakes recorded, when
// the range is not one.
bool ReadEntry(const std::string& pin, SignalKind kind, const toml::table& entry, VoltRange& range,
               bool& has_range, PortExtras& extras, PortMapProblems& problems) {
    // Some mistakes return at once, while others just clear this flag so that later keys are still
    // checked. A bad comment or label is recorded without clearing it, so the entry's other values
    // are kept.
    bool good = true;
    for (const auto& [key, value] : entry) {
        const std::string_view name = key.str();
        if (name == "kind" || name == "minimum" || name == "maximum" || name == "default" ||
            name == "unit" || name == "logarithmic" || name == "comment" || name == "label" ||
            name == "toggled")
            continue;
        problems.Add(Line(value),
                     "unknown key \"" + std::string(name) + "\" (known: " + kEntryKeys + ")");
        good = false;
    }
    const bool control = kind == SignalKind::Control;
    // One bound is enough to count as a range, so that an entry with only minimum = 0 is reported
    // below as incomplete instead of passing as one without a range.
    has_range = entry.contains("minimum") || entry.contains("maximum");
    if (has_range && !control) {
        problems.Add(Line(entry), "\"" + pin + "\": only a control has a range");
        return false;
    }
    // Reached by audio and cv entries without a range. A comment or a label is still allowed for
    // them.
    if (!control &&
        (entry.contains("default") || entry.contains("unit") || entry.contains("logarithmic"))) {
        problems.Add(Line(entry), "\"" + pin + "\": only a control has a default or a unit");
        return false;
    }
    if (const toml::node* comment = entry.get("comment")) {
        if (comment->is_string())
            extras.comment = *comment->value<std::string>();
        else
            problems.Add(Line(*comment), "\"" + pin + "\": comment must be a text");
    }
    // An empty label is refused because ReadKinds and KindsTable take an empty label to mean that
    // none was given.
    if (const toml::node* label = entry.get("label")) {
        if (label->is_string() && !label->value<std::string>()->empty())
            extras.label = *label->value<std::string>();
        else
            problems.Add(Line(*label), "\"" + pin + "\": label must be a text");
    }
    if (const toml::node* toggled = entry.get("toggled")) {
        if (!control || !toggled->is_boolean()) {
            problems.Add(Line(*toggled), "\"" + pin + "\": toggled must be true or false");
            good = false;
        } else {
            // Stored inverted, so the default false means "as usual": toggled = true has the same
            // effect as leaving the key out, and only toggled = false is remembered.
            extras.untoggled = !*toggled->value<bool>();
        }
    }
    if (has_range) {
        // Asking for a double also accepts a TOML integer, so minimum = 0 works as well as 0.0. A
        // text or a missing bound gives an empty optional.
        const std::optional<double> minimum = entry["minimum"].value<double>();
        const std::optional<double> maximum = entry["maximum"].value<double>();
        // TOML allows inf and nan as numbers, hence the finite tests. Equal bounds fail as well: 5
        // to 5 is no range.
        if (!minimum || !maximum || !std::isfinite(*minimum) || !std::isfinite(*maximum) ||
            !(*minimum < *maximum)) {
            problems.Add(Line(entry),
                         "\"" + pin + "\" needs numbers minimum and maximum, minimum the smaller");
            return false;
        }
        range = {static_cast<float>(*minimum), static_cast<float>(*maximum)};
    }
    // has_default is set only for a usable number. With default = "x" and unit = "hz" both keys
    // are therefore reported, as the unit check finds no default.
    if (const toml::node* value = entry.get("default")) {
        const std::optional<double> number = value->value<double>();
        if (!number || !std::isfinite(*number)) {
            problems.Add(Line(*value), "\"" + pin + "\": default must be a number");
            good = false;
        } else {
            extras.has_default = true;
            extras.default_value = static_cast<float>(*number);
        }
    }
    // Comes after the range and the default because a cutoff depends on both: 20 to 20000 with the
    // default 440 passes, while a minimum of 0 is refused. The text "volt" is accepted and changes
    // nothing.
    if (const toml::node* unit = entry.get("unit")) {
        const std::optional<std::string> text = unit->value<std::string>();
        if (text && *text == "hz") {
            extras.unit = ControlUnit::Hertz;
            if (!has_range || !extras.has_default || range.minimum <= 0.0f) {
                problems.Add(Line(*unit), "\"" + pin +
                                              "\": a cutoff in hz needs a default and a range "
                                              "above 0");
                good = false;
            }
        } else if (!text || *text != "volt") {
            problems.Add(Line(*unit), "\"" + pin + "\": unit must be \"volt\" or \"hz\"");
            good = false;
        }
    }
    if (const toml::node* log = entry.get("logarithmic")) {
        if (!log->is_boolean()) {
            problems.Add(Line(*log), "\"" + pin + "\": logarithmic must be true or false");
            good = false;
        } else {
            extras.logarithmic = *log->value<bool>();
            // A logarithmic scale has no place for 0 or less, so the whole range must lie above
            // it. logarithmic = false needs no range.
            if (extras.logarithmic && (!has_range || range.minimum <= 0.0f)) {
                problems.Add(Line(*log),
                             "\"" + pin + "\": a logarithmic control needs a range above 0");
                good = false;
            }
        }
    }
    return good;
}

// An entry whose kind is wrong is left out; one whose range is wrong keeps
// its kind, so that its pin is still checked.
void ReadKinds(const toml::node& node, const char* table, std::map<std::string, SignalKind>& kinds,
               std::map<std::string, int>& lines, std::map<std::string, VoltRange>& ranges,
               std::map<std::string, PortExtras>& extras, PortMapProblems& problems) {
    // as_table gives null for any other kind of node, so a line such as inputs = 3 is reported and
    // the readers go on to the next root key.
    const toml::table* entries = node.as_table();
    if (entries == nullptr) {
        problems.Add(Line(node), std::string(table) + " must be a table");
        return;
    }
    for (const auto& [key, value] : *entries) {
        const std::string pin(key.str());
        const toml::table* entry = value.as_table();
        // A pin is given either as a plain text, "Pitch" = "cv", or as a table, "Pitch" = { kind =
        // "cv" }. A table without a kind leaves the optional empty and gets the same message as an
        // unknown kind.
        const std::optional<std::string> text =
            entry != nullptr ? (*entry)["kind"].value<std::string>() : value.value<std::string>();
        // Has no value until ParseKind returns true; the continue below keeps it from being read
        // before that.
        SignalKind kind;
        if (!text || !ParseKind(*text, kind)) {
            problems.Add(Line(value), "\"" + pin + "\" must be \"audio\", \"control\" or \"cv\"");
            continue;
        }
        // Recorded before the entry's details are read, so a failure in ReadEntry loses the range
        // and the extras but not the pin.
        kinds[pin] = kind;
        lines[pin] = Line(value);
        // The short form has nothing more to read.
        if (entry == nullptr) continue;
        VoltRange range;
        bool has_range = false;
        PortExtras more;
        if (!ReadEntry(pin, kind, *entry, range, has_range, more, problems)) continue;
        if (has_range) ranges[pin] = range;
        // Extras are stored only when something differs from the defaults. An entry with
        // logarithmic = false and nothing else adds none, and KindsTable then writes the pin in
        // its short form.
        if (more.has_default || more.unit != ControlUnit::Volt || more.logarithmic ||
            !more.comment.empty() || !more.label.empty() || more.untoggled)
            extras[pin] = more;
    }
}

std::vector<std::string> Texts(const toml::node* node, const std::string& what,
                               PortMapProblems& problems) {
    std::vector<std::string> texts;
    const toml::array* array = node != nullptr ? node->as_array() : nullptr;
    if (array == nullptr) {
        problems.Add(node != nullptr ? Line(*node) : 0, what + " must be a list of texts");
        return texts;
    }
    for (const toml::node& item : *array) {
        if (!item.is_string()) {
            problems.Add(Line(item), what + " must be a list of texts");
            // All or nothing: ["a", 1] gives an empty list, not one that is silently shorter. The
            // caller's count check then adds its own message.
            return {};
        }
        texts.push_back(*item.value<std::string>());
    }
    return texts;
}

void ReadMode(const toml::node& node, PortMap& map, PortMapProblems& problems) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        problems.Add(Line(node), "mode must be a table");
        return;
    }
    // Set before the contents are checked, so a faulty table still counts as given.
    map.has_mode = true;
    map.mode.line = Line(node);
    for (const auto& [key, value] : *table)
        if (key.str() != "outputs" && key.str() != "labels" && key.str() != "default")
            problems.Add(Line(value), "unknown key \"" + std::string(key.str()) +
                                          "\" (known: outputs, labels, default)");
    map.mode.outputs = Texts(table->get("outputs"), "mode.outputs", problems);
    map.mode.labels = Texts(table->get("labels"), "mode.labels", problems);
    // value_or below turns a default of the wrong type into 0, which would pass for a valid index.
    // The node itself is kept so that its type can be tested.
    const toml::node* given_default = table->get("default");
    map.mode.default_index = (*table)["default"].value_or(0);
    // The index is judged only once the lists are sound: three outputs allow 0 to 2, and a missing
    // default means 0.
    if (map.mode.outputs.empty() || map.mode.labels.size() != map.mode.outputs.size())
        problems.Add(map.mode.line, "mode needs outputs and as many labels");
    else if ((given_default != nullptr && !given_default->is_integer()) ||
             map.mode.default_index < 0 ||
             map.mode.default_index >= static_cast<int>(map.mode.outputs.size()))
        problems.Add(map.mode.line, "mode.default must be an index of its outputs");
}

void ReadMidi(const toml::node& node, PortMap& map, PortMapProblems& problems) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        problems.Add(Line(node), "midi must be a table");
        return;
    }
    map.has_midi = true;
    map.midi.line = Line(node);
    for (const auto& [key, value] : *table)
        if (key.str() != "gate" && key.str() != "rewind" && key.str() != "pitch")
            problems.Add(Line(value), "unknown key \"" + std::string(key.str()) +
                                          "\" (known: gate, rewind, pitch)");
    // A missing pin and one that is not a text both read as empty, so the single test below covers
    // both. There are no optional pins here: all three must be named.
    map.midi.gate = (*table)["gate"].value_or(std::string());
    map.midi.rewind = (*table)["rewind"].value_or(std::string());
    map.midi.pitch = (*table)["pitch"].value_or(std::string());
    if (map.midi.gate.empty() || map.midi.rewind.empty() || map.midi.pitch.empty())
        problems.Add(map.midi.line, "midi needs the pins gate, rewind and pitch");
}

void ReadPresets(const toml::node& node, PortMap& map, PortMapProblems& problems) {
    const toml::array* array = node.as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
        problems.Add(Line(node), "presets must be [[presets]] tables");
        return;
    }
    // The check above has shown that each item is a table, so as_table cannot give null in this
    // loop.
    for (const toml::node& item : *array) {
        const toml::table& table = *item.as_table();
        Preset preset;
        preset.line = Line(item);
        preset.label = table["label"].value_or(std::string());
        const toml::table* values = table["values"].as_table();
        // Such a preset is left out, and reading goes on with the next one.
        if (preset.label.empty() || values == nullptr) {
            problems.Add(preset.line, "a preset needs a label and values");
            continue;
        }
        for (const auto& [symbol, value] : *values) {
            const std::optional<double> number = value.value<double>();
            // Only this value is dropped, so every bad number in a preset gets its own message.
            // Symbols and ranges are not checked here, as that needs the planned ports.
            if (!number || !std::isfinite(*number)) {
                problems.Add(Line(value), "preset \"" + preset.label + "\": \"" +
                                              std::string(symbol.str()) + "\" must be a number");
                continue;
            }
            preset.values.emplace_back(std::string(symbol.str()), static_cast<float>(*number));
        }
        map.presets.push_back(std::move(preset));
    }
}

// The reverse of ReadKinds. The kinds decide which pins are written; a range or extras for a pin
// without a kind would be passed over.
toml::table KindsTable(const std::map<std::string, SignalKind>& kinds,
                       const std::map<std::string, VoltRange>& ranges,
                       const std::map<std::string, PortExtras>& extras) {
    toml::table table;
    for (const auto& [pin, kind] : kinds) {
        const auto range = ranges.find(pin);
        const auto more = extras.find(pin);
        // A pin with nothing but a kind is written in the short form, such as "Pitch" = "cv".
        if (range == ranges.end() && more == extras.end()) {
            table.insert(pin, SignalKindName(kind));
            continue;
        }
        toml::table entry{{"kind", SignalKindName(kind)}};
        if (range != ranges.end()) {
            // Each float fits a double exactly, so reading the number back and narrowing it again
            // gives the same float.
            entry.insert("minimum", static_cast<double>(range->second.minimum));
            entry.insert("maximum", static_cast<double>(range->second.maximum));
        }
        // Values equal to the defaults are left out, as ReadEntry restores them by their absence.
        // That is why toggled is only ever written as false.
        if (more != extras.end()) {
            const PortExtras& x = more->second;
            if (x.has_default) entry.insert("default", static_cast<double>(x.default_value));
            if (x.unit == ControlUnit::Hertz) entry.insert("unit", "hz");
            if (x.logarithmic) entry.insert("logarithmic", true);
            if (!x.comment.empty()) entry.insert("comment", x.comment);
            if (!x.label.empty()) entry.insert("label", x.label);
            if (x.untoggled) entry.insert("toggled", false);
        }
        // Keeps the entry on one line after its pin; toml++ would otherwise print it as a section
        // with its own heading.
        entry.is_inline(true);
        table.insert(pin, std::move(entry));
    }
    return table;
}

// The list form that Texts reads back, in the same order.
toml::array TextArray(const std::vector<std::string>& texts) {
    toml::array array;
    for (const std::string& text : texts) array.push_back(text);
    return array;
}

// An empty table, the mistake recorded, when the file is no TOML.
toml::table Parse(const std::string& path, PortMapProblems& problems) {
    try {
        return toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        const auto& source = error.source();
        std::string message(error.description());
        // An error without a position did not come from the file's text, as when the file cannot
        // be opened, so the message says it was not read.
        if (source.begin.line == 0) message = "cannot read: " + message;
        problems.Add(static_cast<int>(source.begin.line), message);
        // The caller carries on with an empty table. For a bundle's configuration that adds "no
        // uri" and "no module" to the parse error.
        return {};
    }
}

// The bundle flag picks the set of root keys: uri and module are known in a bundle's
// configuration, presets in a port map.
PortMap FromTable(const std::string& path, const toml::table& root, bool bundle,
                  PortMapProblems& problems) {
    PortMap map;
    map.file = path;
    for (const auto& [key, value] : root) {
        const std::string name(key.str());
        // A value of the wrong type is reported and the field keeps its default; the same goes for
        // the texts and channels below.
        if (name == "hard_rt") {
            if (value.is_boolean())
                map.hard_rt = *value.value<bool>();
            else
                problems.Add(Line(value), "hard_rt must be true or false");
        } else if (name == "inputs") {
            ReadKinds(value, "inputs", map.inputs, map.input_lines, map.input_ranges,
                      map.input_extras, problems);
        } else if (name == "outputs") {
            ReadKinds(value, "outputs", map.outputs, map.output_lines, map.output_ranges,
                      map.output_extras, problems);
        } else if (name == "uri_suffix" || name == "name" || name == "class") {
            // The three texts share one check, and the nested conditional picks the member that
            // receives the value.
            if (!value.is_string())
                problems.Add(Line(value), name + " must be a text");
            else
                (name == "uri_suffix" ? map.uri_suffix
                 : name == "name"     ? map.name
                                      : map.plugin_class) = *value.value<std::string>();
        } else if (name == "channels") {
            const std::optional<std::int64_t> channels = value.value<std::int64_t>();
            if (!channels || (*channels != 1 && *channels != 2))
                problems.Add(Line(value), "channels must be 1 or 2");
            else
                map.channels = static_cast<int>(*channels);
            // Recorded for a bad value too, and likewise for stereo_outputs below.
            map.channels_line = Line(value);
        } else if (name == "stereo_outputs") {
            map.stereo_outputs = Texts(&value, "stereo_outputs", problems);
            map.stereo_outputs_line = Line(value);
            // The order matters: the first name is the left output, the second the right. A value
            // that is no list is reported twice, once by Texts and once here.
            if (map.stereo_outputs.size() != 2)
                problems.Add(Line(value), "stereo_outputs must name two outputs, left and right");
        } else if (name == "mode") {
            ReadMode(value, map, problems);
        } else if (name == "midi") {
            ReadMidi(value, map, problems);
        } else if (name == "presets" && !bundle) {
            ReadPresets(value, map, problems);
        } else if (!bundle || (name != "uri" && name != "module")) {
            problems.Add(Line(value), "unknown key \"" + name +
                                          "\" (known: hard_rt, inputs, outputs, uri_suffix, "
                                          "name, class, channels, stereo_outputs, mode, midi, "
                                          "presets)");
        }
    }
    return map;
}

}  // namespace

// These are the words ParseKind accepts, and the two have to match for a written configuration to
// be read again. "?" is what a value outside the enumeration gives, and ParseKind refuses it.
const char* SignalKindName(SignalKind kind) {
    switch (kind) {
        case SignalKind::Audio:
            return "audio";
        case SignalKind::Control:
            return "control";
        case SignalKind::CV:
            return "cv";
    }
    return "?";
}

// Only collects. Nothing is thrown until ThrowIfAny, so a caller that never calls it would go on
// with a faulty map.
void PortMapProblems::Add(int line, std::string message) {
    m_items.emplace_back(line, std::move(message));
}

void PortMapProblems::ThrowIfAny() {
    if (m_items.empty()) return;
    // In line order, and in the order found within a line (std::sort on the
    // index too: std::stable_sort's buffer is deprecated in newer compilers).
    std::vector<std::size_t> order(m_items.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return m_items[a].first != m_items[b].first ? m_items[a].first < m_items[b].first : a < b;
    });
    std::string text;
    for (const std::size_t k : order) {
        const auto& [line, message] = m_items[k];
        // Makes one line of text per mistake in the form file:line: message, with a line break
        // between them and none at the end.
        text += (text.empty() ? "" : "\n") + m_file + ":" + std::to_string(line) + ": " + message;
    }
    throw PortMapError(text);
}

// Does not throw for a faulty file: the mistakes stay in problems, where the caller can add its
// own before calling ThrowIfAny.
PortMap ReadPortMap(const std::string& path, PortMapProblems& problems) {
    return FromTable(path, Parse(path, problems), false, problems);
}

BundleConfig ReadBundleConfig(const std::string& bundle_dir) {
    const std::string path = bundle_dir + "/" + kBundleConfigFile;
    PortMapProblems problems(path);
    const toml::table root = Parse(path, problems);
    BundleConfig config;
    config.ports = FromTable(path, root, true, problems);
    // A uri that is missing, empty or not a text ends up empty and is reported as absent; the
    // module is handled the same way.
    config.uri = root["uri"].value_or(std::string());
    config.module = root["module"].value_or(std::string());
    if (config.uri.empty()) problems.Add(1, "no uri");
    if (config.module.empty()) problems.Add(1, "no module");
    // Comes after the last check, so the bridge gets either a complete configuration or one error
    // listing everything wrong.
    problems.ThrowIfAny();
    return config;
}

std::string BundleConfigText(const BundleConfig& config) {
    // These five keys are written whatever their value, so a plug-in without outputs still gets an
    // empty table for them.
    toml::table root{{"uri", config.uri},
                     {"module", config.module},
                     {"hard_rt", config.ports.hard_rt},
                     {"inputs", KindsTable(config.ports.inputs, config.ports.input_ranges,
                                           config.ports.input_extras)},
                     {"outputs", KindsTable(config.ports.outputs, config.ports.output_ranges,
                                            config.ports.output_extras)}};
    // Only what the bridge needs; absent keys keep the file as it was.
    const PortMap& map = config.ports;
    // 1 is what a reader assumes when the key is absent, so only 2 is written.
    if (map.channels != 1) root.insert("channels", map.channels);
    if (!map.stereo_outputs.empty()) root.insert("stereo_outputs", TextArray(map.stereo_outputs));
    // Tested by the flag, not by empty lists, so a mode survives the trip to the bridge just as it
    // was planned.
    if (map.has_mode)
        root.insert("mode", toml::table{{"outputs", TextArray(map.mode.outputs)},
                                        {"labels", TextArray(map.mode.labels)},
                                        {"default", map.mode.default_index}});
    if (map.has_midi)
        root.insert("midi", toml::table{{"gate", map.midi.gate},
                                        {"rewind", map.midi.rewind},
                                        {"pitch", map.midi.pitch}});
    std::ostringstream text;
    text << "# Written by se_host lv2: what the bridge library of this bundle loads.\n"
         << root << "\n";
    return text.str();
}

}  // namespace lv2
