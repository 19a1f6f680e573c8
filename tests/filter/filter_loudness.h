// How loud the filter's six outputs are at one setting of Cutoff and Res: the
// RMS of each over full-scale white noise, run through the kernel, and the
// peak gain of each from the recursion's transfer function at the
// coefficients the kernel runs with. Shared by the kernel tests and the
// loudness measurement in bench/filter.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#include "svf_filter/state_variable_filter.h"

namespace filter_loudness {

using Levels = std::array<double, OUTPUT_COUNT>;  // dB, in output order

// Uniform white noise over ±1.0 (±10 V, full scale), the same on every
// target.
inline float FullScaleNoise(std::uint32_t clock) {
    std::uint32_t n = clock * 2654435761u + 0x9E3779B9u;
    n ^= n >> 15;
    n *= 0x2C1B3C6Du;
    n ^= n >> 12;
    return static_cast<float>(static_cast<std::int32_t>(n)) * (1.0f / 2147483648.0f);
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio); }

// How many dB `level` is above `reference`; 0 where both are silent (−inf).
inline double Over(double level, double reference) {
    return level == reference ? 0.0 : level - reference;
}

// The recursion's stability bound for damping q ≥ 0: it decays for
// f < f_max(q) (and q > 0).
inline double MaxStableCutoff(double q) { return 4.0 / (q + std::sqrt(q * q + 4.0)); }

// A control as the filter counts it: a NaN is 0 V.
inline float Counted(float control) { return std::isnan(control) ? 0.0f : control; }

// Whether the stability limit acts on these controls (host scale, 1.0 =
// 10 V) below Res 10 V: the cutoff beyond the band edge for its damping, or
// an infinite damping (Res −inf).
inline bool BeyondTheBand(float cutoff, float res) {
    const double f = std::fabs(static_cast<double>(Counted(cutoff)));
    const double q = 1.0 - static_cast<double>(Counted(res));
    return q > 0.0 &&
           !(std::isfinite(q) && f <= StateVariableFilter::kBandEdge * MaxStableCutoff(q));
}

// The nearest setting inside the knob range: |Cutoff| 0 to 10 V, Res 0 to
// 9.9 V.
struct Controls {
    float cutoff, res;
};
inline Controls NearestKnobSetting(float cutoff, float res) {
    return {std::min(std::fabs(Counted(cutoff)), 1.0f), std::clamp(Counted(res), 0.0f, 0.99f)};
}

// The RMS of one output, in dB of full scale, over `measured` samples after
// `settle` samples from rest, in calls of 1024 samples with the controls
// constant: read once per call, or on every sample (the kernel's other loop).
// A sample that is not finite makes the level +inf.
template <int Output, CoefficientRate Rate>
double NoiseRms(float cutoff, float res, int settle, int measured) {
    constexpr int kCall = 1024;
    const std::vector<float> cutoffs(kCall, cutoff), resonances(kCall, res);
    std::vector<float> audio(kCall), out(kCall);
    StateVariableFilter filter;
    double sum = 0.0;
    for (int at = 0; at < settle + measured; at += kCall) {
        const int n = std::min(kCall, settle + measured - at);
        for (int i = 0; i < n; ++i) audio[i] = FullScaleNoise(static_cast<std::uint32_t>(at + i));
        filter.Run<Output, Rate>(audio.data(), cutoffs.data(), resonances.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            if (at + i >= settle) sum += static_cast<double>(out[i]) * out[i];
    }
    return std::isfinite(sum) ? Db(std::sqrt(sum / measured)) : INFINITY;
}

template <CoefficientRate Rate, int... k>
Levels NoiseRms(float cutoff, float res, int settle, int measured,
                std::integer_sequence<int, k...>) {
    return {NoiseRms<k, Rate>(cutoff, res, settle, measured)...};
}

// Every output's RMS, as above.
template <CoefficientRate Rate>
Levels NoiseRms(float cutoff, float res, int settle, int measured) {
    return NoiseRms<Rate>(cutoff, res, settle, measured,
                          std::make_integer_sequence<int, OUTPUT_COUNT>{});
}

// The largest gain of each output over 0 to the Nyquist frequency, in dB,
// for the recursion at coefficients c. Per sample the state s = (low, band)
// before the step goes to A·s + B·x, A = [[1, f], [−f, 1 − f² − f·q]],
// B = (0, f), and each output is C·s + D·x, so H(z) = C·(zI − A)⁻¹·B + D.
inline Levels PeakGain(StateVariableFilter::Coefficients c, int points = 1 << 15) {
    const double f = c.f;
    const double q = c.q;
    const double a22 = 1.0 - f * f - f * q;
    struct Row {
        double c0, c1, d;
    };
    const Row rows[OUTPUT_COUNT] = {
        {1.0, f, 0.0},             // LPF = low + f·band
        {-1.0, -(f + q), 1.0},     // HPF = x − low − (f + q)·band
        {-f, a22, f},              // BPF = band after the step
        {0.0, -q, 1.0},            // NOTCH = HPF + LPF
        {-f, a22, 1.0 + f},        // PEAK:A = x + BPF
        {2.0, 2.0 * f + q, -1.0},  // PEAK:B = LPF − HPF
    };
    auto gain = [&](const Row& row, double w) {
        const std::complex<double> z = std::polar(1.0, w);
        const std::complex<double> det = (z - 1.0) * (z - a22) + f * f;
        return std::abs((row.c0 * f * f + row.c1 * f * (z - 1.0)) / det + row.d);
    };
    constexpr double kPi = 3.14159265358979323846;
    Levels levels{};
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        // The loudest grid point, then a ternary search between its
        // neighbours for a resonance narrower than the grid. A NaN (0/0 at
        // z = 1 where f = 0, a removable singularity) never counts.
        int best = 0;
        double peak = 0.0;
        for (int i = 0; i <= points; ++i) {
            const double g = gain(rows[k], kPi * i / points);
            if (g > peak) {
                peak = g;
                best = i;
            }
        }
        double lo = kPi * std::max(best - 1, 0) / points;
        double hi = kPi * std::min(best + 1, points) / points;
        for (int step = 0; step < 100; ++step) {
            const double m1 = lo + (hi - lo) / 3.0;
            const double m2 = hi - (hi - lo) / 3.0;
            if (gain(rows[k], m1) < gain(rows[k], m2))
                lo = m1;
            else
                hi = m2;
        }
        for (const double g : {gain(rows[k], lo), gain(rows[k], hi)})
            if (g > peak) peak = g;
        levels[k] = Db(peak);
    }
    return levels;
}

}  // namespace filter_loudness
