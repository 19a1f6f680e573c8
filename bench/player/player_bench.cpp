// Nanoseconds per output sample of RV_Spoolix playing a 60-second stereo
// file at speeds 1.0, 1.5 and -1.0, against the reference loop over the same
// frames in memory (player_timing.h), and the ratios.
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

std::string g_path;
player_timing::Frames g_frames;

void BM_Player(benchmark::State& state, float speed) {
    player_timing::Player player(g_path, speed);
    for (auto _ : state) {
        player.Block();
        benchmark::DoNotOptimize(player.Left()[kBlock - 1]);
    }
    if (player.Left()[kBlock - 1] == 0.0f && player.Left()[0] == 0.0f)
        state.SkipWithError("the player is silent");
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Reference(benchmark::State& state, float speed) {
    std::vector<float> out_l(kBlock), out_r(kBlock);
    player_timing::ReferenceLoop reference(g_frames, speed);
    for (auto _ : state) {
        reference.Block(out_l.data(), out_r.data());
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
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration)
                m_ns[run.run_name.function_name] = 1e9 / found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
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
    g_path =
        (std::filesystem::temp_directory_path() / "player_bench_60s_44100_stereo.wav").string();
    g_frames = player_timing::WriteTestFile(g_path);
    for (const player_timing::Speed& speed : player_timing::kSpeeds) {
        benchmark::RegisterBenchmark((std::string("reference/speed:") + speed.name).c_str(),
                                     BM_Reference, speed.frames_per_sample)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((std::string("player/speed:") + speed.name).c_str(), BM_Player,
                                     speed.frames_per_sample)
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
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    return 0;
}
