#include "lv2/port_map.h"

#include <toml++/toml.h>

#include <cmath>
#include <sstream>

#include "engine/plugin_library.h"

namespace lv2 {

namespace {

int Line(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

[[noreturn]] void Fail(const std::string& file, int line, const std::string& message) {
    throw engine::HostError(file + ":" + std::to_string(line) + ": " + message);
}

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

// `"pin" = { kind = "control", minimum = 0, maximum = 20 }`: the range.
VoltRange ReadRange(const std::string& file, const std::string& pin, const toml::table& entry) {
    for (const auto& [key, value] : entry)
        if (key.str() != "kind" && key.str() != "minimum" && key.str() != "maximum")
            Fail(file, Line(value),
                 "unknown key \"" + std::string(key.str()) + "\" (known: kind, minimum, maximum)");
    const std::optional<double> minimum = entry["minimum"].value<double>();
    const std::optional<double> maximum = entry["maximum"].value<double>();
    if (!minimum || !maximum || !std::isfinite(*minimum) || !std::isfinite(*maximum) ||
        !(*minimum < *maximum))
        Fail(file, Line(entry),
             "\"" + pin + "\" needs numbers minimum and maximum, minimum the smaller");
    return {static_cast<float>(*minimum), static_cast<float>(*maximum)};
}

void ReadKinds(const std::string& file, const toml::node& node, const char* table,
               std::map<std::string, SignalKind>& kinds, std::map<std::string, int>& lines,
               std::map<std::string, VoltRange>& ranges) {
    const toml::table* entries = node.as_table();
    if (entries == nullptr) Fail(file, Line(node), std::string(table) + " must be a table");
    for (const auto& [key, value] : *entries) {
        const std::string pin(key.str());
        const toml::table* entry = value.as_table();
        const std::optional<std::string> text =
            entry != nullptr ? (*entry)["kind"].value<std::string>() : value.value<std::string>();
        SignalKind kind;
        if (!text || !ParseKind(*text, kind))
            Fail(file, Line(value), "\"" + pin + "\" must be \"audio\", \"control\" or \"cv\"");
        if (entry != nullptr) {
            if (kind != SignalKind::Control)
                Fail(file, Line(value), "\"" + pin + "\": only a control has a range");
            ranges[pin] = ReadRange(file, pin, *entry);
        }
        kinds[pin] = kind;
        lines[pin] = Line(value);
    }
}

toml::table KindsTable(const std::map<std::string, SignalKind>& kinds,
                       const std::map<std::string, VoltRange>& ranges) {
    toml::table table;
    for (const auto& [pin, kind] : kinds) {
        const auto range = ranges.find(pin);
        if (range == ranges.end()) {
            table.insert(pin, SignalKindName(kind));
            continue;
        }
        toml::table entry{{"kind", SignalKindName(kind)},
                          {"minimum", static_cast<double>(range->second.minimum)},
                          {"maximum", static_cast<double>(range->second.maximum)}};
        entry.is_inline(true);
        table.insert(pin, std::move(entry));
    }
    return table;
}

toml::table Parse(const std::string& path) {
    try {
        return toml::parse_file(path);
    } catch (const toml::parse_error& error) {
        const auto& source = error.source();
        std::string message(error.description());
        if (source.begin.line == 0) message = "cannot read: " + message;
        throw engine::HostError(path + ":" + std::to_string(source.begin.line) + ": " + message);
    }
}

PortMap FromTable(const std::string& path, const toml::table& root, bool bundle) {
    PortMap map;
    map.file = path;
    for (const auto& [key, value] : root) {
        const std::string name(key.str());
        if (name == "hard_rt") {
            if (!value.is_boolean()) Fail(path, Line(value), "hard_rt must be true or false");
            map.hard_rt = *value.value<bool>();
        } else if (name == "inputs") {
            ReadKinds(path, value, "inputs", map.inputs, map.input_lines, map.input_ranges);
        } else if (name == "outputs") {
            ReadKinds(path, value, "outputs", map.outputs, map.output_lines, map.output_ranges);
        } else if (!bundle || (name != "uri" && name != "module")) {
            Fail(path, Line(value),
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
    return "?";
}

PortMap ReadPortMap(const std::string& path) { return FromTable(path, Parse(path), false); }

BundleConfig ReadBundleConfig(const std::string& bundle_dir) {
    const std::string path = bundle_dir + "/" + kBundleConfigFile;
    const toml::table root = Parse(path);
    BundleConfig config;
    config.ports = FromTable(path, root, true);
    config.uri = root["uri"].value_or(std::string());
    config.module = root["module"].value_or(std::string());
    if (config.uri.empty()) Fail(path, 1, "no uri");
    if (config.module.empty()) Fail(path, 1, "no module");
    return config;
}

std::string BundleConfigText(const BundleConfig& config) {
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
