// What the host learns before it plays anything: the type's names, version and
// about text, the module record, the dispatcher's first-generation answers and
// the pin table.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/plugin_search.h"
#include "wave_player/spoolix_pins.h"

namespace {

// Loads the built plug-in from where the search finds it. Each test keeps the pointer in a local
// while it uses the records, whose function pointers lead into the library's code.
std::shared_ptr<engine::PluginLibrary> Library() {
    return engine::PluginLibrary::Load(search::LocatePlugin("RV_Spoolix"));
}

// Splits at line feeds and keeps empty lines, so n feeds give n + 1 entries: "a\n\nb" gives "a",
// "" and "b", and "a\n" gives "a" and "". An empty text gives one empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        // On the last line feed is npos; the count is then far too large and substr cuts it at the
        // end of the text.
        lines.push_back(text.substr(start, feed - start));
        if (feed == std::string::npos) return lines;
        start = feed + 1;
    }
}

TEST(PlayerIdentity, NamesVersionAndAboutText) {
    auto library = Library();
    SEModuleProperties properties{};
    ASSERT_EQ(library->getModuleProperties(0, &properties), 1);
    EXPECT_STREQ(properties.short_name, "RV_Spoolix2");
    // The trailing space is part of the name, and the comparison is exact.
    EXPECT_STREQ(properties.long_name, "kestrow Spoolix2 module ");
    EXPECT_EQ(properties.version_number, 2080);
    EXPECT_EQ(properties.unused_12, 0);
    EXPECT_EQ(properties.unused_16, 0);

    const std::vector<std::string> lines = Lines(properties.about);
    // 49 entries mean 48 line feeds; a feed at the very end would make 50. This is an ASSERT
    // because the code below indexes lines up to 48.
    ASSERT_EQ(lines.size(), 49u) << "no final line feed, 49 lines";
    EXPECT_EQ(lines[0], "RV Spoolix V2.0");
    // The credit lines must be there, but their wording is left open.
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(lines[i].empty()) << "credit line " << i + 1;
    // The help body from line 7; every line not listed is empty.
    const std::vector<std::pair<int, std::string>> body = {
        {7, "Simple WAV file player with gated start and stop, rewind, variable play"},
        {8, "position within file, variable pitch, forward or reverse playback, and repeat"},
        {10, "Inputs:"},
        {12, "   Gate"},
        {13, "\t- Trigger mode - Starts play. Play continues until end (fwd) or start (rev)."},
        {14, "\t- Off/On mode - Module plays when gate is positive, stops when 0 or below."},
        {16, "   Rewind"},
        {17, "\t- Full mode - Returns to start (fwd) or end (rev) position."},
        {18, "\t- File Pos mode - Returns to File Pos."},
        {20, "   Wave File - Name of the .wav file to be played"},
        {22, "   File Pos - Moves read pointer to any position in the file;"},
        {23, std::string(18, ' ') + "serves as repeat and rewind target."},
        {24, std::string(12, ' ') + "Note: This is not a scrub function."},
        {26, "   Start Adj - Adjusts the start position. (0 - 10, 0 = start of file)"},
        {28, "   End Adj - Adjusts the end position. (10 - 0, 10 = end of file)"},
        {30, "   Pitch - Controls play speed and pitch."},
        {31, "\t1 volt/octave, 5 volts = normal play."},
        {33, "   Direction - Forward or reverse playback"},
        {35, "   Repeat - When On, play repeats at end (fwd) or start (rev)."},
        {37, "Outputs:"},
        {39, "   L Output - Left audio out"},
        {41, "   R Output - Right audio out"},
        {43, "   File Pos - Current position in file (0 - 10)"},
        {45, "Parameters:"},
        {47, "   Rewind Mode - Controls Rewind (see above)"},
        {49, "   Gate Mode - Controls Gate function (see above)"},
    };
    // Starts as 49 empty strings, so a line that is neither copied nor listed has to be empty,
    // such as 5, 6 and 9.
    std::vector<std::string> expected(49);
    // The title and the credit lines are copied from the text itself, so the loop at the end
    // cannot fail on them; they have their own checks above.
    expected[0] = lines[0];
    for (int i = 1; i <= 3; ++i)
        expected[static_cast<std::size_t>(i)] = lines[static_cast<std::size_t>(i)];
    for (const auto& [number, text] : body) expected[static_cast<std::size_t>(number - 1)] = text;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "about text line " << i + 1;
}

// A host has to go by the return value, not by whether the struct was filled: the version is
// written even for an index that has no module.
TEST(PlayerIdentity, OtherIndexesAnswerZeroButGetTheVersion) {
    auto library = Library();
    for (std::int32_t index : {1, -1, 2}) {
        SEModuleProperties properties{};
        // A marker of the test's own: if the module wrote a name for a refused index, the
        // comparison below would show it.
        properties.short_name = "untouched";
        EXPECT_EQ(library->getModuleProperties(index, &properties), 0);
        EXPECT_EQ(properties.version_number, 2080);
        EXPECT_STREQ(properties.short_name, "untouched");
        EXPECT_EQ(properties.about, nullptr);
    }
}

