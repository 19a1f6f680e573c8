// The mono and stereo filter bundles in a lilv host, against se_host render
// of the filter with only the Mode's output recorded (so that both run the
// single-output variant) and the cutoff's hertz as the volts the bridge
// makes of them at the host's rate: bit for bit. The stereo bundle plays two
// mono runs; the presets load through lilv.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/presets/presets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"

namespace {

using lv2_test::LilvHost;
using lv2_test::LilvPluginRun;
using lv2_test::Quoted;
using lv2_test::RunCommand;
using lv2_test::SeHost;

constexpr int kBlock = 256;
// Not a multiple of kBlock: Play makes 24 runs, 6144 samples, and the comparisons use the first
// 6000.
constexpr int kFrames = 6000;

// The filter's coefficient for a cutoff in hertz: a sixth of the rate is
// 10 V, and the knob stops there.
double Volts(double hz, double rate) {
    // At rate / 6 the sine is sin(pi / 6) = 0.5, which gives the 10 V; 1000 Hz at 44100 gives
    // about 1.42 V. Without the min, 15000 Hz at 48000 would come out at about 16.6 V.
    return 20.0 * std::sin(3.14159265358979323846 * std::min(hz, rate / 6.0) / rate);
}

// One row sets up both sides: mode, hz and res_volts go to the bundle's ports, while output, hz
// and res_volts go into the patch. So mode and output must name the same response, as 1 and HPF
// do.
struct Case {
    const char* name;
    // When true, Play leaves the ports alone, and the row's other values must equal the bundle's
    // own defaults for the patch to match.
    bool defaults;  // the ports as inserted: Low-pass, 1000 Hz, no resonance, Active ON
    int mode;
    const char* output;
    double hz;
    double res_volts;
    int rate;
};

// gtest finds this overload by argument-dependent lookup; without it a failure would print the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string Header(int rate) {
    // The extra 0.01 s keeps the render from ending early: 6000 / 44100 with the six decimals of
    // to_string is 0.136054 s, or 5999.98 frames, while 0.146054 s is about 6441. These are
    // top-level TOML keys, so the header has to stand before a patch's first table.
    return "sample_rate = " + std::to_string(rate) + "\nblock_size = " + std::to_string(kBlock) +
           "\nduration = " + std::to_string(kFrames / static_cast<double>(rate) + 0.01) + "\n";
}

// The player streaming noise: the bundles' input, and the patch's.
std::string Player() {
    return "[modules.player]\nplugin = \"RV_Spoolix\"\n[modules.player.pins]\n"
           "\"Wave File in\" = \"noise.wav\"\n\"Gate\" = 10.0\n";
}

lv2_test::Wave Render(const lv2_test::Scratch& scratch, const std::string& name,
                      const std::string& patch) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // se_host opens the file.
    std::ofstream(scratch.File(name + ".toml")) << patch;
    const auto render = RunCommand(SeHost("render " + Quoted(scratch.File(name + ".toml")) +
                                          " -o " + Quoted(scratch.File(name + ".wav"))));
    // EXPECT, since gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(render.exit_code, 0) << render.output;
    return lv2_test::ReadWave(scratch.File(name + ".wav"));
}

// Picks one channel out of interleaved samples: in a stereo file channel 1 of frame 3 is
// samples[7]. The channel must be below wave.channels; it is not checked.
std::vector<float> Channel(const lv2_test::Wave& wave, int channel) {
    std::vector<float> samples;
    for (std::size_t n = 0; n < wave.Frames(); ++n)
        samples.push_back(wave.samples[n * static_cast<std::size_t>(wave.channels) +
                                       static_cast<std::size_t>(channel)]);
    return samples;
}

