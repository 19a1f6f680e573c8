// se_host info PLUGIN: a library's module type and pin table, as a table or
// JSON, with choices, defaults and flags by name.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/plugin_search.h"
#include "se_host/commands.h"

namespace cli {

namespace {

// A code outside the three known ones gives "?" instead of an error, so an odd pin table can still
// be shown.
const char* DirectionName(int direction) {
    switch (direction) {
        case DR_IN:
            return "in";
        case DR_OUT:
            return "out";
        case DR_SETTING:
            return "setting";
        default:
            return "?";
    }
}

// These words appear in the JSON as well as in the table, so changing one changes what scripts
// read.
const char* TypeName(int datatype) {
    switch (datatype) {
        case DT_ENUM:
            return "choice";
        case DT_TEXT:
            return "text";
        case DT_BOOL:
            return "bool";
        case DT_FSAMPLE:
            return "audio";
        default:
            return "?";
    }
}

// Names come in the order of the table below, not by bit value. Bits without a name are kept
// together as one hexadecimal entry at the end: 0x1000 and 0x4000, if neither were listed, would
// show as "0x5000". No flags give an empty list.
std::vector<std::string> FlagNames(std::int32_t flags) {
    static const std::pair<std::int32_t, const char*> names[] = {
        {IO_AUTO_REPEAT, "auto-repeat"}, {IO_FILE_PATH, "file-path"},
        {IO_PRIVATE, "private"},         {IO_UI_COMMUNICATION, "ui"},
        {IO_ALSO_AUDIO, "also-audio"},   {IO_PATCH_STORE, "patch-store"}};
    std::vector<std::string> set;
    std::int32_t known = 0;
    for (const auto& [bit, name] : names) {
        // Collects every listed bit, set or not, so that the mask after the loop leaves just the
        // bits without a name.
        known |= bit;
        if ((flags & bit) != 0) set.emplace_back(name);
    }
    if ((flags & ~known) != 0) {
        char other[32];
        std::snprintf(other, sizeof other, "0x%x", static_cast<unsigned>(flags & ~known));
        set.emplace_back(other);
    }
    return set;
}

// No space after the comma, so the flags stay one word in the table's last column.
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ",") + word;
    return text;
}

// A choice's default is an item index on the wire: shown as the item's name.
std::string DefaultText(const engine::PinInfo& pin) {
    if (pin.datatype != DT_ENUM) return pin.default_value;
    // The index is used only if the whole text is a number within the list. With the items Low and
    // High, "1" gives "High", while "2", "-1", "1x" and an empty text come back as they are. A
    // number too large for a long is clamped by strtol and so falls outside the list too.
    const std::vector<std::string> items = pin.Choices();
    char* end = nullptr;
    const long index = std::strtol(pin.default_value.c_str(), &end, 10);
    if (end == pin.default_value.c_str() || *end != '\0' || index < 0 ||
        index >= static_cast<long>(items.size()))
        return pin.default_value;
    return items[static_cast<std::size_t>(index)];
}

// The about text line by line, indented under its heading.
void PrintIndented(const std::string& text) {
    // Empty text prints nothing; an empty line within the text is kept, as the indent alone.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) std::printf("  %s\n", line.c_str());
}

// Shared by the parser, which fills it, and RunInfo, which reads it once parsing is done.
struct InfoOptions {
    std::string plugin;
    bool json = false;
};

