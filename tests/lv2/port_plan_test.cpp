// The port plan from a pin table and a port map: symbols, kinds, ranges,
// choices, file properties, and the map's mistakes named by line.
#include "lv2/port_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/plugin_library.h"
#include "tests/lv2/lv2_support.h"

namespace {

// Builds a pin table entry by hand, so a plan can be tested without loading a module. The index
// also serves as the description number, and flags matter here only for the file pin.
engine::PinInfo Pin(int index, const std::string& name, int direction, int datatype,
                    const std::string& default_value = "", const std::string& extra = "",
                    std::int32_t flags = 0) {
    engine::PinInfo pin;
    pin.index = index;
    pin.description = index;
    pin.name = name;
    pin.direction = direction;
    pin.datatype = datatype;
    pin.default_value = default_value;
    // The default text alone decides this: "0" is a default of zero, while "" means the pin has
    // none, as with the outputs below.
    pin.has_default = !default_value.empty();
    pin.datatype_extra = extra;
    pin.flags = flags;
    return pin;
}

// A module with an input and an output of the same name, a file pin and
// choices, like the player.
std::vector<engine::PinInfo> PlayerLikePins() {
    // Each pin's index is its place in this list, and the tests check those numbers: "File Pos" is
    // input 2 and output 6. The error tests also spell out the names in this order, so a pin added
    // or renamed here changes their expected text. The 12 V default lies outside the 0-10v its
    // pin's name states, which the range test relies on.
    return {Pin(0, "Gate", DR_IN, DT_FSAMPLE, "0"),
            Pin(1, "Wave File in", DR_IN, DT_TEXT, "", "wav", IO_FILE_PATH),
            Pin(2, "File Pos", DR_IN, DT_FSAMPLE, "0"),
            Pin(3, "Res 0-10v", DR_IN, DT_FSAMPLE, "12"),
            Pin(4, "Repeat", DR_IN, DT_ENUM, "1", "Off,On"),
            Pin(5, "Gate Mode", DR_SETTING, DT_ENUM, "0", "Off/On,Trigger"),
            Pin(6, "File Pos", DR_OUT, DT_FSAMPLE),
            Pin(7, "Output L", DR_OUT, DT_FSAMPLE)};
}

// Finds a port by symbol and returns a reference into the plan, so the plan must be a named
// variable that outlives it; a temporary plan would leave the reference dangling.
const lv2::PortSpec& Port(const lv2::PortPlan& plan, const std::string& symbol) {
    for (const lv2::PortSpec& port : plan.ports)
        if (port.symbol == symbol) return port;
    // A missing symbol ends the test as a failure that names it, since GoogleTest reports an
    // uncaught exception that way by default.
    throw std::runtime_error("no port " + symbol);
}

TEST(Lv2Symbols, LowerCaseWithEveryOtherCharacterAnUnderscore) {
    // Characters are replaced byte by byte and runs are not merged: the space and the bracket in
    // "Cutoff (" give two underscores, and two letters of two UTF-8 bytes each give four. A
    // leading digit is kept and gets an underscore before it, and an empty name still yields a
    // usable symbol.
    const std::pair<const char*, const char*> cases[] = {
        {"Cutoff (0-10v coeff)", "cutoff__0_10v_coeff_"},
        {"PEAK:A", "peak_a"},
        {"Audio_in", "audio_in"},
        {"Off/On", "off_on"},
        {"10 V", "_10_v"},  // a symbol cannot begin with a digit
        {"", "_"},
        {"Gr\xc3\xbc\xc3\x9f", "gr____"},
    };
    for (const auto& [name, symbol] : cases) EXPECT_EQ(lv2::SymbolFromName(name), symbol) << name;
}

// A cutoff below the port's range, as a host may send it, is 0 Hz: a
// negative voltage would open the filter to its top.
TEST(Lv2Cutoff, HertzBelowZeroAreZeroVolts) {
    EXPECT_EQ(lv2::CutoffVolts(-30000.0, 44100.0), 0.0);
    EXPECT_EQ(lv2::CutoffVolts(0.0, 44100.0), 0.0);
    // A small positive frequency must stay above zero, so the floor applies to negative input
    // without swallowing the low end of the range.
    EXPECT_GT(lv2::CutoffVolts(20.0, 44100.0), 0.0);
}

TEST(Lv2PortPlan, WithoutAMapInputsAreCvAndOutputsAudio) {
    // A null map leaves the kinds to the pin's direction. The last argument is the switch for CV
    // inputs, which the control port test turns on.
    const lv2::PortPlan plan = lv2::PlanPorts(PlayerLikePins(), nullptr, false);
    EXPECT_EQ(Port(plan, "gate").type, lv2::PortType::CV);
    EXPECT_EQ(Port(plan, "file_pos").type, lv2::PortType::CV);
    EXPECT_EQ(Port(plan, "output_l").type, lv2::PortType::Audio);
    EXPECT_FALSE(Port(plan, "output_l").input);
    EXPECT_FALSE(plan.hard_rt);
}

TEST(Lv2PortPlan, SymbolsAreUniqueAndAnOutputMeetingAnInputTakesOut) {
    const lv2::PortPlan plan = lv2::PlanPorts(PlayerLikePins(), nullptr, false);
    // Both pins are called "File Pos". The input keeps the plain symbol and the output gets the
    // suffix, so a lookup by symbol can tell pin 2 from pin 6.
    EXPECT_EQ(Port(plan, "file_pos").pin, 2);
    EXPECT_EQ(Port(plan, "file_pos_out").pin, 6);
    ASSERT_EQ(plan.files.size(), 1u);
    EXPECT_EQ(plan.files[0].symbol, "wave_file_in");
    EXPECT_EQ(plan.files[0].extension, "wav");
    // The file pin has no port; the atom ports come last.
    EXPECT_EQ(plan.control_port, static_cast<int>(plan.ports.size()) - 2);
    // Both atom ports are counted from the end, so the check holds however many pin ports come
    // before them.
    EXPECT_EQ(plan.notify_port, static_cast<int>(plan.ports.size()) - 1);
    // A port's index must equal its place in the vector, so that a port number can be used
    // directly to look up its entry in the plan.
    for (std::size_t i = 0; i < plan.ports.size(); ++i)
        EXPECT_EQ(plan.ports[i].index, static_cast<int>(i));
}

TEST(Lv2PortPlan, ControlPortsAreVoltsInTheRangeTheirNameStates) {
    lv2::PortMap map;
    // The map is keyed by the pin's own name, not by its symbol, and has separate tables for
    // inputs and outputs. "File Pos" under outputs therefore changes pin 6 and leaves input pin 2
    // as it was.
    map.inputs = {{"Gate", lv2::SignalKind::Control}, {"Res 0-10v", lv2::SignalKind::Control}};
    map.outputs = {{"File Pos", lv2::SignalKind::Control}};
    const lv2::PortPlan plan = lv2::PlanPorts(PlayerLikePins(), &map, false);
    const lv2::PortSpec& gate = Port(plan, "gate");
    EXPECT_EQ(gate.type, lv2::PortType::Control);
    // The name "Gate" states no range, so the port gets -10 to 10 V, whereas "Res 0-10v" below is
    // read as 0 to 10 V.
    EXPECT_EQ(gate.minimum, -10.0f);
    EXPECT_EQ(gate.maximum, 10.0f);
    const lv2::PortSpec& res = Port(plan, "res_0_10v");
    EXPECT_EQ(res.minimum, 0.0f);
    EXPECT_EQ(res.maximum, 10.0f);
    EXPECT_EQ(res.default_value, 10.0f);  // the pin's 12 V, inside the range
    EXPECT_EQ(Port(plan, "file_pos_out").type, lv2::PortType::Control);
    EXPECT_EQ(Port(plan, "file_pos").type, lv2::PortType::CV);  // not in the map

    // The same map with the CV switch on: an input mapped as a control turns into CV, while an
    // output mapped as a control stays one.
    const lv2::PortPlan cv = lv2::PlanPorts(PlayerLikePins(), &map, true);
    EXPECT_EQ(Port(cv, "gate").type, lv2::PortType::CV);
    EXPECT_EQ(Port(cv, "file_pos_out").type, lv2::PortType::Control);
    // The resolved map holds the kinds after the switch was applied. It is what goes into the
    // bundle's config, so a later plan made from it needs no switch to get the same ports.
    EXPECT_EQ(cv.resolved.inputs.at("Gate"), lv2::SignalKind::CV);
}

TEST(Lv2PortPlan, ChoicesAreIntegerPortsWithTheirNamesAsScalePoints) {
    const lv2::PortPlan plan = lv2::PlanPorts(PlayerLikePins(), nullptr, false);
    // The choices "Off,On" become scale points 0 and 1, and the pin's default "1" is the index of
    // "On".
    const lv2::PortSpec& repeat = Port(plan, "repeat");
    EXPECT_TRUE(repeat.choice);
    EXPECT_TRUE(repeat.toggled);
    EXPECT_EQ(repeat.default_value, 1.0f);
    ASSERT_EQ(repeat.scale_points.size(), 2u);
    EXPECT_EQ(repeat.scale_points[1].label, "On");
    // A setting pin counts as an input. It has two choices, as "Repeat" does, yet is no toggle, so
    // the number of choices alone does not decide that. The comma separates choices and the slash
    // does not: "Off/On,Trigger" gives labels 0 and 1, hence the maximum of 1.
    const lv2::PortSpec& mode = Port(plan, "gate_mode");
    EXPECT_TRUE(mode.input);
    EXPECT_FALSE(mode.toggled);
    EXPECT_EQ(mode.maximum, 1.0f);
    EXPECT_EQ(mode.scale_points[0].label, "Off/On");
}

// Writes map texts to a scratch folder and reads them against the player-like pins. GoogleTest
// makes a new fixture object for each test, so no test sees another's files, but within one test
// each Write replaces the last ports.toml.
class Lv2PortMapFile : public ::testing::Test {
  protected:
    std::string Write(const std::string& text) {
        const std::string path = m_scratch.File("ports.toml");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the caller reads the path.
        std::ofstream(path) << text;
        return path;
    }
    // Returns the message of the refusal, or an empty string if the map was accepted. An expected
    // message is never found in an empty string, so a mistake that goes unnoticed fails its test.
    // Other exception types pass through.
    std::string Error(const std::string& text) {
        try {
            lv2::ReadPortMapFor(Write(text), PlayerLikePins());
        } catch (const engine::EngineError& error) {
            return error.what();
        }
        return "";
    }
    lv2_test::Scratch m_scratch;
};

TEST_F(Lv2PortMapFile, ReadsKindsAndHardRt) {
    const lv2::PortMap map = lv2::ReadPortMapFor(
        Write(
            "hard_rt = true\n[inputs]\n\"Gate\" = \"control\"\n[outputs]\n\"File Pos\" = \"cv\"\n"),
        PlayerLikePins());
    EXPECT_TRUE(map.hard_rt);
    EXPECT_EQ(map.inputs.at("Gate"), lv2::SignalKind::Control);
    EXPECT_EQ(map.outputs.at("File Pos"), lv2::SignalKind::CV);
    EXPECT_TRUE(lv2::PlanPorts(PlayerLikePins(), &map, false).hard_rt);
}

// A map's range is what the port declares, and what the bundle's bridge
// reads back.
TEST_F(Lv2PortMapFile, AControlsRangeComesFromTheMap) {
    // The table form replaces the plain kind string and carries the range, which here overrides
    // the -10 to 10 V that "Gate" gets by default.
    const lv2::PortMap map = lv2::ReadPortMapFor(
        Write("[inputs]\n\"Gate\" = { kind = \"control\", minimum = 0, maximum = 20 }\n"),
        PlayerLikePins());
    const lv2::PortPlan plan = lv2::PlanPorts(PlayerLikePins(), &map, false);
    EXPECT_EQ(Port(plan, "gate").minimum, 0.0f);
    EXPECT_EQ(Port(plan, "gate").maximum, 20.0f);
    // Takes the resolved map through the config text and back. The module file named here does not
    // exist, as only the text is read.
    lv2::BundleConfig config;
    config.uri = "urn:test";
    config.module = "m.so";
    config.ports = plan.resolved;
    std::ofstream(m_scratch.File(lv2::kBundleConfigFile)) << lv2::BundleConfigText(config);
    const lv2::BundleConfig read = lv2::ReadBundleConfig(m_scratch.Path());
    EXPECT_EQ(read.ports.input_ranges.at("Gate").maximum, 20.0f);
}

TEST_F(Lv2PortMapFile, MistakesNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"[inputs]\n\"Gate\" = \"signal\"\n",
         "ports.toml:2: \"Gate\" must be \"audio\", \"control\" or \"cv\""},
        {"[inputs]\n\n\"Gat\" = \"audio\"\n",
         "ports.toml:3: no input pin \"Gat\" (inputs: \"Gate\""},
        {"[outputs]\n\"Gate\" = \"audio\"\n", "ports.toml:2: no output pin \"Gate\""},
        {"[inputs]\n\"Repeat\" = \"audio\"\n", "ports.toml:2: \"Repeat\" is a choice or text pin"},
        {"hard_rt = 1\n", "ports.toml:1: hard_rt must be true or false"},
        {"[inputs]\n\"Gate\" = { kind = \"audio\", minimum = 0, maximum = 1 }\n",
         "ports.toml:2: \"Gate\": only a control has a range"},
        {"[inputs]\n\"Gate\" = { kind = \"control\", minimum = 5, maximum = 1 }\n",
         "ports.toml:2: \"Gate\" needs numbers minimum and maximum, minimum the smaller"},
        {"[inputs]\n\"Gate\" = { kind = \"control\", top = 1 }\n",
         "ports.toml:2: unknown key \"top\" (known: kind, minimum, maximum, default"},
        {"\n[pins]\n", "ports.toml:2: unknown key \"pins\""},
        {"[inputs]\n\"Gate\" = { kind = \"control\", unit = \"hz\" }\n",
         "ports.toml:2: \"Gate\": a cutoff in hz needs a default and a range above 0"},
        {"[inputs]\n\"Gate\" = { kind = \"control\", unit = \"mel\" }\n",
         "ports.toml:2: \"Gate\": unit must be \"volt\" or \"hz\""},
        {"[inputs]\n\"Gate\" = { kind = \"control\", minimum = 0, maximum = 1, "
         "logarithmic = true }\n",
         "ports.toml:2: \"Gate\": a logarithmic control needs a range above 0"},
        {"[inputs]\n\"Gate\" = { kind = \"audio\", default = 1 }\n",
         "ports.toml:2: \"Gate\": only a control has a default or a unit"},
        {"[inputs]\n\"Repeat\" = { kind = \"control\", default = 2 }\n",
         "ports.toml:2: \"Repeat\": default must be the index of a choice"},
        {"channels = 3\n", "ports.toml:1: channels must be 1 or 2"},
        {"[mode]\noutputs = [\"Output L\", \"LPF\"]\nlabels = [\"A\", \"B\"]\n",
         "ports.toml:1: mode: no audio output pin \"LPF\""},
        {"[mode]\noutputs = [\"Output L\"]\n",
         "ports.toml:1: mode needs outputs and as many labels"},
        {"[midi]\ngate = \"Gate\"\nrewind = \"Repeat\"\npitch = \"File Pos\"\n",
         "ports.toml:1: midi: no audio input pin \"Repeat\""},
        {"[midi]\ngate = \"Gate\"\nrewind = \"File Pos\"\npitch = \"Res 0-10v\"\n",
         "ports.toml:1: midi: pitch \"Res 0-10v\" must be a control input in [inputs]"},
        {"channels = 2\n[inputs]\n\"Res 0-10v\" = \"control\"\n"
         "[midi]\ngate = \"Gate\"\nrewind = \"File Pos\"\npitch = \"Res 0-10v\"\n",
         "midi: a MIDI input drives one module: no [mode] and channels = 1"},
        {"[midi]\ngate = \"Gate\"\nrewind = \"Gate\"\npitch = \"File Pos\"\n",
         "ports.toml:1: midi: gate, rewind and pitch must be three different pins"},
        {"[mode]\noutputs = [\"Output L\"]\nlabels = [\"A\"]\ndefault = \"A\"\n",
         "ports.toml:1: mode.default must be an index of its outputs"},
        {"[mode]\noutputs = [\"Output L\"]\nlabels = [\"A\"]\n",
         "ports.toml:1: a module with file pins plays as one module"},
        {"\nchannels = 2\n", "ports.toml:2: a module with file pins plays as one module"},
        {"\nstereo_outputs = [\"Output L\", \"Nope\"]\n",
         "ports.toml:2: stereo_outputs: no audio output pin \"Nope\""},
        {"[inputs\n", "ports.toml:1: "},
    };
    // The second call to Error runs only when the check fails, because GoogleTest evaluates the
    // streamed message just then.
    for (const auto& [text, message] : cases)
        EXPECT_NE(Error(text).find(message), std::string::npos)
            << text << "\n got: " << Error(text);
}

