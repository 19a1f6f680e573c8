// The two-integrator (Chamberlin) state-variable filter as a value type: its
// two states, one step, a reset, the stability limit, and the loops that run
// it over a call's samples. The module holds one; tests and benchmarks call
// it directly. Audio-thread code: no allocation, no call that can block.
//
// Per sample: low += f·band; high = (x − low) − (q·band + 1.0e-18);
// band += f·high, with f = |cutoff| and damping q = 1 − res (1.0 = 10 V).
// A coefficient f places the cutoff at fs·asin(f/2)/π, so f = 1.0 is fs/6.
// Within a call the recursion runs in double; outputs are rounded to float
// as they are written and the two states when they are stored.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The six responses; also the position of an output among the module's pins.
enum FilterOutput : int {
    OUT_LPF = 0,
    OUT_HPF,
    OUT_BPF,
    OUT_NOTCH,
    OUT_PEAK_A,
    OUT_PEAK_B,
    OUTPUT_COUNT,
};

// Coefficients read on every sample (a control input streams) or once, from
// the call's first sample.
enum class CoefficientRate { PerCall, PerSample };

// Stable: every step runs at the nearest stable setting (below). Raw: the
// recursion as the controls give it, for measuring what the limit costs.
enum class CoefficientLimit { Stable, Raw };

struct StateVariableFilter {
    struct Coefficients {
        double f;  // frequency coefficient, |cutoff|
        double q;  // damping, 1 − res
    };

    // The values of one step, unrounded.
    struct Taps {
        double low;
        double high;
        double band;
    };

    // The state matrix [[1, f], [−f, 1 − f² − f·q]] decays where q > 0 and
    // f² + 2·f·q < 4, that is f < f_max(q) = 4 / (q + √(q² + 4)); at q = 0 it
    // is an undamped resonator, which grows at most linearly. The band kept:
    // q ≥ 0 and f ≤ kBandEdge · f_max(q).
    static constexpr double kBandEdge = 1.0 - 1.0 / 1024.0;
    // f² + 2·f·q ≤ 4·kBandEdge² implies f ≤ kBandEdge · f_max(q) for every
    // q ≥ 0 (tight at q = 0), so settings that pass it need no square root.
    static constexpr double kQuickBand = 4.0 * kBandEdge * kBandEdge;
    // Beyond the band the filter runs at the nearest setting of the knob
    // range: f at most 1.0 (Cutoff 10 V), q from that of Res 9.9 V, as the
    // host's float gives it, to 1.0 (Res 0 V). There f² + 2·f·q ≤ 3, well
    // inside the band. The edge itself would ring: one pole sits next to
    // z = −1, a resonance at the Nyquist frequency up to 50 dB above the
    // knob range's.
    static constexpr double kKnobMaxF = 1.0;
    static constexpr double kKnobMinQ = 1.0 - static_cast<double>(0.99f);
    static constexpr double kKnobMaxQ = 1.0;
    // Added to the damping term so a silent filter never reaches exact zero.
    static constexpr double kDampingOffset = 1.0e-18f;  // float bits 0x219392EF

    template <CoefficientLimit Limit = CoefficientLimit::Stable>
    static Coefficients FromControls(float cutoff, float res) {
        // The magnitude in float, then widened: the same value, and on i686 it
        // stays in an SSE register (a double fabs goes through the x87 stack).
        Coefficients c{static_cast<double>(std::fabs(cutoff)), 1.0 - static_cast<double>(res)};
        if constexpr (Limit == CoefficientLimit::Stable) {
            // Written so that a NaN fails it and takes the slow path.
            if (!(c.f * c.f + 2.0 * c.f * c.q <= kQuickBand && c.q >= 0.0)) c = NearestStable(c);
        }
        return c;
    }