// Module texts come from the library's properties, but the pins come from a live instance, so the
// plug-in has to be instantiated even to be listed. Failures are thrown before anything is printed
// by this function.
int RunInfo(const InfoOptions& options) {
    auto library = engine::PluginLibrary::Load(search::LocatePlugin(options.plugin));
    // Zeroed first, so a field the library does not set reads as null or 0. Only module 0 is
    // described, and a result of 0 means there is none.
    SEModuleProperties properties{};
    if (library->getModuleProperties(0, &properties) == 0)
        throw engine::EngineError(library->Path() + ": getModuleProperties(0) describes no module");

    engine::Engine engine;
    // The engine owns the instance, so it must outlive every use of the reference and of the pins
    // below.
    engine::Instance& instance = engine.AddInstance(library);
    // The magic number in the module's record tells which of the two SDK generations built it.
    const bool sdk2 = instance.Record()->magic == SE_MAGIC_SDK2;
    // Asks the same module index for its GUI record; null means it has no GUI part. Just that
    // answer is kept, and the record is not used again after the dispatcher call.
    auto* gui = static_cast<SEGUIRecord*>(library->makeModule(0, 2, nullptr, nullptr));
    const bool has_gui = gui != nullptr;
    if (gui != nullptr) gui->dispatcher(gui, 1, 0, 0, nullptr, 0);

    // Building a std::string from a null pointer is undefined, and the library may leave any of
    // these texts null.
    auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    if (options.json) {
        nlohmann::json pins = nlohmann::json::array();
        for (const engine::PinInfo& pin : instance.Pins()) {
            // A list of pairs that each start with a string becomes a JSON object. A pin without
            // flags gets an empty array, so "flags" is present for every pin.
            nlohmann::json entry = {{"index", pin.index},
                                    {"name", pin.name},
                                    {"direction", DirectionName(pin.direction)},
                                    {"type", TypeName(pin.datatype)},
                                    {"flags", FlagNames(pin.flags)}};
            // These keys are present only where they apply, so a reader must test for them. The
            // default is a string for every type, even for numbers and bools.
            if (pin.has_default) entry["default"] = DefaultText(pin);
            if (pin.datatype == DT_ENUM) entry["choices"] = pin.Choices();
            if (pin.datatype == DT_TEXT && !pin.datatype_extra.empty())
                entry["extension"] = pin.datatype_extra;
            pins.push_back(entry);
        }
        // nlohmann::json sorts an object's keys, so the output starts with "about", not with
        // "library" as written here.
        const nlohmann::json document = {{"library", library->Path()},
                                         {"short_name", text(properties.short_name)},
                                         {"long_name", text(properties.long_name)},
                                         {"version", properties.version_number},
                                         {"generation", sdk2 ? "se_sdk2" : "first"},
                                         {"gui", has_gui},
                                         {"about", text(properties.about)},
                                         {"pins", pins}};
        std::cout << document.dump(2) << "\n";
        return 0;
    }

    std::printf("%s\n", library->Path().c_str());
    std::printf("  short name  %s\n", text(properties.short_name).c_str());
    std::printf("  long name   \"%s\"\n", text(properties.long_name).c_str());
    std::printf("  version     %d\n", properties.version_number);
    std::printf("  generation  %s\n", sdk2 ? "se_sdk2" : "first");
    std::printf("  GUI part    %s\n", has_gui ? "yes" : "no");
    std::printf("\nAbout:\n");
    PrintIndented(text(properties.about));
    std::printf("\nPins:\n");
    // The widths must match those of the row format below. They are minimums: a longer name pushes
    // its row to the right and is not cut off.
    std::printf("  %-3s %-22s %-8s %-7s %-8s %-18s %s\n", "#", "name", "dir", "type", "default",
                "choices/extension", "flags");
    for (const engine::PinInfo& pin : instance.Pins()) {
        // The string DefaultText returns lives until the end of the whole printf call, so its
        // c_str() is still valid when printed. "-" marks a missing default or extra text; a pin
        // without flags leaves its last column blank. Choices appear here as the pin's raw text,
        // where the JSON has them split into items.
        std::printf("  %-3d %-22s %-8s %-7s %-8s %-18s %s\n", pin.index, pin.name.c_str(),
                    DirectionName(pin.direction), TypeName(pin.datatype),
                    pin.has_default ? DefaultText(pin).c_str() : "-",
                    pin.datatype_extra.empty() ? "-" : pin.datatype_extra.c_str(),
                    Joined(FlagNames(pin.flags)).c_str());
    }
    return 0;
}

}  // namespace

// The returned function holds the options by shared pointer, because the parser writes to them
// after this function has ended.
Command AddInfoCommand(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = app.add_subcommand("info", "Show a plug-in's module type and pin table");
    command->add_option("plugin", options->plugin, "Plug-in name (e.g. Module) or library path")
        ->required();
    command->add_flag("--json", options->json, "Print JSON instead of a table");
    return {command, [options] { return RunInfo(*options); }};
}

}  // namespace cli
