// deactivate() and activate() leave an instance playing exactly what a fresh
// instance plays, whatever it went through before: noise with a NaN in it,
// or a filter holding its settled output.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"

namespace {

// The order fixes the layout OutputsFrom builds: lpf comes first, so a low index into its result
// is an lpf sample.
constexpr const char* kOutputs[] = {"lpf", "hpf", "bpf", "notch", "peak_a", "peak_b"};
// Serves as the host's block size and as the length of every run in these tests, which is what
// lets a run number be turned into a sample offset by one multiplication.
constexpr int kRun = 256;

// Both instances of a comparison get the same values here, so they differ only in what they went
// through before. The values are set once and not repeated after Reactivate().
void SetControls(lv2_test::LilvPluginRun& filter) {
    filter.Control("cutoff__0_10v_coeff_") = 6.0f;
    filter.Control("res_0_10v") = 8.5f;
    filter.Control("active") = 1.0f;
}

// Every output's samples from run `first_run` on.
std::vector<float> OutputsFrom(const lv2_test::LilvPluginRun& filter, int first_run) {
    std::vector<float> samples;
    for (const char* output : kOutputs) {
        const std::vector<float>& recorded = filter.Recorded(output);
        // A recording goes on across Reactivate(), so `first_run` skips what came before it: 8
        // skips 8 * 256 = 2048 samples of each output. The recording must hold at least that many,
        // or the start iterator passes its end.
        samples.insert(samples.end(), recorded.begin() + first_run * kRun, recorded.end());
    }
    return samples;
}

// Compares bits, not values: a NaN matches a NaN of the same bits, and 0.0 differs from -0.0. The
// size check comes first because the loop indexes both vectors by the length of `fresh`.
// Differences are counted so that a mismatch gives one failure, not thousands.
void ExpectSameBits(const std::vector<float>& fresh, const std::vector<float>& reset) {
    ASSERT_EQ(fresh.size(), reset.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < fresh.size(); ++i)
        differing += std::memcmp(&fresh[i], &reset[i], sizeof(float)) != 0 ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "of " << fresh.size() << " samples";
}

std::vector<float> Impulse() {
    std::vector<float> impulse(8 * kRun, 0.0f);
    impulse[0] = 1.0f;
    return impulse;
}

TEST(Reactivate, AfterNoiseWithANaNTheFilterPlaysAsAFreshOne) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    lv2_test::LilvHost host(scratch.File("filter.lv2"), kRun);

    lv2_test::LilvPluginRun used(host, lv2_test::kFilterUri, 48000.0);
    ASSERT_TRUE(used.Instantiated());
    SetControls(used);
    std::vector<float> noise(8 * kRun);
    // Repeatable noise from -1.0 to 0.999: i = 0 gives -1.0, i = 1 gives 1919 / 1000 - 1 = 0.919.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = (i * 7919 % 2000) / 1000.0f - 1.0f;
    // Sample 1000 falls in the fourth run (768 to 1023), so four whole runs follow in which a NaN
    // kept in the filter's state could spread.
    noise[1000] = std::numeric_limits<float>::quiet_NaN();
    used.Feed("audio_in", noise);
    for (int run = 0; run < 8; ++run) used.Run(kRun);
    used.Reactivate();
    // The noise was exactly as long as the eight runs, so the impulse meets the first frame after
    // the reactivation, as it does in the fresh instance.
    used.Feed("audio_in", Impulse());
    for (int run = 0; run < 8; ++run) used.Run(kRun);

    lv2_test::LilvPluginRun fresh(host, lv2_test::kFilterUri, 48000.0);
    SetControls(fresh);
    fresh.Feed("audio_in", Impulse());
    for (int run = 0; run < 8; ++run) fresh.Run(kRun);

    const std::vector<float> expected = OutputsFrom(fresh, 0);
    ExpectSameBits(expected, OutputsFrom(used, 8));
    // Index 1 is the second lpf sample. Without this check two silent filters would compare equal.
    EXPECT_NE(expected[1], 0.0f) << "the impulse rang";
}

