// Bad patches, each with the exact lines the user is shown. The pins are
// checked against the real plug-ins' pin tables.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/plugin_search.h"
#include "tests/render/render_support.h"

namespace {

// One row of the table: a patch text and the complete list of lines that loading it must report.
// The list is compared whole, so a missing line, an extra line or a changed order fails the case
// as surely as a wrong word does.
struct BadPatch {
    // Ends up in the test's full name through the lambda at INSTANTIATE_TEST_SUITE_P, so it must
    // be non-empty, unique in the table and made of letters and digits; GoogleTest rejects spaces,
    // dashes and duplicates.
    const char* name;
    const char* text;  // line 1 is the first line after R"toml(
    // May hold the marks $DIR and $PLUGINS, which the test body swaps for real paths before
    // comparing. Each entry is a full line with its "bad.toml:N: " prefix, listed in ascending
    // order of N.
    std::vector<std::string> lines;
    // Comes last and has a default, so a row can leave it out. PluginThatWontLoad sets it to true
    // to get as far as the loader's own error: with false, the same not_a_plugin.so is turned down
    // earlier for lying outside the search path, as the row after it expects.
    bool allow_plugin_path = false;
};

// The folder the patches' relative names are taken from: it holds tone.wav
// and a file that has a plug-in's name but is none.
class BadPatches : public ::testing::TestWithParam<BadPatch> {
  protected:
    // GoogleTest calls this once before the first test of the suite, not once per row, so all rows
    // share one folder. A row that changed a file in it would affect the rows that run later.
    static void SetUpTestSuite() {
        dir = new render_test::ScratchDir();
        render_test::WriteConstantWave(dir->File("tone.wav"), 100, 1000, 1000);
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before any test opens it. The text is kept to 11 bytes because one row expects
        // the loader to say "file too short"; a longer text could earn a different message.
        // Another row names the same file as a wave file and expects "not a wave file".
        std::ofstream(dir->File("not_a_plugin.so")) << "plain text\n";
        // Nothing ever opens this FIFO for writing, so a plain open for reading would wait
        // forever. If the check for regular files were lost, the row that names it could hang
        // instead of failing with a message.
        mkfifo(dir->File("fifo.so").c_str(), 0600);
    }
    // Runs once after the last test of the suite. A static raw pointer would not run the
    // ScratchDir destructor by itself, hence the explicit delete; the null keeps a stale address
    // from being used if the suite is set up again, as with --gtest_repeat.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Static because GoogleTest builds a new fixture object for each row, while the folder has to
    // outlive them all. It is valid only between SetUpTestSuite and TearDownTestSuite.
    static render_test::ScratchDir* dir;
};

render_test::ScratchDir* BadPatches::dir = nullptr;

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as BadPatch. Without it, a parameter would be printed as a dump of the struct's raw
// bytes.
void PrintTo(const BadPatch& bad, std::ostream* out) { *out << bad.name; }

// Turns the outcome of a load into a value that can be compared: the lines of the PatchError, or
// an empty list if the patch loads. Every row expects at least one line, so a bad patch that is
// accepted shows up as a mismatch. An exception of another type is not caught here and reaches
// GoogleTest, which fails the test.
std::vector<std::string> Mistakes(const std::string& text, const std::string& directory,
                                  bool allow_plugin_path) {
    patch::LoadOptions options;
    options.allow_plugin_path = allow_plugin_path;
    try {
        // The text is passed directly, so "bad.toml" is only the label that starts each reported
        // line; no such file is created. The directory is what relative names in the patch are
        // resolved against. The result is dropped, since only the exception matters here.
        patch::LoadPatch(text, "bad.toml", directory, options);
    } catch (const patch::PatchError& error) {
        return error.Lines();
    }
    return {};
}

TEST_P(BadPatches, EachMistakeIsOneLineNamingFileLineAndPin) {
    const BadPatch& bad = GetParam();
    // A copy, because the parameter is const and the marks have to be replaced in place.
    std::vector<std::string> expected = bad.lines;
    for (std::string& line : expected) {
        // Messages that name files where the test runs.
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"$DIR", dir->Path()},
                                          {"$PLUGINS", search::SearchPathText()}}) {
            // Each search starts again from the front of the line, so every occurrence of the mark
            // is replaced. This ends only because the value does not contain its own mark. With a
            // folder of /tmp/x, "$DIR/fifo.so" becomes "/tmp/x/fifo.so"; a line holding both marks
            // gets $DIR first, then $PLUGINS.
            for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark))
                line.replace(at, mark.size(), value);
        }
    }
    EXPECT_EQ(Mistakes(bad.text, dir->Path(), bad.allow_plugin_path), expected);
}

