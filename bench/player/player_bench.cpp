// Nanoseconds per output sample of RV_Spoolix playing a 60-second stereo
// file at speeds 1.0, 1.5 and -1.0 (Off/On with repeat, so every sample
// plays), against a minimal loop that linearly interpolates stereo frames
// held in memory at the same speeds: the lower bound. The player's process
// function is called directly, block after block, so the host's own input
// filling is not counted; the reads from the file are.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "riff_builder.h"
#include "spoolix_pins.h"

namespace {

constexpr std::int32_t kSampleRate = 44100;
constexpr std::int32_t kFrames = 60 * kSampleRate;
constexpr int kBlock = 1024;

std::string g_path;
std::vector<float> g_left;  // the file's frames for the minimal loop
std::vector<float> g_right;

void WriteTestFile(const std::string& path) {
    riff::Bytes head;
    riff::PutId(head, "RIFF");
    riff::PutU32(head, 36 + 4u * kFrames);
    riff::PutId(head, "WAVE");
    riff::Append(head, riff::ChunkBytes("fmt ", riff::Fmt(2, kSampleRate)));
    riff::PutId(head, "data");
    riff::PutU32(head, 4u * kFrames);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    std::uint32_t noise = 12345;
    riff::Bytes block;
    for (std::int32_t frame = 0; frame < kFrames; ++frame) {
        noise = noise * 1664525u + 1013904223u;
        riff::PutU32(block, noise);
        g_left.push_back(static_cast<float>(static_cast<std::int16_t>(noise & 0xFFFF)) / 32768.0f);
        g_right.push_back(static_cast<float>(static_cast<std::int16_t>(noise >> 16)) / 32768.0f);
        if (block.size() >= 1 << 16 || frame == kFrames - 1) {
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    if (!out.good()) {
        std::fprintf(stderr, "player_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void BM_Player(benchmark::State& state, float speed) {
    host::Host host({static_cast<float>(kSampleRate), kBlock});
    host::Instance& player = host.AddInstance("RV_Spoolix");
    player.SetText(PIN_WAVE_FILE, g_path);
    player.SetStream(PIN_GATE, [](std::uint32_t) { return 1.0f; });
    player.SetChoice(PIN_REPEAT, 1);
    player.SetChoice(PIN_DIRECTION, speed < 0.0f ? 1 : 0);
    // One volt per octave around 5 V.
    player.SetValue(PIN_PITCH, 0.5f + std::log2(std::fabs(speed)) / 10.0f);
    host.RunBlock();  // statuses, the file opened, the first refill
    SEModuleRecord* record = player.Record();
    const float* left = player.Buffer(PIN_OUTPUT_L);
    for (auto _ : state) {
        record->process_function(record->object, 0, kBlock);
        benchmark::DoNotOptimize(left[kBlock - 1]);
    }
    if (left[kBlock - 1] == 0.0f && left[0] == 0.0f) state.SkipWithError("the player is silent");
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// The lower bound: interpolation between two frames in memory, wrapping at
// the ends.
void BM_MinimalLoop(benchmark::State& state, float speed) {
    std::vector<float> out_l(kBlock), out_r(kBlock);
    const double length = kFrames - 1;
    double position = speed > 0.0f ? 0.0 : length - 1.0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            const auto k = static_cast<std::int32_t>(position);
            const double t = position - k;
            const float* l = g_left.data() + k;
            const float* r = g_right.data() + k;
            out_l[i] = static_cast<float>(l[0] + (l[1] - l[0]) * t);
            out_r[i] = static_cast<float>(r[0] + (r[1] - r[0]) * t);
            position += speed;
            if (position >= length) position -= length;
            if (position < 0.0) position += length;
        }
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

struct Speed {
    const char* name;
    float frames_per_sample;
};
constexpr Speed kSpeeds[] = {{"1.0", 1.0f}, {"1.5", 1.5f}, {"-1.0", -1.0f}};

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
    WriteTestFile(g_path);
    for (const Speed& speed : kSpeeds) {
        benchmark::RegisterBenchmark((std::string("minimal/speed:") + speed.name).c_str(),
                                     BM_MinimalLoop, speed.frames_per_sample)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((std::string("player/speed:") + speed.name).c_str(), BM_Player,
                                     speed.frames_per_sample)
            ->MinTime(1.0);
    }
    SampleTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\nns per output sample, player / minimal loop (goal: within 2)\n";
    for (const Speed& speed : kSpeeds) {
        const double player = reporter.Ns(std::string("player/speed:") + speed.name);
        const double minimal = reporter.Ns(std::string("minimal/speed:") + speed.name);
        if (player > 0 && minimal > 0) {
            std::cout << "  speed " << std::left << std::setw(5) << speed.name << std::right
                      << std::fixed << std::setprecision(2) << std::setw(6) << player << " / "
                      << std::setw(5) << minimal << " = " << player / minimal << "\n";
        }
    }
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    return 0;
}
