// What the library tells the host about itself: identity, about text, the
// pin table, and what makeModule creates.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "tests/filter/filter_harness.h"

namespace {

using namespace filter_test;

// Loads the plug-in library by its bare name and puts a host's questions straight to its entry
// points, then to the dispatcher of each record that makeModule returns. Only the last test goes
// through an engine instance, to show that the same pin table is found by name. Each direct test
// keeps its library handle in a local until the end, because the strings and dispatch functions it
// uses belong to the loaded library. Refused requests are checked as closely as accepted ones:
// they must report 0 or null, and the property calls must also leave the caller's struct alone.
std::shared_ptr<engine::PluginLibrary> Filter() {
    return engine::PluginLibrary::Load(search::LocatePlugin("Module"));
}

// Splits at '\n' and drops it, so a blank line becomes an empty string and a final newline adds no
// extra entry. A '\r' would stay at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(FilterIdentity, DescribesOneModuleType) {
    auto library = Filter();
    SEModuleProperties properties{};
    ASSERT_EQ(library->getModuleProperties(0, &properties), 1);
    EXPECT_STREQ(properties.short_name, "NB_RAdu_Vozuza_Raraz");
    EXPECT_STREQ(properties.long_name, "Voruv_Orudozod_Erozuz_Azada_Zed_ID2005");
    EXPECT_EQ(properties.version_number, 2230);
    EXPECT_EQ(properties.unused_12, 0);
    EXPECT_EQ(properties.unused_16, 0);

    // Indexes 1 and -1 lie either side of the one valid index, 0. The struct is filled with a
    // non-zero pattern so that even a stray write of zero shows up, and one comparison after both
    // calls covers both.
    SEModuleProperties untouched;
    std::memset(&untouched, 0xA5, sizeof untouched);
    SEModuleProperties asked = untouched;
    EXPECT_EQ(library->getModuleProperties(1, &asked), 0);
    EXPECT_EQ(library->getModuleProperties(-1, &asked), 0);
    EXPECT_EQ(std::memcmp(&asked, &untouched, sizeof asked), 0);
}

TEST(FilterIdentity, AboutTextLines) {
    auto library = Filter();  // the texts live in the library
    SEModuleProperties properties{};
    ASSERT_EQ(library->getModuleProperties(0, &properties), 1);
    const std::string about = properties.about;
    EXPECT_EQ(about.find('\r'), std::string::npos);
    const std::vector<std::string> lines = Lines(about);
    // Must stop the test on failure, since the checks below index up to lines[13].
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[0], "State Variable Filter with Multi-Outputs (Coeff driven)");
    // rfind with position 0 can match only at the start of the line, so a result of 0 means the
    // line begins with this text and npos means it does not.
    EXPECT_EQ(lines[1].rfind("Ver:2.0", 0), 0u) << lines[1];
    EXPECT_GT(lines[1].size(), std::strlen("Ver:2.0"));  // the notice follows on the line
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3],
              "State Variable filter operating within the Stable band 1/3 Nyquist (1/6 Sample "
              "Rate approx)");
    EXPECT_EQ(lines[4],
              "Extended Cutoff response can be achieved by manipulating Cutoff and Res above the "
              "stable band");
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "Features:");
    EXPECT_EQ(lines[7], "Lpf, Hpf, Bpf, Notch, Peak A, Peak B outputs");
    EXPECT_EQ(lines[8],
              "Cutoff: Direct Coefficient value Stable band 0->10v = 0->1/3 Nyquist (1/6 Sample "
              "Rate approx)");
    EXPECT_EQ(lines[9], "   *See example se1 for V/Khz and V/Oct cutoff control");
    EXPECT_EQ(lines[10], "Resonance: Stable band 0->10v");
    EXPECT_EQ(lines[11], "Active On/Off switch (for Auto control etc)");
    EXPECT_EQ(lines[12], "");
    EXPECT_FALSE(lines[13].empty());  // the closing paragraph
}

