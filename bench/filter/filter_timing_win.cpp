// The shipped Module.dll, loaded by the engine as a host loads it, timed
// in the same process beside the kernel's own loops with and without the
// stability limit, and, given a path (filter_timing.exe BASELINE.dll), beside
// another build of the plug-in, such as one from before the limit: ns per
// sample and the ratios, for static and streaming controls. QueryPerformance-
// Counter, best of several rounds that interleave everything timed. A
// measurement to read, not a test: it fails only when it cannot run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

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
constexpr int kFrames[] = {64, 1024};

// Everything timed for one case, and the best run of each at each block
// length.
struct Timed {
    Timed(const Case& c, const std::shared_ptr<engine::PluginLibrary>& module,
          const std::shared_ptr<engine::PluginLibrary>& baseline)
        : plugin(module, c), limited(c), raw(c) {
        if (baseline) before = std::make_unique<filter_timing::Plugin>(baseline, c);
    }
    // One run of each at kFrames[block], counted towards the best or not.
    void Run(int block, bool has_limited, bool counted) {
        const int frames = kFrames[block];
        auto time = [&](auto& filter, Best& best) {
            const double ns = NsPerSample(filter, frames);
            if (counted) best.Take(ns);
        };
        time(plugin, dll[block]);
        if (before) time(*before, dll_before[block]);
        if (has_limited) time(limited, kernel_limited[block]);
        time(raw, kernel_raw[block]);
    }
    filter_timing::Plugin plugin;
    std::unique_ptr<filter_timing::Plugin> before;
    filter_timing::Kernel<CoefficientLimit::Stable> limited;
    filter_timing::Kernel<CoefficientLimit::Raw> raw;
    Best dll[2], dll_before[2], kernel_limited[2], kernel_raw[2];
};

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    try {
        const auto module = engine::PluginLibrary::Load(search::LocatePlugin("Module"));
        const auto baseline =
            argc > 1 ? engine::PluginLibrary::Load(search::LocatePlugin(argv[1])) : nullptr;
        std::vector<std::unique_ptr<Timed>> timed;
        for (const Case& c : kTimed) timed.push_back(std::make_unique<Timed>(c, module, baseline));
        // ProcessAll's limit is RunThree's, which three_outputs measures; the
        // six-output loop is only the floor.
        auto has_limited = [](const Case& c) { return c.connected != 0x3Fu; };
        // Round after round through every case, block length and filter, so
        // that a neighbour's load, and the slower and faster spells this
        // machine goes through for seconds at a time, fall on all alike. The
        // first round is not counted: cold caches, a clock still rising.
        for (int round = 0; round <= kRuns; ++round)
            for (std::size_t k = 0; k < timed.size(); ++k)
                for (int block = 0; block < 2; ++block)
                    timed[k]->Run(block, has_limited(kTimed[k]), round > 0);
        std::printf("ns per sample, best of %d interleaved rounds; limited / unlimited kernel%s\n",
                    kRuns, baseline ? ", Module.dll / baseline" : "");
        std::printf("%-26s %5s %8s %8s %8s %8s %7s %7s\n", "variant", "block", "dll",
                    baseline ? "baseline" : "", "limited", "raw", "limit", "dll");
        for (std::size_t k = 0; k < timed.size(); ++k)
            for (int block = 0; block < 2; ++block) {
                const Timed& t = *timed[k];
                std::printf("%-26s %5d %8.3f ", kTimed[k].name, kFrames[block], t.dll[block].ns);
                if (baseline)
                    std::printf("%8.3f ", t.dll_before[block].ns);
                else
                    std::printf("%8s ", "");
                if (has_limited(kTimed[k]))
                    std::printf("%8.3f %8.3f %7.3f ", t.kernel_limited[block].ns,
                                t.kernel_raw[block].ns,
                                t.kernel_limited[block].ns / t.kernel_raw[block].ns);
                else
                    std::printf("%8s %8.3f %7s ", "", t.kernel_raw[block].ns, "");
                if (baseline)
                    std::printf("%7.3f\n", t.dll[block].ns / t.dll_before[block].ns);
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