    // Inside the band, c itself, bit for bit. A NaN control counts as 0 V.
    // Beyond the band: Res at or above 10 V (q ≤ 0) runs undamped, as 10 V
    // does inside it, with f at most 1.0; below 10 V the nearest knob-range
    // setting. Infinities are limited like any large value.
    [[gnu::noinline]] static Coefficients NearestStable(Coefficients c) {
        const double f = std::isnan(c.f) ? 0.0 : c.f;
        const double q = std::isnan(c.q) ? 1.0 : c.q;
        if (std::isfinite(q) && q >= 0.0 && f <= kBandEdge * (4.0 / (q + std::sqrt(q * q + 4.0))))
            return {f, q};
        const double knob_f = f < kKnobMaxF ? f : kKnobMaxF;
        if (q <= 0.0) return {knob_f, 0.0};
        return {knob_f, q < kKnobMinQ ? kKnobMinQ : (q > kKnobMaxQ ? kKnobMaxQ : q)};
    }

    static Taps Step(double& low, double& band, double x, Coefficients c) {
        low = low + c.f * band;
        const double high = (x - low) - (c.q * band + kDampingOffset);
        band = band + c.f * high;
        return {low, high, band};
    }

    template <int Output>
    static double Response(double x, const Taps& t) {
        static_assert(Output >= OUT_LPF && Output < OUTPUT_COUNT);
        if constexpr (Output == OUT_LPF) return t.low;
        if constexpr (Output == OUT_HPF) return t.high;
        if constexpr (Output == OUT_BPF) return t.band;
        if constexpr (Output == OUT_NOTCH) return t.high + t.low;
        if constexpr (Output == OUT_PEAK_A) return x + t.band;
        if constexpr (Output == OUT_PEAK_B) return t.low - t.high;
    }

    void Reset() {
        low = 0.0f;
        band = 0.0f;
    }

    // Per-sample controls come in groups of eight: a test in float, stricter
    // than the quick test by more than float rounding can move it, clears a
    // group at once; a group it does not clear takes the limit sample by
    // sample. The test reads only the controls, so it runs beside the
    // recursion's chain through band rather than on it.
    static constexpr std::int32_t kGroup = 8;
    static bool GroupInsideBand(const float* cutoff, const float* res) {
        constexpr float kQuickBandInFloat = static_cast<float>(kQuickBand * (1.0 - 1.0 / 65536.0));
#if defined(__SSE2__)
        static_assert(kGroup == 8, "two vectors of four");
        auto inside4 = [&](const float* c, const float* r) {
            const __m128 f = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_loadu_ps(c));
            const __m128 q = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_loadu_ps(r));
            const __m128 g = _mm_mul_ps(f, _mm_add_ps(f, _mm_add_ps(q, q)));
            return _mm_and_ps(_mm_cmple_ps(g, _mm_set1_ps(kQuickBandInFloat)),
                              _mm_cmpge_ps(q, _mm_setzero_ps()));
        };
        return _mm_movemask_ps(_mm_and_ps(inside4(cutoff, res), inside4(cutoff + 4, res + 4))) ==
               0xF;
#else
        int inside = 1;
        for (std::int32_t j = 0; j < kGroup; ++j) {
            const float f = std::fabs(cutoff[j]);
            const float q = 1.0f - res[j];
            inside &= (f * (f + q + q) <= kQuickBandInFloat) & (q >= 0.0f);
        }
        return inside != 0;
