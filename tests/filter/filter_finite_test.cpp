// The plug-in stays finite wherever Cutoff and Res can go, recovers from a
// NaN or an infinity at its audio input by the next call, and never writes a
// subnormal sample; inside the stable band it keeps the raw recursion's bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "se_sdk2/se_fp_mode.h"
#include "tests/filter/filter_harness.h"
#include "validate/validate.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using namespace filter_test;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr int kBlock = 1024;
const std::initializer_list<int> kAllOutputs = {PIN_LPF,   PIN_HPF,    PIN_BPF,
                                                PIN_NOTCH, PIN_PEAK_A, PIN_PEAK_B};

// Full-scale (±10 V) white noise, the same on every target.
float LoudNoise(std::uint32_t clock) {
    std::uint32_t n = clock * 2654435761u + 0x9E3779B9u;
    n ^= n >> 15;
    n *= 0x2C1B3C6Du;
    n ^= n >> 12;
    return static_cast<float>(static_cast<std::int32_t>(n)) * (1.0f / 2147483648.0f);
}

struct Region {
    const char* name;
    float cutoff, res;  // host scale, 1.0 = 10 V
    bool inside;        // the stable band: the raw recursion's bits
};

const Region kRegions[] = {
    {"inside: 5 V, Res 0 V", 0.5f, 0.0f, true},
    {"inside: 10 V, Res 9 V", 1.0f, 0.9f, true},
    {"inside: Res 10 V, undamped", 1.0f, 1.0f, true},
    {"inside: Res 10 V, just below its edge", 1.99f, 1.0f, true},
    {"inside: small cutoff, Res -50 V", 0.05f, -5.0f, true},
    {"above the band: 15 V, Res 0 V", 1.5f, 0.0f, false},
    {"above the band: 30 V, Res 5 V", 3.0f, 0.5f, false},
    {"above the band: 100 V, Res 9 V", 10.0f, 0.9f, false},
    {"above the band: 20 V, Res 10 V", 2.0f, 1.0f, false},
    {"Res 10.5 V", 0.5f, 1.05f, false},
    {"Res 20 V, cutoff 12.5 V", 1.25f, 2.0f, false},
    {"Res -10 V, cutoff 10 V", 1.0f, -1.0f, false},
    {"Res -100 V, cutoff 80 V", 8.0f, -10.0f, false},
    {"Cutoff +inf", kInf, 0.0f, false},
    {"Cutoff -inf", -kInf, 0.5f, false},
    {"Cutoff NaN", kNan, 0.5f, false},
    {"Res +inf", 0.5f, kInf, false},
    {"Res -inf", 0.5f, -kInf, false},
    {"Res NaN", 1.5f, kNan, false},
};

// The raw recursion over the same samples, in the same floating-point mode.
struct RawFilter {
    StateVariableFilter kernel;
    std::vector<float> out[3];
    void Run(const float* audio, const float* cutoff, const float* res, int frames) {
        const SEScopedFpMode flush_to_zero(kSEFlushToZero);
        for (auto& o : out) o.resize(static_cast<std::size_t>(frames));
        kernel.RunThree<CoefficientLimit::Raw>(audio, cutoff, res, out[0].data(), out[1].data(),
                                               out[2].data(), frames);
    }
};

