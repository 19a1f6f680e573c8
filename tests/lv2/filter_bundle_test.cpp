// The filter bundle against se_host render of the same patch, in which the
// player feeds the filter the samples a float file holds: bit for bit, under
// lilv's own lv2apply and in a live host's rhythm. lv2apply runs the plug-in
// one frame per call, and the filter rounds its state to float at the end of
// every process call, so the patch equivalent to it runs blocks of one sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <ostream>
#include <vector>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"

namespace {

using lv2_test::Quoted;
using lv2_test::RunCommand;
using lv2_test::SeHost;

struct Setting {
    const char* name;
    double cutoff_volts;
    double res_volts;
    bool active;
};

void PrintTo(const Setting& setting, std::ostream* out) { *out << setting.name; }

class Lv2applyMatchesRender : public ::testing::TestWithParam<Setting> {};

// The player streams its noise for the whole half second (the file is
// longer), so the filter's input streams as it does from an audio port.
std::string PlayerModule() {
    return "[modules.player]\nplugin = \"RV_Spoolix\"\n[modules.player.pins]\n"
           "\"Wave File in\" = \"noise.wav\"\n\"Gate\" = 10.0\n";
}

// source.wav: the player alone; filtered.wav: the player through the filter,
// its six outputs in port order.
void RenderPatches(const lv2_test::Scratch& scratch, int block_size, const Setting& setting) {
    lv2_test::WriteNoiseWave(scratch.File("noise.wav"), 66150, 2);
    const std::string header =
        "sample_rate = 44100\nblock_size = " + std::to_string(block_size) + "\nduration = 0.5\n";
    std::ofstream(scratch.File("source.toml"))
        << header << PlayerModule() << "[[outputs]]\npin = \"player.Output L\"\n";
    std::ofstream(scratch.File("filtered.toml"))
        << header << PlayerModule() << "[modules.filter]\nplugin = \"Module\"\n"
        << "[modules.filter.pins]\n\"Cutoff (0-10v coeff)\" = " << setting.cutoff_volts
        << "\n\"Res 0-10v\" = " << setting.res_volts << "\n\"Active\" = \""
        << (setting.active ? "ON" : "OFF") << "\"\n"
        << "[[connections]]\nfrom = \"player.Output L\"\nto = \"filter.Audio_in\"\n"
        << "[[outputs]]\npin = \"filter.LPF\"\n[[outputs]]\npin = \"filter.HPF\"\n"
        << "[[outputs]]\npin = \"filter.BPF\"\n[[outputs]]\npin = \"filter.NOTCH\"\n"
        << "[[outputs]]\npin = \"filter.PEAK:A\"\n[[outputs]]\npin = \"filter.PEAK:B\"\n";
    for (const std::string patch : {"source", "filtered"}) {
        const auto render = RunCommand(SeHost("render " + Quoted(scratch.File(patch + ".toml")) +
                                              " -o " + Quoted(scratch.File(patch + ".wav"))));
        ASSERT_EQ(render.exit_code, 0) << render.output;
    }
}

void ExpectBitIdentical(const lv2_test::Wave& expected, const lv2_test::Wave& got) {
    ASSERT_EQ(expected.channels, 6);
    ASSERT_EQ(got.channels, 6);
    ASSERT_EQ(got.Frames(), expected.Frames());
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < expected.samples.size(); ++i) {
        if (std::memcmp(&expected.samples[i], &got.samples[i], sizeof(float)) == 0) continue;
        if (differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at frame " << first / 6 << ", output " << first % 6 << ": "
                             << got.samples[first] << " vs " << expected.samples[first];
}

TEST_P(Lv2applyMatchesRender, BitForBit) {
    const Setting& setting = GetParam();
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    RenderPatches(scratch, 1, setting);

    char controls[256];
    std::snprintf(controls, sizeof controls,
                  "-c cutoff__0_10v_coeff_ %.9g -c res_0_10v %.9g -c active %d",
                  setting.cutoff_volts, setting.res_volts, setting.active ? 1 : 0);
    const auto apply = RunCommand(
        lv2_test::Tool(scratch.Path(), "lv2apply -i " + Quoted(scratch.File("source.wav")) +
                                           " -o " + Quoted(scratch.File("applied.wav")) + " " +
                                           controls + " " + lv2_test::kFilterUri));
    ASSERT_EQ(apply.exit_code, 0) << apply.output;

    const lv2_test::Wave applied = lv2_test::ReadWave(scratch.File("applied.wav"));
    EXPECT_EQ(applied.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    ExpectBitIdentical(lv2_test::ReadWave(scratch.File("filtered.wav")), applied);
    float peak = 0.0f;
    for (float sample : applied.samples) peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, setting.active ? 0.01f : -1.0f) << "the filter ran";
}

INSTANTIATE_TEST_SUITE_P(Settings, Lv2applyMatchesRender,
                         ::testing::Values(Setting{"LowCutoff", 2.5, 0.0, true},
                                           Setting{"HighResonance", 7.5, 8.5, true},
                                           Setting{"MidCutoff", 5.0, 2.25, true},
                                           Setting{"Inactive", 4.0, 2.5, false}),
                         [](const ::testing::TestParamInfo<Setting>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace

namespace {

// A live host calls run() with its period and gives the same length as the
// nominal block: the module's process calls are then render's blocks.
TEST(FilterBundleInALiveHost, MatchesRenderAtTheHostsBlockLength) {
    const Setting setting{"", 3.5, 6.5, true};
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    RenderPatches(scratch, 256, setting);
    const lv2_test::Wave source = lv2_test::ReadWave(scratch.File("source.wav"));

    lv2_test::LilvHost host(scratch.File("filter.lv2"), 256);
    lv2_test::LilvPluginRun filter(host, lv2_test::kFilterUri, 44100.0);
    ASSERT_TRUE(filter.Instantiated());
    filter.Control("cutoff__0_10v_coeff_") = static_cast<float>(setting.cutoff_volts);
    filter.Control("res_0_10v") = static_cast<float>(setting.res_volts);
    filter.Control("active") = 1.0f;
    filter.Feed("audio_in", source.samples);
    for (std::size_t done = 0; done < source.Frames(); done += 256)
        filter.Run(static_cast<int>(std::min<std::size_t>(256, source.Frames() - done)));

    lv2_test::Wave got;
    got.channels = 6;
    const char* outputs[] = {"lpf", "hpf", "bpf", "notch", "peak_a", "peak_b"};
    for (std::size_t n = 0; n < source.Frames(); ++n)
        for (const char* output : outputs) got.samples.push_back(filter.Recorded(output)[n]);
    ExpectBitIdentical(lv2_test::ReadWave(scratch.File("filtered.wav")), got);
    EXPECT_TRUE(host.log.empty());
}

// A careless host's NaN on a control port plays as the port's default (the
// cutoff's 5 V, Active's ON), not as a NaN reaching the filter's state.
TEST(FilterBundleInALiveHost, ANaNControlPlaysAsThePortsDefault) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    lv2_test::WriteNoiseWave(scratch.File("noise.wav"), 4096, 1);
    const lv2_test::Wave noise = lv2_test::ReadWave(scratch.File("noise.wav"));
    lv2_test::LilvHost host(scratch.File("filter.lv2"), 256);
    std::vector<float> lpf[2];
    for (const float cutoff : {std::numeric_limits<float>::quiet_NaN(), 5.0f}) {
        lv2_test::LilvPluginRun filter(host, lv2_test::kFilterUri, 44100.0);
        ASSERT_TRUE(filter.Instantiated());
        filter.Control("cutoff__0_10v_coeff_") = cutoff;
        filter.Control("active") = std::isnan(cutoff) ? cutoff : 1.0f;
        filter.Feed("audio_in", noise.samples);
        for (int run = 0; run < 16; ++run) filter.Run(256);
        lpf[std::isnan(cutoff) ? 0 : 1] = filter.Recorded("lpf");
    }
    ASSERT_EQ(lpf[0].size(), lpf[1].size());
    EXPECT_EQ(std::memcmp(lpf[0].data(), lpf[1].data(), lpf[0].size() * sizeof(float)), 0);
    float peak = 0.0f;
    for (float sample : lpf[0]) peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.01f) << "the filter ran";
}

}  // namespace