// The host callback is null throughout, so making a module, answering the opcodes below and
// closing must work without calling the host.
TEST(PlayerIdentity, OnlyIndexZeroTypeOneMakesAModule) {
    auto library = Library();
    // Only its address matters: the record must hand back the same host pointer it was given.
    int host_token = 0;
    EXPECT_EQ(library->makeModule(0, 2, nullptr, &host_token), nullptr) << "no GUI part";
    EXPECT_EQ(library->makeModule(0, 3, nullptr, &host_token), nullptr);
    EXPECT_EQ(library->makeModule(1, 1, nullptr, &host_token), nullptr);

    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, &host_token));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x90909090u);
    EXPECT_EQ(record->version, 1u);
    EXPECT_EQ(record->host_ptr, &host_token);
    // First generation: no process-function description, and the GUI opcodes
    // are answered 0 without a check.
    for (std::int32_t opcode : {13, 7, 10, 14, -1})
        EXPECT_EQ(record->dispatcher(record, opcode, 0, 0, nullptr, 0), 0) << opcode;
    // A second instance while the first is open: each record must have an object of its own, or
    // two modules in one patch would share their state.
    auto* second = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->object, record->object);
    // The second closes first, and the first must still answer afterwards. Neither record is used
    // once it has been closed.
    EXPECT_EQ(second->dispatcher(second, MOD_CLOSE, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0), 1);
}

// The expected answer for one pin. Defaults are text even for numeric pins, and extra holds the
// choices of an enum, separated by commas, or the file extension of the file name pin.
struct Row {
    const char* name;
    int direction;
    int datatype;
    const char* default_value;  // null: none
    const char* extra;          // null: none
    std::int32_t flags;
};

TEST(PlayerPinTable, FourteenRowsThenNoMore) {
    // The position in the table is the pin index, and the order has to match. Names do not
    // identify a pin: "File Pos" is both input 3 and output 11.
    const Row rows[SPOOLIX_PIN_COUNT] = {
        {"Gate", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
        {"Rewind", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
        {"Wave File in", DR_IN, DT_TEXT, nullptr, "wav", IO_FILE_PATH},
        {"File Pos", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
        {"Start Adj", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
        {"End Adj", DR_IN, DT_FSAMPLE, "10", nullptr, 0},
        {"Pitch", DR_IN, DT_FSAMPLE, "5", nullptr, 0},
        {"Direction", DR_IN, DT_ENUM, "0", "Fwd,Rev", 0},
        {"Repeat", DR_IN, DT_ENUM, "0", "Off,On", 0},
        {"Output L", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
        {"Output R", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
        {"File Pos", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
        {"Rewind Mode", DR_SETTING, DT_ENUM, "0", "Full,File Pos", 0},
        {"Gate Mode", DR_SETTING, DT_ENUM, "0", "Off/On,Trigger", 0},
    };
    auto library = Library();
    auto* record = static_cast<SEModuleRecord*>(library->makeModule(0, 1, nullptr, nullptr));
    ASSERT_NE(record, nullptr);
    std::vector<void*> variables;
    for (int i = 0; i < SPOOLIX_PIN_COUNT; ++i) {
        SEPinProperties p;
        // Zeroed first, so that a field the module does not fill reads as null or 0 and not as
        // leftover stack bytes.
        std::memset(&p, 0, sizeof p);
        ASSERT_EQ(record->dispatcher(record, MOD_GET_PIN_PROPERTIES, i, 0, &p, 0), 1) << i;
        const Row& row = rows[i];
        EXPECT_STREQ(p.name, row.name) << i;
        EXPECT_EQ(p.direction, row.direction) << i;
        EXPECT_EQ(p.datatype, row.datatype) << i;
        // Null and an empty string are different answers here: an output pin must report no
        // default at all, not "".
        if (row.default_value == nullptr)
            EXPECT_EQ(p.default_value, nullptr) << i;
        else
            EXPECT_STREQ(p.default_value, row.default_value) << i;
        if (row.extra == nullptr)
            EXPECT_EQ(p.datatype_extra, nullptr) << i;
        else
            EXPECT_STREQ(p.datatype_extra, row.extra) << i;
        EXPECT_EQ(p.flags, row.flags) << i;
        EXPECT_EQ(p.unused_28, 0) << i;
        EXPECT_NE(p.variable_ptr, nullptr) << i;
        // Collected for the check after the loop, which compares all 91 pairs of the 14 addresses.
        variables.push_back(p.variable_ptr);
    }
    // Each pin has a variable of its own inside the module object.
    for (std::size_t a = 0; a < variables.size(); ++a)
        for (std::size_t b = a + 1; b < variables.size(); ++b)
            EXPECT_NE(variables[a], variables[b]);

    // 14 is the first index past the table; -1 checks the lower end, which a test against the
    // count alone would let through.
    for (int index : {14, 15, -1}) {
        SEPinProperties p;
        std::memset(&p, 0, sizeof p);
        EXPECT_EQ(record->dispatcher(record, MOD_GET_PIN_PROPERTIES, index, 0, &p, 0), 0);
        SEPinProperties zero;
        // Both structs are cleared with memset, not by initialisers, so that padding bytes are
        // zero too and memcmp can compare the whole struct.
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0) << "pin " << index << " left untouched";
    }
    // Closes the one instance this test made; what MOD_CLOSE answers is checked in the test above.
    record->dispatcher(record, MOD_CLOSE, 0, 0, nullptr, 0);
}

}  // namespace
