// Nanoseconds per sample of every process variant of the filter plug-in, as
// a host calls it, next to the kernel's own loop over the same samples
// without the stability limit (the floor), and the limit's cost: the kernel
// with the limit against it without, and, given --baseline=LIBRARY (a build
// of the plug-in from before the limit), the plug-in against that build.
// Best of several repetitions, interleaved; prints the ratio tables after
// the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/filter/filter_timing.h"
#include "engine/plugin_library.h"
#include "engine/plugin_search.h"

namespace {

using filter_timing::Case;
using filter_timing::Kernel;
using filter_timing::Plugin;

// Defaults that a command line can override. Repetitions run in random
// order among all the benchmarks', so that a neighbour's load, and the
// slower and faster spells this machine goes through for seconds at a time,
// fall on the two sides of a ratio alike.
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=10";
constexpr const char* kDefaultMinTime = "--benchmark_min_time=0.05";
constexpr const char* kDefaultInterleaving = "--benchmark_enable_random_interleaving=true";
constexpr int kBlocks[] = {64, 1024};

std::shared_ptr<engine::PluginLibrary> g_module;
std::shared_ptr<engine::PluginLibrary> g_baseline;  // null without --baseline

template <class Filter>
void Time(benchmark::State& state, Filter& filter) {
    const int frames = static_cast<int>(state.range(0));
    for (auto _ : state) {
        filter.Block(frames);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(filter.Last(frames));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
}

// Nanoseconds per sample of every run, the best of its repetitions, by name.
class BestReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const double ns = run.real_accumulated_time * 1e9 /
                              static_cast<double>(run.iterations) /
                              static_cast<double>(std::stoi(run.run_name.args));
            repetitions = std::max(repetitions, static_cast<int>(run.repetitions));
            const auto found = ns_per_sample.find(name);
            ns_per_sample[name] = found == ns_per_sample.end() ? ns : std::min(found->second, ns);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Ns(const std::string& name, int block) const {
        const auto found = ns_per_sample.find(name + "/" + std::to_string(block));
        return found == ns_per_sample.end() ? 0.0 : found->second;
    }
    std::map<std::string, double> ns_per_sample;
    int repetitions = 0;
};

void Register(const std::string& name, void (*run)(benchmark::State&, const Case&), const Case& c) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                           [run, c](benchmark::State& state) { run(state, c); });
    for (int block : kBlocks) b->Arg(block);
}

void RunModule(benchmark::State& state, const Case& c) {
    Plugin plugin(g_module, c);
    Time(state, plugin);
}
void RunBaseline(benchmark::State& state, const Case& c) {
    Plugin plugin(g_baseline, c);
    Time(state, plugin);
}
void RunKernelRaw(benchmark::State& state, const Case& c) {
    Kernel<CoefficientLimit::Raw> kernel(c);
    Time(state, kernel);
}
void RunKernelStable(benchmark::State& state, const Case& c) {
    Kernel<CoefficientLimit::Stable> kernel(c);
    Time(state, kernel);
}
// The limit's slow path on every sample: cutoff beyond the band throughout.
void RunKernelBeyondBand(benchmark::State& state, const Case& c) {
    Kernel<CoefficientLimit::Stable> kernel(c, filter_timing::kCutoffBeyondBand);
    Time(state, kernel);
}
void RunHold(benchmark::State& state, const Case& c) {
    Plugin plugin(g_module, c, Plugin::Mode::Holding);
    Time(state, plugin);
}
void RunSilence(benchmark::State& state, const Case& c) {
    Plugin plugin(g_module, c, Plugin::Mode::Silent);
    Time(state, plugin);
}

// A row only for what ran (a --benchmark_filter may leave some out).
void PrintRow(const char* name, int block, double ns, double reference, double goal) {
    if (ns == 0.0 || reference == 0.0) return;
    const double ratio = ns / reference;
    std::printf("%-26s %6d %10.3f %10.3f %7.3f %6.2f%s\n", name, block, ns, reference, ratio, goal,
                ratio > goal ? "  over" : "");
}

}  // namespace

