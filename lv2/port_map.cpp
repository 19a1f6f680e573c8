/*
 * Turns TOML into a PortMap of pin kinds, ranges and line numbers, and turns a bundle's
 * configuration into text and back. A mistake in the TOML does not throw where it is met: the
 * readers add it to a shared PortMapProblems, go on with what is usable, and ThrowIfAny raises the
 * lot as one PortMapError. ReadPortMap leaves that last call to its caller, so that further checks
 * can add to the same list, while ReadBundleConfig makes it itself. Both take the same path
 * through Parse and FromTable.
 */
#include "lv2/port_map.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/plugin_library.h"

namespace lv2 {

namespace {

// toml++ counts lines from 1; a node that was not parsed from a file gives 0.
int Line(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// The words must stay those SignalKindName returns, or a bundle written by BundleConfigText could
// not be read back. The match is exact, so "Audio" is refused, and `kind` stays unset when the
// result is false.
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

// `"pin" = { kind = "control", minimum = 0, maximum = 20 }`: false, with the
// mistakes recorded, when the range is not one.
bool ReadRange(const std::string& pin, const toml::table& entry, VoltRange& range,
               PortMapProblems& problems) {
    // An unknown key does not end the check: the range is still examined, so one run reports both
    // mistakes, and the false result makes the caller drop the range.
    bool known = true;
    for (const auto& [key, value] : entry) {
        if (key.str() == "kind" || key.str() == "minimum" || key.str() == "maximum") continue;
        problems.Add(Line(value), "unknown key \"" + std::string(key.str()) +
                                      "\" (known: kind, minimum, maximum)");
        known = false;
    }
    // An integer is accepted here too, so `minimum = 0` reads as 0.0; a missing key or a string
    // gives an empty optional.
    const std::optional<double> minimum = entry["minimum"].value<double>();
    const std::optional<double> maximum = entry["maximum"].value<double>();
    // TOML has inf and nan literals, hence the finite test. Equal ends are refused as well: 5 to 5
    // fails the strict comparison.
    if (!minimum || !maximum || !std::isfinite(*minimum) || !std::isfinite(*maximum) ||
        !(*minimum < *maximum)) {
        problems.Add(Line(entry),
                     "\"" + pin + "\" needs numbers minimum and maximum, minimum the smaller");
        return false;
    }
    range = {static_cast<float>(*minimum), static_cast<float>(*maximum)};
    return known;
}

// An entry whose kind is wrong is left out; one whose range is wrong keeps
// its kind, so that its pin is still checked.
void ReadKinds(const toml::node& node, const char* table, std::map<std::string, SignalKind>& kinds,
               std::map<std::string, int>& lines, std::map<std::string, VoltRange>& ranges,
               PortMapProblems& problems) {
    const toml::table* entries = node.as_table();
    if (entries == nullptr) {
        problems.Add(Line(node), std::string(table) + " must be a table");
        return;
    }
    for (const auto& [key, value] : *entries) {
        const std::string pin(key.str());
        const toml::table* entry = value.as_table();
        // An entry has two forms, a plain string or a table with a "kind" key; both end up as the
        // same optional text. A number, or a table without "kind", leaves it empty and is reported
        // below.
        const std::optional<std::string> text =
            entry != nullptr ? (*entry)["kind"].value<std::string>() : value.value<std::string>();
        SignalKind kind;
        if (!text || !ParseKind(*text, kind)) {
            problems.Add(Line(value), "\"" + pin + "\" must be \"audio\", \"control\" or \"cv\"");
            continue;
        }
        // Kind and line are stored before the range is looked at, because CheckPortMap needs both
        // to check the pin even when its range is refused.
        kinds[pin] = kind;
        lines[pin] = Line(value);
        if (entry == nullptr) continue;
        VoltRange range;
        if (kind != SignalKind::Control)
            problems.Add(Line(value), "\"" + pin + "\": only a control has a range");
        else if (ReadRange(pin, *entry, range, problems))
            ranges[pin] = range;
    }
}

// Writes each pin in the form ReadKinds accepts: a bare word without a range, a table with one.
// Only a control may have an entry in `ranges`, since ReadKinds refuses a range on other kinds.
toml::table KindsTable(const std::map<std::string, SignalKind>& kinds,
                       const std::map<std::string, VoltRange>& ranges) {
    toml::table table;
    for (const auto& [pin, kind] : kinds) {
        const auto range = ranges.find(pin);
        if (range == ranges.end()) {
            table.insert(pin, SignalKindName(kind));
            continue;
        }
        // Widening a float to double is exact, so 0.1f, about 0.100000001490116 as a double,
        // narrows to the same float when ReadRange takes it in again.
        toml::table entry{{"kind", SignalKindName(kind)},
                          {"minimum", static_cast<double>(range->second.minimum)},
                          {"maximum", static_cast<double>(range->second.maximum)}};
        // Keeps the entry on one line as { ... } instead of giving each pin a table header of its
        // own.
        entry.is_inline(true);
        table.insert(pin, std::move(entry));
    }
    return table;
}

// An empty table, the mistake recorded, when the file is no TOML.
toml::table Parse(const std::string& path, PortMapProblems& problems) {
    try {
        return toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        // Only toml++'s own error is turned into a recorded mistake; the empty table returned with
        // it lets the callers carry on without a special case.
        const auto& source = error.source();
        std::string message(error.description());
        if (source.begin.line == 0) message = "cannot read: " + message;
        problems.Add(static_cast<int>(source.begin.line), message);
        return {};
    }
}

// `bundle` only decides whether "uri" and "module" pass as known keys; their values are read by
// ReadBundleConfig. A key of the wrong type is recorded and its field keeps the default, so a bad
// hard_rt stays false.
PortMap FromTable(const std::string& path, const toml::table& root, bool bundle,
                  PortMapProblems& problems) {
    PortMap map;
    map.file = path;
    for (const auto& [key, value] : root) {
        const std::string name(key.str());
        if (name == "hard_rt") {
            if (value.is_boolean())
                map.hard_rt = *value.value<bool>();
            else
                problems.Add(Line(value), "hard_rt must be true or false");
        } else if (name == "inputs") {
            ReadKinds(value, "inputs", map.inputs, map.input_lines, map.input_ranges, problems);
        } else if (name == "outputs") {
            ReadKinds(value, "outputs", map.outputs, map.output_lines, map.output_ranges, problems);
        } else if (!bundle || (name != "uri" && name != "module")) {
            problems.Add(Line(value),
                         "unknown key \"" + name + "\" (known: hard_rt, inputs, outputs)");
        }
    }
    return map;
}

}  // namespace

const char* SignalKindName(SignalKind kind) {
    switch (kind) {
        case SignalKind::Audio:
            return "audio";
        case SignalKind::Control:
            return "control";
        case SignalKind::CV:
            return "cv";
    }
    // Reached only by a value outside the enumeration; leaving out a default case lets the
    // compiler warn when a new kind is not handled.
    return "?";
}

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
        text += (text.empty() ? "" : "\n") + m_file + ":" + std::to_string(line) + ": " + message;
    }
    throw PortMapError(text);
}

