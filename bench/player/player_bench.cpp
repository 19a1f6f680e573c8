// Nanoseconds per output sample of RV_Spoolix playing a 60-second 16-bit
// stereo file at speeds 1.0, 1.5 and -1.0, against the reference loop over
// the same frames in memory (player_timing.h), and the ratios; and every other
// layout (8 to 32-bit PCM, 32 and 64-bit float, in one and two channels, and
// 6 and 32 channels) at speed 1.0 against the 16-bit stereo one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/player/player_timing.h"

namespace {

using player_timing::kBlock;

// Both globals are filled by main before any benchmark runs. The benchmarks hold a pointer to the
// path, and the reference loop holds raw pointers into the frame vectors, so neither may be
// reassigned or resized while runs are going on.
std::string g_path;
player_timing::Frames g_frames;

// Each call builds its own player, so loading the module, opening the file and the first refill
// fall outside the timed loop. At speed 1.0 the file lasts about 2,584 blocks (2,646,000 frames /
// 1024); a longer loop goes on into the repeat that Player switches on.
void BM_Player(benchmark::State& state, const std::string* path, float speed) {
    player_timing::Player player(*path, speed);
    for (auto _ : state) {
        player.Block();
        benchmark::DoNotOptimize(player.Left()[kBlock - 1]);
    }
    // Both ends of the last block must be zero, because a single noise sample can be exactly 0.
    if (player.Left()[kBlock - 1] == 0.0f && player.Left()[0] == 0.0f)
        state.SkipWithError("the player is silent");
    // One item is one output frame, left and right together, in both benchmarks; the ratios depend
    // on the two counting alike.
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Reference(benchmark::State& state, float speed) {
    std::vector<float> out_l(kBlock), out_r(kBlock);
    player_timing::ReferenceLoop reference(g_frames, speed);
    for (auto _ : state) {
        reference.Block(out_l.data(), out_r.data());
        // Letting the buffers' addresses escape, then clobbering memory, forces the stores of each
        // block to be made.
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Keeps each run's nanoseconds per sample for the ratios after the table.
class SampleTimeReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto found = run.counters.find("items_per_second");
            // Aggregates such as a mean or deviation over repetitions are passed over, so they
            // can't overwrite a measured time; of several repetitions the last one stays. The rate
            // is inverted: 5e8 samples per second gives 2 ns. The key is the registered name
            // without suffixes such as the minimum time, which is what main looks up.
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration)
                m_ns[run.run_name.function_name] = 1e9 / found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Returns 0 for a name with no recorded run, for instance one excluded by a benchmark filter;
    // main then leaves out that row instead of dividing by zero.
    double Ns(const std::string& name) const {
        const auto found = m_ns.find(name);
        return found == m_ns.end() ? 0.0 : found->second;
    }

  private:
    std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path directory = std::filesystem::temp_directory_path();
    g_path = (directory / "player_bench_60s_44100_stereo.wav").string();
    g_frames = player_timing::WriteTestFile(g_path);
    std::vector<std::string> other_paths;
    for (const player_timing::Layout& layout : player_timing::kOtherLayouts) {
        other_paths.push_back(
            (directory / (std::string("player_bench_60s_44100_stereo_") + layout.name + ".wav"))
                .string());
        // The returned frames are dropped, as only the 16-bit stereo file has a reference loop.
        player_timing::WriteTestFile(other_paths.back(), layout);
    }
    for (const player_timing::Speed& speed : player_timing::kSpeeds) {
        benchmark::RegisterBenchmark((std::string("reference/speed:") + speed.name).c_str(),
                                     BM_Reference, speed.frames_per_sample)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((std::string("player/speed:") + speed.name).c_str(), BM_Player,
                                     &g_path, speed.frames_per_sample)
            ->MinTime(1.0);
    }
    // The benchmarks keep pointers to these strings, so other_paths must not grow from here until
    // the runs end. Its order is that of kOtherLayouts, which lets one index pick both name and
    // file.
    for (std::size_t i = 0; i < other_paths.size(); ++i) {
        benchmark::RegisterBenchmark(
            (std::string("player/") + player_timing::kOtherLayouts[i].name + "/speed:1.0").c_str(),
            BM_Player, &other_paths[i], 1.0f)
            ->MinTime(1.0);
    }
    SampleTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\nns per output sample, player / reference loop\n";
    for (const player_timing::Speed& speed : player_timing::kSpeeds) {
        const double player = reporter.Ns(std::string("player/speed:") + speed.name);
        const double reference = reporter.Ns(std::string("reference/speed:") + speed.name);
        if (player > 0 && reference > 0) {
            std::cout << "  speed " << std::left << std::setw(5) << speed.name << std::right
                      << std::fixed << std::setprecision(2) << std::setw(6) << player << " / "
                      << std::setw(5) << reference << " = " << player / reference << "\n";
        }
    }
    // The speed 1.0 run from the first table serves as the divisor for every layout.
    const double pcm16 = reporter.Ns("player/speed:1.0");
    std::cout << "\nns per output sample at speed 1.0, layout / 16-bit\n";
    for (const player_timing::Layout& layout : player_timing::kOtherLayouts) {
        const double ns = reporter.Ns(std::string("player/") + layout.name + "/speed:1.0");
        if (ns > 0 && pcm16 > 0) {
            std::cout << "  " << std::left << std::setw(10) << layout.name << std::right
                      << std::fixed << std::setprecision(2) << std::setw(6) << ns << " / "
                      << std::setw(5) << pcm16 << " = " << ns / pcm16 << "\n";
        }
    }
    benchmark::Shutdown();
    // The files go only after the runs, since every BM_Player call opens its file anew.
    std::remove(g_path.c_str());
    for (const std::string& path : other_paths) std::remove(path.c_str());
    return 0;
}