int main(int argc, char** argv) {
    std::string baseline;
    std::vector<char*> args{argv[0], const_cast<char*>(kDefaultRepetitions),
                            const_cast<char*>(kDefaultMinTime),
                            const_cast<char*>(kDefaultInterleaving)};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--baseline=", 11) == 0)
            baseline = argv[i] + 11;
        else
            args.push_back(argv[i]);
    }
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    if (benchmark::ReportUnrecognizedArguments(arg_count, args.data())) return 1;
    try {
        g_module = engine::PluginLibrary::Load(search::LocatePlugin("Module"));
        if (!baseline.empty())
            g_baseline = engine::PluginLibrary::Load(search::LocatePlugin(baseline));
    } catch (const engine::EngineError& error) {
        std::fprintf(stderr, "filter_bench: %s\n", error.what());
        return 1;
    }

    for (const Case& c : filter_timing::kCases) {
        Register(std::string(c.name) + "/module", RunModule, c);
        if (g_baseline) Register(std::string(c.name) + "/baseline", RunBaseline, c);
        Register(std::string(c.name) + "/kernel_raw", RunKernelRaw, c);
        // ProcessAll's limit is RunThree's, which three_outputs measures; the
        // six-output loop is only the floor.
        if (c.connected != 0x3Fu)
            Register(std::string(c.name) + "/kernel_stable", RunKernelStable, c);
    }
    const Case& lpf_per_call = filter_timing::kCases[0];
    const Case& lpf_per_sample = filter_timing::kCases[6];
    const Case& all_three = filter_timing::kCases[12];
    for (const Case* c : {&lpf_per_call, &lpf_per_sample, &all_three})
        Register(std::string(c->name) + "/kernel_beyond_band", RunKernelBeyondBand, *c);
    Register("ProcessHold", RunHold, lpf_per_call);
    Register("ProcessSilence", RunSilence, lpf_per_call);

    BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nBest of %d; the floor is the kernel's loop without the limit.\n",
                reporter.repetitions);
    std::printf("%-26s %6s %10s %10s %7s %6s\n", "variant", "block", "ns/sample", "floor", "ratio",
                "goal");
    for (const Case& c : filter_timing::kCases) {
        const std::string name = c.name;
        const double goal = name.rfind("ProcessAll", 0) == 0 ? 1.3 : 1.15;
        for (int block : kBlocks)
            PrintRow(c.name, block, reporter.Ns(name + "/module", block),
                     reporter.Ns(name + "/kernel_raw", block), goal);
    }

    std::printf("\nThe limit's cost: the kernel with it against without it%s.\n",
                g_baseline ? ", and the plug-in against the baseline build" : "");
    std::printf("%-26s %6s %10s %10s %7s %6s\n", "kernel, limited", "block", "ns/sample",
                "unlimited", "ratio", "goal");
    for (const Case& c : filter_timing::kCases)
        for (int block : kBlocks)
            PrintRow(c.name, block, reporter.Ns(std::string(c.name) + "/kernel_stable", block),
                     reporter.Ns(std::string(c.name) + "/kernel_raw", block), 1.03);
    if (g_baseline) {
        std::printf("%-26s %6s %10s %10s %7s %6s\n", "plug-in", "block", "ns/sample", "baseline",
                    "ratio", "goal");
        for (const Case& c : filter_timing::kCases)
            for (int block : kBlocks)
                PrintRow(c.name, block, reporter.Ns(std::string(c.name) + "/module", block),
                         reporter.Ns(std::string(c.name) + "/baseline", block), 1.03);
    }
    std::printf("\nBeyond the band on every sample (the limit's slow path), ns/sample:\n");
    auto print_time = [&](const std::string& name, const std::string& key, int block) {
        const double ns = reporter.Ns(key, block);
        if (ns > 0.0) std::printf("%-26s %6d %10.3f\n", name.c_str(), block, ns);
    };
    for (const Case* c : {&lpf_per_call, &lpf_per_sample, &all_three})
        for (int block : kBlocks)
            print_time(c->name, std::string(c->name) + "/kernel_beyond_band", block);
    for (const char* name : {"ProcessHold", "ProcessSilence"})
        for (int block : kBlocks) print_time(name, name, block);
    benchmark::Shutdown();
    return 0;
}