const BadPatch kBadPatches[] = {
    {"TomlSyntax",
     R"toml(duration = 0.1
[modules.f
plugin = "Module"
)toml",
     {"bad.toml:2: Error while parsing table header: expected ']', saw '\\n'"}},

    {"UnknownTopLevelKeyAndMissingParts",
     R"toml(sample_rat = 44100
)toml",
     {"bad.toml:1: unknown key \"sample_rat\" (a patch holds sample_rate, block_size, duration, "
      "modules, connections, inputs, outputs)",
      "bad.toml:1: duration (in seconds) is missing",
      "bad.toml:1: no modules: add a [modules.NAME] table",
      "bad.toml:1: nothing to write: add an [[outputs]] entry"}},

    {"SettingsOutOfRange",
     R"toml(sample_rate = 44100.5
block_size = 0
duration = -1
[modules.f]
plugin = "Module"
[[outputs]]
pin = "f.LPF"
)toml",
     {"bad.toml:1: sample_rate must be a whole number of samples per second from 1000 to 768000",
      "bad.toml:2: block_size must be a whole number of samples from 1 to 65536",
      "bad.toml:3: duration must be a positive number of seconds"}},

    {"UnknownModule",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[[connections]]
from = "flter.LPF"
to = "filter.Audio_in"
[[outputs]]
pin = "filtre.LPF"
)toml",
     {"bad.toml:4: connection names unknown module \"flter\" (modules: filter)",
      "bad.toml:8: output names unknown module \"filtre\" (modules: filter)"}},

    {"PluginThatWontLoad",
     R"toml(duration = 0.1
[modules.ghost]
plugin = "Nothing"
[modules.text]
plugin = "not_a_plugin.so"
[modules.filter]
[[outputs]]
pin = "ghost.LPF"
)toml",
     {"bad.toml:3: module \"ghost\": no plug-in \"Nothing\" (looked in $PLUGINS)",
      "bad.toml:5: module \"text\": cannot load plug-in $DIR/not_a_plugin.so: file too short",
      "bad.toml:6: module \"filter\" has no plugin (for example plugin = \"Module\")"},
     true},

    // Loading runs a library's code: a patch from elsewhere cannot make
    // render load one, and a FIFO would hang the load.
    {"PluginOutsideTheSearchPathOrNotAFile",
     R"toml(duration = 0.1
[modules.text]
plugin = "not_a_plugin.so"
[modules.pipe]
plugin = "fifo.so"
[modules.folder]
plugin = "./"
[[outputs]]
pin = "text.LPF"
)toml",
     {"bad.toml:3: module \"text\": plug-in $DIR/not_a_plugin.so lies outside the plug-in "
      "search path ($PLUGINS); loading a library runs its code, so it loads only with "
      "--allow-plugin-path",
      "bad.toml:5: module \"pipe\": plug-in $DIR/fifo.so is not a regular file (a FIFO, a "
      "socket or a device)",
      "bad.toml:7: module \"folder\": plug-in $DIR/ is a directory"}},

    {"UnknownPinsAndOutputsGivenValues",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[modules.filter.pins]
"Audio_inn" = 5.0
"LPF" = 1.0
[modules.player]
plugin = "RV_Spoolix"
[modules.player.pins]
"File Pos" = 5.0
"Output L" = 0.0
[[outputs]]
pin = "filter.LPF"
)toml",
     {"bad.toml:5: unknown input \"filter.Audio_inn\" (inputs: Audio_in, Cutoff (0-10v coeff), "
      "Res 0-10v, Active)",
      "bad.toml:6: \"filter.LPF\" is an output: only inputs take values (write it with "
      "[[outputs]] or connect it)",
      "bad.toml:11: \"player.Output L\" is an output: only inputs take values (write it with "
      "[[outputs]] or connect it)"}},

    {"UnknownChoices",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[modules.filter.pins]
"Active" = "On"
[modules.player]
plugin = "RV_Spoolix"
[modules.player.pins]
"Gate Mode" = "trigger"
"Direction" = [[0.0, "Fwd"], [0.05, "Reverse"]]
[[outputs]]
pin = "filter.LPF"
)toml",
     {"bad.toml:5: \"filter.Active\" has no choice \"On\" (choices: OFF, ON)",
      "bad.toml:9: \"player.Gate Mode\" has no choice \"trigger\" (choices: Off/On, Trigger)",
      "bad.toml:10: \"player.Direction\" has no choice \"Reverse\" (choices: Fwd, Rev)"}},

    {"ValuesOfTheWrongKind",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[modules.filter.pins]
"Cutoff (0-10v coeff)" = "high"
"Res 0-10v" = true
"Active" = 1
[modules.player]
plugin = "RV_Spoolix"
[modules.player.pins]
"Wave File in" = 3.0
"Pitch" = { volts = 5 }
[[outputs]]
pin = "filter.LPF"
)toml",
     {"bad.toml:5: \"filter.Cutoff (0-10v coeff)\" takes volts (a number), not a string",
      "bad.toml:6: \"filter.Res 0-10v\" takes volts (a number), not true or false",
      "bad.toml:7: \"filter.Active\" takes a choice (OFF, ON), not a number",
      "bad.toml:11: \"player.Wave File in\" takes a string, not a number",
      "bad.toml:12: \"player.Pitch\" takes a number, a string, true or false, or a list of "
      "breakpoints, not a table"}},

    {"MissingAudioFile",
     R"toml(duration = 0.1
[modules.player]
plugin = "RV_Spoolix"
[modules.player.pins]
"Wave File in" = "missing.wav"
[[outputs]]
pin = "player.Output L"
)toml",
     {"bad.toml:5: \"player.Wave File in\" names \"missing.wav\", which does not exist (looked "
      "for $DIR/missing.wav)"}},

    // Cut short at the NUL, the name would name another file.
    {"AControlCharacterInAFileName",
     R"toml(duration = 0.1
[modules.player]
plugin = "RV_Spoolix"
[modules.player.pins]
"Wave File in" = "real.wav\u0000.txt"
[modules.other]
plugin = "RV_Spoolix"
[modules.other.pins]
"Wave File in" = "a\u001b[2Kb.wav"
[[outputs]]
pin = "player.Output L"
)toml",
     {"bad.toml:5: \"player.Wave File in\" names a file with the control character U+0000 in its "
      "name, which no file name holds",
      "bad.toml:9: \"other.Wave File in\" names a file with the control character U+001B in its "
      "name, which no file name holds"}},

    {"AControlCharacterInAnInputFileName",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[[inputs]]
file = "in.wav\u0000.txt"
pin = "filter.Audio_in"
[[outputs]]
pin = "filter.LPF"
)toml",
     {"bad.toml:4: \"filter.Audio_in\" is fed a file with the control character U+0000 in its "
      "name, which no file name holds"}},

    {"AFilePinNamingAFolderOrNoSoundFile",
     R"toml(duration = 0.1
[modules.a]
plugin = "RV_Spoolix"
[modules.a.pins]
"Wave File in" = "."
[modules.b]
plugin = "RV_Spoolix"
[modules.b.pins]
"Wave File in" = "not_a_plugin.so"
[[outputs]]
pin = "a.Output L"
)toml",
     {"bad.toml:5: \"a.Wave File in\" names \".\", which is a directory (looked for $DIR/)",
      "bad.toml:9: \"b.Wave File in\" names \"not_a_plugin.so\", which the player does not "
      "play: not a wave file (looked for $DIR/not_a_plugin.so)"}},

    // Numbers a 32-bit sample cannot hold would fill the file with inf or NaN.
    {"NumbersNoFloatHolds",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[modules.filter.pins]
"Audio_in" = 1e300
"Cutoff (0-10v coeff)" = inf
"Res 0-10v" = [[0.0, 1.0], [0.05, nan, "ramp"]]
[[outputs]]
pin = "filter.LPF"
gain = -1e39
)toml",
     {"bad.toml:5: \"filter.Audio_in\": 1e+300 is too large for a 32-bit float",
      "bad.toml:6: \"filter.Cutoff (0-10v coeff)\": inf is not a finite number",
      "bad.toml:7: a breakpoint of \"filter.Res 0-10v\": nan is not a finite number",
      "bad.toml:10: gain -1e+39 is too large for a 32-bit float"}},

    {"BreakpointsOnOneSampleAndADurationUnderOne",
     R"toml(duration = 0.00001
sample_rate = 1000
[modules.filter]
plugin = "Module"
[modules.filter.pins]
"Audio_in" = [[0.0, 1.0], [0.0004, 2.0]]
[[outputs]]
pin = "filter.LPF"
)toml",
     {"bad.toml:1: duration 1e-05 s is shorter than one sample at 1000 Hz",
      "bad.toml:6: breakpoints of \"filter.Audio_in\" at 0 s and 0.0004 s fall on one sample at "
      "1000 Hz: the earlier would never be heard"}},

    {"ConnectionsTheWrongWayRound",
     R"toml(duration = 0.1
[modules.a]
plugin = "Module"
[modules.b]
plugin = "Module"
[[connections]]
from = "a.Audio_in"
to = "b.Audio_in"
[[connections]]
from = "a.LPF"
to = "b.HPF"
[[connections]]
from = "a.LPF"
to = "b.Active"
[[connections]]
from = "a.Output"
to = "b.Input"
[[outputs]]
pin = "b.LPF"
)toml",
     {"bad.toml:6: connection from \"a.Audio_in\": that pin is an input; a connection runs from "
      "an output to an input",
      "bad.toml:9: connection to \"b.HPF\": that pin is an output; a connection runs from an "
      "output to an input",
      "bad.toml:12: only audio pins connect: \"b.Active\" is a choice",
      "bad.toml:15: connection from unknown output \"a.Output\" (outputs: LPF, HPF, BPF, NOTCH, "
      "PEAK:A, PEAK:B)",
      "bad.toml:15: connection to unknown input \"b.Input\" (inputs: Audio_in, Cutoff (0-10v "
      "coeff), Res 0-10v, Active)"}},

    {"InputsFedTwiceOrSetAndFed",
     R"toml(duration = 0.1
[modules.a]
plugin = "Module"
[modules.b]
plugin = "Module"
[modules.b.pins]
"Cutoff (0-10v coeff)" = 3.0
[[connections]]
from = "a.LPF"
to = "b.Audio_in"
[[connections]]
from = "a.HPF"
to = "b.Audio_in"
[[connections]]
from = "a.BPF"
to = "b.Cutoff (0-10v coeff)"
[[outputs]]
pin = "b.LPF"
)toml",
     {"bad.toml:7: \"b.Cutoff (0-10v coeff)\" takes a value here and is fed by the connection "
      "on line 14: choose one",
      "bad.toml:11: \"b.Audio_in\" is already fed by the connection on line 8"}},

    {"ALoop",
     R"toml(duration = 0.1
[modules.a]
plugin = "Module"
[modules.b]
plugin = "Module"
[[connections]]
from = "a.LPF"
to = "b.Audio_in"
[[connections]]
from = "b.LPF"
to = "a.Audio_in"
[[outputs]]
pin = "b.LPF"
)toml",
     {"bad.toml:9: connections form a loop: a -> b -> a"}},

    {"BreakpointShapes",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[modules.filter.pins]
"Audio_in" = [0.0, 5.0]
"Cutoff (0-10v coeff)" = [[0.0, 1.0], [0.05, 2.0, "ramp"], [0.02, 3.0]]
"Res 0-10v" = [[0.0, 1.0, "ramp"]]
"Active" = [[0.0, "ON"], [0.05, "OFF", "ramp"]]
[modules.player]
plugin = "RV_Spoolix"
[modules.player.pins]
"Pitch" = [[0.0, 5.0], [0.05, 6.0, "curve"]]
"Gate" = [[-0.1, 10.0]]
"Rewind" = []
"End Adj" = [[0.05]]
[[outputs]]
pin = "filter.LPF"
)toml",
     {"bad.toml:5: breakpoints of \"filter.Audio_in\" are a list of [seconds, value] lists, as "
      "[[0.0, 5.0]]",
      "bad.toml:6: breakpoints of \"filter.Cutoff (0-10v coeff)\" must go forward in time: "
      "0.02 s follows 0.05 s",
      "bad.toml:7: the first breakpoint of \"filter.Res 0-10v\" is a ramp: a ramp needs a "
      "breakpoint to start from",
      "bad.toml:8: \"filter.Active\" is a choice: it steps, it cannot ramp",
      "bad.toml:12: a breakpoint of \"player.Pitch\" is [seconds, value] or [seconds, value, "
      "\"step\" or \"ramp\"]",
      "bad.toml:13: a breakpoint of \"player.Gate\" lies before 0 s",
      "bad.toml:14: \"player.Rewind\" has an empty list of breakpoints",
      "bad.toml:15: a breakpoint of \"player.End Adj\" is [seconds, value] or [seconds, value, "
      "\"step\" or \"ramp\"]"}},

    {"OutputsThatCannotBeWritten",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[[outputs]]
pin = "filter.Audio_in"
[[outputs]]
pin = "filter.LPFF"
[[outputs]]
pin = "filter"
[[outputs]]
pin = "filter.LPF"
channel = 0
[[outputs]]
pin = "filter.HPF"
channel = 1
[[outputs]]
pin = "filter.BPF"
channel = 1
volume = 2
)toml",
     {"bad.toml:5: \"filter.Audio_in\" is an input: only outputs can be written",
      "bad.toml:7: unknown output \"filter.LPFF\" (outputs: LPF, HPF, BPF, NOTCH, PEAK:A, PEAK:B)",
      "bad.toml:9: pin must be \"module.pin\", not \"filter\"",
      "bad.toml:12: channel must be a whole number from 1 to 64",
      // The first output took channel 1 by its place in the list.
      "bad.toml:13: channel 1 is already written by \"filter.Audio_in\" (line 4)",
      "bad.toml:19: unknown key \"volume\" in an output (it holds pin, channel, gain)"}},

    {"ChannelWrittenTwice",
     R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[[outputs]]
pin = "filter.LPF"
[[outputs]]
pin = "filter.HPF"
channel = 1
)toml",
     {"bad.toml:6: channel 1 is already written by \"filter.LPF\" (line 4)"}},

    {"ModulesAndConnectionsOfTheWrongShape",
     R"toml(duration = 0.1
connections = "a.LPF -> b.Audio_in"
[modules]
filter = "Module"
"with.dot" = { plugin = "Module", colour = "red" }
[[outputs]]
from = "filter.LPF"
)toml",
     {"bad.toml:2: connections must be a list of tables: write [[connections]] entries",
      "bad.toml:4: module \"filter\" must be a table with plugin and pins, not a string",
      "bad.toml:5: module name \"with.dot\" must be non-empty and hold no dot (pins are named "
      "\"module.pin\")",
      "bad.toml:5: unknown key \"colour\" in module \"with.dot\" (a module holds plugin and pins)",
      "bad.toml:6: an output needs pin (\"module.pin\")",
      "bad.toml:7: unknown key \"from\" in an output (it holds pin, channel, gain)"}},
};

