// The kernel on its own: the stability limit (where it leaves the controls
// alone, what it makes of the rest, and how loud that is), the clearing of a
// state that is not finite, and the floating-point mode of a filtering call.
#include "svf_filter/state_variable_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "se_sdk2/se_fp_mode.h"
#include "tests/filter/filter_loudness.h"

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using Coefficients = StateVariableFilter::Coefficients;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kOutputNames[OUTPUT_COUNT] = {"LPF",   "HPF",    "BPF",
                                                    "NOTCH", "PEAK:A", "PEAK:B"};

double BandEdge(double q) {
    return StateVariableFilter::kBandEdge * 4.0 / (q + std::sqrt(q * q + 4.0));
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Uniform in [0, 1), the same sequence on every target (xorshift32).
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : m_state(seed) {}
    double operator()() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return static_cast<double>(m_state) / 4294967296.0;
    }

  private:
    std::uint32_t m_state;
};

// The nearest setting of the knob range, as the kernel's coefficients: f at
// most 1.0, q from Res 9.9 V's to Res 0 V's; undamped from Res 10 V up.
Coefficients KnobRange(double f, double q) {
    const double knob_q = 1.0 - static_cast<double>(0.99f);
    return {std::min(f, 1.0), q <= 0.0 ? 0.0 : std::clamp(q, knob_q, 1.0)};
}

// Every cutoff from 0 to 25 V in small steps, at resonances from −50 V to
// 10 V: inside the band the limited coefficients are the raw ones, bit for
// bit; beyond it they are those of the nearest knob-range setting.
TEST(StateVariableFilterLimit, LeavesTheBandAloneAndRunsTheRestAtTheKnobRange) {
    const float resonances[] = {-5.0f, -1.0f, -0.25f, 0.0f, 0.5f, 0.9f, 0.99f, 0.999f, 1.0f};
    int inside = 0;
    int beyond = 0;
    for (float res : resonances) {
        const double q = 1.0 - static_cast<double>(res);
        for (int step = 0; step <= 2500; ++step) {
            const float cutoff = 0.001f * static_cast<float>(step);
            const Coefficients raw =
                StateVariableFilter::FromControls<CoefficientLimit::Raw>(cutoff, res);
            const Coefficients limited = StateVariableFilter::FromControls(cutoff, res);
            SCOPED_TRACE(testing::Message() << "cutoff " << cutoff << ", res " << res);
            if (raw.f <= BandEdge(q)) {
                ++inside;
                EXPECT_TRUE(SameBits(limited.f, raw.f));
                EXPECT_TRUE(SameBits(limited.q, raw.q));
            } else {
                ++beyond;
                const Coefficients knob = KnobRange(raw.f, raw.q);
                EXPECT_TRUE(SameBits(limited.f, knob.f));
                EXPECT_TRUE(SameBits(limited.q, knob.q));
            }
        }
    }
    EXPECT_GT(inside, 5000);
    EXPECT_GT(beyond, 5000);
}

