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
using ::testing::ContainsRegex;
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
std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 1 && name[0] == '.') names.push_back(name);
    }
    return names;
}

std::vector<std::string> Temporaries(const ScratchDir& dir) { return Temporaries(dir.Path()); }

std::string PluginDirectory() { return std::filesystem::path(SE_HOST_EXE).parent_path().string(); }

struct SafetyCase {
    const char* name;
    // Makes the files and returns the command line; `out` is what the
    // render must leave as it was.
    std::string (*setup)(const ScratchDir& dir, std::string& out);
    const char* prefix;  // shell words before se_host
    const char* message;
    int exit_code = 1;
};

void PrintTo(const SafetyCase& safety, std::ostream* out) { *out << safety.name; }

std::string PlayerRender(const ScratchDir& dir, const std::string& output) {
    WriteHalfScale(dir.File("source.wav"), SF_FORMAT_PCM_16);
    std::ofstream(dir.File("patch.toml")) << PlayerPatch("source.wav");
    return "render '" + dir.File("patch.toml") + "' -o '" + output + "'";
}

std::string LpfRender(const std::string& output) {
    return "render '" + FixturePath("lpf_constant.toml") + "' -o '" + output + "'";
}

// se_host as an unprivileged user, who cannot write a 0444 file (root can).
std::string AsAUser(const ScratchDir& dir) {
    if (geteuid() != 0) return "";
    chmod(dir.Path().c_str(), 0777);
    return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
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
    {"ADeviceThatIsFull",
     [](const ScratchDir&, std::string& out) {
         out = "";
         return "render '" + FixturePath("lpf_constant.toml") + "' -o /dev/full";
     },
     "", "No space left on device"},
    {"AWriteProtectedFile",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("old.wav");
         std::ofstream(out) << "the old file";
         chmod(out.c_str(), 0444);
         return LpfRender(out);
     },
     nullptr, "(the file is write-protected)"},
    {"AFileWithAnotherHardLink",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("old.wav");
         std::ofstream(out) << "the old file";
         std::filesystem::create_hard_link(out, dir.File("other name.wav"));
         return LpfRender(out);
     },
     "", "it has 2 hard links, which replacing it would cut off (--force writes it in place)"},
    {"ASymlinkLoop",
     [](const ScratchDir& dir, std::string& out) {
         out = "";
         std::filesystem::create_symlink("b.wav", dir.File("a.wav"));
         std::filesystem::create_symlink("a.wav", dir.File("b.wav"));
         return LpfRender(dir.File("a.wav"));
     },
     "", "its symlinks form a loop"},
    {"ResponseOverItsPlugin",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("filter.png");
         std::filesystem::copy_file(PluginDirectory() + "/Module.so", out);
         return "response --points 8 --plugin '" + out + "' -o '" + out + "'";
     },
     "", "the plug-in, which the render reads"},
    {"ResponseCsvOverAPatch",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("patch.toml");
         std::ofstream(out) << "duration = 1.0\n";
         return "response --points 8 -o '" + dir.File("r.png") + "' --csv '" + out + "'";
     },
     "", "the name must end in .csv", 2},
    {"Lv2IntoAFolderOfOtherFiles",
     [](const ScratchDir& dir, std::string& out) {
         std::filesystem::create_directory(dir.File("bundle"));
         out = dir.File("bundle/manifest.ttl");
         std::ofstream(out) << "the user's own manifest";
         return "lv2 Module -o '" + dir.File("bundle") + "'";
     },
     "", "which se_host did not write"},
    {"AW64Stream",
     [](const ScratchDir&, std::string& out) {
         out = "";
         return "render '" + FixturePath("lpf_constant.toml") + "' -o - --type w64";
     },
     "", "W64 is finished by seeking back, which a stream cannot"},
    {"AStreamIntoItsOwnInput",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("in.wav");
         render_test::WriteConstantWave(out, 4410, 8000, 8000);
         std::ofstream(dir.File("p.toml"))
             << "duration = 0.1\n[modules.player]\nplugin = \"RV_Spoolix\"\n"
                "[modules.player.pins]\n\"Wave File in\" = \"in.wav\"\n\"Gate\" = 10\n"
                "[[outputs]]\npin = \"player.Output L\"\n";
         return "render '" + dir.File("p.toml") + "' -o - 1<>'" + out + "'";
     },
     "", "refusing to write -: it is " /* the player's file */},
    {"AnApplyOverTheFileOnItsStandardInput",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("in.wav");
         render_test::WriteConstantWave(out, 4410, 8000, 8000);
         return "apply Module -i - -o '" + out + "' <'" + out + "'";
     },
     "", "refusing to write " /* in.wav */},
    {"AnApplyStreamOverTheFileOnItsStandardInput",
     [](const ScratchDir& dir, std::string& out) {
         out = dir.File("in.wav");
         render_test::WriteConstantWave(out, 4410, 8000, 8000);
         return "apply Module -i - -o - <'" + out + "' 1<>'" + out + "'";
     },
     "", "refusing to write -: it is standard input, the input file"},
};

