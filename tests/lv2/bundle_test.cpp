// The bundles se_host lv2 writes, as LV2's own tools read them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "tests/lv2/lv2_support.h"

namespace {

using lv2_test::Quoted;
using lv2_test::RunCommand;
using lv2_test::SeHost;
using lv2_test::Tool;

// Runs se_host lv2 and checks what it leaves behind: the files of each bundle, the URIs it prints,
// the verdict of lv2_validate, the ports lv2info lists and the messages for mistaken arguments.
// The Lv2Bundles tests share one set of bundles, written once before the first of them, and only
// read it. The Lv2Command tests run the command themselves, each in a scratch directory of its
// own. ReadFile gives an empty string for a file that cannot be opened, so a search in its result
// then fails the test.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Lv2Bundles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The scratch directory comes first because WriteBundles needs its path. The result is
        // kept in s_written, since tests look at the command's output as well as at the files.
        s_scratch = new lv2_test::Scratch();
        s_written = lv2_test::WriteBundles(s_scratch->Path());
    }
    static void TearDownTestSuite() {
        delete s_scratch;
        s_scratch = nullptr;
    }
    // A fatal failure in SetUp makes googletest skip the test body, so a failed write shows the
    // command's own output in place of a string of missing files and ports.
    void SetUp() override { ASSERT_EQ(s_written.exit_code, 0) << s_written.output; }
    static std::string Dir() { return s_scratch->Path(); }

    static lv2_test::Scratch* s_scratch;
    static lv2_test::CommandResult s_written;
};

lv2_test::Scratch* Lv2Bundles::s_scratch = nullptr;
lv2_test::CommandResult Lv2Bundles::s_written;

TEST_F(Lv2Bundles, EachHoldsItsTtlTheBridgeAndTheModule) {
    // The module's file name depends on the plug-in: both filter bundles carry Module.so, the
    // player its own library.
    const std::pair<const char*, const char*> bundles[] = {{"filter.lv2", "Module.so"},
                                                           {"filter-cv.lv2", "Module.so"},
                                                           {"player.lv2", "RV_Spoolix.so"}};
    for (const auto& [bundle, module] : bundles) {
        for (const std::string file : {"manifest.ttl", "se_lv2_bridge.so", "bridge.toml"})
            EXPECT_TRUE(std::filesystem::exists(Dir() + "/" + bundle + "/" + file))
                << bundle << file;
        EXPECT_TRUE(std::filesystem::exists(Dir() + "/" + bundle + "/" + module)) << bundle;
    }
    // Sessions name the shipped plug-ins by these URIs: they never change.
    for (const std::string& uri : {std::string("filter.lv2: <") + lv2_test::kFilterUri + ">",
                                   std::string("filter-cv.lv2: <") + lv2_test::kFilterUri + "-cv>",
                                   std::string("player.lv2: <") + lv2_test::kPlayerUri + ">"})
        EXPECT_NE(s_written.output.find(uri), std::string::npos) << s_written.output;
}

// A short name with a blank ("Example VCA") gives a URI without %-escapes.
TEST(Lv2Command, BlanksInTheShortNameBecomeUnderscoresInTheUri) {
    lv2_test::Scratch scratch;
    const auto result = RunCommand(SeHost("lv2 ExampleVCA -o " + scratch.File("vca.lv2")));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The angle brackets make this a match of the whole URI, so nothing may follow Example_VCA.
    EXPECT_NE(result.output.find("<urn:se-modules:lv2:Example_VCA>"), std::string::npos)
        << result.output;
}

TEST_F(Lv2Bundles, ValidateWithoutErrors) {
    for (const std::string bundle : {"filter.lv2", "filter-cv.lv2", "filter-mono.lv2",
                                     "filter-stereo.lv2", "player.lv2", "player-midi.lv2"}) {
        // The wildcard stays outside the quotes: the shell must expand it, while the quoted
        // directory remains one word even with blanks in it.
        const auto result = RunCommand("lv2_validate " + Quoted(Dir() + "/" + bundle) + "/*.ttl");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        // The summary is required besides the exit code, so a run that ends with 0 but reports
        // nothing fails too.
        EXPECT_NE(result.output.find("Found 0 errors"), std::string::npos) << bundle << "\n"
                                                                           << result.output;
    }
}