// With its audio input a control port the filter's inputs are all static:
// it settles, holds its output and sleeps. Reactivated, it starts from rest.
TEST(Reactivate, AFilterHoldingItsOutputStartsAgainFromRest) {
    lv2_test::Scratch scratch;
    const std::string map = scratch.File("held.toml");
    std::ofstream(map) << "[inputs]\n\"Audio_in\" = \"control\"\n\"Cutoff (0-10v coeff)\" = "
                          "\"control\"\n\"Res 0-10v\" = \"control\"\n";
    const auto written = lv2_test::RunCommand(lv2_test::SeHost(
        "lv2 Module -o " + lv2_test::Quoted(scratch.File("held.lv2")) + " --ports " + map));
    ASSERT_EQ(written.exit_code, 0) << written.output;
    lv2_test::LilvHost host(scratch.File("held.lv2"), kRun);

    lv2_test::LilvPluginRun used(host, lv2_test::kFilterUri, 48000.0);
    lv2_test::LilvPluginRun fresh(host, lv2_test::kFilterUri, 48000.0);
    ASSERT_TRUE(used.Instantiated());
    for (lv2_test::LilvPluginRun* filter : {&used, &fresh}) {
        SetControls(*filter);
        filter->Control("audio_in") = 5.0f;
    }
    for (int run = 0; run < 64; ++run) used.Run(kRun);
    const std::vector<float>& held = used.Recorded("lpf");
    // The last sample equals the one 4 * 256 = 1024 frames earlier, which shows the filter had
    // settled before it is reactivated. `held` refers to the recording itself, so this is checked
    // before further runs add to it.
    ASSERT_EQ(held[held.size() - 1], held[held.size() - 1 - 4 * kRun]) << "the filter holds";
    used.Reactivate();
    for (int run = 0; run < 16; ++run) used.Run(kRun);
    for (int run = 0; run < 16; ++run) fresh.Run(kRun);

    // Run 64 is the first after Reactivate(); each side gives 16 runs of six outputs, 24576
    // samples.
    ExpectSameBits(OutputsFrom(fresh, 0), OutputsFrom(used, 64));
    EXPECT_EQ(fresh.Recorded("lpf")[0], 0.0f) << "a fresh filter starts from rest";
}

// The player remade at activate() plays what a fresh player given the same
// file and controls plays, whatever it had played before: its first frame,
// in reverse, in Trigger mode with the Gate held high (a fresh player hears
// the Gate rise), in the middle of the file and after its end.
TEST(Reactivate, ThePlayerPlaysAsAFreshOneWithItsFileAndControls) {
    // `controls` is keyed by port symbol and applies to both players; `runs_before` is how many
    // runs only the used one plays before it is reactivated.
    struct History {
        const char* name;
        std::map<std::string, float> controls;
        int runs_before;
    };
    const History histories[] = {
        {"first frame", {{"gate", 10.0f}}, 3},
        {"reverse, repeating", {{"gate", 10.0f}, {"direction", 1.0f}, {"repeat", 1.0f}}, 5},
        {"trigger, gate held high", {{"gate", 10.0f}, {"gate_mode", 1.0f}}, 4},
        {"mid-file, repeating", {{"gate", 10.0f}, {"repeat", 1.0f}, {"pitch", 6.0f}}, 11},
        {"after the end", {{"gate", 10.0f}}, 40},
    };
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    const std::string wave = scratch.File("noise.wav");
    lv2_test::WriteNoiseWave(wave, 6000, 2);
    const std::string property = std::string(lv2_test::kPlayerUri) + "#wave_file_in";
    lv2_test::LilvHost host(scratch.File("player.lv2"), kRun);
    // Each history gets a new pair of players, so nothing carries over from one case to the next.
    for (const History& history : histories) {
        SCOPED_TRACE(history.name);
        lv2_test::LilvPluginRun used(host, lv2_test::kPlayerUri, 44100.0);
        lv2_test::LilvPluginRun fresh(host, lv2_test::kPlayerUri, 44100.0);
        ASSERT_TRUE(used.Instantiated() && fresh.Instantiated());
        for (lv2_test::LilvPluginRun* player : {&used, &fresh}) {
            for (const auto& [symbol, value] : history.controls) player->Control(symbol) = value;
        }
        // The used player is given its file only here, so after Reactivate() it must still have it
        // to match the fresh one, which gets the file just before its own first run.
        used.SetFile(property, wave);
        for (int run = 0; run < history.runs_before; ++run) used.Run(kRun);
        used.Reactivate();
        fresh.SetFile(property, wave);
        for (int run = 0; run < 12; ++run) {
            used.Run(kRun);
            fresh.Run(kRun);
        }
        for (const char* output : {"output_l", "output_r"}) {
            const std::vector<float>& recorded = used.Recorded(output);
            // Counted back from the end because `runs_before` differs by case. The last 12 * 256 =
            // 3072 samples are those since Reactivate(), as many as the fresh player records in
            // all.
            const std::vector<float> after(recorded.end() - 12 * kRun, recorded.end());
            ExpectSameBits(fresh.Recorded(output), after);
        }
        // Looks at the first sample of the second run, since the module opens its file during its
        // first process calls. It keeps two silent players from passing as equal.
        EXPECT_NE(fresh.Recorded("output_l")[kRun], 0.0f) << "the fresh player plays";
    }
}

}  // namespace
