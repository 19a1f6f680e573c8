#include "lv2/bundle_writer.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/engine.h"
#include "engine/plugin_search.h"

namespace lv2 {

namespace fs = std::filesystem;

namespace {

// A Turtle string literal.
std::string Literal(const std::string& text) {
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
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string out = text;
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

void WritePort(std::ostream& ttl, const PortSpec& port) {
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
    if (port.type == PortType::Atom) {
        ttl << " ;\n        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message"
            << " ;\n        lv2:designation lv2:control ;\n        rsz:minimumSize 8192";
    }
    if (port.type == PortType::Control) {
        if (port.input) ttl << " ;\n        lv2:default " << Decimal(port.default_value);
        ttl << " ;\n        lv2:minimum " << Decimal(port.minimum) << " ;\n        lv2:maximum "
            << Decimal(port.maximum);
        if (port.choice) {
            ttl << " ;\n        lv2:portProperty lv2:integer , "
                << (port.toggled ? "lv2:toggled" : "lv2:enumeration");
            for (const ScalePoint& point : port.scale_points)
                ttl << " ;\n        lv2:scalePoint [ rdfs:label " << Literal(point.label)
                    << " ; rdf:value " << point.value << " ]";
        } else {
            ttl << " ;\n        units:unit se:volt";
        }
    }
    ttl << "\n    ]";
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) throw engine::EngineError(path.string() + ": cannot write");
}

void CopyInto(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        throw engine::EngineError(to.string() + ": cannot copy " + from.string() + ": " +
                                  error.message());
}

std::string PluginTtl(const std::string& uri, const SEModuleProperties& properties,
                      const PortPlan& plan) {
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    std::ostringstream ttl;
    ttl << "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
           "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
           "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
           "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix mod: <http://moddevices.com/ns/mod#> .\n"
           "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix owl: <http://www.w3.org/2002/07/owl#> .\n"
           "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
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
    ttl << "se:volt\n    a units:Unit ;\n    rdfs:label \"volts\" ;\n    units:symbol \"V\" ;\n"
           "    units:render \"%f V\" .\n\n";
    for (const FileProperty& file : plan.files) {
        ttl << "se:" << file.symbol << "\n    a lv2:Parameter ;\n    rdfs:label "
            << Literal(file.label) << " ;\n    rdfs:comment "
            << Literal("A ." + file.extension + " file") << " ;\n    rdfs:range atom:Path";
        if (!file.extension.empty()) ttl << " ;\n    mod:fileTypes " << Literal(file.extension);
        ttl << " .\n\n";
    }

    const bool files = !plan.files.empty();
    ttl << "<" << uri << ">\n    a lv2:Plugin ;\n    doap:name "
        << Literal(Trimmed(text(properties.long_name))) << " ;\n    rdfs:label "
        << Literal(text(properties.short_name)) << " ;\n    rdfs:comment "
        << Literal(text(properties.about)) << " ;\n    lv2:minorVersion "
        << properties.version_number << " ;\n    lv2:microVersion 0 ;\n";
    if (files) ttl << "    lv2:requiredFeature urid:map ;\n";
    ttl << "    lv2:optionalFeature log:log , opts:options , work:schedule";
    if (!files) ttl << " , urid:map";
    if (plan.hard_rt) ttl << " , lv2:hardRTCapable";
    ttl << " ;\n    opts:supportedOption bufsz:nominalBlockLength , bufsz:maxBlockLength ;\n"
           "    lv2:extensionData work:interface";
    if (files) ttl << " , state:interface";
    ttl << " ;\n";
    for (const FileProperty& file : plan.files)
        ttl << "    patch:writable se:" << file.symbol << " ;\n";
    ttl << "    lv2:port\n";
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        WritePort(ttl, plan.ports[i]);
        ttl << (i + 1 < plan.ports.size() ? " ,\n" : " .\n");
    }
    return ttl.str();
}

// The short name as the last part of a URI: ASCII letters, digits, '-', '.'
// and '_' kept, every other character (a UTF-8 sequence counts as one) '_',
// so "Example VCA" gives "Example_VCA" and the URI needs no %-escape.
std::string UriName(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 && u < 0xC0) continue;  // inside a UTF-8 sequence
        const bool kept = (u < 0x80 && std::isalnum(u) != 0) || c == '-' || c == '.' || c == '_';
        out += kept ? c : '_';
    }
    return out;
}

}  // namespace

BundleReport WriteBundle(const BundleOptions& options) {
    auto library = engine::PluginLibrary::Load(search::LocatePlugin(options.plugin));
    SEModuleProperties properties{};
    if (library->getModuleProperties(0, &properties) == 0 || properties.short_name == nullptr)
        throw engine::EngineError(library->Path() + ": getModuleProperties(0) describes no module");

    std::vector<engine::PinInfo> pins;
    {
        engine::Engine reader;
        pins = reader.AddInstance(library).Pins();
    }
    PortMap map;
    if (!options.ports_file.empty()) map = ReadPortMapFor(options.ports_file, pins);

    BundleReport report;
    report.plan = PlanPorts(pins, options.ports_file.empty() ? nullptr : &map, options.cv_inputs);
    report.uri = options.uri_base + UriName(properties.short_name) + options.uri_suffix;

    const fs::path dir(options.bundle_dir);
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        throw engine::EngineError(dir.string() + ": cannot make the folder: " + error.message());

    const fs::path module_path(library->Path());
    // A module called "manifest" must not write over the manifest.
    const std::string symbol = SymbolFromName(properties.short_name);
    const std::string ttl_name = symbol + (symbol == "manifest" ? "_plugin.ttl" : ".ttl");

    // Beside se_host in a build or a tarball; with the modules once installed.
    std::string bridge = engine::ExecutableDirectory() + kBridgeLibrary;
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
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n"
             << "<" << report.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << kBridgeLibrary
             << "> ;\n    rdfs:seeAlso <" << ttl_name << "> .\n";
    WriteFile(dir / ttl_name, PluginTtl(report.uri, properties, report.plan));

    BundleConfig config;
    config.uri = report.uri;
    config.module = module_path.filename().string();
    config.ports = report.plan.resolved;
    WriteFile(dir / kBundleConfigFile, BundleConfigText(config));
    // Last: a host finds a bundle by its manifest, so one cut short by a
    // failed write is not found half made.
    WriteFile(dir / "manifest.ttl", manifest.str());
    return report;
}

}  // namespace lv2