// The first argument is the module index and the second the kind of part: 1 gives the audio
// record, 2 the GUI record. An unknown index or kind gives null.
TEST(FilterIdentity, MakeModuleCreatesTheAudioModuleAndTheGuiPart) {
    auto library = Filter();
    // Only the address matters: both records must hand back this same pointer as host_ptr, and the
    // token's value is never used.
    int host_token = 0;
    EXPECT_EQ(library->makeModule(1, 1, nullptr, &host_token), nullptr);
    EXPECT_EQ(library->makeModule(0, 3, nullptr, &host_token), nullptr);
    EXPECT_EQ(library->makeModule(0, 0, nullptr, &host_token), nullptr);

    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, &host_token));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, SE_MAGIC_SDK2);
    EXPECT_EQ(record->host_ptr, &host_token);
    // Closing comes last for this record; nothing reads it afterwards.
    EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0), 1);

    auto* gui = static_cast<SEGUIRecord*>(library->makeModule(0, 2, nullptr, &host_token));
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->magic, SE_GUI_MAGIC);
    EXPECT_EQ(gui->version, 1u);
    EXPECT_EQ(gui->host_ptr, &host_token);
    for (std::intptr_t word : gui->reserved_20) EXPECT_EQ(word, 0);
    // Every GUI opcode meets the base class's defaults.
    EXPECT_EQ(gui->dispatcher(gui, 10, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(gui->dispatcher(gui, 0, 1, 0, nullptr, 0), 0);
    EXPECT_EQ(gui->dispatcher(gui, 13, 0, 0, nullptr, 0), 0);
    // Opcode 1 answers 1 where the three before it answer 0, so a dispatcher that returned 0 for
    // everything would fail here.
    EXPECT_EQ(gui->dispatcher(gui, 1, 0, 0, nullptr, 0), 1);
}

// One expected row of the pin table. A row's position is its pin number, so reordering rows
// changes which pin is asked about.
struct PinRow {
    const char* name;
    int direction;
    int datatype;
    const char* default_value;  // null: none written
    const char* datatype_extra;
};

TEST(FilterPins, TableAsTheHostReadsIt) {
    const PinRow rows[FILTER_PIN_COUNT] = {
        {"Audio_in", DR_IN, DT_FSAMPLE, "0", nullptr},
        {"Cutoff (0-10v coeff)", DR_IN, DT_FSAMPLE, "5.00", nullptr},
        {"Res 0-10v", DR_IN, DT_FSAMPLE, "0.00", nullptr},
        {"LPF", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
        {"HPF", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
        {"BPF", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
        {"NOTCH", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
        {"PEAK:A", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
        {"PEAK:B", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
        {"Active", DR_IN, DT_ENUM, "0", "OFF,ON"},
    };
    auto library = Filter();
    // A null host pointer is enough here: the record is created, describes its pins and closes
    // without a host.
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    ASSERT_NE(record, nullptr);
    // Viewed as bytes, so that subtracting it from a pin's variable address gives that variable's
    // offset inside the module object.
    const auto* object = static_cast<const char*>(record->object);
    std::vector<std::intptr_t> variable_offsets;
    for (int i = 0; i < FILTER_PIN_COUNT; ++i) {
        SCOPED_TRACE(rows[i].name);
        SEPinProperties properties{};
        ASSERT_EQ(record->dispatcher(record, MOD_GET_PIN_PROPERTIES, i, 0, &properties, 0), 1);
        EXPECT_STREQ(properties.name, rows[i].name);
        EXPECT_EQ(properties.direction, rows[i].direction);
        EXPECT_EQ(properties.datatype, rows[i].datatype);
        if (rows[i].default_value == nullptr)
            EXPECT_EQ(properties.default_value, nullptr);
        else
            EXPECT_STREQ(properties.default_value, rows[i].default_value);
        if (rows[i].datatype_extra == nullptr)
            EXPECT_EQ(properties.datatype_extra, nullptr);
        else
            EXPECT_STREQ(properties.datatype_extra, rows[i].datatype_extra);
        EXPECT_EQ(properties.flags, 0);
        EXPECT_EQ(properties.unused_28, 0);
        // Stops before the subtraction below, which has no meaning for a null pointer.
        ASSERT_NE(properties.variable_ptr, nullptr);
        variable_offsets.push_back(static_cast<const char*>(properties.variable_ptr) - object);
    }
    // The pin variables lie in the module's field order: audio, the five
    // outputs up to PEAK:A, cutoff, resonance, PEAK:B; then, past the two
    // filter states and the rest, "Active".
    const int field_order[] = {PIN_AUDIO_IN, PIN_LPF,    PIN_HPF, PIN_BPF,    PIN_NOTCH,
                               PIN_PEAK_A,   PIN_CUTOFF, PIN_RES, PIN_PEAK_B, PIN_ACTIVE};
    // Offsets were stored by pin number, so field_order translates from memory position to pin.
    // Steps 1 to 8 must each be exactly one pointer wide: with 8-byte pointers, Cutoff (k = 6)
    // lies 8 bytes after PEAK:A although its pin number is 1. Step 9, from PEAK:B to "Active",
    // need only be positive, because other fields lie between them.
    for (int k = 1; k < FILTER_PIN_COUNT; ++k) {
        const auto step = variable_offsets[static_cast<std::size_t>(field_order[k])] -
                          variable_offsets[static_cast<std::size_t>(field_order[k - 1])];
        if (k < 9)
            EXPECT_EQ(step, static_cast<std::intptr_t>(sizeof(float*))) << k;
        else
            EXPECT_GT(step, 0) << k;
    }

    // Pin numbers run from 0 to 9, so 10 is the first one past the table. The filled pattern shows
    // whether the refused call wrote anything.
    SEPinProperties past{};
    std::memset(&past, 0x5A, sizeof past);
    SEPinProperties untouched = past;
    EXPECT_EQ(record->dispatcher(record, MOD_GET_PIN_PROPERTIES, 10, 0, &past, 0), 0);
    EXPECT_EQ(std::memcmp(&past, &untouched, sizeof past), 0);
    EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0), 1);
}

// The second argument of FindPin picks the side to search: false for inputs, true for outputs. The
// numbers found must equal the module's own enumeration, which the other filter tests use to
// address pins.
TEST(FilterPins, HostFindsThemByName) {
    engine::Engine engine;
    engine::Instance& filter = engine.AddInstance("Module");
    ASSERT_EQ(filter.Pins().size(), static_cast<std::size_t>(FILTER_PIN_COUNT));
    EXPECT_EQ(filter.FindPin("Audio_in", false), PIN_AUDIO_IN);
    EXPECT_EQ(filter.FindPin("Cutoff (0-10v coeff)", false), PIN_CUTOFF);
    EXPECT_EQ(filter.FindPin("Res 0-10v", false), PIN_RES);
    // Relies on the harness's two arrays being parallel: entry k of the names belongs to entry k
    // of the pins.
    for (int k = 0; k < OUTPUT_COUNT; ++k)
        EXPECT_EQ(filter.FindPin(kOutputNames[k], true), kOutputPins[k]);
    EXPECT_EQ(filter.FindPin("Active", false), PIN_ACTIVE);
    // The order matters as well as the words: "OFF,ON" makes ON choice 1, the number AddFilter
    // sets to switch the filter on.
    EXPECT_EQ(filter.Pin(PIN_ACTIVE).Choices(), (std::vector<std::string>{"OFF", "ON"}));
}

}  // namespace