// Without this the TEST_P body would have no parameters to run with. Each row becomes a test of
// its own, such as Table/BadPatches.EachMistakeIsOneLineNamingFileLineAndPin/ALoop, so one row can
// be picked out with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Table, BadPatches, ::testing::ValuesIn(kBadPatches),
                         [](const auto& test) { return std::string(test.param.name); });

// A breakpoint that is never reached is no error: the load must succeed and keep the remark for
// Warnings(). Only loading is exercised here; nothing is rendered.
TEST(PatchWarnings, ABreakpointPastTheEndRendersWithAWarning) {
    // There is no try block, so a PatchError thrown here would fail the test. The three
    // breakpoints lie inside the duration, exactly at its end and beyond it.
    const auto bound = patch::LoadPatch(R"toml(duration = 0.1
[modules.filter]
plugin = "Module"
[modules.filter.pins]
"Audio_in" = [[0.0, 1.0], [0.1, 2.0], [0.2, 3.0]]
[[outputs]]
pin = "filter.LPF"
)toml",
                                        "late.toml", "");
    EXPECT_EQ(bound->Warnings(),
              std::vector<std::string>{"late.toml:5: warning: the breakpoint of "
                                       "\"filter.Audio_in\" at 0.2 s lies past the end of the "
                                       "render (0.1 s)"});
}

