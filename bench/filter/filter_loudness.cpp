// How loud the filter plug-in (Module.so, or Module.dll under Wine) is where
// the stability limit acts: for every setting of a grid beyond the band
// (Cutoff 10.5 to 100 V, either sign and ±inf, Res −inf and −10 to 9.9 V,
// NaN on either), each output's RMS over full-scale white noise and its
// transfer function's peak gain, against the same output at the nearest
// setting inside the knob range (|Cutoff| at most 10 V, Res 0 to 9.9 V).
// Prints the worst of each per output; then the peak gains of stable
// settings close to the band edge, which the limit leaves as they are. The
// RMS is measured through the plug-in as a host runs it, with all six
// outputs connected (ProcessAll) and one at a time with static controls (the
// single-output variants). A measurement to read, not a test: it fails only
// when it cannot run.
#include "tests/filter/filter_loudness.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "engine/engine.h"
#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "svf_filter/filter_module.h"
#include "svf_filter/state_variable_filter.h"

namespace {

using filter_loudness::Controls;
using filter_loudness::Levels;

constexpr int kBlock = 1024;
constexpr int kSettleBlocks = 16;    // from rest, longer than any ring-up here
constexpr int kMeasureBlocks = 128;  // about 3 s at 44.1 kHz
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

const char* const kNames[OUTPUT_COUNT] = {"LPF", "HPF", "BPF", "NOTCH", "PEAK:A", "PEAK:B"};

// Each output's RMS in dB of full scale through the plug-in; the louder of
// ProcessAll and the single-output variant.
Levels PluginRms(const std::shared_ptr<engine::PluginLibrary>& module, Controls at) {
    engine::Engine host({44100.0f, kBlock});
    auto add = [&](unsigned connected) -> engine::Instance& {
        engine::Instance& filter = host.AddInstance(module);
        for (int k = 0; k < OUTPUT_COUNT; ++k)
            if ((connected >> k) & 1u) filter.MarkRecorded(PIN_LPF + k);
        filter.SetChoice(PIN_ACTIVE, 1);
        filter.SetStream(PIN_AUDIO_IN, filter_loudness::FullScaleNoise);
        filter.SetValue(PIN_CUTOFF, at.cutoff);
        filter.SetValue(PIN_RES, at.res);
        return filter;
    };
    engine::Instance& all = add(0x3Fu);
    engine::Instance* single[OUTPUT_COUNT];
    for (int k = 0; k < OUTPUT_COUNT; ++k) single[k] = &add(1u << k);
    double sum_all[OUTPUT_COUNT] = {};
    double sum_single[OUTPUT_COUNT] = {};
    for (int block = 0; block < kSettleBlocks + kMeasureBlocks; ++block) {
        host.RunBlock();
        if (block < kSettleBlocks) continue;
        for (int k = 0; k < OUTPUT_COUNT; ++k) {
            const float* a = all.Buffer(PIN_LPF + k);
            const float* s = single[k]->Buffer(PIN_LPF + k);
            for (int i = 0; i < kBlock; ++i) {
                sum_all[k] += static_cast<double>(a[i]) * a[i];
                sum_single[k] += static_cast<double>(s[i]) * s[i];
            }
        }
    }
    Levels levels{};
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        const double sum = std::max(sum_all[k], sum_single[k]);
        levels[k] = std::isfinite(sum)
                        ? filter_loudness::Db(std::sqrt(sum / (kMeasureBlocks * kBlock)))
                        : INFINITY;
    }
    return levels;
}

Levels PeakGainAt(Controls at) {
    return filter_loudness::PeakGain(StateVariableFilter::FromControls(at.cutoff, at.res));
}

struct Worst {
    double db = -INFINITY;
    Controls where{};
    void Take(double d, Controls at) {
        if (!(d <= db)) {
            db = d;
            where = at;
        }
    }
};

void PrintControls(Controls c) {
    char text[40];
    std::snprintf(text, sizeof text, "%g V / %g V", 10.0 * c.cutoff, 10.0 * c.res);
    std::printf("%-16s", text);
}

}  // namespace

