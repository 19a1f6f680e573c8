// The shipped RV_Spoolix.dll, loaded with LoadLibrary by the engine as a
// host loads it, timed beside the reference loop in the same process:
// nanoseconds per output sample at speeds 1.0, 1.5 and -1.0 and the ratios,
// and for every other layout of player_timing.h at speed 1.0 the ratio to
// the 16-bit stereo file, timed alternately with it.
// QueryPerformanceCounter, best of several runs. A measurement to read, not
// a test: it fails only when it cannot run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/player/player_timing.h"
#include "bench/support/win_clock.h"

namespace {

using player_timing::kBlock;

constexpr int kRuns = 15;
constexpr int kBlocksPerRun = 1000;  // about 23 s of audio; the file is 60 s

// One run of kBlocksPerRun blocks, in ns per output sample.
template <class Block>
double NsPerSample(Block&& block) {
    LARGE_INTEGER start;
    LARGE_INTEGER stop;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kBlocksPerRun; ++i) block();
    QueryPerformanceCounter(&stop);
    return Seconds(start, stop) * 1e9 / (double(kBlocksPerRun) * kBlock);
}

// Kept where the optimiser cannot see through it.
volatile float g_sink;

}  // namespace

int main() {
    char directory[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, directory);
    if (length == 0 || length >= MAX_PATH) {
        std::fprintf(stderr, "player_timing: no temporary directory\n");
        return 1;
    }
    const std::string path = std::string(directory) + "player_timing_60s_44100_stereo.wav";
    const player_timing::Frames frames = player_timing::WriteTestFile(path);

    std::vector<std::string> other_paths;
    for (const player_timing::Layout& layout : player_timing::kOtherLayouts) {
        other_paths.push_back(std::string(directory) + "player_timing_60s_44100_stereo_" +
                              layout.name + ".wav");
        player_timing::WriteTestFile(other_paths.back(), layout);
    }

    std::printf("ns per output sample, RV_Spoolix.dll / reference loop (best of %d runs)\n", kRuns);
    int status = 0;
    try {
        for (const player_timing::Speed& speed : player_timing::kSpeeds) {
            player_timing::Player player(path, speed.frames_per_sample);
            player_timing::ReferenceLoop reference(frames, speed.frames_per_sample);
            std::vector<float> out_l(kBlock), out_r(kBlock);
            // Runs alternate, so a neighbour's load falls on both alike.
            double reference_ns = 1e30;
            double player_ns = 1e30;
            for (int run = 0; run < kRuns; ++run) {
                reference_ns = std::min(reference_ns, NsPerSample([&] {
                                            reference.Block(out_l.data(), out_r.data());
                                            g_sink = out_l[kBlock - 1] + out_r[kBlock - 1];
                                        }));
                player_ns = std::min(player_ns, NsPerSample([&] {
                                         player.Block();
                                         g_sink = player.Left()[kBlock - 1];
                                     }));
            }
            std::printf("  speed %-5s %6.2f / %5.2f = %.2f\n", speed.name, player_ns, reference_ns,
                        player_ns / reference_ns);
        }
        std::printf("ns per output sample at speed 1.0, layout / 16-bit (best of %d runs)\n",
                    kRuns);
        for (std::size_t i = 0; i < other_paths.size(); ++i) {
            player_timing::Player pcm16(path, 1.0f);
            player_timing::Player other(other_paths[i], 1.0f);
            double pcm16_ns = 1e30;
            double other_ns = 1e30;
            for (int run = 0; run < kRuns; ++run) {
                pcm16_ns = std::min(pcm16_ns, NsPerSample([&] {
                                        pcm16.Block();
                                        g_sink = pcm16.Left()[kBlock - 1];
                                    }));
                other_ns = std::min(other_ns, NsPerSample([&] {
                                        other.Block();
                                        g_sink = other.Left()[kBlock - 1];
                                    }));
            }
            std::printf("  %-10s %6.2f / %5.2f = %.2f\n", player_timing::kOtherLayouts[i].name,
                        other_ns, pcm16_ns, other_ns / pcm16_ns);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "player_timing: %s\n", error.what());
        status = 1;
    }
    std::remove(path.c_str());
    for (const std::string& other : other_paths) std::remove(other.c_str());
    return status;
}
