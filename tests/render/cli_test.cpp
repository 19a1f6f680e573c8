// se_host as a user runs it: render, apply, list, response and info, exit codes, what they
// print and the files they write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tests/render/render_support.h"

namespace {

using render_test::FixturePath;
using render_test::Outcome;
using render_test::ReadText;
using render_test::ScratchDir;
using render_test::SeHost;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Runs the built command-line programs as separate processes and judges them by exit code, by the
// exact or patterned text on their two output streams, and by the files left behind, which are
// read back with libsndfile. Command lines are single strings with shell quoting, passed to the
// SeHost helper together with a scratch folder that each test makes for itself, so no test depends
// on another's files. Where only an exit code or a file format matters, a table of cases is run in
// a loop. The validate cases run twice, once through each of the two programs that offer it.
TEST(RenderCommand, WritesTheFileAndSummarisesTheRun) {
    ScratchDir dir;
    const std::string out = dir.File("sub/lpf.wav");  // the folder is made
    const Outcome run = SeHost(
        "render '" + FixturePath("lpf_constant.toml") + "' -o '" + out + "' --format pcm16", dir);
    // ASSERT rather than EXPECT, because the checks below open the file and would only add noise
    // if the render had failed. The program's error text is shown with the failure.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no terminal, so no progress line
    // Pinned from start to end, so no extra line can slip in. Only the figures that depend on the
    // signal are left as patterns. The time slept, 0.40 to 0.49 s of the 0.50 s, shows that the
    // filter stops being called soon after its constant input settles.
    EXPECT_THAT(run.out, ContainsRegex("^" + out +
                                       ": 0\\.50 s, 1 channel, 16-bit PCM, peak 0\\.[0-9]+ "
                                       "\\([0-9.]+ V, -[0-9.]+ dBFS\\); filter [0-9]+ calls, "
                                       "slept 0\\.4[0-9] s\n$"));

    // Zeroed because libsndfile wants the format field to be 0 when it opens an ordinary file for
    // reading; it then fills in the rest.
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // 0.50 s at 44100 samples per second is 22050 frames.
    EXPECT_EQ(info.frames, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Sized by frames alone, which is enough only because the file has one channel. With more,
    // sf_readf_float would write frames times channels values.
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // The last sample is used because the filter has settled by then. The tolerance is one step of
    // a 16-bit sample, 1/32768 or about 0.00003.
    EXPECT_NEAR(samples.back(), 0.5f, 1.0f / 32768);  // 5 V is half of full scale
}

// Gives no --format, so the .wav holds floats and the peak can be checked more finely than 16-bit
// steps would allow.
TEST(RenderCommand, NormalizeScalesThePeakToMinusOneDecibel) {
    ScratchDir dir;
    const std::string out = dir.File("n.wav");
    const Outcome run = SeHost(
        "render '" + FixturePath("lpf_constant.toml") + "' -o '" + out + "' --normalize", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The plus sign means the signal was raised. From a peak of 0.5, for example, reaching 0.891
    // takes about 5 dB.
    EXPECT_THAT(run.out, HasSubstr(", normalized by +"));
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float peak = 0.0f;
    // Takes magnitudes, so that a peak on the negative side counts as well.
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
    // Minus one decibel is 10^(-1/20), which is 0.8912509 of full scale.
    EXPECT_NEAR(peak, 0.8912509f, 1e-6f);
}

TEST(RenderCommand, ABadPatchExitsNonZeroWithItsLinesAndWritesNothing) {
    ScratchDir dir;
    const std::string patch = dir.File("bad.toml");
    std::ofstream(patch) << "duration = 0.1\n"
                            "[modules.filter]\n"
                            "plugin = \"Module\"\n"
                            "[modules.filter.pins]\n"
                            "\"Active\" = \"on\"\n"
                            "[[outputs]]\n"
                            "pin = \"filter.LFP\"\n";
    const std::string out = dir.File("never.wav");
    const Outcome run = SeHost("render '" + patch + "' -o '" + out + "'", dir);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // Compared in full: both mistakes are reported in one run, each after the patch's path as it
    // was given, with no usage text or summary around them. "on" is refused because choices are
    // matched by case.
    EXPECT_EQ(run.err, patch + ":5: \"filter.Active\" has no choice \"on\" (choices: OFF, ON)\n" +
                           patch +
                           ":7: unknown output \"filter.LFP\" (outputs: LPF, HPF, BPF, NOTCH, "
                           "PEAK:A, PEAK:B)\n");
    // A failed run must not leave even an empty file that could be taken for a result.
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ResponseCommand, WritesCsvAndPngAndReportsEachCutoff) {
    ScratchDir dir;
    const std::string png = dir.File("response.png");
    // Each --setting is a pair of volts, cutoff then res, as the lines checked below show. No
    // --csv is given, so the table's name comes from the plot's: response.png gives response.csv.
    const Outcome run =
        SeHost("response -o '" + png + "' --points 40 --setting 5,0 --setting 2,9", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The predicted and the measured cutoff are both printed, and for this setting they have to
    // agree to the hertz.
    EXPECT_THAT(run.out, HasSubstr("cutoff   5.0 V, res  0.0 V: cutoff    3547 Hz by fs "
                                   "asin(f/2)/pi, 3547 Hz measured (NOTCH zero)\n"));
    EXPECT_THAT(run.out, HasSubstr("cutoff   2.0 V, res  9.0 V: cutoff    1406 Hz"));

    const std::string image = ReadText(png);
    ASSERT_GT(image.size(), 8u);
    // These are the eight bytes that open every PNG file. None of them is zero, so building the
    // string from a plain literal keeps them all. The size check before it asks for more than this
    // signature.
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    const std::string csv = ReadText(dir.File("response.csv"));
    // The text up to the first newline is the header row. Its column names and their order are
    // pinned, since whoever reads the file picks columns by them.
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "cutoff_volts,res_volts,predicted_cutoff_hz,decays,frequency_hz,LPF_db,HPF_db,"
              "BPF_db,NOTCH_db,PEAK:A_db,PEAK:B_db");
    // One header and 40 points for each of the two settings make 81 lines, the last one ended by a
    // newline too.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 40);
}

TEST(InfoCommand, DescribesBothPlugins) {
    ScratchDir dir;
    const Outcome filter = SeHost("info Module", dir);
    ASSERT_EQ(filter.exit_code, 0) << filter.err;
    EXPECT_THAT(filter.out, HasSubstr("Cutoff (0-10v coeff)"));
    // A choice's default by the name of its item, not the index on the wire.
    EXPECT_THAT(filter.out, ContainsRegex("\n  9 +Active +in +choice +OFF +OFF,ON +\n"));
    // The second plug-in covers what the first check does not: a text pin, whose missing default
    // shows as "-", and a setting, whose choice name "Off/On" holds a slash while commas separate
    // the choices.
    const Outcome player = SeHost("info RV_Spoolix", dir);
    ASSERT_EQ(player.exit_code, 0) << player.err;
    EXPECT_THAT(player.out, ContainsRegex("Wave File in +in +text +- +wav +file-path\n"));
    EXPECT_THAT(player.out, ContainsRegex("Gate Mode +setting +choice +Off/On +Off/On,Trigger"));
}

TEST(InfoCommand, JsonGivesDefaultsAndFlagsByName) {
    ScratchDir dir;
    const Outcome run = SeHost("info RV_Spoolix --json", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // parse throws if anything but JSON is on standard output, which fails the test.
    const nlohmann::json document = nlohmann::json::parse(run.out);
    // A reference into document, which must stay alive as long as pins is used. Each at() throws
    // on a missing key or index, so a changed layout fails the test instead of reading something
    // else.
    const nlohmann::json& pins = document.at("pins");
    // The name at an index is checked before its other fields, so a shift in the pin order shows
    // up as a wrong name and not as a puzzling flag or default.
    EXPECT_EQ(pins.at(2).at("name"), "Wave File in");
    EXPECT_EQ(pins.at(2).at("flags"), nlohmann::json::array({"file-path"}));
    EXPECT_EQ(pins.at(13).at("name"), "Gate Mode");
    EXPECT_EQ(pins.at(13).at("default"), "Off/On");
    EXPECT_EQ(pins.at(13).at("choices"), nlohmann::json::array({"Off/On", "Trigger"}));
    EXPECT_EQ(pins.at(6).at("default"), "5");  // Pitch: a number stays one
}

TEST(CommandLine, ExitCodesAreZeroOneOrTwoForEveryVerb) {
    ScratchDir dir;
    mkfifo(dir.File("fifo.so").c_str(), 0600);
    std::filesystem::create_directory(dir.File("folder.png"));
    render_test::WriteConstantWave(dir.File("in.wav"), 100, 1000, 1000);
    const std::string patch = "'" + FixturePath("lpf_constant.toml") + "'";
    const std::string out = "'" + dir.File("x") + "'";
    const struct {
        std::string arguments;
        int exit_code;
    } cases[] = {
        {"--version", 0},
        {"--help", 0},
        {"", 2},
        {"rendr " + patch, 2},  // unknown verb
        {"--bogus", 2},
        {"render", 2},  // no patch
        {"render " + patch + " -o " + out + " --bogus", 2},
        {"render " + patch + " -o " + out + ".mp3", 2},
        {"render " + patch + " -o " + out + ".flac --format float", 2},
        {"render " + patch + " -o " + out + " --format pcm8", 2},
        {"render " + patch + " -o " + out + " --set nodot", 2},
        {"info", 2},
        {"apply Module -o " + out, 2},  // no -i
        {"list extra", 2},
        {"render " + patch + " -o ''", 2},
        {"render " + patch + " -o " + out + "/", 2},  // a folder's name
        {"render /nonexistent.toml -o " + out, 1},
        {"render '" + dir.Path() + "' -o " + out, 1},         // a folder as the patch
        {"render " + patch + " -o '" + dir.Path() + "'", 1},  // a folder that exists
        {"info Nothing", 1},
        {"info '" + dir.File("fifo.so") + "'", 1},  // refused, not opened: it would hang
        {"lv2 '" + dir.File("fifo.so") + "' -o " + out + ".lv2", 1},
        {"apply Module -i /nonexistent.wav -o " + out + ".wav", 1},
        {"apply Module -i /nonexistent.wav -o " + out + ".wav --input Audio_in --input Audio_in",
         2},
        {"response --setting 10", 2},
        {"response --points 1", 2},
        {"response -o r.csv", 2},  // the CSV's name, from -o's, is the plot's
        {"response --sample-rate nan", 2},
        {"response --plugin RV_Spoolix -o " + out + ".png", 1},  // not the filter
        {"response -o '" + dir.File("folder.png") + "'", 1},
        {"describe-plugin '" + dir.File("fifo.so") + "'", 1},
        {"help", 0},
        {"help render", 0},
        {"RENDER " + patch + " -o " + out, 2},  // a verb is lower case
        {"render " + patch + " --outptu " + out, 2},
        {"render " + patch + " -o - --type aiff", 2},
        {"lv2 Module -o -", 2},
        {"response --csv '" + dir.File("x.toml") + "'", 2},
        {"apply Module -i '" + dir.File("in.wav") + "' -o " + out + ".wav --input NoPin", 2},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.arguments);
        const Outcome outcome = SeHost(run.arguments, dir);
        EXPECT_EQ(outcome.exit_code, run.exit_code) << outcome.err;
        if (run.exit_code != 0) {  // one line saying why
            EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        }
    }
}

// Output that cannot be written (a full disk) is a failure of every verb,
// told in one line: 1, or for validate, whose 1 is a failed check, 2.
TEST(CommandLine, AWriteErrorOnStandardOutputFailsEveryVerb) {
    ScratchDir dir;
    render_test::WriteConstantWave(dir.File("in.wav"), 100, 1000, 1000);
    const std::string patch = "'" + FixturePath("lpf_constant.toml") + "'";
    const struct {
        std::string arguments;
        int exit_code;
    } cases[] = {
        {"--version", 1},
        {"--help", 1},
        {"help render", 1},
        {"info Module", 1},
        {"info Module --json", 1},
        {"list", 1},
        {"render " + patch + " -o '" + dir.File("r.wav") + "'", 1},
        {"apply Module -i '" + dir.File("in.wav") + "' -o '" + dir.File("a.wav") + "'", 1},
        {"response -o '" + dir.File("r.png") + "'", 1},
        {"validate Module --strictness 1 --check pins.names", 2},
        {"validate Module --strictness 1 --check pins.names --json", 2},
        {"validate --list", 2},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.arguments);
        const Outcome outcome = SeHost(run.arguments + " >/dev/full", dir);
        EXPECT_EQ(outcome.exit_code, run.exit_code) << outcome.err;
        EXPECT_THAT(outcome.err,
                    ContainsRegex("^(se_host: warning: [^\n]*\n)?se_host[a-z ]*: cannot "
                                  "write [^\n]*: No space left on device\n$"))
            << outcome.err;
    }
    const int status = std::system(("'" + std::string(SE_VALIDATE_EXE) +
                                    "' Module --strictness 1 --check pins.names --json "
                                    ">/dev/full 2>/dev/null")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// A stream as sox users pipe one: WAV with unknown sizes on standard
// output (or a FIFO, or /dev/stdout) that sox reads, sample for sample the
// file render's, the summary on stderr; a reader that stops early ends the
// run as SIGPIPE does, without a word.
TEST(RenderCommand, StreamsToStandardOutputAsSoxReadsThem) {
    ScratchDir dir;
    const std::string patch = "'" + FixturePath("automation.toml") + "'";
    mkfifo(dir.File("fifo").c_str(), 0600);
    const auto raw = [&](const std::string& from, const std::string& name) {
        const std::string command = "sox -V1 -t wav " + from + " -t f32 '" + dir.File(name) + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadText(dir.File(name));
    };
    for (const char* format : {"float", "pcm16", "pcm24"}) {
        SCOPED_TRACE(format);
        const std::string options = std::string(" --format ") + format;
        ASSERT_EQ(SeHost("render " + patch + " -o '" + dir.File("file.wav") + "'" + options, dir)
                      .exit_code,
                  0);
        const std::string file = raw("'" + dir.File("file.wav") + "'", "file.f32");
        ASSERT_FALSE(file.empty());
        const Outcome piped =
            SeHost("render " + patch + " -o -" + options + " 2>'" + dir.File("summary.txt") +
                       "' | sox -V1 -t wav - -t f32 '" + dir.File("piped.f32") + "'",
                   dir);
        EXPECT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_THAT(ReadText(dir.File("summary.txt")), ::testing::StartsWith("-: 0.60 s"));
        EXPECT_EQ(ReadText(dir.File("piped.f32")), file);
        const Outcome device = SeHost("render " + patch + " -o /dev/stdout" + options +
                                          " | cat >'" + dir.File("dev.wav") + "'",
                                      dir);
        EXPECT_EQ(device.exit_code, 0) << device.err;
        EXPECT_EQ(raw("'" + dir.File("dev.wav") + "'", "dev.f32"), file);
        const std::string reader =
            "sox -V1 -t wav '" + dir.File("fifo") + "' -t f32 '" + dir.File("fifo.f32") + "' &";
        ASSERT_EQ(std::system(reader.c_str()), 0);
        const Outcome fifo =
            SeHost("render " + patch + " -o '" + dir.File("fifo") + "'" + options + "; wait", dir);
        EXPECT_EQ(fifo.exit_code, 0) << fifo.err;
        EXPECT_EQ(ReadText(dir.File("fifo.f32")), file);
    }
    std::ofstream(dir.File("long.toml")) << "duration = 60.0\n"
                                            "[modules.filter]\n"
                                            "plugin = \"Module\"\n"
                                            "[modules.filter.pins]\n"
                                            "\"Active\" = \"ON\"\n"
                                            "\"Audio_in\" = [[0.0, 0.0], [60.0, 5.0, \"ramp\"]]\n"
                                            "[[outputs]]\n"
                                            "pin = \"filter.LPF\"\n";
    const std::string head = "bash -c \"'" + std::string(SE_HOST_EXE) + "' render '" +
                             dir.File("long.toml") + "' -o - 2>'" + dir.File("head.err") +
                             "' | head -c 100 >/dev/null; exit \\${PIPESTATUS[0]}\"";
    const int status = std::system(head.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGPIPE);
    EXPECT_EQ(ReadText(dir.File("head.err")), "");
}

// apply -i - reads a stream from standard input (here sox's, whose sizes
// are not the stream's) and gives the file's bits; what is no sound file is
// one line naming it.
TEST(ApplyCommand, ReadsAStreamFromStandardInput) {
    ScratchDir dir;
    render_test::WriteConstantWave(dir.File("in.wav"), 30000, 1000, -2000);
    const std::string apply = "apply Module --set Active=ON -o '";
    ASSERT_EQ(
        SeHost(apply + dir.File("file.wav") + "' -i '" + dir.File("in.wav") + "'", dir).exit_code,
        0);
    const Outcome piped = SeHost(apply + dir.File("piped.wav") + "' -i -", dir,
                                 "sox -V1 '" + dir.File("in.wav") + "' -t wav - | ");
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_THAT(piped.out, HasSubstr("Module.Audio_in: - channel 1, 16-bit PCM, stereo"));
    EXPECT_EQ(ReadText(dir.File("piped.wav")), ReadText(dir.File("file.wav")));
    const Outcome text = SeHost(apply + dir.File("x.wav") + "' -i -", dir, "echo hello | ");
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(text.err, "se_host: - is not a sound file: Format not recognised.\n");
}

// se_validate, for Windows, answers as se_host validate does, and both find
// plug-ins as render does: every folder of SE_PLUGIN_DIR, and never open a FIFO.
TEST(CommandLine, SeValidateExitsAsSeHostValidate) {
    ScratchDir dir;
    // Found relative to the folder of the se_host program, so the test does not depend on the
    // directory it is run from.
    const std::string breaker = "'" + std::filesystem::path(SE_HOST_EXE).parent_path().string() +
                                "/../test_plugins/breaks_entry_properties.so'";
    std::filesystem::create_directories(dir.File("empty"));
    std::filesystem::create_directories(dir.File("second"));
    // Copied under a new name into the second folder, with an empty folder listed first. "Copy" is
    // found only if the search goes on past the first entry of SE_PLUGIN_DIR; asking for "Module"
    // could be answered from the build folder instead.
    std::filesystem::copy_file(std::filesystem::path(SE_HOST_EXE).parent_path() / "Module.so",
                               dir.File("second/Copy.so"));
    mkfifo(dir.File("second/Fifo.so").c_str(), 0600);
    // A shell assignment put before the command, so it holds for that one process and does not
    // leak into other cases. The space at the end separates it from the program's name.
    const std::string path =
        "SE_PLUGIN_DIR='" + dir.File("empty") + ":" + dir.File("second") + "' ";
    const struct {
        std::string arguments;
        int exit_code;
        // Defaults to nothing, so only the cases that depend on the search path need to give it.
        std::string prefix = "";
    } cases[] = {
        {"Module --check entry.properties --strictness 1", 0},
        {breaker + " --check entry.properties --strictness 1", 1},  // a check fails
        {"'/nonexistent/Module.so'", 1},                            // the library does not load
        {"Copy --check entry.properties --strictness 1", 0, path},
        {"Fifo --check entry.properties", 1, path},  // refused, not opened: it would hang
        {"'" + dir.File("second/Fifo.so") + "' --check entry.properties", 1},
        {"Module --replay '" + dir.Path() + "'", 1},
        {"Module --replay '" + dir.File("second/Fifo.so") + "'", 1},
        {"Module --strictness 11", 2},
        {"Module --seed -1", 2},
        {"Module --check status.nonsense", 2},
        {"Module --bogus", 2},
        {"", 2},
    };
    for (const auto& run : cases) {
        SCOPED_TRACE(run.prefix + run.arguments);
        EXPECT_EQ(SeHost("validate " + run.arguments, dir, run.prefix).exit_code, run.exit_code);
        // The same arguments and prefix, given straight to the other program without the verb. Its
        // output is thrown away because only the exit code is compared.
        const std::string command =
            run.prefix + "'" + SE_VALIDATE_EXE + "' " + run.arguments + " >/dev/null 2>&1";
        // system() returns a wait status, not the exit code: on Linux an exit code of 1 comes back
        // as 256. WEXITSTATUS is meaningful only once WIFEXITED holds, hence the ASSERT in
        // between.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), run.exit_code);
    }
}

TEST(RenderCommand, TheExtensionPicksTheContainerAndFormatTheEncoding) {
    ScratchDir dir;
    // An empty format means that no --format is given, so those rows pin the default encoding of
    // each container. A name without an extension gives a float WAV. The written field joins
    // container and encoding as libsndfile reports them.
    const struct {
        const char* name;
        const char* format;
        int written;
    } cases[] = {
        {"plain", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"a.wav", "pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"a.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"a.flac", "pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"a.w64", "", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        {"a.rf64", "", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {"a.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(std::string(file.name) + " " + file.format);
        const std::string out = dir.File(file.name);
        // Looks at the format's first character, so an empty one adds nothing to the command,
        // while "pcm24" ends it with --format pcm24.
        const Outcome run = SeHost("render '" + FixturePath("lpf_constant.toml") + "' -o '" + out +
                                       "'" + (*file.format ? " --format " : "") + file.format,
                                   dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        SF_INFO info{};
        EXPECT_EQ(render_test::ReadSamples(out, &info).size(), 22050u);
        EXPECT_EQ(info.format, file.written);
        // a.flac comes up twice with different formats. Removing the file means the second check
        // cannot pass or fail on what the first run wrote.
        std::filesystem::remove(out);
    }
}

TEST(RenderCommand, SetReplacesAPatchValueAndIsCheckedAsOne) {
    ScratchDir dir;
    const std::string out = dir.File("set.wav");
    const std::string render = "render '" + FixturePath("lpf_constant.toml") + "' -o '" + out + "'";
    const Outcome good = SeHost(render + " --set filter.Audio_in=2", dir);
    ASSERT_EQ(good.exit_code, 0) << good.err;
    EXPECT_FLOAT_EQ(render_test::ReadSamples(out).back(), 0.2f);  // 2 V, not the patch's 5 V

    // All three mistakes are reported in one run, in the order given. Each line begins with the
    // option as typed, without the shell's quotes, where a mistake in the patch would have file
    // and line.
    const Outcome bad = SeHost(
        render + " --set filter.Audio_in=1e300 --set 'filter.Active=MAYBE' --set ghost.x=1", dir);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err,
              "--set filter.Audio_in=1e300: \"filter.Audio_in\": 1e+300 is too large for a "
              "32-bit float\n"
              "--set filter.Active=MAYBE: \"filter.Active\" has no choice \"MAYBE\" (choices: "
              "OFF, ON)\n"
              "--set ghost.x=1: unknown module \"ghost\"\n");
}

// apply is a patch written for the user, so the same patch by hand gives the
// same bits.
TEST(ApplyCommand, GivesTheBitsOfTheEquivalentPatch) {
    ScratchDir dir;
    const std::string in = dir.File("in.wav");
    {
        SF_INFO info{};
        // For writing, libsndfile needs rate, channels and format set before sf_open; it takes
        // them from here.
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(in.c_str(), SFM_WRITE, &info);
        std::vector<float> samples;
        // Interleaved stereo with two unlike signals: a sine of about 351 Hz on channel 1 and a
        // square wave of 100 samples, 441 Hz, on channel 2. Swapping or doubling the channels
        // would therefore change the result.
        for (int i = 0; i < 10000; ++i) {
            samples.push_back(0.5f * std::sin(0.05f * static_cast<float>(i)));
            samples.push_back(i % 100 < 50 ? 0.25f : -0.25f);
        }
        // The count is in frames: 10000 of them take up all 20000 values. The file must be closed
        // before the command reads it, since that completes the header and flushes the data.
        sf_writef_float(file, samples.data(), 10000);
        sf_close(file);
    }
    // The two --input options take the file's channels in order, the first feeding Audio_in and
    // the second the cutoff. No output pins are named, so all six are written.
    const Outcome applied =
        SeHost("apply Module -i '" + in + "' -o '" + dir.File("applied.wav") +
                   "' --input Audio_in --input 'Cutoff (0-10v coeff)' --set Active=ON "
                   "--set 'Res 0-10v=3'",
               dir);
    ASSERT_EQ(applied.exit_code, 0) << applied.err;

    // The duration is the input's length, 10000 / 44100 s, written with enough digits to come back
    // to 10000 frames. The outputs stand in the order in which apply writes its channels; another
    // order would swap channels and break the comparison.
    std::ofstream(dir.File("same.toml")) << R"toml(duration = 0.22675736961451248
[modules.f]
plugin = "Module"
[modules.f.pins]
"Active" = "ON"
"Res 0-10v" = 3.0
[[inputs]]
file = "in.wav"
pin = "f.Audio_in"
[[inputs]]
file = "in.wav"
channel = 2
pin = "f.Cutoff (0-10v coeff)"
[[outputs]]
pin = "f.LPF"
[[outputs]]
pin = "f.HPF"
[[outputs]]
pin = "f.BPF"
[[outputs]]
pin = "f.NOTCH"
[[outputs]]
pin = "f.PEAK:A"
[[outputs]]
pin = "f.PEAK:B"
)toml";
    const Outcome rendered =
        SeHost("render '" + dir.File("same.toml") + "' -o '" + dir.File("rendered.wav") + "'", dir);
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;

    SF_INFO info{};
    const std::vector<float> a = render_test::ReadSamples(dir.File("applied.wav"), &info);
    EXPECT_EQ(info.channels, 6);
    EXPECT_EQ(info.frames, 10000);
    const std::vector<float> b = render_test::ReadSamples(dir.File("rendered.wav"));
    // The sizes must match before the memory is compared, or memcmp could read past the shorter
    // vector.
    ASSERT_EQ(a.size(), b.size());
    // Compares bits, not values: even 0.0 against -0.0 would count as a difference.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.1f);  // not two silences
}

// Every library on the path, one that a failing one of the same name hides
// too; a file with the suffix that is no plug-in library (no entry points)
// is no failure and not listed.
TEST(ListCommand, NamesEveryPluginAndAFailedOneWithItsReason) {
    ScratchDir dir;
    const std::string folder = dir.File("plugins");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(SE_CRASHING_PLUGIN, folder + "/crashing_plugin.so");
    std::filesystem::copy_file(SE_CRASHING_PLUGIN, folder + "/Module.so");
    std::ofstream(folder + "/text.so") << "plain text\n";
    // The entry points' names, as a library cut short still holds them.
    std::ofstream(folder + "/cut.so") << std::string("getModuleProperties\0makeModule\0", 31);
    const Outcome run = SeHost("list", dir, "SE_PLUGIN_DIR='" + folder + "' ");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out,
                ContainsRegex("crashing_plugin +failed: crashed \\(Segmentation fault\\)"));
    // The path once, at the end of the line.
    EXPECT_THAT(run.out,
                ContainsRegex("cut +failed: cannot load plug-in: [^/\n]+  /[^ ]*/cut.so\n"));
    EXPECT_THAT(run.out, ContainsRegex("Module +failed: crashed [^\n]*/plugins/Module.so\n"));
    EXPECT_THAT(run.out, ContainsRegex("\nModule +version 2230 [^\n]*/Module.so  \\(shadowed by " +
                                       folder + "/Module.so\\)\n"));
    EXPECT_THAT(run.out, ContainsRegex("\nRV_Spoolix +version 2080 "));
    EXPECT_THAT(run.out, ContainsRegex("\nse_lv2_bridge +the LV2 bridge, "));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("text.so")));
}

}  // namespace
