// What render does to the user's files and how it reports what went wrong:
// no file the render reads is ever written, a failed render leaves the old
// output and no temporary file, and a render that cannot be heard says why.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "patch/sound_writer.h"
#include "tests/render/render_support.h"

extern char** environ;

namespace {

using render_test::FixturePath;
using render_test::Outcome;
using render_test::ReadSamples;
using render_test::ReadText;
using render_test::ScratchDir;
using render_test::SeHost;
using ::testing::HasSubstr;

// The player triggered once at 10 ms, its left output written.
std::string PlayerPatch(const std::string& file, double seconds = 0.2) {
    return "duration = " + std::to_string(seconds) +
           "\n"
           "[modules.player]\n"
           "plugin = \"RV_Spoolix\"\n"
           "[modules.player.pins]\n"
           "\"Wave File in\" = \"" +
           file +
           "\"\n"
           "\"Gate Mode\" = \"Trigger\"\n"
           "\"Gate\" = [[0.01, 10.0], [0.02, 0.0]]\n"
           "[[outputs]]\n"
           "pin = \"player.Output L\"\n";
}

// A stereo file of constant half-scale samples in the given encoding.
void WriteHalfScale(const std::string& path, int subtype, int frames = 4410) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    const std::vector<float> samples(static_cast<std::size_t>(frames) * 2, 0.5f);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

// Files in the folder whose names begin with ".NAME.": temporaries of NAME.
std::vector<std::string> Temporaries(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 1 && name[0] == '.') names.push_back(name);
    }
    return names;
}

std::string PluginDirectory() { return std::filesystem::path(SE_HOST_EXE).parent_path().string(); }

struct SafetyCase {
    const char* name;
    // Makes the files and returns the command line; `out` is what the
    // render must leave as it was.
    std::string (*setup)(const ScratchDir& dir, std::string& out);
    const char* prefix;  // shell words before se_host
    const char* message;
};

void PrintTo(const SafetyCase& safety, std::ostream* out) { *out << safety.name; }

std::string PlayerRender(const ScratchDir& dir, const std::string& output) {
    WriteHalfScale(dir.File("source.wav"), SF_FORMAT_PCM_16);
    std::ofstream(dir.File("patch.toml")) << PlayerPatch("source.wav");
    return "render '" + dir.File("patch.toml") + "' -o '" + output + "'";
}

const SafetyCase kSafetyCases[] = {
    {"ThePatchItself",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("patch.toml");
         return PlayerRender(dir, out);
     },
     "", "the patch, which the render reads"},
    {"ThePatchThroughASymlink",
     [](const ScratchDir& dir, std::string& out) {
         const std::string command = PlayerRender(dir, dir.File("out.wav"));
         std::filesystem::create_symlink(dir.File("patch.toml"), dir.File("out.wav"));
         out = dir.File("patch.toml");
         return command;
     },
     "", "the patch, which the render reads"},
    {"TheSourceThroughASymlink",
     [](const ScratchDir& dir, std::string& out) {
         const std::string command = PlayerRender(dir, dir.File("link.wav"));
         std::filesystem::create_symlink(dir.File("source.wav"), dir.File("link.wav"));
         out = dir.File("source.wav");
         return command;
     },
     "", "the file of \"player.Wave File in\", which the render reads"},
    {"TheSourceThroughDotSlash",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("source.wav");
         return PlayerRender(dir, dir.Path() + "/./source.wav");
     },
     "", "the file of \"player.Wave File in\""},
    {"ThePluginLibraryItself",
     [](const ScratchDir& dir, std::string& out) {
         out = PluginDirectory() + "/RV_Spoolix.so";
         return PlayerRender(dir, out);
     },
     "", "the plug-in of module \"player\""},
    {"ThePluginLibraryThroughAHardLink",
     [](const ScratchDir& dir, std::string& out) {
         const std::string command = PlayerRender(dir, dir.File("library.wav"));
         out = PluginDirectory() + "/RV_Spoolix.so";
         std::error_code error;
         std::filesystem::create_hard_link(out, dir.File("library.wav"), error);
         if (error) std::filesystem::create_symlink(out, dir.File("library.wav"));
         return command;
     },
     "", "the plug-in of module \"player\""},
    // The shell's file size limit makes every write past 16 KiB fail.
    {"AWriteThatFails",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("old.wav");
         WriteHalfScale(out, SF_FORMAT_PCM_16, 100);
         return "render '" + FixturePath("lpf_constant.toml") + "' -o '" + out + "'";
     },
     "ulimit -f 16 && ", "File too large"},
    {"AWriteThatFailsInAFolderItMade",
     [](const ScratchDir& dir, std::string& out) {
         out = "";
         return "render '" + FixturePath("lpf_constant.toml") + "' -o '" + dir.File("new/out.wav") +
                "'";
     },
     "ulimit -f 16 && ", "File too large"},
    {"AFifo",
     [](const ScratchDir& dir, std::string& out) {
         out = "";  // reading it would block
         mkfifo(dir.File("out.wav").c_str(), 0600);
         return "render '" + FixturePath("lpf_constant.toml") + "' -o '" + dir.File("out.wav") +
                "'";
     },
     "", "it is a FIFO"},
    {"ADeviceThatIsFull",
     [](const ScratchDir&, std::string& out) {
         out = "";
         return "render '" + FixturePath("lpf_constant.toml") + "' -o /dev/full";
     },
     "", "No space left on device"},
};

class OutputSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(OutputSafety, TheFileStaysAsItWasAndNoTemporaryIsLeft) {
    const SafetyCase& safety = GetParam();
    ScratchDir dir;
    std::string out;
    const std::string command = safety.setup(dir, out);
    const std::string before = out.empty() ? "" : ReadText(out);
    const Outcome run = SeHost(command, dir, safety.prefix);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr(safety.message));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (!out.empty()) {
        EXPECT_EQ(ReadText(out), before);
    }
    EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(dir.File("new")));  // a folder made for OUT goes too
}

INSTANTIATE_TEST_SUITE_P(Table, OutputSafety, ::testing::ValuesIn(kSafetyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// se_host with these words after its name, its stderr in stderr.txt.
pid_t StartSeHost(const ScratchDir& dir, std::vector<std::string> words) {
    words.insert(words.begin(), SE_HOST_EXE);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    if (posix_spawn(&child, SE_HOST_EXE, &actions, nullptr, argv.data(), environ) != 0) child = 0;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits (up to 30 s) until the render's temporary file holds more than
// `bytes`: the file exists a moment before the crash handler knows its name,
// and a signal sent from here in that moment is no crash.
bool TemporaryHolds(const ScratchDir& dir, std::uintmax_t bytes) {
    const auto holds = [&] {
        std::error_code error;
        for (const std::string& name : Temporaries(dir))
            if (std::filesystem::file_size(dir.File(name), error) > bytes) return true;
        return false;
    };
    for (int i = 0; i < 3000 && !holds(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return holds();
}

// A stop from outside mid-render: Ctrl-C, a kill, a module that crashes.
TEST(OutputSafety, AStoppedRenderLeavesTheOldFileAndNoTemporary) {
    const struct {
        int signal_number;
        int exit_code;
        const char* message;
    } cases[] = {{SIGINT, 130, "interrupted, "},
                 {SIGTERM, 1, "interrupted, "},
                 {SIGSEGV, 1, "se_host: crashed (Segmentation fault); "}};
    for (const auto& stop : cases) {
        SCOPED_TRACE(strsignal(stop.signal_number));
        ScratchDir dir;
        // Long enough to be stopped: the filter streams a ramp for ten minutes.
        std::ofstream(dir.File("long.toml"))
            << "duration = 600.0\n"
               "[modules.filter]\n"
               "plugin = \"Module\"\n"
               "[modules.filter.pins]\n"
               "\"Active\" = \"ON\"\n"
               "\"Audio_in\" = [[0.0, 0.0], [600.0, 5.0, \"ramp\"]]\n"
               "[[outputs]]\n"
               "pin = \"filter.LPF\"\n";
        const std::string out = dir.File("old.wav");
        std::ofstream(out) << "the old file";

        const pid_t child = StartSeHost(dir, {"render", dir.File("long.toml"), "-o", out});
        ASSERT_NE(child, 0);
        // Stopped once the temporary file holds audio, that is while it renders.
        ASSERT_TRUE(TemporaryHolds(dir, 65536)) << "the render wrote no temporary file";
        kill(child, stop.signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), stop.exit_code);
        EXPECT_EQ(ReadText(out), "the old file");
        EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
        EXPECT_THAT(ReadText(dir.File("stderr.txt")),
                    HasSubstr(std::string(stop.message) + out + " left as it was\n"));
    }
}

// A module that never returns from its call: the first Ctrl-C waits for the
// block to end, the second ends the render at once, the old file kept.
TEST(OutputSafety, ASecondInterruptStopsAModuleThatHangs) {
    ScratchDir dir;
    std::ofstream(dir.File("hang.toml")) << "duration = 10.0\n"
                                            "[modules.hang]\n"
                                            "plugin = \"hangs_in_process\"\n"
                                            "[modules.hang.pins]\n"
                                            "\"In\" = [[0.0, 0.0], [10.0, 5.0, \"ramp\"]]\n"
                                            "[[outputs]]\n"
                                            "pin = \"hang.Out\"\n";
    const std::string out = dir.File("old.wav");
    std::ofstream(out) << "the old file";
    // The validator's test modules are in a folder of their own.
    setenv("SE_PLUGIN_DIR",
           (std::filesystem::path(SE_HOST_EXE).parent_path() / ".." / "test_plugins").c_str(), 1);
    const pid_t child = StartSeHost(dir, {"render", dir.File("hang.toml"), "-o", out});
    ASSERT_NE(child, 0);
    // The module hangs in the call at sample 2048, after eight blocks written.
    ASSERT_TRUE(TemporaryHolds(dir, 2048 * sizeof(float))) << "the render wrote no temporary file";
    // Two signals sent together may arrive as one: one every 100 ms until it
    // ends, for at most 30 s.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
        kill(child, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = waitpid(child, &status, WNOHANG);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_EQ(ended, child) << "Ctrl-C did not stop it";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(ReadText(out), "the old file");
    EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
    EXPECT_THAT(ReadText(dir.File("stderr.txt")),
                HasSubstr("interrupted, " + out + " left as it was\n"));
}

TEST(OutputSafety, ACompleteRenderReplacesTheOldFile) {
    ScratchDir dir;
    const std::string out = dir.File("old.wav");
    std::ofstream(out) << "the old file";
    const Outcome run =
        SeHost("render '" + FixturePath("lpf_constant.toml") + "' -o '" + out + "'", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(ReadSamples(out).size(), 22050u);
    EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
}

// The player plays 16-bit PCM only: anything else renders silence, and the
// user learns it from the warning. Through a filter, as a user patches it:
// the filter's recursion leaves a residue far below any PCM step.
TEST(SilentRenders, AreNamedWithTheModulesAndTheirFilesFormats) {
    const struct {
        int subtype;
        const char* format;  // as the summary and the warning show it
        bool silent;
    } cases[] = {{SF_FORMAT_PCM_24, "24-bit PCM", true},
                 {SF_FORMAT_FLOAT, "32-bit float", true},
                 {SF_FORMAT_PCM_16, "16-bit PCM", false}};
    for (const auto& source : cases) {
        SCOPED_TRACE(source.format);
        ScratchDir dir;
        const std::string out = dir.File("out.wav");
        std::string patch = PlayerPatch("source.wav");
        patch.replace(patch.find("[[outputs]]"), std::string::npos,
                      "[modules.filter]\n"
                      "plugin = \"Module\"\n"
                      "[modules.filter.pins]\n"
                      "\"Active\" = \"ON\"\n"
                      "\"Cutoff (0-10v coeff)\" = 5.0\n"
                      "\"Res 0-10v\" = 8.0\n"
                      "[[connections]]\n"
                      "from = \"player.Output L\"\n"
                      "to = \"filter.Audio_in\"\n"
                      "[[outputs]]\n"
                      "pin = \"filter.LPF\"\n");
        std::ofstream(dir.File("patch.toml")) << patch;
        WriteHalfScale(dir.File("source.wav"), source.subtype);
        const Outcome run = SeHost("render '" + dir.File("patch.toml") + "' -o '" + out + "'", dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string file =
            "player.Wave File in: source.wav, " + std::string(source.format) + ", stereo, 44100 Hz";
        EXPECT_THAT(run.out, HasSubstr("\n  " + file + "\n"));
        if (source.silent)
            EXPECT_EQ(run.err, "se_host: warning: " + out +
                                   " is silent from start to end; never left zero: player (" +
                                   file + "), filter\n");
        else
            EXPECT_EQ(run.err, "");
    }
}

TEST(Clipping, APcmRenderCountsClippedSamplesPerChannel) {
    ScratchDir dir;
    // 5 V at gain 3 is 1.5 of full scale on channel 1; channel 2 stays inside.
    std::string patch = ReadText(FixturePath("lpf_constant.toml"));
    patch += "gain = 3.0\n[[outputs]]\npin = \"filter.LPF\"\n";
    std::ofstream(dir.File("loud.toml")) << patch;
    const Outcome floats =
        SeHost("render '" + dir.File("loud.toml") + "' -o '" + dir.File("f.wav") + "'", dir);
    ASSERT_EQ(floats.exit_code, 0) << floats.err;
    EXPECT_THAT(floats.out, Not(HasSubstr("clipped")));  // float keeps what is past 1.0
    const std::vector<float> samples = ReadSamples(dir.File("f.wav"));
    std::size_t over = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2) over += std::fabs(samples[i]) > 1.0f;
    ASSERT_GT(over, 0u);

    const Outcome pcm = SeHost(
        "render '" + dir.File("loud.toml") + "' -o '" + dir.File("p.wav") + "' --format pcm16",
        dir);
    ASSERT_EQ(pcm.exit_code, 0) << pcm.err;
    EXPECT_THAT(pcm.out, HasSubstr("\n  clipped samples: " + std::to_string(over) +
                                   " in channel 1, 0 in channel 2\n"));
}

// The player's file name buffer is 300 bytes with its NUL. A longer name is
// given relative to the working directory when that fits, else refused.
TEST(LongFileNames, FitTheModulesBufferOrAreRefusedAtTheirLine) {
    const struct {
        std::size_t bytes;
        bool from_its_folder;  // run in the file's folder, so a short name exists
        bool plays;
    } cases[] = {{299, false, true}, {300, true, true}, {301, false, false}};
    for (const auto& name : cases) {
        SCOPED_TRACE(name.bytes);
        ScratchDir dir;
        // Folders of 100 bytes at most, then a file that makes up the length.
        std::string path = dir.Path();
        while (path.size() + 1 + 100 + 1 + 10 < name.bytes) path += "/" + std::string(99, 'd');
        std::filesystem::create_directories(path);
        path += "/" + std::string(name.bytes - path.size() - 1 - 4, 'f') + ".wav";
        ASSERT_EQ(path.size(), name.bytes);
        WriteHalfScale(path, SF_FORMAT_PCM_16);
        std::ofstream(dir.File("long.toml")) << PlayerPatch(path);
        const std::string folder = std::filesystem::path(path).parent_path().string();
        const Outcome run =
            SeHost("render '" + dir.File("long.toml") + "' -o '" + dir.File("out.wav") + "'", dir,
                   "cd '" + (name.from_its_folder ? folder : std::string("/")) + "' && ");
        if (name.plays) {
            ASSERT_EQ(run.exit_code, 0) << run.err;
            EXPECT_THAT(run.out, HasSubstr("peak 0.500"));
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.err, dir.File("long.toml") +
                                   ":5: \"player.Wave File in\" names a file of 301 bytes: the "
                                   "module takes 299 at most, and no shorter name from the "
                                   "working directory fits (" +
                                   path + ")\n");
        }
    }
}

TEST(OutputFormats, AWavPastFourGibibytesBecomesRf64) {
    // 2^30 stereo float frames are 8 GiB of samples.
    const patch::OutputFormat big = patch::ChooseOutputFormat("x.wav", "", 1u << 30, 2);
    EXPECT_EQ(big.container, patch::Container::Rf64);
    EXPECT_TRUE(big.past_wav_limit);
    const patch::OutputFormat fits = patch::ChooseOutputFormat("x.wav", "", 1u << 28, 2);
    EXPECT_EQ(fits.container, patch::Container::Wav);
    const patch::OutputFormat w64 = patch::ChooseOutputFormat("x.w64", "", 1u << 30, 2);
    EXPECT_EQ(w64.container, patch::Container::W64);
    EXPECT_FALSE(w64.past_wav_limit);
}

}  // namespace