// Mistakes in the text and against the pins come together, in line order,
// one line each; an entry whose range is wrong still has its pin checked.
TEST_F(Lv2PortMapFile, EveryMistakeIsReportedAtOnceInLineOrder) {
    const std::string error = Error(
        "[outputs]\n"
        "\"Gate\" = \"audio\"\n"
        "[inputs]\n"
        "\"Gat\" = { kind = \"control\", minimum = 5, maximum = 1 }\n"
        "\"Pitch\" = \"signal\"\n"
        "\"Repeat\" = \"cv\"\n"
        "\"Gate\" = \"control\"\n"
        "[extra]\n");
    const std::string at = m_scratch.File("ports.toml") + ":";
    // The whole text is compared, with the full path on each line and no newline at the end. A new
    // top-level key or a changed pin list has to be carried over here.
    EXPECT_EQ(error,
              at + "2: no output pin \"Gate\" (outputs: \"File Pos\", \"Output L\")\n" + at +
                  "4: \"Gat\" needs numbers minimum and maximum, minimum the smaller\n" + at +
                  "4: no input pin \"Gat\" (inputs: \"Gate\", \"Wave File in\", \"File Pos\", " +
                  "\"Res 0-10v\", \"Repeat\", \"Gate Mode\")\n" + at +
                  "5: \"Pitch\" must be \"audio\", \"control\" or \"cv\"\n" + at +
                  "6: \"Repeat\" is a choice or text pin: only \"control\" fits it\n" + at +
                  "8: unknown key \"extra\" (known: hard_rt, inputs, outputs, uri_suffix, name, "
                  "class, channels, stereo_outputs, mode, midi, presets)");
}

