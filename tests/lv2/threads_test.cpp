// The bridge with its worker on a thread of its own, as real hosts run it:
// run() goes on while the worker checks and opens files and writes breach
// lines, and while another thread saves the state. The ThreadSanitizer
// build (preset tsan) runs these; elsewhere they check the results.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"

namespace {

using lv2_test::LilvHost;
using lv2_test::LilvPluginRun;

TEST(BridgeThreads, RunTheWorkerAndASaveOverlap) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    const std::string files[] = {scratch.File("short.wav"), lv2_test::DeepWavePath(scratch, 400)};
    for (const std::string& file : files) lv2_test::WriteNoiseWave(file, 20000, 2);
    LilvHost host(scratch.File("player.lv2"), 64);
    LilvPluginRun player(host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated());
    player.Control("gate") = 10.0f;
    player.Control("repeat") = 1.0f;
    host.StartWorker(player.Instance());

    std::atomic<bool> running{true};
    std::atomic<int> saved{0};
    std::thread saving([&] {
        while (running) saved += player.SaveToMemory() > 0 ? 1 : 0;
    });
    // At least 600 runs, and on until a few saves have overlapped them: an
    // optimised build can finish 600 before the saving thread is scheduled.
    const std::string property = std::string(lv2_test::kPlayerUri) + "#wave_file_in";
    int run = 0;
    for (; run < 600 || (saved < 3 && run < 600000); ++run) {
        if (run % 40 == 0) player.SetFile(property, files[(run / 40) % 2]);
        player.Run(64);
    }
    running = false;
    saving.join();
    host.StopWorker();

    EXPECT_GE(saved, 3);
    EXPECT_TRUE(host.log.empty()) << host.log.front().text;
    EXPECT_EQ(player.NotifiedPath(), files[((run - 1) / 40) % 2]);
    EXPECT_NE(player.Recorded("output_l").back(), 0.0f) << "the player played";
}

// The module answers every status change with a status for the sample before
// it: a breach a run, recorded into the ring while the worker drains it (a
// slow worker's full ring counts what it could not keep, in a line of its own).
TEST(BridgeThreads, BreachesDrainOnTheWorkerWhileRunGoesOn) {
    lv2_test::Scratch scratch;
    std::string uri;
    const std::string bundle = lv2_test::WriteTestBundle(scratch, "breaks_status_clock", uri);
    LilvHost host(bundle, 256);
    LilvPluginRun module(host, uri.c_str(), 48000.0);
    ASSERT_TRUE(module.Instantiated()) << uri;
    host.StartWorker(module.Instance());
    for (int run = 0; run < 400; ++run) {
        module.Control("mode") = static_cast<float>(run % 2);
        module.Run(100);
    }
    host.StopWorker();
    ASSERT_FALSE(host.log.empty());
    for (const LilvHost::LogLine& line : host.log) {
        EXPECT_NE(line.text.find("breach"), std::string::npos) << line.text;
        EXPECT_FALSE(line.in_run) << line.text;
    }
}

}  // namespace