// The per-sample loops clear groups of eight samples with a test in float;
// right at the band edge, the loop must take each sample's limit exactly as
// FromControls does, on either side.
TEST(StateVariableFilterLimit, PerSampleLoopsMatchTheLimitOfEachSampleAtTheBandEdge) {
    constexpr int kFrames = 4096;
    std::vector<float> audio(kFrames), cutoff(kFrames), res(kFrames);
    Noise next(0x2545F491u);
    for (int i = 0; i < kFrames; ++i) {
        audio[i] = static_cast<float>(next() - 0.5);
        res[i] = static_cast<float>(1.0 - 3.0 * next());  // q from 0 to 3
        const double q = 1.0 - static_cast<double>(res[i]);
        const double within = 1e-5 * (next() - 0.5);  // either side of the edge
        cutoff[i] = static_cast<float>(BandEdge(q) * (1.0 + within));
    }
    // One call, and calls of 13 samples, whose last five take the loop's
    // tail, one sample at a time.
    for (const int call : {kFrames, 13}) {
        SCOPED_TRACE(call);
        StateVariableFilter looped;
        std::vector<float> out(kFrames);
        for (int at = 0; at < kFrames; at += call) {
            const int n = std::min(call, kFrames - at);
            looped.Run<OUT_HPF, CoefficientRate::PerSample>(audio.data() + at, cutoff.data() + at,
                                                            res.data() + at, out.data() + at, n);
        }
        // Until the moving edge has grown the state past the kernel's bound,
        // where it restarts from rest. Calls store the state as floats, so
        // the reference does too.
        double low = 0.0, band = 0.0;
        int differ = 0, compared = 0;
        for (int i = 0; i < kFrames; ++i) {
            const auto t = StateVariableFilter::Step(
                low, band, audio[i], StateVariableFilter::FromControls(cutoff[i], res[i]));
            if (std::fabs(low) > StateVariableFilter::kStateBound ||
                std::fabs(band) > StateVariableFilter::kStateBound)
                break;
            differ += static_cast<float>(t.high) != out[i];
            ++compared;
            if ((i + 1) % call == 0) {
                low = static_cast<float>(low);
                band = static_cast<float>(band);
            }
        }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(compared, 100);  // 145: the edge moving this fast grows the state quickly
    }
}

// Every setting at the edge decays, but Res moving on every sample with the
// cutoff far beyond the band moves the edge too, and that alone can grow the
// state: it stays finite all the same, in both per-sample loops.
TEST(StateVariableFilterLimit, AnEdgeMovingOnEverySampleStaysFinite) {
    constexpr int kFrames = 2 * 44100;
    std::vector<float> audio(kFrames), cutoff(kFrames, 10.0f), res(kFrames);
    Noise next(0x9E3779B9u);
    for (int i = 0; i < kFrames; ++i) {
        audio[i] = static_cast<float>(2.0 * next() - 1.0);
        res[i] = static_cast<float>(0.99 * next());
    }
    std::vector<float> lpf(kFrames), hpf(kFrames), bpf(kFrames), one(kFrames);
    StateVariableFilter three, single;
    for (int at = 0; at < kFrames; at += 509) {
        const int n = std::min(509, kFrames - at);
        three.RunThree(audio.data() + at, cutoff.data() + at, res.data() + at, lpf.data() + at,
                       hpf.data() + at, bpf.data() + at, n);
        single.Run<OUT_BPF, CoefficientRate::PerSample>(audio.data() + at, cutoff.data() + at,
                                                        res.data() + at, one.data() + at, n);
    }
    for (const auto* out : {&lpf, &hpf, &bpf, &one}) {
        int bad = 0;
        for (float v : *out) bad += !std::isfinite(v);
        EXPECT_EQ(bad, 0);
    }
}

struct NearestCase {
    const char* name;
    float cutoff, res;
    double f, q;  // expected
};

