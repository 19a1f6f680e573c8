// The recursion's numbers: the first samples of all six responses, through
// ProcessAll and through each single-output variant, with the coefficients
// read per sample and per call.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/filter/filter_harness.h"
#include "tests/filter/source_module.h"

namespace {

using namespace filter_test;

constexpr int kBlock = 64;
constexpr float kOffset = 1.0e-18f;

using Three = std::array<float, 3>;

struct KernelCase {
    const char* name;
    Three audio, cutoff, res;  // the last sample repeats for the rest of the block
    // Coefficients that change within the call, fed with static status: only
    // the single-output variants, which then read the call's first sample.
    bool per_call_only;
    std::array<Three, OUTPUT_COUNT> expected;  // LPF, HPF, BPF, NOTCH, PEAK:A, PEAK:B
};

const KernelCase kCases[] = {
    {"at rest, 5 V cutoff, no resonance, 1.0 in",
     {1, 1, 1},
     {0.5f, 0.5f, 0.5f},
     {0, 0, 0},
     false,
     {{{0, 0.25f, 0.5625f},
       {1, 0.25f, -0.1875f},
       {0.5f, 0.625f, 0.53125f},
       {1, 0.5f, 0.375f},
       {1.5f, 1.625f, 1.53125f},
       {-1, 0, 0.75f}}}},
    {"cutoff 0 from rest: only the damping offset moves HPF",
     {0, 0, 0},
     {0, 0, 0},
     {0, 0, 0},
     false,
     {{{0, 0, 0},
       {-kOffset, -kOffset, -kOffset},
       {0, 0, 0},
       {-kOffset, -kOffset, -kOffset},
       {0, 0, 0},
       {kOffset, kOffset, kOffset}}}},
    {"cutoff falls to 0: low and band stay",
     {1, 1, 1},
     {0.5f, 0.5f, 0},
     {0, 0, 0},
     false,
     {{{0, 0.25f, 0.25f},
       {1, 0.25f, 0.125f},
       {0.5f, 0.625f, 0.625f},
       {1, 0.5f, 0.375f},
       {1.5f, 1.625f, 1.625f},
       {-1, 0, 0.125f}}}},
    {"resonance 10 V: band undamped",
     {1, 1, 1},
     {0.5f, 0.5f, 0.5f},
     {1, 1, 1},
     false,
     {{{0, 0.25f, 0.6875f},
       {1, 0.75f, 0.3125f},
       {0.5f, 0.875f, 1.03125f},
       {1, 1, 1},
       {1.5f, 1.875f, 2.03125f},
       {-1, -0.5f, 0.375f}}}},
    {"negative cutoff acts as its magnitude",
     {1, 1, 1},
     {-0.5f, -0.5f, -0.5f},
     {0, 0, 0},
     false,
     {{{0, 0.25f, 0.5625f},
       {1, 0.25f, -0.1875f},
       {0.5f, 0.625f, 0.53125f},
       {1, 0.5f, 0.375f},
       {1.5f, 1.625f, 1.53125f},
       {-1, 0, 0.75f}}}},
    {"per call: only the first sample's coefficients count",
     {1, 1, 1},
     {0.5f, 0.9f, -3},
     {0, 1, 0.5f},
     true,
     {{{0, 0.25f, 0.5625f},
       {1, 0.25f, -0.1875f},
       {0.5f, 0.625f, 0.53125f},
       {1, 0.5f, 0.375f},
       {1.5f, 1.625f, 1.53125f},
       {-1, 0, 0.75f}}}},
};

Signal Play(const Three& samples) {
    return [samples](std::uint32_t clock) { return samples[clock < 3 ? clock : 2]; };
}

bool Constant(const Three& samples) { return samples[0] == samples[1] && samples[1] == samples[2]; }

std::string Bits(const Three& samples) {
    std::string text;
    for (float s : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        text += std::to_string(s) + " (0x" + [&] {
            char hex[9];
            std::snprintf(hex, sizeof hex, "%08X", bits);
            return std::string(hex);
        }() + ") ";
    }
    return text;
}

void ExpectThree(const engine::Instance& filter, int output, const KernelCase& c) {
    const std::vector<float> got = Samples(filter, kOutputPins[output], 0, 3);
    const Three actual{got[0], got[1], got[2]};
    const Three& want = c.expected[static_cast<std::size_t>(output)];
    // Bit for bit: every case is exact in float.
    EXPECT_EQ(std::memcmp(actual.data(), want.data(), sizeof actual), 0)
        << kOutputNames[output] << ": got " << Bits(actual) << "want " << Bits(want);
}

// Runs one block. Coefficients stream from the host (per-sample mode) or come
// from a source whose status stays static (per-call mode in the single-output
// variants); audio always streams, so nothing settles.
void RunCase(const KernelCase& c, std::initializer_list<int> recorded, bool stream_coefficients,
             const std::vector<int>& check) {
    engine::Engine engine({44100.0f, kBlock});
    engine::Instance& filter = AddFilter(engine, recorded);
    filter.SetStream(PIN_AUDIO_IN, Play(c.audio));
    if (stream_coefficients) {
        filter.SetStream(PIN_CUTOFF, Play(c.cutoff));
        filter.SetStream(PIN_RES, Play(c.res));
    } else {
        SetSourceSignals({Play(c.cutoff), Play(c.res)});
        engine::Instance& source = engine.AddInstance(SourceLibrary(), {"source"});
        engine.Connect(source, 0, filter, PIN_CUTOFF);
        engine.Connect(source, 1, filter, PIN_RES);
    }
    engine.RunBlock();
    ASSERT_EQ(filter.InputStatus(PIN_CUTOFF), stream_coefficients ? ST_STREAMING : ST_STATIC);
    for (int output : check) ExpectThree(filter, output, c);
    EXPECT_TRUE(engine.Breaches().empty());
}

TEST(FilterKernels, FirstSamplesOfEveryResponse) {
    for (const KernelCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool constant_coefficients = Constant(c.cutoff) && Constant(c.res);
        std::vector<bool> modes;  // stream the coefficients?
        if (!c.per_call_only) modes.push_back(true);
        if (c.per_call_only || constant_coefficients) modes.push_back(false);
        for (bool stream : modes) {
            SCOPED_TRACE(stream ? "coefficients per sample" : "coefficients per call");
            if (!c.per_call_only) {
                SCOPED_TRACE("ProcessAll");
                RunCase(c, {PIN_LPF, PIN_HPF, PIN_BPF, PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B}, stream,
                        {0, 1, 2, 3, 4, 5});
            }
            for (int output = 0; output < OUTPUT_COUNT; ++output) {
                SCOPED_TRACE(std::string("single output ") + kOutputNames[output]);
                RunCase(c, {kOutputPins[output]}, stream, {output});
            }
        }
    }
}

// A call that starts at a later offset takes its coefficients from that
// sample, not from the block's first.
TEST(FilterKernels, PerCallCoefficientsComeFromTheCallsFirstSample) {
    engine::Engine engine({44100.0f, kBlock});
    engine::Instance& filter = AddFilter(engine, {PIN_LPF});
    filter.SetValue(PIN_AUDIO_IN, 1.0f);
    filter.SetValue(PIN_AUDIO_IN, 1.0f, 2);  // splits the block: [0, 2), [2, 64)
    SetSourceSignals({[](std::uint32_t clock) { return clock < 3 ? 0.5f : 0.0f; }});
    engine::Instance& source = engine.AddInstance(SourceLibrary(), {"source"});
    engine.Connect(source, 0, filter, PIN_CUTOFF);
    engine.RunBlock();
    // As at rest throughout: the second call keeps f = 0.5 from its sample 2
    // (read per sample, LPF would stay at 0.5625 from sample 3 on).
    EXPECT_EQ(Samples(filter, PIN_LPF, 0, 5),
              (std::vector<float>{0, 0.25f, 0.5625f, 0.828125f, 1.00390625f}));
}

}  // namespace
