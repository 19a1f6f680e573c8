/*
 * Turns one module library into a folder that an LV2 host can load. WriteBundle first does
 * everything that needs no output: it loads the module, reads its pins, plans the ports, forms the
 * URI and checks the presets. After that it makes the folder, copies the two libraries and writes
 * the text files. PluginTtl, WritePort and PresetsTtl build the Turtle text in memory and share
 * Literal and Decimal for quoting and numbers. Failures are thrown, so a report is returned just
 * when the whole folder has been written.
 */
#include "lv2/bundle_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/engine.h"
#include "engine/plugin_search.h"
#include "se_project_version.h"

namespace lv2 {

namespace fs = std::filesystem;

namespace {

// A Turtle string literal.
std::string Literal(const std::string& text) {
    // A bare quote would end the literal early, and a literal in single double quotes cannot span
    // lines, so these characters are escaped: say "hi" is written as "say \"hi\"". Other bytes,
    // UTF-8 included, pass through unchanged.
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// A Turtle decimal (a plain "10" would be an integer literal).
std::string Decimal(float value) {
    char text[32];
    // Nine significant digits are enough to read the same float back, so 0.1f is written as
    // 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string out = text;
    // "10" becomes "10.0", while "0.5" and "1e+20" already carry a mark that keeps them from being
    // read as integers.
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

// Works on its own copy and strips the end only: leading blanks stay, and so does a tab at the
// end. A text of nothing but spaces and newlines comes back empty.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

constexpr const char* kLicense = "http://opensource.org/licenses/MIT";
constexpr const char* kMaintainerName = "se_modules developers";
constexpr const char* kMaintainerMail = "mailto:maintainers@se-modules.example";

// lv2:minorVersion and lv2:microVersion: the release's minor and micro
// numbers ("1.2.3" gives 2 and 3).
std::pair<int, int> ReleaseVersion() {
    // All three start at 0 because sscanf leaves alone what it does not reach, so "1.2" gives 2
    // and 0. The major number is read just to get past it.
    int major = 0, minor = 0, micro = 0;
    std::sscanf(SE_PROJECT_VERSION, "%d.%d.%d", &major, &minor, &micro);
    return {minor, micro};
}

// Writes one port as a blank node with no separator after it, since PluginTtl knows whether
// another port follows. Each optional property brings its own leading " ;", so the node stays well
// formed whichever of them are left out.
void WritePort(std::ostream& ttl, const PortSpec& port, bool midi) {
    ttl << "    [\n        a " << (port.input ? "lv2:InputPort" : "lv2:OutputPort") << " , ";
    switch (port.type) {
        case PortType::Audio:
            ttl << "lv2:AudioPort";
            break;
        case PortType::CV:
            ttl << "lv2:CVPort";
            break;
        case PortType::Control:
            ttl << "lv2:ControlPort";
            break;
        case PortType::Atom:
            ttl << "atom:AtomPort";
            break;
    }
    ttl << " ;\n        lv2:index " << port.index << " ;\n        lv2:symbol "
        << Literal(port.symbol) << " ;\n        lv2:name " << Literal(port.name);
    if (!port.comment.empty()) ttl << " ;\n        rdfs:comment " << Literal(port.comment);
    // The group becomes a term under the se: prefix, so its name has to be one that PluginTtl
    // declares, "in" or "out".
    if (!port.group.empty())
        ttl << " ;\n        pg:group se:" << port.group << " ;\n        lv2:designation "
            << (port.right ? "pg:right" : "pg:left");
    if (port.type == PortType::Atom) {
        ttl << " ;\n        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message";
        // An atom input also lists MIDI events when the plan has MIDI; an atom output lists patch
        // messages alone.
        if (port.input && midi) ttl << " , midi:MidiEvent";
        ttl << " ;\n        lv2:designation lv2:control ;\n        rsz:minimumSize 8192";
    }
    if (port.type == PortType::Control) {
        // The plug-in itself sets an output's value, so an output gets a range but no default.
        if (port.input) ttl << " ;\n        lv2:default " << Decimal(port.default_value);
        ttl << " ;\n        lv2:minimum " << Decimal(port.minimum) << " ;\n        lv2:maximum "
            << Decimal(port.maximum);
        // A choice is described by its scale points and skips the unit and the logarithmic
        // property: two points with the values 0 and 1 give two lv2:scalePoint nodes and no
        // units:unit.
        if (port.choice) {
            ttl << " ;\n        lv2:portProperty lv2:integer , "
                << (port.toggled ? "lv2:toggled" : "lv2:enumeration");
            for (const ScalePoint& point : port.scale_points)
                ttl << " ;\n        lv2:scalePoint [ rdfs:label " << Literal(point.label)
                    << " ; rdf:value " << point.value << " ]";
        } else {
            if (port.logarithmic) ttl << " ;\n        lv2:portProperty pprops:logarithmic";
            ttl << " ;\n        units:unit "
                << (port.unit == ControlUnit::Hertz ? "units:hz" : "se:volt");
        }
    }
    ttl << "\n    ]";
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffered text, so a full disk may show up only here, and the test has to
    // come after it. A file that could not be opened has its fail bit set too, so this one test
    // covers opening, writing and closing.
    file.close();
    if (!file) throw engine::EngineError(path.string() + ": cannot write");
}

void CopyInto(const fs::path& from, const fs::path& to) {
    // With an error_code copy_file reports a failed copy here instead of throwing its own
    // exception, so the message can name both paths. Overwriting lets a bundle be written again
    // into the same folder.
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        throw engine::EngineError(to.string() + ": cannot copy " + from.string() + ": " +
                                  error.message());
}

std::string PluginTtl(const std::string& uri, const SEModuleProperties& properties,
                      const PortPlan& plan, const PortMap* map) {
    // Constructing a std::string from a null pointer is undefined, so a text the module did not
    // give becomes an empty literal.
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    std::ostringstream ttl;
    // The se: prefix expands to the plug-in's URI and "#": for the URI urn:x, se:volt means
    // urn:x#volt. The unit, groups and file properties declared below are therefore named under
    // this plug-in alone.
    ttl << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
           "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
           "@prefix mod: <http://moddevices.com/ns/mod#> .\n"
           "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"
           "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
           "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
           "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
           "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
           "@prefix se: <"
        << uri
        << "#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
           "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
           "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
           "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

    if (!plan.files.empty()) {
        // Some hosts read a file chooser's extensions from mod:fileTypes; its
        // schema ships with none of them, so the bundle describes it.
        ttl << "mod:fileTypes\n    a rdf:Property , owl:DatatypeProperty ;\n"
               "    rdfs:label \"file types\" ;\n"
               "    rdfs:comment \"Comma-separated file extensions a file chooser offers.\" ;\n"
               "    rdfs:range xsd:string .\n\n";
    }
    // Written even when no port uses it, because WritePort points every control that is neither a
    // choice nor in hertz at this unit.
    ttl << "se:volt\n    a units:Unit ;\n    rdfs:label \"volts\" ;\n    units:symbol \"V\" ;\n"
           "    units:render \"%f V\" .\n\n";
    for (const FileProperty& file : plan.files) {
        ttl << "se:" << file.symbol << "\n    a lv2:Parameter ;\n    rdfs:label "
            << Literal(file.label) << " ;\n    rdfs:comment "
            << Literal("A ." + file.extension + " file") << " ;\n    rdfs:range atom:Path";
        if (!file.extension.empty()) ttl << " ;\n    mod:fileTypes " << Literal(file.extension);
        ttl << " .\n\n";
    }

    // Port groups: the channels of a stereo bundle, the player's outputs.
    for (const char* group : {"in", "out"}) {
        // A group is declared only if some port belongs to it, so a plan without grouped ports
        // gets neither of the two.
        bool used = false;
        for (const PortSpec& port : plan.ports) used = used || port.group == group;
        if (!used) continue;
        const bool in = std::string(group) == "in";
        ttl << "se:" << group << "\n    a pg:StereoGroup , "
            << (in ? "pg:InputGroup" : "pg:OutputGroup") << " ;\n    lv2:symbol " << Literal(group)
            << " ;\n    lv2:name " << Literal(in ? "Input" : "Output") << " .\n\n";
    }

    const bool files = !plan.files.empty();
    // A null map and a map with an empty name are treated alike: both fall back to the module's
    // long name. The class below follows the same rule.
    const std::string name =
        map != nullptr && !map->name.empty() ? map->name : Trimmed(text(properties.long_name));
    // With the class "AmplifierPlugin" the type list reads lv2:AmplifierPlugin , lv2:Plugin; with
    // the fallback the general class is written once, not twice.
    const std::string plugin_class =
        map != nullptr && !map->plugin_class.empty() ? map->plugin_class : "Plugin";
    const auto [minor, micro] = ReleaseVersion();
    // doap:Project: the domain of doap:maintainer, which the LV2 schema does
    // not infer from lv2:Plugin.
    ttl << "<" << uri << ">\n    a lv2:" << plugin_class
        << (plugin_class == "Plugin" ? "" : " , lv2:Plugin") << " , doap:Project ;\n    doap:name "
        << Literal(name) << " ;\n    rdfs:label " << Literal(text(properties.short_name))
        << " ;\n    rdfs:comment " << Literal(text(properties.about)) << " ;\n    doap:license <"
        << kLicense << "> ;\n    doap:maintainer [ foaf:name " << Literal(kMaintainerName)
        << " ; foaf:mbox <" << kMaintainerMail << "> ] ;\n    lv2:minorVersion " << minor
        << " ;\n    lv2:microVersion " << micro << " ;\n";
    // MIDI events and file properties are known by their URIDs.
    const bool needs_map = files || plan.midi;
    // urid:map is listed exactly once, here or among the optional features. A host must not load a
    // plug-in whose required feature it lacks, so it is demanded only where the plug-in cannot
    // work without it.
    if (needs_map) ttl << "    lv2:requiredFeature urid:map ;\n";
    ttl << "    lv2:optionalFeature log:log , opts:options , work:schedule";
    if (!needs_map) ttl << " , urid:map";
    if (plan.hard_rt) ttl << " , lv2:hardRTCapable";
    ttl << " ;\n    opts:supportedOption bufsz:nominalBlockLength , bufsz:maxBlockLength ;\n"
           "    lv2:extensionData work:interface";
    if (files) ttl << " , state:interface";
    ttl << " ;\n";
    for (const FileProperty& file : plan.files)
        ttl << "    patch:writable se:" << file.symbol << " ;\n";
    ttl << "    lv2:port\n";
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        WritePort(ttl, plan.ports[i], plan.midi);
        // The last port's full stop ends the whole plug-in description; the ports before it end in
        // a comma.
        ttl << (i + 1 < plan.ports.size() ? " ,\n" : " .\n");
    }
    return ttl.str();
}

// The manifest and presets.ttl both take their preset URIs from here. They have to agree, since a
// host carries the URI found in the manifest over to presets.ttl.
std::string PresetUri(const std::string& uri, const Preset& preset) {
    return uri + "#preset_" + SymbolFromName(preset.label);
}

// The map's presets, each value checked against the plan's control inputs;
// empty when there are none.
std::string PresetsTtl(const std::string& uri, const PortMap& map, const PortPlan& plan) {
    if (map.presets.empty()) return "";
    PortMapProblems problems(map.file);
    std::ostringstream ttl;
    ttl << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const Preset& preset : map.presets) {
        ttl << "\n<" << PresetUri(uri, preset) << ">\n    a pset:Preset ;\n    lv2:appliesTo <"
            << uri << "> ;\n    rdfs:label " << Literal(preset.label) << " ;\n    lv2:port";
        for (std::size_t i = 0; i < preset.values.size(); ++i) {
            const auto& [symbol, value] = preset.values[i];
            // Only control inputs match, so a symbol that names an audio port or an output is
            // reported like an unknown one. The init-capture is there because C++17 lambdas cannot
            // capture a structured binding directly.
            const auto port = std::find_if(
                plan.ports.begin(), plan.ports.end(), [&symbol = symbol](const PortSpec& p) {
                    return p.symbol == symbol && p.input && p.type == PortType::Control;
                });
            // Both ends belong to the range: with 0 to 10, a value of 10 passes and 10.5 is
            // reported. Writing goes on after a mistake, so one run lists all of them.
            if (port == plan.ports.end())
                problems.Add(preset.line,
                             "preset \"" + preset.label + "\": no control port \"" + symbol + "\"");
            else if (value < port->minimum || value > port->maximum)
                problems.Add(preset.line, "preset \"" + preset.label + "\": \"" + symbol +
                                              "\" is outside its port's range");
            ttl << (i == 0 ? "" : " ,") << "\n        [ lv2:symbol " << Literal(symbol)
                << " ; pset:value " << Decimal(value) << " ]";
        }
        ttl << " .\n";
    }
    // Throws away the text built so far if any value was wrong. WriteBundle gets here before it
    // makes the folder, so a bad preset leaves nothing on disk.
    problems.ThrowIfAny();
    return ttl.str();
}

// The short name as the last part of a URI: ASCII letters, digits, '-', '.'
// and '_' kept, every other character (a UTF-8 sequence counts as one) '_',
// so "Example VCA" gives "Example_VCA" and the URI needs no %-escape.
std::string UriName(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // isalnum is undefined for a negative argument, which a plain char above 0x7F may be.
        const auto u = static_cast<unsigned char>(c);
        // "é" is the bytes C3 A9: A9 is skipped here and C3 becomes the single '_'.
        if (u >= 0x80 && u < 0xC0) continue;  // inside a UTF-8 sequence
        const bool kept = (u < 0x80 && std::isalnum(u) != 0) || c == '-' || c == '.' || c == '_';
        out += kept ? c : '_';
    }
    return out;
}

}  // namespace

