// The player bundle in a lilv host: its file set through patch:Set and
// reported back, its outputs against libsndfile's frames (output sample n is
// frame n - 1, the forward window's lag), its file kept in a saved state and
// played again by a second instance, and files it refuses: silence and one
// log line from the worker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"

namespace {

using lv2_test::LilvHost;
using lv2_test::LilvPluginRun;

const std::string kFileProperty = std::string(lv2_test::kPlayerUri) + "#wave_file_in";

class PlayerBundle : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto written = lv2_test::WriteBundles(m_scratch.Path());
        ASSERT_EQ(written.exit_code, 0) << written.output;
        m_wave = m_scratch.File("noise.wav");
        lv2_test::WriteNoiseWave(m_wave, kFrames + 1000, 2);
        m_reference = lv2_test::ReadWave(m_wave);
        ASSERT_EQ(m_reference.channels, 2);
        m_host = std::make_unique<LilvHost>(m_scratch.File("player.lv2"), 256);
    }

    // Runs of 100 frames against blocks of 256: the bridge splits them.
    static void Play(LilvPluginRun& player, int frames) {
        for (int done = 0; done < frames; done += 100) player.Run(std::min(100, frames - done));
    }

    void ExpectFileFrames(const LilvPluginRun& player, std::size_t from) {
        const std::vector<float>& left = player.Recorded("output_l");
        const std::vector<float>& right = player.Recorded("output_r");
        ASSERT_GE(left.size(), from + kFrames);
        for (std::size_t n = 1; n < kFrames; ++n) {
            ASSERT_EQ(left[from + n], m_reference.samples[(n - 1) * 2]) << n;
            ASSERT_EQ(right[from + n], m_reference.samples[(n - 1) * 2 + 1]) << n;
        }
    }

    static constexpr std::size_t kFrames = 4000;
    lv2_test::Scratch m_scratch;
    std::string m_wave;
    lv2_test::Wave m_reference;
    std::unique_ptr<LilvHost> m_host;
};