// Does not throw for a bad map; the caller has to call ThrowIfAny before it relies on the result.
PortMap ReadPortMap(const std::string& path, PortMapProblems& problems) {
    return FromTable(path, Parse(path, problems), false, problems);
}

BundleConfig ReadBundleConfig(const std::string& bundle_dir) {
    const std::string path = bundle_dir + "/" + kBundleConfigFile;
    PortMapProblems problems(path);
    const toml::table root = Parse(path, problems);
    BundleConfig config;
    config.ports = FromTable(path, root, true, problems);
    config.uri = root["uri"].value_or(std::string());
    config.module = root["module"].value_or(std::string());
    if (config.uri.empty()) problems.Add(1, "no uri");
    if (config.module.empty()) problems.Add(1, "no module");
    problems.ThrowIfAny();
    return config;
}

std::string BundleConfigText(const BundleConfig& config) {
    // These keys have to match what FromTable and ReadBundleConfig accept, as any other key would
    // be refused when the bundle is loaded.
    toml::table root{{"uri", config.uri},
                     {"module", config.module},
                     {"hard_rt", config.ports.hard_rt},
                     {"inputs", KindsTable(config.ports.inputs, config.ports.input_ranges)},
                     {"outputs", KindsTable(config.ports.outputs, config.ports.output_ranges)}};
    std::ostringstream text;
    text << "# Written by se_host lv2: what the bridge library of this bundle loads.\n"
         << root << "\n";
    return text.str();
}

}  // namespace lv2