BundleReport WriteBundle(const BundleOptions& options) {
    auto library = engine::PluginLibrary::Load(search::LocatePlugin(options.plugin));
    // Zeroed first, so a text the module leaves unset is null, which the test below and the text
    // helper in PluginTtl can detect.
    SEModuleProperties properties{};
    if (library->getModuleProperties(0, &properties) == 0 || properties.short_name == nullptr)
        throw engine::EngineError(library->Path() + ": getModuleProperties(0) describes no module");

    std::vector<engine::PinInfo> pins;
    {
        // The engine serves only to make an instance whose pins can be read; it is gone at the end
        // of the block, and the vector keeps the pins.
        engine::Engine reader;
        pins = reader.AddInstance(library).Pins();
    }
    // Without a ports file this map keeps its defaults, which add no suffix and no presets below,
    // while PlanPorts and PluginTtl are told by a null pointer that there is none.
    PortMap map;
    if (!options.ports_file.empty()) map = ReadPortMapFor(options.ports_file, pins);

    BundleReport report;
    report.plan = PlanPorts(pins, options.ports_file.empty() ? nullptr : &map, options.cv_inputs);
    // With the default base, the short name "Example VCA" and the option "-cv" this gives
    // urn:se-modules:lv2:Example_VCA-cv. The map's own suffix goes before the option's.
    report.uri =
        options.uri_base + UriName(properties.short_name) + map.uri_suffix + options.uri_suffix;
    const std::string presets = PresetsTtl(report.uri, map, report.plan);

    const fs::path dir(options.bundle_dir);
    std::error_code error;
    // A folder that already exists is no error, so a bundle can be renewed in place.
    fs::create_directories(dir, error);
    if (error)
        throw engine::EngineError(dir.string() + ": cannot make the folder: " + error.message());

    const fs::path module_path(library->Path());
    // A module called "manifest" must not write over the manifest.
    const std::string symbol = SymbolFromName(properties.short_name);
    const std::string ttl_name = symbol + (symbol == "manifest" ? "_plugin.ttl" : ".ttl");

    // Beside se_host in a build or a tarball; with the modules once installed.
    std::string bridge = engine::ExecutableDirectory() + kBridgeLibrary;
    // The library beside the executable wins over the installed one. When neither is there, the
    // message names the first path.
    if (!fs::is_regular_file(bridge)) {
        const std::string installed =
            (fs::path(search::InstalledModulesFolder()) / kBridgeLibrary).string();
        if (!fs::is_regular_file(installed))
            throw engine::EngineError(bridge +
                                      ": the bridge library is missing (build se_lv2_bridge)");
        bridge = installed;
    }
    CopyInto(bridge, dir / kBridgeLibrary);
    CopyInto(module_path, dir / module_path.filename());

    std::ostringstream manifest;
    manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
             << (presets.empty() ? "" : "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n")
             << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
             << "<" << report.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << kBridgeLibrary
             << "> ;\n    rdfs:seeAlso <" << ttl_name << "> .\n";
    // The presets text is empty exactly when the map has no presets, so the file, its manifest
    // entries and the pset prefix come or stay away together.
    if (!presets.empty()) {
        for (const Preset& preset : map.presets)
            manifest << "\n<" << PresetUri(report.uri, preset)
                     << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << report.uri
                     << "> ;\n    rdfs:seeAlso <presets.ttl> .\n";
        WriteFile(dir / "presets.ttl", presets);
    }
    WriteFile(dir / ttl_name, PluginTtl(report.uri, properties, report.plan,
                                        options.ports_file.empty() ? nullptr : &map));

    BundleConfig config;
    config.uri = report.uri;
    // The file name alone, since the module was copied into this folder; the bundle can then be
    // moved as a whole.
    config.module = module_path.filename().string();
    // The ports as the plan settled them, not the map as it was read, so the bridge works from the
    // same result as the TTL.
    config.ports = report.plan.resolved;
    WriteFile(dir / kBundleConfigFile, BundleConfigText(config));
    // Last: a host finds a bundle by its manifest, so one cut short by a
    // failed write is not found half made.
    WriteFile(dir / "manifest.ttl", manifest.str());
    return report;
}

}  // namespace lv2