// What se_host lv2 wrote into bridge.toml before the optional keys: it reads
// without any of them and is written back the same, byte for byte.
TEST_F(Lv2PortMapFile, AnEarlierBridgeTomlReadsAndWritesTheSame) {
    // The text is already in the writer's own form: keys in alphabetical order, single quotes,
    // names quoted only where needed, and 20.0 rather than 20. Any change to that form breaks the
    // comparison.
    const std::string earlier =
        "# Written by se_host lv2: what the bridge library of this bundle loads.\n"
        "hard_rt = true\nmodule = 'Module.so'\nuri = 'urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz'\n\n"
        "[inputs]\nAudio_in = 'audio'\n"
        "'Cutoff (0-10v coeff)' = { kind = 'control', maximum = 20.0, minimum = 0.0 }\n"
        "'Res 0-10v' = 'control'\n\n[outputs]\nBPF = 'audio'\nHPF = 'audio'\nLPF = 'audio'\n";
    std::ofstream(m_scratch.File(lv2::kBundleConfigFile)) << earlier;
    const lv2::BundleConfig config = lv2::ReadBundleConfig(m_scratch.Path());
    EXPECT_EQ(lv2::BundleConfigText(config), earlier);
    // Absent keys read as one channel, no mode, no MIDI and empty tables. As the text comes back
    // unchanged, these defaults are not written out either.
    EXPECT_EQ(config.ports.channels, 1);
    EXPECT_FALSE(config.ports.has_mode || config.ports.has_midi);
    EXPECT_TRUE(config.ports.input_extras.empty() && config.ports.stereo_outputs.empty());
}