int main() {
    int status = 0;
    try {
        const auto module = engine::PluginLibrary::Load(search::LocatePlugin("Module"));
        const float cutoffs[] = {1.05f, 1.1f, 1.2f,  1.24f, 1.3f,  1.5f, 1.75f, 2.0f,
                                 3.0f,  5.0f, 10.0f, -1.5f, -10.f, kInf, -kInf, kNan};
        const float resonances[] = {-1.0f, -0.5f, -0.25f, 0.0f,  0.25f, 0.5f,
                                    0.75f, 0.9f,  0.95f,  0.99f, -kInf, kNan};
        std::map<std::pair<float, float>, std::pair<Levels, Levels>> knob;  // rms, peak
        Worst rms[OUTPUT_COUNT], peak[OUTPUT_COUNT];
        Levels loudest_rms{}, loudest_peak{};
        int settings = 0;
        for (float c : cutoffs)
            for (float r : resonances) {
                if (!filter_loudness::BeyondTheBand(c, r)) continue;
                ++settings;
                const Controls at{c, r};
                const Controls near = filter_loudness::NearestKnobSetting(c, r);
                auto found = knob.find({near.cutoff, near.res});
                if (found == knob.end())
                    found = knob.emplace(std::make_pair(near.cutoff, near.res),
                                         std::make_pair(PluginRms(module, near), PeakGainAt(near)))
                                .first;
                const Levels got_rms = PluginRms(module, at);
                const Levels got_peak = PeakGainAt(at);
                for (int k = 0; k < OUTPUT_COUNT; ++k) {
                    rms[k].Take(filter_loudness::Over(got_rms[k], found->second.first[k]), at);
                    peak[k].Take(filter_loudness::Over(got_peak[k], found->second.second[k]), at);
                    loudest_rms[k] = std::max(loudest_rms[k], got_rms[k]);
                    loudest_peak[k] = std::max(loudest_peak[k], got_peak[k]);
                }
            }
        std::printf("%d settings beyond the band, each against the nearest knob-range setting\n",
                    settings);
        std::printf("(full-scale white noise: %.1f dBFS RMS in)\n",
                    filter_loudness::Db(1.0 / std::sqrt(3.0)));
        std::printf("%-7s %9s %7s %-16s %8s %7s %s\n", "output", "RMS dBFS", "over", " at",
                    "peak dB", "over", " at (Cutoff / Res)");
        for (int k = 0; k < OUTPUT_COUNT; ++k) {
            std::printf("%-7s %9.1f %+7.1f ", kNames[k], loudest_rms[k], rms[k].db);
            PrintControls(rms[k].where);
            std::printf(" %8.1f %+7.1f ", loudest_peak[k], peak[k].db);
            PrintControls(peak[k].where);
            std::printf("\n");
        }

        std::printf(
            "\nStable settings close to the band edge (kept as the recursion gives "
            "them): peak gain, dB\n%-6s %-9s %9s",
            "Res", "of f_max", "Cutoff");
        for (const char* name : kNames) std::printf(" %7s", name);
        std::printf("\n");
        for (float r : {0.0f, 0.5f, 0.9f, 0.99f}) {
            const double f_max = filter_loudness::MaxStableCutoff(1.0 - static_cast<double>(r));
            for (double share : {0.0, 0.9, 0.99, 0.999, StateVariableFilter::kBandEdge}) {
                // 0: Cutoff 10 V, the top of the knob range.
                const float c = share == 0.0 ? 1.0f : static_cast<float>(share * f_max);
                const Levels g = PeakGainAt({c, r});
                if (share == 0.0)
                    std::printf("%4.1f V %-9s %7.3f V", 10.0 * r, "(top)", 10.0 * c);
                else
                    std::printf("%4.1f V %-9.6f %7.3f V", 10.0 * r, share, 10.0 * c);
                for (double v : g) std::printf(" %7.1f", v);
                std::printf("\n");
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "filter_loudness: %s\n", error.what());
        status = 1;
    }
    return status;
}