// Compares bytes, so 0.0 and -0.0 differ and a NaN equals one with the same bits. The lengths may
// differ beyond kFrames, as a render is longer than Play's 6144 samples. A failed ASSERT leaves
// this function but not the test that called it.
void ExpectSameBits(const std::vector<float>& expected, const std::vector<float>& got) {
    ASSERT_GE(expected.size(), static_cast<std::size_t>(kFrames));
    ASSERT_GE(got.size(), static_cast<std::size_t>(kFrames));
    for (int n = 0; n < kFrames; ++n)
        ASSERT_EQ(std::memcmp(&expected[n], &got[n], sizeof(float)), 0)
            << "frame " << n << ": " << got[n] << " vs " << expected[n];
}

class TrackFilter : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_EQ(lv2_test::WriteBundles(m_scratch.Path()).exit_code, 0);
        // 8000 frames, more than the 6480 of the longest render (0.135 s at 48000).
        lv2_test::WriteNoiseWave(m_scratch.File("noise.wav"), kFrames + 2000, 2);
    }

    // Runs one bundle and appends its recorded outputs, left first. The result is outputs[0], so
    // the caller must pass an empty vector to get this run's samples. The number of inputs, one or
    // two, decides which port symbols are used.
    std::vector<float> Play(const char* bundle, const char* uri, const Case& c,
                            const std::vector<std::vector<float>>& inputs,
                            std::vector<std::vector<float>>& outputs) {
        LilvHost host(m_scratch.File(bundle), kBlock);
        LilvPluginRun filter(host, uri, c.rate);
        EXPECT_TRUE(filter.Instantiated());
        if (!filter.Instantiated()) return {};
        const bool stereo = inputs.size() == 2;
        if (!c.defaults) {
            filter.Control("mode") = static_cast<float>(c.mode);
            filter.Control("cutoff") = static_cast<float>(c.hz);
            filter.Control("resonance") = static_cast<float>(c.res_volts);
        }
        filter.Feed(stereo ? "input_l" : "input", inputs[0]);
        if (stereo) filter.Feed("input_r", inputs[1]);
        for (int done = 0; done < kFrames; done += kBlock) filter.Run(kBlock);
        outputs.push_back(filter.Recorded(stereo ? "out_l" : "out"));
        if (stereo) outputs.push_back(filter.Recorded("out_r"));
        // The message is evaluated just on failure, when the log has a front() to show.
        EXPECT_TRUE(host.log.empty()) << host.log.front().text;
        return outputs[0];
    }

    lv2_test::Scratch m_scratch;
};

TEST_P(TrackFilter, MonoMatchesRenderOfTheChosenOutputAndStereoIsTwoMonos) {
    const Case& c = GetParam();
    const std::string header = Header(c.rate);
    // The player's raw output, rendered with the same header and player tables as the filtered
    // patch below, so the bundles are fed the same samples that the patch's filter gets.
    const lv2_test::Wave source = Render(
        m_scratch, "source",
        header + Player() +
            "[[outputs]]\npin = \"player.Output L\"\n[[outputs]]\npin = \"player.Output R\"\n");
    char pins[256];
    // 17 significant digits carry a double through text and back unchanged; fewer could shift the
    // cutoff and break the bit comparison.
    std::snprintf(pins, sizeof pins,
                  "\"Cutoff (0-10v coeff)\" = %.17g\n\"Res 0-10v\" = %.17g\n\"Active\" = \"ON\"\n",
                  Volts(c.hz, c.rate), c.res_volts);
    const lv2_test::Wave filtered = Render(
        m_scratch, "filtered",
        header + Player() + "[modules.filter]\nplugin = \"Module\"\n[modules.filter.pins]\n" +
            pins + "[[connections]]\nfrom = \"player.Output L\"\nto = \"filter.Audio_in\"\n" +
            "[[outputs]]\npin = \"filter." + c.output + "\"\n");
    const std::vector<float> left = Channel(source, 0);
    const std::vector<float> right = Channel(source, 1);

    std::vector<std::vector<float>> mono_l, mono_r, stereo;
    ExpectSameBits(Channel(filtered, 0),
                   Play("filter-mono.lv2", lv2_test::kMonoFilterUri, c, {left}, mono_l));
    // Two silent results would also match bit for bit, so the filter must be heard as well.
    float peak = 0.0f;
    for (float sample : mono_l[0]) peak = std::max(peak, std::abs(sample));
    EXPECT_GT(peak, 0.001f) << "it sounds";

    Play("filter-mono.lv2", lv2_test::kMonoFilterUri, c, {right}, mono_r);
    Play("filter-stereo.lv2", lv2_test::kStereoFilterUri, c, {left, right}, stereo);
    // The stereo bundle is held against the mono runs, not a render of its own; its left side
    // thereby equals the render too, since mono_l was compared with it above.
    ExpectSameBits(mono_l[0], stereo[0]);
    ExpectSameBits(mono_r[0], stereo[1]);
}