// Three seconds of loud noise at 44.1 kHz through every response, with the
// controls streaming (ProcessAll, per sample) and static (ProcessBpf, per
// call): every output finite, and inside the band the raw recursion's bits.
TEST(FilterFinite, EveryRegionOfCutoffAndResOverThreeSecondsOfLoudNoise) {
    constexpr int kBlocks = 3 * 44100 / kBlock;
    for (const Region& region : kRegions) {
        SCOPED_TRACE(region.name);
        engine::Engine engine({44100.0f, kBlock});
        engine::Instance& all = AddFilter(engine, kAllOutputs, true, "all");
        all.SetStream(PIN_AUDIO_IN, LoudNoise);
        all.SetStream(PIN_CUTOFF, [&](std::uint32_t) { return region.cutoff; });
        all.SetStream(PIN_RES, [&](std::uint32_t) { return region.res; });
        engine::Instance& bpf = AddFilter(engine, {PIN_BPF}, true, "bpf");
        bpf.SetStream(PIN_AUDIO_IN, LoudNoise);
        bpf.SetValue(PIN_CUTOFF, region.cutoff);
        bpf.SetValue(PIN_RES, region.res);
        RawFilter raw;
        int non_finite = 0;
        int raw_bits_differ = 0;
        for (int block = 0; block < kBlocks; ++block) {
            engine.RunBlock();
            for (int pin : kAllOutputs)
                for (int i = 0; i < kBlock; ++i) non_finite += !std::isfinite(all.Buffer(pin)[i]);
            for (int i = 0; i < kBlock; ++i) non_finite += !std::isfinite(bpf.Buffer(PIN_BPF)[i]);
            if (region.inside) {
                raw.Run(all.Buffer(PIN_AUDIO_IN), all.Buffer(PIN_CUTOFF), all.Buffer(PIN_RES),
                        kBlock);
                for (int k = 0; k < 3; ++k)
                    raw_bits_differ += std::memcmp(raw.out[k].data(), all.Buffer(kOutputPins[k]),
                                                   kBlock * sizeof(float)) != 0;
                raw_bits_differ += std::memcmp(raw.out[2].data(), bpf.Buffer(PIN_BPF),
                                               kBlock * sizeof(float)) != 0;
            }
        }
        EXPECT_EQ(non_finite, 0);
        EXPECT_EQ(raw_bits_differ, 0);
        EXPECT_NE(all.Buffer(PIN_HPF)[kBlock - 1], 0.0f);  // the filter still passes sound
        EXPECT_TRUE(engine.Breaches().empty());
    }
}

struct VariantCase {
    const char* name;
    std::initializer_list<int> connected;
    int watched;
};

const VariantCase kVariants[] = {
    {"ProcessAll", kAllOutputs, PIN_LPF},       {"ProcessLpf", {PIN_LPF}, PIN_LPF},
    {"ProcessHpf", {PIN_HPF}, PIN_HPF},         {"ProcessBpf", {PIN_BPF}, PIN_BPF},
    {"ProcessNotch", {PIN_NOTCH}, PIN_NOTCH},   {"ProcessPeakA", {PIN_PEAK_A}, PIN_PEAK_A},
    {"ProcessPeakB", {PIN_PEAK_B}, PIN_PEAK_B},
};

// A burst of NaN, then one of +inf, at the audio input, inside the calls of
// blocks 2 and 5: every output is finite from the next call on.
TEST(FilterFinite, ANanOrInfBurstAtTheInputIsGoneByTheNextCall) {
    constexpr std::uint32_t kNanBurst = 2 * kBlock + 300;
    constexpr std::uint32_t kInfBurst = 5 * kBlock + 1000;
    auto audio = [](std::uint32_t clock) {
        if (clock >= kNanBurst && clock < kNanBurst + 5) return kNan;
        if (clock >= kInfBurst && clock < kInfBurst + 3) return kInf;
        return LoudNoise(clock);
    };
    for (const VariantCase& v : kVariants)
        for (bool stream_controls : {true, false}) {
            SCOPED_TRACE(std::string(v.name) +
                         (stream_controls ? ", controls streaming" : ", controls static"));
            engine::Engine engine({44100.0f, kBlock});
            engine::Instance& filter = AddFilter(engine, v.connected);
            filter.SetStream(PIN_AUDIO_IN, audio);
            if (stream_controls) {
                filter.SetStream(PIN_CUTOFF, [](std::uint32_t clock) {
                    return 0.3f + 0.0001f * (clock % 2000);
                });
                filter.SetStream(PIN_RES, [](std::uint32_t) { return 0.7f; });
            } else {
                filter.SetValue(PIN_CUTOFF, 0.6f);
                filter.SetValue(PIN_RES, 0.7f);
            }
            std::vector<int> blocks_with_bad_samples;
            for (int block = 0; block < 8; ++block) {
                engine.RunBlock();
                for (int pin : v.connected) {
                    const float* out = filter.Buffer(pin);
                    bool bad = false;
                    for (int i = 0; i < kBlock; ++i) bad |= !std::isfinite(out[i]);
                    if (bad) {
                        blocks_with_bad_samples.push_back(block);
                        break;
                    }
                }
            }
            EXPECT_EQ(blocks_with_bad_samples, (std::vector<int>{2, 5}));
            EXPECT_NE(filter.Buffer(v.watched)[kBlock - 1], 0.0f);
        }
}

