// Frames per second reading a 10-minute 44.1 kHz stereo file in 1023-frame
// reads: the wave file reader against libsndfile's sf_readf_float over the
// same file in the same run. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/reader/riff_builder.h"
#include "wave_player/wave_file_reader.h"

namespace {

// Generates a temporary WAV file of pseudo-random samples, then has each registered benchmark
// function read it from first frame to last per iteration. The functions find the file through one
// global path, so main must set the path and write the file before running them. Each one turns
// its frame count into a rate counter, which a custom reporter stores by function name while still
// printing the usual table. Main then divides the stored rates and deletes the file.
constexpr std::int32_t kSampleRate = 44100;
// 26,460,000 frames, which at 4 bytes a frame makes 105,840,000 bytes of data and fits the
// header's 32-bit sizes.
constexpr std::int32_t kFrames = 10 * 60 * kSampleRate;
constexpr std::int32_t kRunFrames = 1023;

std::string g_path;

void WriteTestFile(const std::string& path) {
    using namespace riff;
    Bytes head;
    PutId(head, "RIFF");
    // The 36 counts what follows this field before the samples: 4 for "WAVE", 24 for the format
    // chunk and 8 for the data chunk's header.
    PutU32(head, 36 + 4u * kFrames);
    PutId(head, "WAVE");
    Append(head, ChunkBytes("fmt ", Fmt(2, kSampleRate)));
    PutId(head, "data");
    PutU32(head, 4u * kFrames);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    std::uint32_t noise = 12345;
    Bytes block;
    for (std::int32_t frame = 0; frame < kFrames; ++frame) {
        noise = noise * 1664525u + 1013904223u;
        // One 32-bit value holds a whole stereo frame, low half first: the first is 87,628,868,
        // giving left 7236 and right 1337.
        PutU32(block, noise);
        // Flushes every 16,384 frames; the last-frame test writes the shorter remainder of 16,224
        // frames.
        if (block.size() >= 1 << 16 || frame == kFrames - 1) {
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    if (!out.good()) {
        std::fprintf(stderr, "reader_bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

void SetRate(benchmark::State& state, std::int64_t frames_per_iteration) {
    // kIsRate divides the total by the measured time, so `frames_per_iteration` must be the count
    // for one pass, not a running sum.
    state.counters["frames_per_s"] = benchmark::Counter(
        static_cast<double>(frames_per_iteration) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// Sequential reads, one after the other.
void BM_WaveFileReader(benchmark::State& state) {
    WaveFileReader reader;
    // An error set before the loop makes it run no iterations, so no early return is needed here.
    if (reader.OpenFile(g_path.c_str()) != WAVE_OK) state.SkipWithError("cannot open the file");
    std::vector<float> left(kRunFrames), right(kRunFrames);
    std::int64_t frames = 0;
    for (auto _ : state) {
        reader.SeekFrame(0);
        frames = 0;
        // A full pass is 25,865 whole reads, one of 105 frames, and a last one returning 0 that
        // ends the loop.
        while (std::int32_t got = reader.ReadFrames(left.data(), right.data(), kRunFrames))
            frames += got;
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    SetRate(state, frames);
}

// As the player's frame window reads: a seek before every read, the frames
// as left, right pairs.
void BM_WaveFileReaderSeekEachRead(benchmark::State& state) {
    WaveFileReader reader;
    if (reader.OpenFile(g_path.c_str()) != WAVE_OK) state.SkipWithError("cannot open the file");
    std::vector<float> pairs(2 * kRunFrames);
    std::int64_t frames = 0;
    for (auto _ : state) {
        frames = 0;
        for (;;) {
            // The running count doubles as the absolute position of the next read.
            reader.SeekFrame(static_cast<std::int32_t>(frames));
            const std::int32_t got = reader.ReadFramePairs(pairs.data(), kRunFrames);
            if (got <= 0) break;
            frames += got;
        }
        benchmark::DoNotOptimize(pairs.data());
    }
    SetRate(state, frames);
}

void BM_Libsndfile(benchmark::State& state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(g_path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        state.SkipWithError("libsndfile cannot open the file");
        return;
    }
    // sf_readf_float counts frames, not floats, so the buffer needs two floats for each.
    std::vector<float> interleaved(2 * kRunFrames);
    std::int64_t frames = 0;
    for (auto _ : state) {
        sf_seek(file, 0, SEEK_SET);
        frames = 0;
        while (sf_count_t got = sf_readf_float(file, interleaved.data(), kRunFrames)) frames += got;
        benchmark::DoNotOptimize(interleaved.data());
    }
    sf_close(file);
    SetRate(state, frames);
}

BENCHMARK(BM_Libsndfile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WaveFileReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WaveFileReaderSeekEachRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's frame rate for the ratios after the table.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto found = run.counters.find("frames_per_s");
            // Skips aggregate rows such as means, which would otherwise overwrite the measured
            // rate under the same name.
            if (found != run.counters.end() && run.run_type == Run::RT_Iteration) {
                m_rates[run.run_name.function_name] = found->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Rate(const std::string& name) const {
        const auto found = m_rates.find(name);
        // Zero stands for a benchmark that did not run, for instance one filtered out on the
        // command line; main then prints no ratio.
        return found == m_rates.end() ? 0.0 : found->second;
    }

  private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_path =
        (std::filesystem::temp_directory_path() / "reader_bench_10min_44100_stereo.wav").string();
    WriteTestFile(g_path);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double reference = reporter.Rate("BM_Libsndfile");
    if (reference > 0) {
        for (const char* name : {"BM_WaveFileReader", "BM_WaveFileReaderSeekEachRead"}) {
            const double rate = reporter.Rate(name);
            if (rate > 0) {
                // Above 1.00 the wave file reader is faster: 300 million against 200 million
                // frames per second prints 1.50.
                std::cout << name << " / BM_Libsndfile: " << std::fixed << std::setprecision(2)
                          << rate / reference << " (frames per second)\n";
            }
        }
    }
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    return 0;
}