class OutputSafety : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(OutputSafety, TheFileStaysAsItWasAndNoTemporaryIsLeft) {
    const SafetyCase& safety = GetParam();
    ScratchDir dir;
    std::string out;
    const std::string command = safety.setup(dir, out);
    const std::string before = out.empty() ? "" : ReadText(out);
    const Outcome run =
        SeHost(command, dir, safety.prefix != nullptr ? safety.prefix : AsAUser(dir));
    EXPECT_EQ(run.exit_code, safety.exit_code);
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
bool TemporaryHolds(const std::string& folder, std::uintmax_t bytes) {
    const auto holds = [&] {
        std::error_code error;
        for (const std::string& name : Temporaries(folder))
            if (std::filesystem::file_size(folder + "/" + name, error) > bytes) return true;
        return false;
    };
    for (int i = 0; i < 3000 && !holds(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return holds();
}

// A stop from outside mid-render: Ctrl-C, a kill, a closed terminal, a
// limit, a module that crashes. Each ends with the shell's 128 + the signal
// (a crash: 1), the old file kept, no temporary and no folder made for it.
TEST(OutputSafety, AStoppedRenderLeavesTheOldFileAndNoTemporary) {
    const struct {
        int signal_number;
        int exit_code;
        const char* message;
        const char* output = "old.wav";
    } cases[] = {{SIGINT, 130, "interrupted, "},
                 {SIGTERM, 143, "interrupted by SIGTERM, "},
                 {SIGHUP, 129, "interrupted by SIGHUP, ", "new/deeper/out.wav"},
                 {SIGPIPE, 141, "interrupted by SIGPIPE, "},
                 {SIGQUIT, 131, "interrupted by SIGQUIT, "},
                 {SIGUSR1, 138, "interrupted by SIGUSR1, "},
                 {SIGUSR2, 140, "interrupted by SIGUSR2, "},
                 {SIGALRM, 142, "interrupted by SIGALRM, "},
                 {SIGXCPU, 152, "interrupted by SIGXCPU, "},
                 // The crash line names the module's call when one was running.
                 {SIGSEGV, 1, "; "}};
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
        const std::string out = dir.File(stop.output);
        const bool new_folder = std::string(stop.output) != "old.wav";
        if (!new_folder) std::ofstream(out) << "the old file";

        const pid_t child = StartSeHost(dir, {"render", dir.File("long.toml"), "-o", out});
        ASSERT_NE(child, 0);
        // Stopped once the temporary file holds audio, that is while it renders.
        const std::string folder = std::filesystem::path(out).parent_path().string();
        ASSERT_TRUE(TemporaryHolds(folder, 65536)) << "the render wrote no temporary file";
        kill(child, stop.signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), stop.exit_code);
        if (new_folder) {
            EXPECT_FALSE(std::filesystem::exists(dir.File("new")));
        } else {
            EXPECT_EQ(ReadText(out), "the old file");
        }
        EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
        EXPECT_THAT(ReadText(dir.File("stderr.txt")),
                    HasSubstr(std::string(stop.message) + out + " left as it was\n"));
        if (stop.signal_number == SIGSEGV) {
            EXPECT_THAT(ReadText(dir.File("stderr.txt")),
                        ::testing::StartsWith("se_host: crashed (Segmentation fault)"));
        }
    }
}

// The output's folder renamed while the render writes into it: the file
// lands where the folder now is, and a render stopped after the rename
// leaves no temporary there.
TEST(OutputSafety, AFolderRenamedMidRenderGetsTheFileOrNoTemporary) {
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "finished");
        ScratchDir dir;
        std::ofstream(dir.File("ramp.toml"))
            << "duration = 60.0\n"
               "[modules.filter]\n"
               "plugin = \"Module\"\n"
               "[modules.filter.pins]\n"
               "\"Active\" = \"ON\"\n"
               "\"Audio_in\" = [[0.0, 0.0], [60.0, 5.0, \"ramp\"]]\n"
               "[[outputs]]\n"
               "pin = \"filter.LPF\"\n";
        std::filesystem::create_directory(dir.File("A"));
        const pid_t child =
            StartSeHost(dir, {"render", dir.File("ramp.toml"), "-o", dir.File("A/out.wav")});
        ASSERT_NE(child, 0);
        ASSERT_TRUE(TemporaryHolds(dir.File("A"), 65536)) << "the render wrote no temporary file";
        std::filesystem::rename(dir.File("A"), dir.File("A2"));
        if (stopped) kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_THAT(Temporaries(dir.File("A2")), ::testing::IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(dir.File("A")));
        if (stopped) {
            EXPECT_EQ(WEXITSTATUS(status), 143);
            EXPECT_FALSE(std::filesystem::exists(dir.File("A2/out.wav")));
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(dir.File("stderr.txt"));
            EXPECT_EQ(ReadSamples(dir.File("A2/out.wav")).size(), 60u * 44100u);
        }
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
    // The module hangs in the call at sample 2048, a moment after the
    // temporary is made (its first bytes wait for a run of 64 KiB). A first
    // Ctrl-C that comes before the hang ends the render between blocks, as
    // the same message says.
    for (int i = 0; i < 3000 && Temporaries(dir).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool made = !Temporaries(dir).empty();
    if (!made) kill(child, SIGKILL);
    ASSERT_TRUE(made) << "the render made no temporary file";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

// A module that ignores SIGINT and SIGTERM in a block: Ctrl-C still stops
// the render between blocks, the old file kept.
TEST(OutputSafety, AModuleThatIgnoresCtrlCCannotKeepTheRenderGoing) {
    ScratchDir dir;
    std::ofstream(dir.File("deaf.toml")) << "duration = 600.0\n"
                                            "[modules.deaf]\n"
                                            "plugin = \"ignores_sigint\"\n"
                                            "[modules.deaf.pins]\n"
                                            "\"In\" = [[0.0, 0.0], [600.0, 5.0, \"ramp\"]]\n"
                                            "[[outputs]]\n"
                                            "pin = \"deaf.Out\"\n";
    const std::string out = dir.File("old.wav");
    std::ofstream(out) << "the old file";
    setenv("SE_PLUGIN_DIR",
           (std::filesystem::path(SE_HOST_EXE).parent_path() / ".." / "test_plugins").c_str(), 1);
    const pid_t child = StartSeHost(dir, {"render", dir.File("deaf.toml"), "-o", out});
    ASSERT_NE(child, 0);
    // Past the block at clock 2048 that takes the signals.
    const bool rendering = TemporaryHolds(dir.Path(), 1 << 20);
    if (!rendering) kill(child, SIGKILL);
    ASSERT_TRUE(rendering) << "the render wrote no temporary file";
    kill(child, SIGINT);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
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
}

// A module that crashes as it is closed, after OUT is in place: the line
// says that OUT was written and names the module.
TEST(OutputSafety, ACrashAfterTheFileIsWrittenSaysSo) {
    ScratchDir dir;
    std::ofstream(dir.File("close.toml")) << "duration = 0.1\n"
                                             "[modules.closer]\n"
                                             "plugin = \"crashes_on_close\"\n"
                                             "[modules.closer.pins]\n"
                                             "\"In\" = [[0.0, 0.0], [0.1, 5.0, \"ramp\"]]\n"
                                             "[[outputs]]\n"
                                             "pin = \"closer.Out\"\n";
    const std::string out = dir.File("out.wav");
    const Outcome run = SeHost("render '" + dir.File("close.toml") + "' -o '" + out + "'", dir,
                               "SE_PLUGIN_DIR='" + PluginDirectory() + "/../test_plugins' ");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(ReadSamples(out).size(), 4410u);
    EXPECT_THAT(run.err, ContainsRegex("^se_host: " + out +
                                       " written; then the module crashed [^\n]*crashes_on_close"
                                       "[^\n]* while closing \\(Segmentation fault\\)\n$"));
}

// A file the player streams, cut short by another program mid-render: the
// render ends as before, and one warning names the pin, the file and the
// time it ended at.
TEST(SilentRenders, AFileCutShortWhileTheRenderReadsItIsNamed) {
    ScratchDir dir;
    render_test::WriteConstantWave(dir.File("long.wav"), 300 * 44100, 8000, 8000);
    std::ofstream(dir.File("long.toml")) << PlayerPatch("long.wav", 300.0);
    const pid_t child =
        StartSeHost(dir, {"render", dir.File("long.toml"), "-o", dir.File("out.wav")});
    ASSERT_NE(child, 0);
    const bool rendering = TemporaryHolds(dir.Path(), 65536);
    std::filesystem::resize_file(dir.File("long.wav"), 44 + 441000 * 4);  // 10 s of frames
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(rendering);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(ReadText(dir.File("stderr.txt")),
                HasSubstr("se_host: warning: player.Wave File in: long.wav ended at 10.000 s while "
                          "the render read it, before the 300.000 s its header gave"));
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

// The player plays PCM and float files; one it is never told to play
// renders silence, and the warning names it with its format. Through a
// filter, as a user patches it: the filter's recursion leaves a residue far
// below any PCM step.
TEST(SilentRenders, AreNamedWithTheModulesAndTheirFilesFormats) {
    const struct {
        int subtype;
        const char* format;  // as the summary and the warning show it
        bool silent;
    } cases[] = {{SF_FORMAT_DOUBLE, "64-bit float", true},
                 {SF_FORMAT_PCM_24, "24-bit PCM", false},
                 {SF_FORMAT_FLOAT, "32-bit float", false},
                 {SF_FORMAT_PCM_16, "16-bit PCM", false}};
    for (const auto& source : cases) {
        SCOPED_TRACE(source.format);
        ScratchDir dir;
        const std::string out = dir.File("out.wav");
        std::string patch = PlayerPatch("source.wav");
        const std::string pulse = "\"Gate\" = [[0.01, 10.0], [0.02, 0.0]]";
        if (source.silent) patch.replace(patch.find(pulse), pulse.size(), "\"Gate\" = 0.0");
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

// PCM clips samples past full scale; Vorbis keeps them, but every decoder
// clips them: both count them.
TEST(Clipping, APcmOrVorbisRenderCountsClippedSamplesPerChannel) {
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
    const Outcome vorbis =
        SeHost("render '" + dir.File("loud.toml") + "' -o '" + dir.File("v.ogg") + "'", dir);
    ASSERT_EQ(vorbis.exit_code, 0) << vorbis.err;
    EXPECT_THAT(vorbis.out, HasSubstr("\n  clipped samples (when decoded): " +
                                      std::to_string(over) + " in channel 1, 0 in channel 2\n"));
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

// A file named by --set is found from the working folder, as every path on
// the command line is; the patch's own names stay relative to the patch.
TEST(LongFileNames, ASetFileIsRelativeToTheWorkingFolder) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("patches"));
    std::ofstream(dir.File("patches/p.toml")) << PlayerPatch("missing.wav");
    WriteHalfScale(dir.File("here.wav"), SF_FORMAT_PCM_16);
    const Outcome run =
        SeHost("render patches/p.toml -o out.wav --set 'player.Wave File in=here.wav'", dir,
               "cd '" + dir.Path() + "' && ");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("peak 0.500"));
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

// OUT is what the shell would write: through a symlink that names no file
// yet, under the longest name a folder takes, and, with --force, in place of
// a file with another hard link, which then shows the new render too. The
// new file keeps the old one's mode.
TEST(OutputTargets, AreWrittenAsTheShellWouldWriteThem) {
    ScratchDir dir;
    std::filesystem::create_symlink("target.wav", dir.File("link.wav"));
    const Outcome through = SeHost(LpfRender(dir.File("link.wav")), dir);
    ASSERT_EQ(through.exit_code, 0) << through.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.wav")));
    EXPECT_EQ(ReadSamples(dir.File("target.wav")).size(), 22050u);

    const std::string longest = dir.File(std::string(251, 'n') + ".wav");
    const Outcome named = SeHost(LpfRender(longest), dir);
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(ReadSamples(longest).size(), 22050u);

    const std::string linked = dir.File("linked.wav");
    std::ofstream(linked) << "the old file";
    chmod(linked.c_str(), 0640);
    std::filesystem::create_hard_link(linked, dir.File("other name.wav"));
    const Outcome forced = SeHost(LpfRender(linked) + " --force", dir);
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(ReadSamples(dir.File("other name.wav")).size(), 22050u);
    EXPECT_EQ(std::filesystem::hard_link_count(linked), 2u);
    struct stat info {};
    ASSERT_EQ(stat(linked.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
}

// A bundle se_host wrote is replaced whole; with --force a folder of the
// user's own files gets the bundle's files and keeps the others.
TEST(OutputTargets, AnLv2BundleReplacesItsOwnFolderOrJoinsOthersWithForce) {
    ScratchDir dir;
    const std::string bundle = dir.File("filter.lv2");
    ASSERT_EQ(SeHost("lv2 Module -o '" + bundle + "'", dir).exit_code, 0);
    std::ofstream(bundle + "/stale.ttl") << "from an older bundle";
    const Outcome again = SeHost("lv2 Module -o '" + bundle + "'", dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_FALSE(std::filesystem::exists(bundle + "/stale.ttl"));
    EXPECT_TRUE(std::filesystem::exists(bundle + "/manifest.ttl"));

    const std::string mine = dir.File("mine");
    std::filesystem::create_directory(mine);
    std::ofstream(mine + "/notes.txt") << "the user's notes";
    const Outcome forced = SeHost("lv2 Module -o '" + mine + "' --force", dir);
    ASSERT_EQ(forced.exit_code, 0) << forced.err;
    EXPECT_EQ(ReadText(mine + "/notes.txt"), "the user's notes");
    EXPECT_TRUE(std::filesystem::exists(mine + "/manifest.ttl"));
    EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
}

// The test module gives NaN from 0.05 s for 0.01 s (441 samples) and
// infinity from 0.08 s for 44 samples.
std::string NonFinitePatch() {
    return std::string(
               "duration = 0.1\n"
               "[modules.bad]\n"
               "plugin = \"") +
           SE_NON_FINITE_PLUGIN +
           "\"\n"
           "[modules.bad.pins]\n"
           "\"In\" = [[0.0, 0.0], [0.05, 10.0], [0.06, 0.0], [0.08, -10.0], [0.081, 0.0]]\n"
           "[[outputs]]\n"
           "pin = \"bad.Out\"\n";
}

// A sample that is not finite fails the render in every format and path,
// naming its output's line, the count and the time of the first; no such
// sample ever reaches the encoder, and the old file stays.
TEST(NonFiniteSamples, FailTheRenderNamingTheOutputAndKeepTheOldFile) {
    const struct {
        const char* name;
        const char* file;
        const char* options;
        bool apply;
    } cases[] = {{"float", "old.wav", "", false},
                 {"pcm16", "old.wav", " --format pcm16", false},
                 {"flac", "old.flac", "", false},
                 {"normalize", "old.wav", " --normalize", false},
                 {"apply", "old.wav", "", true}};
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        ScratchDir dir;
        const std::string out = dir.File(run.file);
        std::ofstream(out) << "the old file";
        std::string command;
        std::string expected;
        if (run.apply) {
            // Full scale in the file is 10 V at the module: NaN for 100 samples.
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* file = sf_open(dir.File("in.wav").c_str(), SFM_WRITE, &info);
            std::vector<short> samples(4410, 0);
            std::fill(samples.begin() + 441, samples.begin() + 541, 32767);
            sf_writef_short(file, samples.data(), 4410);
            sf_close(file);
            command = "apply '" + std::string(SE_NON_FINITE_PLUGIN) + "' -i '" +
                      dir.File("in.wav") + "' -o '" + out + "'";
            expected =
                "\"non_finite.Out\" gave 100 samples that are NaN or infinite, the "
                "first at 0.010000 s";
        } else {
            std::ofstream(dir.File("bad.toml")) << NonFinitePatch();
            command = "render '" + dir.File("bad.toml") + "' -o '" + out + "' --allow-plugin-path";
            expected = "\"bad.Out\" (" + dir.File("bad.toml") +
                       ":7) gave 485 samples that are NaN or infinite, the first at 0.050000 s";
        }
        const Outcome outcome = SeHost(command + run.options, dir);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "se_host: cannot write " + out + ": " + expected + ", " + out +
                                   " left as it was\n");
        EXPECT_EQ(ReadText(out), "the old file");
        EXPECT_THAT(Temporaries(dir), ::testing::IsEmpty());
    }
}

// The silence warning judges the file written: a quiet render normalized is
// not silent.
TEST(SilentRenders, AreJudgedAfterNormalizing) {
    ScratchDir dir;
    std::ofstream(dir.File("quiet.toml"))
        << ReadText(FixturePath("lpf_constant.toml")) << "gain = 1e-9\n";
    const std::string render =
        "render '" + dir.File("quiet.toml") + "' -o '" + dir.File("q.wav") + "'";
    const Outcome plain = SeHost(render, dir);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_THAT(plain.err, HasSubstr("is silent from start to end"));
    const Outcome normalized = SeHost(render + " --normalize", dir);
    ASSERT_EQ(normalized.exit_code, 0) << normalized.err;
    EXPECT_EQ(normalized.err, "");
}

// Of the 12 modules none connects, the warning names 10 and counts the rest.
TEST(SilentRenders, NameTenModulesAndCountTheRest) {
    ScratchDir dir;
    std::string patch = "duration = 0.05\n";
    for (int m = 10; m < 22; ++m)
        patch += "[modules.m" + std::to_string(m) + "]\nplugin = \"Module\"\n";
    patch += "[[outputs]]\npin = \"m10.LPF\"\n";
    std::ofstream(dir.File("many.toml")) << patch;
    const Outcome run =
        SeHost("render '" + dir.File("many.toml") + "' -o '" + dir.File("m.wav") + "'", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("never left zero: m10, m11, m12, m13, m14, m15, m16, m17, "
                                   "m18, m19 and 2 more\n"));
}

// The same patch gives the same bytes, and a float WAV carries the format
// chunk's extension that readers expect of a float file.
TEST(OutputFormats, TheSamePatchGivesTheSameBytesInAFileEveryReaderTakes) {
    ScratchDir dir;
    ASSERT_EQ(SeHost(LpfRender(dir.File("a.wav")), dir).exit_code, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a time stamp would move
    ASSERT_EQ(SeHost(LpfRender(dir.File("b.wav")), dir).exit_code, 0);
    EXPECT_EQ(ReadText(dir.File("a.wav")), ReadText(dir.File("b.wav")));
    const std::string command = "sox '" + dir.File("a.wav") + "' -n stat 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    ASSERT_EQ(pclose(pipe), 0) << said;
    EXPECT_THAT(said, Not(HasSubstr("WARN"))) << said;
}

}  // namespace