TEST_F(PlayerBundle, PlaysTheFileSetThroughPatchSetAndRestoresItFromState) {
    LilvPluginRun player(*m_host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated());
    player.Control("gate") = 10.0f;
    player.SetFile(kFileProperty, m_wave);
    Play(player, kFrames);
    EXPECT_EQ(player.NotifiedPath(), m_wave);
    ExpectFileFrames(player, 0);
    EXPECT_GT(player.Control("file_pos_out"), 0.0f);
    EXPECT_TRUE(m_host->log.empty()) << m_host->log.front().text;

    const std::string state_dir = m_scratch.File("session");
    player.SaveState(state_dir);
    LilvPluginRun reopened(*m_host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(reopened.Instantiated());
    reopened.RestoreState(state_dir);
    EXPECT_EQ(reopened.Control("gate"), 10.0f);
    Play(reopened, kFrames);
    // The session keeps a link to the file in its own folder.
    EXPECT_TRUE(std::filesystem::equivalent(reopened.NotifiedPath(), m_wave))
        << reopened.NotifiedPath();
    EXPECT_TRUE(std::filesystem::exists(m_wave));
    ExpectFileFrames(reopened, 0);
}

// A file set while the host's work queue is full: its check goes out once
// there is room, and the session saved after it keeps the new file.
TEST_F(PlayerBundle, AFileSetWhileTheWorkQueueIsFullIsTheOneASessionKeeps) {
    const std::string first = m_scratch.File("first.wav");
    lv2_test::WriteNoiseWave(first, kFrames, 2);
    LilvPluginRun player(*m_host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated());
    player.Control("gate") = 10.0f;
    player.SetFile(kFileProperty, first);
    Play(player, 300);
    m_host->work_room = 0;
    player.SetFile(kFileProperty, m_wave);
    Play(player, 300);
    m_host->work_room = 16;
    Play(player, 300);

    const std::string state_dir = m_scratch.File("session");
    player.SaveState(state_dir);
    LilvPluginRun reopened(*m_host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(reopened.Instantiated());
    reopened.RestoreState(state_dir);
    Play(reopened, kFrames);
    EXPECT_TRUE(std::filesystem::equivalent(reopened.NotifiedPath(), m_wave))
        << reopened.NotifiedPath();
    ExpectFileFrames(reopened, 0);
}

// LV2 session folders can be deep: a 400-byte name (the module reads it
// through a descriptor) plays what a short name plays, from the same output
// frame, and so does one restored from a session saved that deep.
TEST_F(PlayerBundle, PlaysAFileWhoseNameIsFourHundredBytesLong) {
    const std::string deep = lv2_test::DeepWavePath(m_scratch, 400);
    std::filesystem::copy_file(m_wave, deep);
    ASSERT_EQ(deep.size(), 400u);

    LilvPluginRun player(*m_host, lv2_test::kPlayerUri, 44100.0);
    LilvPluginRun short_named(*m_host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated() && short_named.Instantiated());
    for (LilvPluginRun* run : {&player, &short_named}) {
        run->Control("gate") = 10.0f;
        run->SetFile(kFileProperty, run == &player ? deep : m_wave);
        Play(*run, 300);
        run->SetFile(kFileProperty, run == &player ? m_wave : deep);
        Play(*run, 300);
        run->SetFile(kFileProperty, run == &player ? deep : m_wave);
        Play(*run, kFrames);
    }
    EXPECT_EQ(player.NotifiedPath(), deep);
    for (const char* output : {"output_l", "output_r"})
        EXPECT_EQ(player.Recorded(output), short_named.Recorded(output)) << output;
    EXPECT_NE(player.Recorded("output_l")[1], 0.0f) << "the first frame plays at once";
    EXPECT_TRUE(m_host->log.empty()) << m_host->log.front().text;

    const std::string state_dir = std::filesystem::path(deep).parent_path() / "session";
    player.SaveState(state_dir);
    LilvPluginRun reopened(*m_host, lv2_test::kPlayerUri, 44100.0);
    reopened.RestoreState(state_dir);
    Play(reopened, kFrames);
    EXPECT_GT(reopened.NotifiedPath().size(), 300u) << "longer than the player's buffer";
    ExpectFileFrames(reopened, 0);
    EXPECT_TRUE(m_host->log.empty()) << m_host->log.front().text;
}

// A long name that did not open (the file came later) is opened again when
// the host activates the plug-in anew, as a fresh instance would open it.
TEST_F(PlayerBundle, ALongNameThatDidNotOpenIsOpenedAgainAtActivate) {
    const std::string deep = lv2_test::DeepWavePath(m_scratch, 400);
    LilvPluginRun player(*m_host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated());
    player.Control("gate") = 10.0f;
    player.SetFile(kFileProperty, deep);
    Play(player, 300);
    ASSERT_EQ(m_host->log.size(), 1u);
    EXPECT_NE(m_host->log[0].text.find("does not exist"), std::string::npos) << m_host->log[0].text;
    EXPECT_EQ(player.Recorded("output_l")[299], 0.0f);

    std::filesystem::copy_file(m_wave, deep);
    m_host->log.clear();
    player.Reactivate();
    Play(player, kFrames);
    ExpectFileFrames(player, 300);
    EXPECT_TRUE(m_host->log.empty()) << m_host->log.front().text;
}

// A file the player refuses: silence from the run it was set in, and one
// line from the worker that names the file and tells why.
TEST_F(PlayerBundle, AFileThatDoesNotPlayLeavesItSilentWithOneLineTellingWhy) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        const char* reason;
    };
    const Case cases[] = {
        {"missing.wav", [](const std::string&) {}, "does not exist"},
        {"folder.wav", [](const std::string& path) { std::filesystem::create_directory(path); },
         "is a directory"},
        {"fifo.wav", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is not a regular file (a FIFO, a socket or a device)"},
        {"text.wav", [](const std::string& path) { std::ofstream(path) << "not a wave file\n"; },
         "the player does not play: not a wave file"},
        {"adpcm.wav",
         [](const std::string& path) {
             lv2_test::WriteNoiseWave(path, 4000, 2, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
         },
         "the player does not play: IMA ADPCM"},
    };
    for (const Case& refused : cases) {
        const std::string path = m_scratch.File(refused.name);
        refused.make(path);
        m_host->log.clear();
        LilvPluginRun player(*m_host, lv2_test::kPlayerUri, 44100.0);
        ASSERT_TRUE(player.Instantiated());
        player.Control("gate") = 10.0f;
        player.SetFile(kFileProperty, m_wave);
        Play(player, 1000);
        player.SetFile(kFileProperty, path);
        Play(player, 2000);

        const std::vector<float>& left = player.Recorded("output_l");
        const std::vector<float>& right = player.Recorded("output_r");
        EXPECT_NE(left[500], 0.0f) << refused.name;
        for (std::size_t n = 1000; n < left.size(); ++n) {
            ASSERT_EQ(left[n], 0.0f) << refused.name << " " << n;
            ASSERT_EQ(right[n], 0.0f) << refused.name << " " << n;
        }
        ASSERT_EQ(m_host->log.size(), 1u) << refused.name;
        EXPECT_EQ(m_host->log[0].text, std::string(lv2_test::kPlayerUri) +
                                           ": \"Wave File in\" names \"" + path + "\", which " +
                                           refused.reason + "; it plays nothing");
        EXPECT_FALSE(m_host->log[0].in_run);
    }
}

// A bundle whose module library is missing or is no module: instantiate
// fails with one line naming the library and the reason.
TEST(BrokenBundle, InstantiateFailsWithOneLineNamingTheLibrary) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    struct Case {
        const char* name;
        void (*breaks)(const std::string& module);
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [](const std::string& module) { std::filesystem::remove(module); },
         "cannot load plug-in"},
        {"text", [](const std::string& module) { std::ofstream(module) << "not a library\n"; },
         "cannot load plug-in"},
        {"not a module",
         [](const std::string& module) {
             std::filesystem::copy_file(
                 std::filesystem::path(module).parent_path() / "se_lv2_bridge.so", module,
                 std::filesystem::copy_options::overwrite_existing);
         },
         "not a module plug-in"},
    };
    for (const Case& broken : cases) {
        const std::string bundle = scratch.File(std::string("broken ") + broken.name + ".lv2");
        std::filesystem::copy(scratch.File("filter.lv2"), bundle);
        const std::string module = bundle + "/Module.so";
        broken.breaks(module);

        LilvHost host(bundle, 256);
        LilvPluginRun filter(host, lv2_test::kFilterUri, 44100.0);
        EXPECT_FALSE(filter.Instantiated()) << broken.name;
        ASSERT_EQ(host.log.size(), 1u) << broken.name;
        EXPECT_NE(host.log[0].text.find(module), std::string::npos) << host.log[0].text;
        EXPECT_NE(host.log[0].text.find(broken.reason), std::string::npos) << host.log[0].text;
    }
}

}  // namespace
