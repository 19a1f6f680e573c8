#include "lv2/port_map.h"

#include <toml++/toml.h>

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

void ReadKinds(const std::string& file, const toml::node& node, const char* table,
               std::map<std::string, SignalKind>& kinds, std::map<std::string, int>& lines) {
    const toml::table* entries = node.as_table();
    if (entries == nullptr) Fail(file, Line(node), std::string(table) + " must be a table");
    for (const auto& [key, value] : *entries) {
        const std::string pin(key.str());
        const std::optional<std::string> text = value.value<std::string>();
        SignalKind kind;
        if (!text || !ParseKind(*text, kind))
            Fail(file, Line(value), "\"" + pin + "\" must be \"audio\", \"control\" or \"cv\"");
        kinds[pin] = kind;
        lines[pin] = Line(value);
    }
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
            ReadKinds(path, value, "inputs", map.inputs, map.input_lines);
        } else if (name == "outputs") {
            ReadKinds(path, value, "outputs", map.outputs, map.output_lines);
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
    toml::table inputs;
    for (const auto& [pin, kind] : config.ports.inputs) inputs.insert(pin, SignalKindName(kind));
    toml::table outputs;
    for (const auto& [pin, kind] : config.ports.outputs) outputs.insert(pin, SignalKindName(kind));
    toml::table root{{"uri", config.uri},
                     {"module", config.module},
                     {"hard_rt", config.ports.hard_rt},
                     {"inputs", inputs},
                     {"outputs", outputs}};
    std::ostringstream text;
    text << "# Written by se_host lv2: what the bridge library of this bundle loads.\n"
         << root << "\n";
    return text.str();
}

}  // namespace lv2