// With every input static, a NaN block is not settled: the filter never
// holds a NaN, and settles on the finite value that follows.
TEST(FilterFinite, ANanBlockNeverCountsAsSettled) {
    for (const VariantCase& v : kVariants) {
        SCOPED_TRACE(v.name);
        engine::Engine engine({44100.0f, kBlock});
        support::Recorder recorder(engine);
        engine::Instance& filter = AddFilter(engine, v.connected);
        filter.SetValue(PIN_AUDIO_IN, kNan);
        filter.SetValue(PIN_AUDIO_IN, 0.5f, 20 * kBlock);
        engine.Run(20 * kBlock);
        EXPECT_TRUE(ReportsOn(recorder, filter, v.watched).back().status == ST_STREAMING);
        EXPECT_EQ(filter.Counters().sleep_requests, 0);
        EXPECT_TRUE(std::isnan(filter.Buffer(v.watched)[kBlock - 1]));
        int blocks = 0;
        while (ReportsOn(recorder, filter, v.watched).back().status != ST_CHANGED && blocks < 400) {
            engine.RunBlock();
            ++blocks;
        }
        ASSERT_LT(blocks, 400) << "never settled";
        engine.Run(2 * kBlock);
        EXPECT_TRUE(filter.Asleep());
        for (int pin : v.connected)
            EXPECT_TRUE(std::isfinite(filter.Buffer(pin)[kBlock - 1])) << pin;
    }
}

// The validator's denormals.silence check at seed 113, strictness 10, plan 3:
// loud noise at the input, cutoff and resonance noise within the band, the
// input silent from 11025 on and "Active" switched ON again at 15823, which
// restarts the filter from rest. The band state then decays through the
// subnormal range (BPF -0x1.3904p-127 at 16052 before it was flushed).
TEST(FilterFinite, NoSubnormalOutputAfterALoudInputFallsSilent) {
    const validate::Replay replay =
        validate::ReadReplay(FILTER_FIXTURES "/denormals_silence-seed113-plan3.json");
    validate::Options options;
    options.plugin = "Module";
    options.only = {replay.check};
    options.seed = replay.seed;
    options.strictness = replay.strictness;
    options.replay = replay.plan;
    options.replay_index = replay.plan_index;
    options.isolate = false;
    const validate::Report report = validate::Validate(options);
    ASSERT_EQ(report.checks.size(), 1u);
    const validate::CheckResult& check = report.checks.front();
    EXPECT_EQ(check.name, "denormals.silence");
    EXPECT_TRUE(check.passed) << (check.failures.empty() ? "" : check.failures.front().message);
}

#if defined(__i386__) || defined(__x86_64__)
// A process call leaves the caller's MXCSR control bits as it found them
// (rounding toward zero here, flush-to-zero off), and a flag the caller had
// raised stays raised.
TEST(FilterFinite, AProcessCallRestoresTheCallersMxcsr) {
    constexpr std::uint32_t kFlags = 0x003Fu;
    for (const VariantCase& v : {kVariants[0], kVariants[3]}) {
        SCOPED_TRACE(v.name);
        engine::Engine engine({44100.0f, kBlock});
        engine::Instance& filter = AddFilter(engine, v.connected);
        filter.SetStream(PIN_AUDIO_IN, LoudNoise);
        engine.RunBlock();
        SEModuleRecord* record = filter.Record();
        const std::uint32_t original = _mm_getcsr();
        // Toward zero, flush-to-zero off, the underflow flag raised.
        const std::uint32_t caller = (original & ~(0x8000u | kFlags)) | 0x6000u | 0x0010u;
        _mm_setcsr(caller);
        record->process_function(record->object, 0, kBlock);
        const std::uint32_t after = _mm_getcsr();
        _mm_setcsr(original);
        EXPECT_EQ(after & ~kFlags, caller & ~kFlags);
        EXPECT_NE(after & 0x0010u, 0u);
    }
}
#endif

}  // namespace
