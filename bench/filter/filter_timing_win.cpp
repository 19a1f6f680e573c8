// The shipped Module.dll, loaded by the engine as a host loads it, timed
// in the same process beside the kernel's own loops with and without the
// stability limit, and, given a path (filter_timing.exe BASELINE.dll), beside
// another build of the plug-in, such as one from before the limit: ns per
// sample and the ratios, for static and streaming controls. QueryPerformance-
// Counter, best of several runs. A measurement to read, not a test: it fails
// only when it cannot run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "bench/filter/filter_timing.h"
#include "bench/support/win_clock.h"
#include "engine/plugin_library.h"
#include "engine/plugin_search.h"

namespace {

using filter_timing::Case;

constexpr int kRuns = 41;
constexpr int kSamplesPerRun = 1 << 19;  // about 12 s of audio at 44.1 kHz

// Kept where the optimiser cannot see through it.
volatile float g_sink;

// One run of calls of `frames`, in ns per sample.
template <class Filter>
double NsPerSample(Filter& filter, int frames) {
    const int calls = kSamplesPerRun / frames;
    LARGE_INTEGER start;
    LARGE_INTEGER stop;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < calls; ++i) filter.Block(frames);
    QueryPerformanceCounter(&stop);
    g_sink = filter.Last(frames);
    return Seconds(start, stop) * 1e9 / (double(calls) * frames);
}

struct Best {
    double ns = 1e30;
    void Take(double run) { ns = std::min(ns, run); }
};

const Case kTimed[] = {
    filter_timing::kCases[0],   // ProcessLpf, controls static: once per call
    filter_timing::kCases[6],   // ProcessLpf, a control streaming: per sample
    filter_timing::kCases[12],  // ProcessAll, three outputs
    filter_timing::kCases[13],  // ProcessAll, six outputs
};

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    try {
        const auto module = engine::PluginLibrary::Load(search::LocatePlugin("Module"));
        const auto baseline =
            argc > 1 ? engine::PluginLibrary::Load(search::LocatePlugin(argv[1])) : nullptr;
        std::printf("ns per sample, best of %d runs; limited / unlimited kernel%s\n", kRuns,
                    baseline ? ", Module.dll / baseline" : "");
        std::printf("%-26s %5s %8s %8s %8s %8s %7s %7s\n", "variant", "block", "dll",
                    baseline ? "baseline" : "", "limited", "raw", "limit", "dll");
        for (const Case& c : kTimed)
            for (int frames : {64, 1024}) {
                filter_timing::Plugin plugin(module, c);
                std::unique_ptr<filter_timing::Plugin> before;
                if (baseline) before = std::make_unique<filter_timing::Plugin>(baseline, c);
                filter_timing::Kernel<CoefficientLimit::Stable> limited(c);
                filter_timing::Kernel<CoefficientLimit::Raw> raw(c);
                // ProcessAll's limit is RunThree's, which three_outputs
                // measures; the six-output loop is only the floor.
                const bool has_limited = c.connected != 0x3Fu;
                // One run of each untimed, so the first timed one does not
                // pay for cold caches or a clock still rising.
                NsPerSample(plugin, frames);
                if (before) NsPerSample(*before, frames);
                NsPerSample(limited, frames);
                NsPerSample(raw, frames);
                // Runs alternate, so a neighbour's load falls on all alike.
                Best dll, dll_before, kernel_limited, kernel_raw;
                for (int run = 0; run < kRuns; ++run) {
                    dll.Take(NsPerSample(plugin, frames));
                    if (before) dll_before.Take(NsPerSample(*before, frames));
                    if (has_limited) kernel_limited.Take(NsPerSample(limited, frames));
                    kernel_raw.Take(NsPerSample(raw, frames));
                }
                std::printf("%-26s %5d %8.3f ", c.name, frames, dll.ns);
                if (before)
                    std::printf("%8.3f ", dll_before.ns);
                else
                    std::printf("%8s ", "");
                if (has_limited)
                    std::printf("%8.3f %8.3f %7.3f ", kernel_limited.ns, kernel_raw.ns,
                                kernel_limited.ns / kernel_raw.ns);
                else
                    std::printf("%8s %8.3f %7s ", "", kernel_raw.ns, "");
                if (before)
                    std::printf("%7.3f\n", dll.ns / dll_before.ns);
                else
                    std::printf("\n");
            }
        std::printf(
            "limit: limited / raw kernel; dll: Module.dll / baseline (goal 1.03 for both)\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "filter_timing: %s\n", error.what());
        status = 1;
    }
    return status;
}