// lv2info's block for the port with this symbol.
std::string PortBlock(const std::string& info, const std::string& symbol) {
    // The newline after the symbol demands a whole match: a search for "lpf" does not stop at a
    // longer symbol that begins with it.
    const std::size_t at = info.find("Symbol:      " + symbol + "\n");
    // Callers look for text that must be present, so the empty string for a missing port fails
    // their checks.
    if (at == std::string::npos) return "";
    // The symbol stands inside the block, so the start is found by searching backwards for the
    // nearest "Port " heading.
    const std::size_t start = info.rfind("Port ", at);
    // A blank line ends the block. For a last block without one, end is npos, and substr cuts the
    // huge length down to the rest of the text.
    const std::size_t end = info.find("\n\n", at);
    return info.substr(start, end - start);
}

TEST_F(Lv2Bundles, Lv2infoListsTheFiltersPortsWithRangesAndScalePoints) {
    const auto result = RunCommand(Tool(Dir(), std::string("lv2info ") + lv2_test::kFilterUri));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string& info = result.output;
    EXPECT_NE(info.find("lv2core#hardRTCapable"), std::string::npos);
    EXPECT_EQ(info.find("Required Features"), std::string::npos) << "lv2apply passes none";
    const char* audio[] = {"audio_in", "lpf", "hpf", "bpf", "notch", "peak_a", "peak_b"};
    for (const char* symbol : audio)
        EXPECT_NE(PortBlock(info, symbol).find("lv2core#AudioPort"), std::string::npos) << symbol;
    // The symbol is the pin name "Cutoff (0-10v coeff)" in lower case with an underscore for each
    // blank, bracket and hyphen. The blank and the opening bracket give the double underscore, the
    // closing bracket the one at the end.
    const std::string cutoff = PortBlock(info, "cutoff__0_10v_coeff_");
    EXPECT_NE(cutoff.find("Minimum:     0.000000"), std::string::npos) << cutoff;
    EXPECT_NE(cutoff.find("Maximum:     10.000000"), std::string::npos) << cutoff;
    EXPECT_NE(cutoff.find("Default:     5.000000"), std::string::npos) << cutoff;
    const std::string active = PortBlock(info, "active");
    EXPECT_TRUE(std::regex_search(active, std::regex("0\\.0+ = \"OFF\"")) ||
                active.find("\"OFF\"") != std::string::npos)
        << active;
    EXPECT_NE(active.find("\"ON\""), std::string::npos) << active;
    EXPECT_NE(active.find("lv2core#toggled"), std::string::npos) << active;
    // The module's own default is OFF; inserted in a DAW it sounds.
    EXPECT_NE(active.find("Default:     1.000000"), std::string::npos) << active;
}

TEST_F(Lv2Bundles, TheCvBundleTakesEveryAudioInputAsCv) {
    const auto result =
        RunCommand(Tool(Dir(), std::string("lv2info ") + lv2_test::kFilterUri + "-cv"));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // One audio input and two voltage inputs are checked here; audio_in is an AudioPort in the
    // plain filter bundle.
    for (const char* symbol : {"audio_in", "cutoff__0_10v_coeff_", "res_0_10v"})
        EXPECT_NE(PortBlock(result.output, symbol).find("lv2core#CVPort"), std::string::npos)
            << symbol;
    // The change concerns inputs: the output lpf stays an audio port.
    EXPECT_NE(PortBlock(result.output, "lpf").find("lv2core#AudioPort"), std::string::npos);
}