#endif
    }

    // Each limited setting decays, but controls that jump on every sample
    // between settings (a streaming Res beyond the band, or a cutoff that
    // crosses the band edge) can still grow the state without bound. Where
    // a group of samples took the limit, a state beyond this (100 kV)
    // restarts from rest: far above anything audible, and small enough that
    // eight steps from it stay finite.
    static constexpr double kStateBound = 1.0e4;
    static void Bound(double& low, double& band) {
        if (!(std::fabs(low) <= kStateBound && std::fabs(band) <= kStateBound)) {
            low = 0.0;
            band = 0.0;
        }
    }

    // Calls step(i, coefficients) for every sample in order, and bound()
    // after every group of samples the limit changed. Always inlined: else
    // the two callables' hold on the states keeps them out of registers on
    // i686, and the recursion runs half as fast again.
    template <CoefficientLimit Limit, class StepAt, class BoundState>
    [[gnu::always_inline]] static inline void PerSample(const float* cutoff, const float* res,
                                                        std::int32_t frames, StepAt&& step,
                                                        BoundState&& bound) {
        std::int32_t i = 0;
        if constexpr (Limit == CoefficientLimit::Stable) {
            for (; i + kGroup <= frames; i += kGroup) {
                if (GroupInsideBand(cutoff + i, res + i)) {
                    for (std::int32_t j = i; j < i + kGroup; ++j)
                        step(j, FromControls<CoefficientLimit::Raw>(cutoff[j], res[j]));
                } else {
                    for (std::int32_t j = i; j < i + kGroup; ++j)
                        step(j, FromControls<CoefficientLimit::Stable>(cutoff[j], res[j]));
                    bound();
                }
            }
            bool limited = false;
            for (; i < frames; ++i) {
                const Coefficients c = FromControls<CoefficientLimit::Raw>(cutoff[i], res[i]);
                const bool inside = c.f * c.f + 2.0 * c.f * c.q <= kQuickBand && c.q >= 0.0;
                step(i, inside ? c : NearestStable(c));
                limited |= !inside;
            }
            if (limited) bound();
            return;
        }
        for (; i < frames; ++i) step(i, FromControls<Limit>(cutoff[i], res[i]));
    }

    // One output over `frames` samples; the pointers are at the call's first
    // sample.
    template <int Output, CoefficientRate Rate, CoefficientLimit Limit = CoefficientLimit::Stable>
    void Run(const float* audio, const float* cutoff, const float* res, float* out,
             std::int32_t frames) {
        if constexpr (Rate == CoefficientRate::PerCall) {
            RunFixed<Output>(audio, FromControls<Limit>(cutoff[0], res[0]), out, frames);
        } else {
            double l = low;
            double b = band;
            PerSample<Limit>(
                cutoff, res, frames,
                [&](std::int32_t i, Coefficients c) {
                    const double x = audio[i];
                    const Taps t = Step(l, b, x, c);
                    out[i] = static_cast<float>(Response<Output>(x, t));
                },
                [&] { Bound(l, b); });
            Store(l, b);
        }
    }

    // One output with the same coefficients on every sample. One copy of the
    // loop whatever the limit did before it, so that timing the two compares
    // the limit alone: on one machine two copies of this loop, alike but for
    // where they sit, differ by up to 11 %.
    template <int Output>
    [[gnu::noinline]] void RunFixed(const float* audio, Coefficients c, float* out,
                                    std::int32_t frames) {
        double l = low;
        double b = band;
        for (std::int32_t i = 0; i < frames; ++i) {
            const double x = audio[i];
            const Taps t = Step(l, b, x, c);
            out[i] = static_cast<float>(Response<Output>(x, t));
        }
        Store(l, b);
    }

    // LPF, HPF and BPF, the responses the recursion yields directly, with
    // coefficients per sample.
    template <CoefficientLimit Limit = CoefficientLimit::Stable>
    void RunThree(const float* audio, const float* cutoff, const float* res, float* lpf, float* hpf,
                  float* bpf, std::int32_t frames) {
        double l = low;
        double b = band;
        PerSample<Limit>(
            cutoff, res, frames,
            [&](std::int32_t i, Coefficients c) {
                const Taps t = Step(l, b, audio[i], c);
                lpf[i] = static_cast<float>(t.low);
                hpf[i] = static_cast<float>(t.high);
                bpf[i] = static_cast<float>(t.band);
            },
            [&] { Bound(l, b); });
        Store(l, b);
    }

    // A state that is not finite (a NaN or infinite input, or a value too
    // large for a float) would stay so for good: the next call starts from
    // rest instead.
    void Store(double l, double b) {
        low = static_cast<float>(l);
        band = static_cast<float>(b);
        if (!(std::isfinite(low) && std::isfinite(band))) Reset();
    }

    // Kept as 32-bit floats between calls.
    float low = 0.0f;
    float band = 0.0f;
};