TEST(StateVariableFilterLimit, NearestStableSettingOfEachRegion) {
    const double knob_q = 1.0 - static_cast<double>(0.99f);  // Res 9.9 V
    const NearestCase cases[] = {
        {"negative cutoff inside acts as its magnitude", -0.7f, 0.5f, 0.7f, 0.5},
        {"Res above 10 V: no damping", 0.5f, 1.05f, 0.5f, 0.0},
        {"Res above 10 V, cutoff above 10 V: undamped at 10 V", 2.5f, 3.0f, 1.0, 0.0},
        {"Res 10 V, cutoff beyond its edge: undamped at 10 V", 2.0f, 1.0f, 1.0, 0.0},
        {"Res 9.95 V, cutoff 20 V: as Res 9.9 V, 10 V", 2.0f, 0.995f, 1.0, knob_q},
        {"cutoff just beyond the edge at Res 0 V: 10 V", 1.2355f, 0.0f, 1.0, 1.0},
        {"negative Res keeps its damping", 0.05f, -5.0f, 0.05f, 6.0},
        {"negative Res, cutoff beyond: as Res 0 V", 1.0f, -1.0f, 1.0, 1.0},
        {"negative Res, cutoff within 10 V but beyond", 0.5f, -5.0f, 0.5f, 1.0},
        {"cutoff +inf", kInf, 0.0f, 1.0, 1.0},
        {"cutoff -inf", -kInf, 0.25f, 1.0, 0.75},
        {"cutoff -100 V", -10.0f, 0.25f, 1.0, 0.75},
        {"cutoff NaN counts as 0 V", kNan, 0.25f, 0.0, 0.75},
        {"Res +inf: no damping", 0.5f, kInf, 0.5f, 0.0},
        {"Res -inf: as Res 0 V", 0.5f, -kInf, 0.5f, 1.0},
        {"Res NaN counts as 0 V", 0.5f, kNan, 0.5f, 1.0},
        {"Res NaN, cutoff beyond", 1.5f, kNan, 1.0, 1.0},
        {"both NaN", kNan, kNan, 0.0, 1.0},
        {"cutoff NaN, Res -inf", kNan, -kInf, 0.0, 1.0},
        {"both infinite", kInf, kInf, 1.0, 0.0},
    };
    for (const NearestCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Coefficients got = StateVariableFilter::FromControls(c.cutoff, c.res);
        EXPECT_EQ(got.f, static_cast<double>(static_cast<float>(c.f)));
        EXPECT_EQ(got.q, c.q);
    }
}

// Beyond the band every output, driven by full-scale noise, is no louder
// than at the nearest knob-range setting: RMS at most 3 dB above it, with the
// controls read per call and per sample, and the peak gain of the
// coefficients run at most 6 dB above it. Res 10 V and above is left out:
// undamped by design, it grows with noise without limit.
TEST(StateVariableFilterLimit, BeyondTheBandNoLouderThanTheNearestKnobSetting) {
    using filter_loudness::Levels;
    constexpr int kSettle = 4096;
    constexpr int kMeasured = 16384;
    const float cutoffs[] = {1.05f, 1.1f,  1.24f,  1.5f, 2.0f,  3.0f,
                             10.0f, -1.5f, -10.0f, kInf, -kInf, kNan};
    const float resonances[] = {-1.0f, -0.5f, 0.0f,  0.25f, 0.5f, 0.75f,
                                0.9f,  0.95f, 0.99f, -kInf, kNan};
    struct Worst {
        double db = -INFINITY;
        std::string where;
        void Take(const Levels& got, const Levels& reference, const std::string& at) {
            for (int k = 0; k < OUTPUT_COUNT; ++k) {
                const double over = filter_loudness::Over(got[k], reference[k]);
                if (!(over <= db)) {
                    db = over;
                    where = at + ", " + kOutputNames[k];
                }
            }
        }
    } per_call, per_sample, peak;
    int settings = 0;
    for (float cutoff : cutoffs)
        for (float res : resonances) {
            if (!filter_loudness::BeyondTheBand(cutoff, res)) continue;
            ++settings;
            const auto knob = filter_loudness::NearestKnobSetting(cutoff, res);
            const std::string at =
                (testing::Message() << "cutoff " << cutoff << ", res " << res << " against "
                                    << knob.cutoff << ", " << knob.res)
                    .GetString();
            using filter_loudness::NoiseRms;
            const Levels reference =
                NoiseRms<CoefficientRate::PerCall>(knob.cutoff, knob.res, kSettle, kMeasured);
            per_call.Take(NoiseRms<CoefficientRate::PerCall>(cutoff, res, kSettle, kMeasured),
                          reference, at);
            per_sample.Take(NoiseRms<CoefficientRate::PerSample>(cutoff, res, kSettle, kMeasured),
                            reference, at);
            // A coarser grid than the default: the knob range's resonances
            // are 0.01 rad wide or more, and the search refines the peak.
            constexpr int kPoints = 4096;
            peak.Take(
                filter_loudness::PeakGain(StateVariableFilter::FromControls(cutoff, res), kPoints),
                filter_loudness::PeakGain(StateVariableFilter::FromControls(knob.cutoff, knob.res),
                                          kPoints),
                at);
        }
    EXPECT_GT(settings, 80);
    EXPECT_LE(per_call.db, 3.0) << per_call.where;
    EXPECT_LE(per_sample.db, 3.0) << per_sample.where;
    EXPECT_LE(peak.db, 6.0) << peak.where;
}