// Covers failures that come before any parsing, so the expected line starts with the path alone
// and has no line number, unlike the lines in the table above.
TEST(BadPatchFiles, AFileThatCannotBeReadIsNamed) {
    render_test::ScratchDir dir;
    mkfifo(dir.File("fifo.toml").c_str(), 0600);
    // Built at run time because two of the paths depend on the scratch folder, so dir must be
    // declared first and outlive the loop.
    const struct {
        std::string path;
        // The part after "path: "; the loop adds the prefix, so the path is written once per case.
        std::string line;
    } cases[] = {
        {"/nonexistent/patch.toml", "cannot read the patch: No such file or directory"},
        {dir.Path(), "cannot read the patch: it is a directory"},
        {dir.File("fifo.toml"),  // refused, not read: the read would block
         "cannot read the patch: it is not a regular file (a FIFO, a socket or a device)"},
    };
    for (const auto& run : cases) {
        try {
            patch::LoadPatchFile(run.path);
            // Reached only if the load did not throw. Without it a path that was wrongly accepted
            // would pass unnoticed, as the only other check sits in the catch block. The failure
            // is not fatal, so the remaining cases still run.
            ADD_FAILURE() << run.path << ": no error";
        } catch (const patch::PatchError& error) {
            EXPECT_EQ(error.Lines(), std::vector<std::string>{run.path + ": " + run.line});
        }
    }
}

}  // namespace
