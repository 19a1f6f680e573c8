// The example modules through their own patches: the amplifier's gain in
// volts for each curve, the oscillator's period for each rate, and its sleep
// once the rate is 0 V; the step table's steps from its text file, and 0 V
// for a missing or bad one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "patch/render.h"

namespace {

std::string ExamplePatch(const std::string& name) {
    std::ifstream in(std::string(SE_SOURCE_DIR) + "/examples/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` with the first `from` replaced by `to`; the test fails if absent.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

struct Rendered {
    std::unique_ptr<patch::BoundPatch> bound;
    std::vector<float> frames;  // interleaved
    int channels = 0;
    float At(std::size_t frame, int channel) const { return frames[frame * channels + channel]; }
    std::size_t Frames() const { return frames.size() / static_cast<std::size_t>(channels); }
};

Rendered Render(const std::string& text) {
    Rendered out;
    out.bound = patch::LoadPatch(text, "example.toml", std::string(SE_SOURCE_DIR) + "/examples");
    out.channels = out.bound->Channels();
    while (!out.bound->Done()) out.bound->RenderBlock(out.frames);
    return out;
}

// Gain volts for the first and the second second, the curve, and the
// factors the output must show: Gain / 10 V, or its square.
struct GainCase {
    const char* curve;
    double first_volts, second_volts;
    double first_factor, second_factor;
};

void PrintTo(const GainCase& c, std::ostream* os) {
    *os << c.curve << " " << c.first_volts << " V then " << c.second_volts << " V";
}

class VcaGain : public testing::TestWithParam<GainCase> {};

TEST_P(VcaGain, OutputIsInputTimesGainInVolts) {
    const GainCase& c = GetParam();
    std::string text = Replace(ExamplePatch("vca/vca.toml"), "\"Curve\" = \"Linear\"",
                               std::string("\"Curve\" = \"") + c.curve + "\"");
    std::ostringstream gain;
    gain << "\"Gain 0-10v\" = [[0.0, " << c.first_volts << "], [1.0, " << c.second_volts << "]]";
    text = Replace(text, "\"Gain 0-10v\" = [[0.0, 2.5], [1.0, 5.0]]", gain.str());
    const Rendered r = Render(text);
    ASSERT_EQ(r.channels, 2);
    ASSERT_EQ(r.Frames(), 88200u);
    for (std::size_t i = 0; i < r.Frames(); ++i) {
        const double factor = i < 44100 ? c.first_factor : c.second_factor;
        ASSERT_NEAR(r.At(i, 1), r.At(i, 0) * factor, 1e-6) << "frame " << i;
    }
    // The input is the oscillator's +-5 V square.
    EXPECT_FLOAT_EQ(r.At(0, 0), 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Curves, VcaGain,
                         testing::Values(GainCase{"Linear", 2.5, 5.0, 0.25, 0.5},
                                         GainCase{"Linear", 10.0, 0.0, 1.0, 0.0},
                                         GainCase{"Squared", 5.0, 10.0, 0.25, 1.0},
                                         GainCase{"Squared", 2.0, 0.0, 0.04, 0.0}),
                         [](const testing::TestParamInfo<GainCase>& param) {
                             return std::string(param.param.curve) + std::to_string(param.index);
                         });

struct RateCase {
    double volts;
    const char* waveform;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.waveform << " " << c.volts << " V"; }

class LfoPeriod : public testing::TestWithParam<RateCase> {};

// Rising crossings of 0 V are one period apart: 44100 / (volts x 1 Hz/V)
// samples, within a sample; after the rate drops to 0 V at 1.5 s the output
// holds and the module sleeps.
TEST_P(LfoPeriod, OnePeriodPerRateAndStillAtZero) {
    const RateCase& c = GetParam();
    std::ostringstream rate;
    rate << "\"Rate 0-10v\" = [[0.0, " << c.volts << "], [1.5, 0.0]]";
    std::string text = Replace(ExamplePatch("lfo/lfo.toml"),
                               "\"Rate 0-10v\" = [[0.0, 2.0], [1.5, 0.0]]", rate.str());
    text = Replace(text, "\"Waveform\" = \"Square\"",
                   std::string("\"Waveform\" = \"") + c.waveform + "\"");
    const Rendered r = Render(text);
    ASSERT_EQ(r.channels, 1);
    std::vector<std::size_t> rising;
    for (std::size_t i = 1; i < 66150; ++i)
        if (r.At(i - 1, 0) < 0.0f && r.At(i, 0) >= 0.0f) rising.push_back(i);
    const double period = 44100.0 / c.volts;
    ASSERT_GE(rising.size(), 2u);
    for (std::size_t k = 1; k < rising.size(); ++k)
        EXPECT_NEAR(static_cast<double>(rising[k] - rising[k - 1]), period, 1.0)
            << "crossing " << k;

    float peak = 0.0f;
    for (std::size_t i = 0; i < 66150; ++i) peak = std::max(peak, std::fabs(r.At(i, 0)));
    EXPECT_NEAR(peak, 0.5f, 1e-3) << "+-5 V";
    for (std::size_t i = 66150; i < r.Frames(); ++i) ASSERT_EQ(r.At(i, 0), r.At(66150, 0)) << i;
    // A block to settle, then asleep to the end: nearly a second of 2.5 s.
    EXPECT_GT(r.bound->Module("lfo").Counters().samples_slept, 40000u);
}

INSTANTIATE_TEST_SUITE_P(Rates, LfoPeriod,
                         testing::Values(RateCase{2.0, "Square"}, RateCase{2.0, "Sine"},
                                         RateCase{5.0, "Triangle"}, RateCase{7.3, "Sine"}),
                         [](const testing::TestParamInfo<RateCase>& param) {
                             return std::string(param.param.waveform) + std::to_string(param.index);
                         });

// In at a few volts against the table of steps.txt (11 steps over -10 V..10 V),
// then the table changed to a bad file and to a missing one: Out in volts.
TEST(StepsTable, OutIsTheStepInFallsOnAndZeroForABadOrMissingFile) {
    const std::string dir = std::string(SE_SOURCE_DIR) + "/examples/steps/";
    const std::string bad = testing::TempDir() + "steps_bad.txt";
    std::ofstream(bad) << "0 1 two 3\n";
    engine::Engine engine({44100.0f, 64});
    engine::Instance& steps = engine.AddInstance("ExampleSteps", {"steps"});
    steps.MarkRecorded(2);
    steps.SetText(1, dir + "steps.txt");
    engine.Open();
    const auto out_at = [&](float in_volts, std::uint32_t clock) {
        EXPECT_TRUE(steps.SetValue(0, in_volts / 10.0f, clock));
        while (engine.BlockStartClock() <= clock) engine.RunBlock();
        return steps.Buffer(2)[63] * 10.0f;
    };
    struct Case {
        float in_volts, out_volts;
    };
    const Case cases[] = {
        {-10.0f, 0.0f}, {-7.2f, 0.25f}, {0.0f, 1.0f}, {9.99f, 2.0f}, {30.0f, 2.0f}};
    std::uint32_t clock = 64;
    for (const Case& c : cases) {
        EXPECT_NEAR(out_at(c.in_volts, clock), c.out_volts, 1e-5) << c.in_volts << " V";
        clock += 640;
    }
    for (const std::string& file : {bad, dir + "missing.txt"}) {
        EXPECT_TRUE(steps.SetText(1, file, clock));
        EXPECT_EQ(out_at(0.0f, clock + 64), 0.0f) << file;
        clock += 640;
    }
    EXPECT_TRUE(engine.Breaches().empty());
}

}  // namespace