// A call that ends on a NaN, an infinity or a state too large for a float
// carries the bad values itself; the next call starts from rest.
TEST(StateVariableFilterState, ANonFiniteStateIsClearedAtTheEndOfItsCall) {
    constexpr int kFrames = 16;
    const float cutoff[1] = {1.9f};  // undamped, inside the band: the state rings high
    const float res[1] = {1.0f};
    std::vector<float> ones(kFrames, 1.0f);
    std::vector<float> from_rest(kFrames);
    StateVariableFilter rest;
    rest.Run<OUT_BPF, CoefficientRate::PerCall>(ones.data(), cutoff, res, from_rest.data(),
                                                kFrames);

    for (float bad : {kNan, kInf, -kInf, 3.0e38f}) {
        SCOPED_TRACE(bad);
        StateVariableFilter filter;
        std::vector<float> audio(kFrames, 0.25f);
        audio[kFrames - 2] = bad;
        audio[kFrames - 1] = bad;
        std::vector<float> out(kFrames);
        filter.Run<OUT_BPF, CoefficientRate::PerCall>(audio.data(), cutoff, res, out.data(),
                                                      kFrames);
        EXPECT_FALSE(std::isfinite(out[kFrames - 1]));
        EXPECT_EQ(filter.low, 0.0f);
        EXPECT_EQ(filter.band, 0.0f);
        filter.Run<OUT_BPF, CoefficientRate::PerCall>(ones.data(), cutoff, res, out.data(),
                                                      kFrames);
        EXPECT_EQ(out, from_rest);
    }
}

#if defined(__i386__) || defined(__x86_64__)
constexpr std::uint32_t kFlushToZero = 0x8000u;
constexpr std::uint32_t kDenormalsAreZero = 0x0040u;
constexpr std::uint32_t kRoundingBits = 0x6000u;
constexpr std::uint32_t kExceptionFlags = 0x003Fu;

// Inside the guard results too small to be normal become zero, a subnormal
// operand still counts, the caller's rounding holds; afterwards MXCSR is the
// caller's, flags included.
TEST(StateVariableFilterFpMode, FlushToZeroOnlyAndTheCallersMxcsrRestored) {
    const std::uint32_t original = _mm_getcsr();
    for (std::uint32_t rounding : {0x0000u, 0x6000u}) {  // to nearest, toward zero
        const std::uint32_t caller =
            (original & ~(kRoundingBits | kExceptionFlags | kFlushToZero | kDenormalsAreZero)) |
            rounding | 0x0001u;  // an invalid-operation flag left set
        _mm_setcsr(caller);
        volatile float smallest_normal = FLT_MIN;
        volatile float subnormal = 1.0e-40f;
        volatile float one = 1.0f;
        volatile float three_quarters_ulp = 0.75f * FLT_EPSILON;
        volatile float halved, sum, rounded;
        std::uint32_t inside;
        {
            const SEScopedFpMode guard(kSEFlushToZero);
            inside = _mm_getcsr();
            halved = smallest_normal * 0.5f;
            sum = smallest_normal + subnormal;
            rounded = one + three_quarters_ulp;
        }
        const std::uint32_t after = _mm_getcsr();
        _mm_setcsr(original);
        SCOPED_TRACE(rounding);
        EXPECT_EQ(after, caller);
        EXPECT_EQ(inside & kRoundingBits, rounding);
        EXPECT_EQ(inside & kDenormalsAreZero, 0u);
        EXPECT_EQ(halved, 0.0f);
        EXPECT_GT(sum, FLT_MIN);
        EXPECT_EQ(rounded, rounding == 0 ? 1.0f + FLT_EPSILON : 1.0f);
    }
}
#endif

}  // namespace
