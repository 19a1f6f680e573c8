// The bridge's run() as a real-time host needs it: no allocation in any run
// of any length while controls change (counted by replacing the allocation
// functions, so this is a program of its own), and a module's contract
// breach written to the log from the worker, never from run().
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"
#include "tests/support/counting_allocator.h"

namespace {

using lv2_test::LilvHost;
using lv2_test::LilvPluginRun;

// Run lengths a host may pass, 1 included, against blocks of 256.
constexpr int kRunLengths[] = {1, 7, 256, 100, 255, 1, 300, 64};

TEST(BridgeRun, AllocatesNothingInTheFiltersRunsOfAnyLength) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    LilvHost host(scratch.File("filter.lv2"), 256);
    LilvPluginRun filter(host, lv2_test::kFilterUri, 48000.0);
    ASSERT_TRUE(filter.Instantiated());
    std::vector<float> noise(20000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = (i * 7919 % 2000) / 1000.0f - 1.0f;
    filter.Feed("audio_in", noise);
    host.allocation_count = counting::Allocations;

    for (int round = 0; round < 8; ++round) {
        filter.Control("cutoff__0_10v_coeff_") = 1.0f + static_cast<float>(round);
        filter.Control("res_0_10v") = static_cast<float>(round % 3) * 3.0f;
        filter.Control("active") = round == 5 ? 0.0f : 1.0f;
        for (const int frames : kRunLengths) filter.Run(frames);
    }
    EXPECT_EQ(host.allocations_in_run, 0);
    EXPECT_TRUE(host.log.empty());
}

// The stereo filter's Mode moves every round: the module it picks starts
// from rest, in run(), without allocating.
TEST(BridgeRun, AllocatesNothingInTheStereoFiltersRunsWhileTheModeMoves) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    LilvHost host(scratch.File("filter-stereo.lv2"), 256);
    LilvPluginRun filter(host, lv2_test::kStereoFilterUri, 48000.0);
    ASSERT_TRUE(filter.Instantiated());
    std::vector<float> noise(40000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = (i * 7919 % 2000) / 1000.0f - 1.0f;
    filter.Feed("input_l", noise);
    filter.Feed("input_r", noise);
    host.allocation_count = counting::Allocations;

    for (int round = 0; round < 14; ++round) {
        filter.Control("mode") = static_cast<float>(round % 6);
        filter.Control("cutoff") = 100.0f * static_cast<float>(1 + round * round);
        filter.Control("resonance") = static_cast<float>(round % 3) * 3.0f;
        for (const int frames : kRunLengths) filter.Run(frames);
    }
    EXPECT_EQ(host.allocations_in_run, 0);
    EXPECT_TRUE(host.log.empty());
}

// Notes in every run, up to fifteen a run (each one is two Rewind changes),
// on the MIDI player once its file is open.
TEST(BridgeRun, AllocatesNothingInTheMidiPlayersRunsWhileNotesPlay) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    const std::string wave = scratch.File("noise.wav");
    lv2_test::WriteNoiseWave(wave, 44100, 2);
    LilvHost host(scratch.File("player-midi.lv2"), 256);
    LilvPluginRun player(host, lv2_test::kMidiPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated());
    player.SetFile(std::string(lv2_test::kMidiPlayerUri) + "#wave_file_in", wave);
    player.Midi(0, 0x90, 60, 100);
    for (int i = 0; i < 8; ++i) player.Run(256);
    host.allocation_count = counting::Allocations;

    for (int round = 0; round < 8; ++round) {
        player.Control("transpose") = 4.0f + static_cast<float>(round) * 0.25f;
        for (const int frames : kRunLengths) {
            for (int k = 0; k < frames; k += 20)
                player.Midi(static_cast<std::uint32_t>(k), k % 2 == 0 ? 0x90 : 0x80,
                            static_cast<std::uint8_t>(48 + k % 24), 90);
            player.Run(frames);
        }
    }
    EXPECT_EQ(host.allocations_in_run, 0);
    EXPECT_TRUE(host.log.empty());
}

TEST(BridgeRun, AllocatesNothingInThePlayersRunsOnceItsFileIsOpen) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    const std::string wave = scratch.File("noise.wav");
    lv2_test::WriteNoiseWave(wave, 44100, 2);
    LilvHost host(scratch.File("player.lv2"), 256);
    LilvPluginRun player(host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated());
    player.Control("gate") = 10.0f;
    player.Control("repeat") = 1.0f;
    player.SetFile(std::string(lv2_test::kPlayerUri) + "#wave_file_in", wave);
    // The module opens its file in its first process calls: its own work.
    for (int i = 0; i < 8; ++i) player.Run(256);
    host.allocation_count = counting::Allocations;

    for (int round = 0; round < 8; ++round) {
        player.Control("pitch") = 4.0f + static_cast<float>(round) * 0.25f;
        player.Control("gate") = round == 3 ? 0.0f : 10.0f;
        player.Control("direction") = round == 6 ? 1.0f : 0.0f;
        for (const int frames : kRunLengths) player.Run(frames);
    }
    EXPECT_EQ(host.allocations_in_run, 0);
    EXPECT_TRUE(host.log.empty());
    EXPECT_NE(player.Recorded("output_l").back(), 0.0f) << "the player played";
}