// Has no file pin, because a module with file pins is refused two channels or a mode. The two
// audio outputs, pins 2 and 3, are there for the mode to choose between.
std::vector<engine::PinInfo> FilterLikePins() {
    return {Pin(0, "Audio_in", DR_IN, DT_FSAMPLE, "0"),
            Pin(1, "Cutoff (0-10v coeff)", DR_IN, DT_FSAMPLE, "5.00"),
            Pin(2, "LPF", DR_OUT, DT_FSAMPLE), Pin(3, "HPF", DR_OUT, DT_FSAMPLE),
            Pin(4, "Active", DR_IN, DT_ENUM, "0", "OFF,ON")};
}

// Two channels and a Mode: a port per channel for the audio, the controls
// once, the Mode's output per channel in its place of the pins' outputs; and
// the bundle's bridge plans the same from what bridge.toml keeps.
TEST_F(Lv2PortMapFile, ChannelsAndAModePlanAPortPerChannelAndOneOutputEach) {
    // A cutoff in hertz needs its own default and a range above 0, so all three numbers are given.
    // The label also decides the symbol: "cutoff" instead of the one made from the pin's long
    // name.
    const lv2::PortMap map = lv2::ReadPortMapFor(
        Write("channels = 2\n[inputs]\n\"Audio_in\" = \"audio\"\n"
              "\"Cutoff (0-10v coeff)\" = { kind = \"control\", unit = \"hz\", minimum = 20, "
              "maximum = 20000, default = 1000, logarithmic = true, label = \"Cutoff\" }\n"
              "\"Active\" = { kind = \"control\", default = 1, toggled = false }\n"
              "[mode]\noutputs = [\"LPF\", \"HPF\"]\nlabels = [\"Low\", \"High\"]\ndefault = 1\n"),
        FilterLikePins());
    const lv2::PortPlan plan = lv2::PlanPorts(FilterLikePins(), &map, false);
    std::vector<std::string> symbols;
    for (const lv2::PortSpec& port : plan.ports) symbols.push_back(port.symbol);
    // The list is exact: inputs in pin order with the audio one doubled, then the mode, then its
    // outputs. LPF and HPF have no ports of their own, and without file pins or MIDI no atom ports
    // follow.
    EXPECT_EQ(symbols, (std::vector<std::string>{"audio_in_l", "audio_in_r", "cutoff", "active",
                                                 "mode", "out_l", "out_r"}));
    EXPECT_EQ(Port(plan, "audio_in_r").channel, 1);
    EXPECT_EQ(Port(plan, "audio_in_r").group, "in");
    EXPECT_TRUE(Port(plan, "audio_in_r").right);
    const lv2::PortSpec& cutoff = Port(plan, "cutoff");
    EXPECT_EQ(cutoff.unit, lv2::ControlUnit::Hertz);
    EXPECT_TRUE(cutoff.logarithmic);
    // The default is the map's 1000 Hz, not the pin's "5.00", which is in volts.
    EXPECT_EQ(cutoff.default_value, 1000.0f);
    // The map wins over the pin twice: default 1 replaces the pin's "0", and toggled = false holds
    // although the choices are OFF and ON.
    EXPECT_EQ(Port(plan, "active").default_value, 1.0f);
    EXPECT_FALSE(Port(plan, "active").toggled);
    EXPECT_EQ(Port(plan, "mode").default_value, 1.0f);
    EXPECT_EQ(Port(plan, "mode").scale_points[1].label, "High");
    // Pins are kept in the order of the mode's outputs, so the mode's value is an index into this
    // list: the default 1 is labelled "High" and selects pin 3, HPF.
    EXPECT_EQ(plan.mode_pins, (std::vector<int>{2, 3}));
    EXPECT_EQ(Port(plan, "out_r").role, lv2::PortRole::ModeOutput);
    EXPECT_EQ(Port(plan, "out_r").channel, 1);

    lv2::BundleConfig config;
    config.uri = "urn:test";
    config.module = "m.so";
    config.ports = plan.resolved;
    std::ofstream(m_scratch.File(lv2::kBundleConfigFile)) << lv2::BundleConfigText(config);
    const lv2::BundleConfig read = lv2::ReadBundleConfig(m_scratch.Path());
    // Planning again from the config text shows that it keeps everything the plan depends on. A
    // map key left out of the writer or the reader would show up as a difference below.
    const lv2::PortPlan again = lv2::PlanPorts(FilterLikePins(), &read.ports, false);
    // An assertion, because the loop indexes both lists by the same number and must not run past
    // the shorter one.
    ASSERT_EQ(again.ports.size(), plan.ports.size());
    for (std::size_t i = 0; i < plan.ports.size(); ++i) {
        const lv2::PortSpec& a = plan.ports[i];
        const lv2::PortSpec& b = again.ports[i];
        EXPECT_TRUE(a.pin == b.pin && a.role == b.role && a.channel == b.channel &&
                    a.unit == b.unit && a.default_value == b.default_value && a.type == b.type)
            << a.symbol;
    }
    EXPECT_EQ(again.mode_pins, plan.mode_pins);
}