TEST_F(Lv2Bundles, ThePlayerOffersItsFileAndNeedsOnlyUridMap) {
    const auto result = RunCommand(Tool(Dir(), std::string("lv2info ") + lv2_test::kPlayerUri));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string& info = result.output;
    // The filter's listing must contain this feature, the player's must not.
    EXPECT_EQ(info.find("hardRTCapable"), std::string::npos);
    const std::size_t required = info.find("Required Features: http://lv2plug.in/ns/ext/urid#map");
    EXPECT_NE(required, std::string::npos) << info;
    EXPECT_NE(info.find("state#interface"), std::string::npos);
    const std::string pitch = PortBlock(info, "pitch");
    EXPECT_NE(pitch.find("Minimum:     -10.000000"), std::string::npos) << pitch;
    EXPECT_NE(pitch.find("Default:     5.000000"), std::string::npos) << pitch;
    // Two separate searches, because lv2info lists a port's direction and its kind as separate
    // types.
    EXPECT_NE(PortBlock(info, "file_pos_out").find("lv2core#ControlPort"), std::string::npos);
    EXPECT_NE(PortBlock(info, "file_pos_out").find("OutputPort"), std::string::npos);
    EXPECT_NE(PortBlock(info, "gate_mode").find("\"Trigger\""), std::string::npos);
    EXPECT_NE(PortBlock(info, "control").find("atom#AtomPort"), std::string::npos);

    // The file parameter is a patch property and not a port, so it is looked for in the Turtle
    // text itself, spelled with that file's prefixes.
    const std::string ttl = ReadFile(Dir() + "/player.lv2/rv_spoolix2.ttl");
    EXPECT_NE(ttl.find("patch:writable se:wave_file_in"), std::string::npos);
    EXPECT_NE(ttl.find("rdfs:range atom:Path"), std::string::npos);
    EXPECT_NE(ttl.find("mod:fileTypes \"wav\""), std::string::npos);
}

// Each mistake of a port map on a line of its own, all in one run.
TEST(Lv2Command, APortMapsMistakesAreReportedTogether) {
    lv2_test::Scratch scratch;
    const std::string map = scratch.File("bad.toml");
    std::ofstream(map) << "[inputs]\n\"Audio_in\" = \"loud\"\n\"Cutof\" = \"control\"\n"
                       << "[outputs]\n\"LPF\" = { kind = \"audio\", minimum = 0, maximum = 1 }\n";
    const auto result =
        RunCommand(SeHost("lv2 Module -o " + scratch.File("b.lv2") + " --ports " + map));
    EXPECT_EQ(result.exit_code, 1);
    // rfind with position 0 can match at the very start alone, so the output must begin with the
    // map's path, with no program name before it.
    EXPECT_EQ(result.output.rfind(map, 0), 0u) << "every line bare, as a patch's";
    std::size_t at = 0;
    for (const std::string line : {":2: \"Audio_in\" must be", ":3: no input pin \"Cutof\"",
                                   ":5: \"LPF\": only a control has a range"}) {
        // Each search starts at the previous hit, so the messages must come in the order of the
        // map's lines. After a miss, at is npos and the later searches fail as well.
        at = result.output.find(map + line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << result.output;
    }
    // Three newlines for three mistakes: a summary or usage line on top would fail.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 3) << result.output;
    // A refused map must not leave a bundle directory behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(scratch.File("b.lv2")));
}

TEST(Lv2Command, MistakesGetOneLineAndExitOne) {
    lv2_test::Scratch scratch;
    std::ofstream(scratch.File("bad.toml")) << "[inputs]\n\"Audio_in\" = \"loud\"\n";
    const std::pair<std::string, std::string> cases[] = {
        {"lv2 NoSuchPlugin -o " + scratch.File("a.lv2"), "NoSuchPlugin"},
        {"lv2 Module -o " + scratch.File("b.lv2") + " --ports " + scratch.File("bad.toml"),
         "bad.toml:2: \"Audio_in\" must be"},
    };
    for (const auto& [arguments, message] : cases) {
        const auto result = RunCommand(SeHost(arguments));
        EXPECT_EQ(result.exit_code, 1) << arguments;
        EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        EXPECT_FALSE(std::filesystem::exists(scratch.File("b.lv2/manifest.ttl")));
    }
}

}  // namespace