// Files set through patch:Set (a short name and a 400-byte one, which the
// module reads through a descriptor) and a state restore between runs: the
// bridge and the engine allocate nothing in run(); the player's own new
// reader for each file is counted apart.
TEST(BridgeRun, AllocatesNothingWhileFilesChangeAndStateIsRestored) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    const std::string files[] = {scratch.File("short.wav"), lv2_test::DeepWavePath(scratch, 400)};
    for (const std::string& file : files) lv2_test::WriteNoiseWave(file, 44100, 2);
    const std::string property = std::string(lv2_test::kPlayerUri) + "#wave_file_in";
    LilvHost host(scratch.File("player.lv2"), 256);
    LilvPluginRun player(host, lv2_test::kPlayerUri, 44100.0);
    ASSERT_TRUE(player.Instantiated());
    player.Control("gate") = 10.0f;
    player.Control("repeat") = 1.0f;
    const std::string session = scratch.File("session");
    for (const std::string& file : files) {
        player.SetFile(property, file);
        for (int i = 0; i < 4; ++i) player.Run(256);
    }
    player.SaveState(session);
    player.RestoreState(session);
    for (int i = 0; i < 4; ++i) player.Run(256);
    counting::CountApart("RV_Spoolix.so");
    const long apart = counting::ApartAllocations();
    host.allocation_count = counting::Allocations;

    for (int round = 0; round < 8; ++round) {
        player.Control("pitch") = 4.0f + static_cast<float>(round) * 0.25f;
        player.Control("gate") = round == 3 ? 0.0f : 10.0f;
        if (round % 2 == 0) player.SetFile(property, files[(round / 2) % 2]);
        if (round == 5) player.RestoreState(session);
        for (const int frames : kRunLengths) player.Run(frames);
    }
    EXPECT_EQ(host.allocations_in_run, 0);
    EXPECT_GT(counting::ApartAllocations(), apart) << "the player's readers are seen";
    EXPECT_TRUE(host.log.empty()) << host.log.front().text;
    EXPECT_EQ(player.NotifiedPath(), files[1]);
    EXPECT_NE(player.Recorded("output_l").back(), 0.0f) << "the player played";
}

// The count sees a module's allocations through the bridge, so the two tests
// above cannot pass by seeing nothing.
TEST(BridgeRun, TheCountSeesAModuleThatAllocatesInItsProcessCalls) {
    lv2_test::Scratch scratch;
    std::string uri;
    const std::string bundle =
        lv2_test::WriteTestBundle(scratch, "breaks_realtime_allocations", uri);
    LilvHost host(bundle, 256);
    LilvPluginRun module(host, uri.c_str(), 48000.0);
    ASSERT_TRUE(module.Instantiated()) << uri;
    host.allocation_count = counting::Allocations;
    for (const int frames : kRunLengths) module.Run(frames);
    EXPECT_GT(host.allocations_in_run, 0);
}

// The module answers a later status change with HOST_SET_PIN_STATUS for the
// sample before it: the bridge records the breach in run() and the worker
// writes it.
TEST(BridgeRun, AContractBreachIsLoggedOnceFromTheWorker) {
    lv2_test::Scratch scratch;
    std::string uri;
    const std::string bundle = lv2_test::WriteTestBundle(scratch, "breaks_status_clock", uri);
    LilvHost host(bundle, 256);
    LilvPluginRun module(host, uri.c_str(), 48000.0);
    ASSERT_TRUE(module.Instantiated()) << uri;
    module.Run(256);
    module.Run(256);
    EXPECT_TRUE(host.log.empty()) << host.log.front().text;
    module.Control("mode") = 1.0f;
    module.Run(100);
    module.Run(100);

    ASSERT_EQ(host.log.size(), 1u);
    const std::string& line = host.log[0].text;
    EXPECT_NE(line.find(uri + ": contract breach: HOST_SET_PIN_STATUS on pin"), std::string::npos)
        << line;
    EXPECT_NE(line.find("at clock 511, before the sample clock 512"), std::string::npos) << line;
    EXPECT_FALSE(host.log[0].in_run);
}

}  // namespace