// MIDI plays Gate and Rewind, which get no port, and Pitch becomes a
// transpose; the atom input takes the notes.
TEST_F(Lv2PortMapFile, MidiPinsLeaveTheirPortsToTheNotes) {
    // Pitch has to be listed as a control under [inputs], while gate and rewind need no entry
    // there. The three must be different pins, and "File Pos" means the input of that name.
    const lv2::PortMap map = lv2::ReadPortMapFor(
        Write("[inputs]\n\"Res 0-10v\" = \"control\"\n"
              "[midi]\ngate = \"Gate\"\nrewind = \"File Pos\"\npitch = \"Res 0-10v\"\n"),
        PlayerLikePins());
    const lv2::PortPlan plan = lv2::PlanPorts(PlayerLikePins(), &map, false);
    EXPECT_TRUE(plan.midi);
    EXPECT_EQ(plan.gate_pin, 0);
    EXPECT_EQ(plan.rewind_pin, 2);
    EXPECT_EQ(plan.pitch_pin, 3);
    // The pitch pin's port keeps its symbol, and only its role changes.
    EXPECT_EQ(Port(plan, "res_0_10v").role, lv2::PortRole::Transpose);
    for (const lv2::PortSpec& port : plan.ports)
        EXPECT_FALSE(port.input && (port.pin == 0 || port.pin == 2)) << port.symbol;
    // The atom port found by its symbol must be the one the plan's control_port number points to.
    EXPECT_EQ(Port(plan, "control").index, plan.control_port);
}

}  // namespace