// The last argument names the tests after their rows, so a name must be unique and hold only
// characters gtest accepts in a test name, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Modes, TrackFilter,
    ::testing::Values(Case{"Defaults", true, 0, "LPF", 1000.0, 0.0, 44100},
                      Case{"HighPass", false, 1, "HPF", 2500.0, 3.0, 44100},
                      Case{"BandPassAt48k", false, 2, "BPF", 2500.0, 6.5, 48000},
                      // Past a sixth of the rate: the top of the band, 10 V.
                      Case{"PeakBAboveTheBand", false, 5, "PEAK:B", 15000.0, 2.0, 48000}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// A host's preset menu: every preset of both bundles loads through lilv and
// sets the Mode, the cutoff and the resonance.
TEST(TrackFilterPresets, LilvLoadsThreeOrMoreForEachBundle) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    for (const auto& [bundle, uri] : {std::pair{"filter-mono.lv2", lv2_test::kMonoFilterUri},
                                      std::pair{"filter-stereo.lv2", lv2_test::kStereoFilterUri}}) {
        LilvHost host(scratch.File(bundle), kBlock);
        const LilvPlugin* plugin = host.Plugin(uri);
        ASSERT_NE(plugin, nullptr) << bundle;
        LilvNode* preset_class = lilv_new_uri(host.World(), LV2_PRESETS__Preset);
        // This finds the presets that point at the plugin; the collection and the class node
        // belong to the caller and are freed below. The preset nodes inside belong to the
        // collection, so they must not be freed one by one or used after it.
        LilvNodes* presets = lilv_plugin_get_related(plugin, preset_class);
        EXPECT_GE(lilv_nodes_size(presets), 3u) << bundle;
        LILV_FOREACH(nodes, i, presets) {
            const LilvNode* preset = lilv_nodes_get(presets, i);
            // A preset's port values can sit in a file of its own, which lilv reads into the world
            // on this call; the state is built from what the world holds, so the load comes first.
            lilv_world_load_resource(host.World(), preset);
            LilvState* state = lilv_state_new_from_world(host.World(), host.UridMap(), preset);
            ASSERT_NE(state, nullptr) << lilv_node_as_uri(preset);
            EXPECT_NE(lilv_state_get_label(state), nullptr);
            std::vector<std::string> symbols;
            // lilv takes a plain C function pointer, so the lambda captures nothing and reaches
            // the vector through user.
            lilv_state_emit_port_values(
                state,
                [](const char* symbol, void* user, const void*, uint32_t, uint32_t) {
                    static_cast<std::vector<std::string>*>(user)->push_back(symbol);
                },
                &symbols);
            // Sorted so that the order in which lilv emits the ports does not matter; a missing,
            // extra or repeated symbol still fails the comparison.
            std::sort(symbols.begin(), symbols.end());
            EXPECT_EQ(symbols, (std::vector<std::string>{"cutoff", "mode", "resonance"}))
                << lilv_node_as_uri(preset);
            lilv_state_free(state);
        }
        lilv_nodes_free(presets);
        lilv_node_free(preset_class);
    }
}

}  // namespace
