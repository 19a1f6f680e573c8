// Nanoseconds per sample of every process variant of the filter plug-in, as
// the host calls it (through the plug-in's record), next to minimal loops of
// the same recursion written plainly: the lower bound. Prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/plugin_library.h"
#include "se_constants.h"
#include "se_records.h"
#include "tests/support/fake_host.h"

namespace {

// The first pins in the order the module numbers them: three inputs, then six outputs from kLpf
// (3) to 8, then the switch at 9. A buffer index and a status call use the same number.
constexpr int kPinCount = 10;
constexpr int kCapacity = 1024;  // samples per buffer
constexpr int kAudio = 0, kCutoff = 1, kRes = 2, kLpf = 3, kActive = 9;
// Subtracted in every loop's high-pass term. With x, low and band all zero, high comes out as
// -1.0e-18 instead of 0, so the state is pushed off exact zero. The float is widened to double in
// the sum.
constexpr float kDampingOffset = 1.0e-18f;

// Xorshift noise from a fixed seed, so the plug-in and the minimal loops filter the same samples
// in every run. The seed must not be zero, because shifts and xors of zero stay zero. Read as
// signed, the state spans -2^31 to 2^31, which the two factors scale to -0.5 to 0.5.
std::vector<float> Noise(int samples) {
    std::vector<float> noise(static_cast<std::size_t>(samples));
    std::uint32_t state = 0x12345678u;
    for (float& s : noise) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        s = 0.5f * static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
    }
    return noise;
}

// The module opened by the smallest host: ten pin buffers, the outputs
// asked for connected, the inputs holding noise, a cutoff and a resonance.
class BenchHost {
  public:
    // Does not keep the library itself; the static pointer in Filter() keeps it loaded while any
    // host is in use.
    BenchHost(const std::shared_ptr<engine::PluginLibrary>& library, unsigned connected_outputs)
        : m_host(library->makeModule, kPinCount, kCapacity) {
        // Bit k of the argument stands for output pin kLpf + k: 0x3F shifted by 3 is 0x1F8, pins 3
        // to 8. It has to be set before Open, because the module picks its variant by the outputs
        // connected then.
        m_host.connected = static_cast<std::uint64_t>(connected_outputs) << kLpf;
        const std::vector<float> noise = Noise(kCapacity);
        std::copy(noise.begin(), noise.end(), m_host.Buffer(kAudio));
        std::fill(m_host.Buffer(kCutoff), m_host.Buffer(kCutoff) + kCapacity, 0.3f);
        std::fill(m_host.Buffer(kRes), m_host.Buffer(kRes) + kCapacity, 0.2f);
        // The module is switched on before it opens; RunSilence switches it off afterwards.
        WriteVariables(1);
        m_host.Open();
    }

    void WriteVariables(std::int16_t active) {
        m_host.WriteBufferVariables();
        m_host.WriteChoice(kActive, active);
    }
    void Status(int pin, int status) { m_host.Status(pin, status); }
    // Starts at offset 0 on each call, so every block reads the same first samples. frames must
    // not exceed kCapacity, the length of the buffers.
    void Process(int frames) { m_host.Process(0, frames); }
    float* Buffer(int pin) { return m_host.Buffer(pin); }

  private:
    support::FakeHost m_host;
};

// Loaded on the first call and shared by all later benchmarks, so loading never falls inside a
// timed loop.
std::shared_ptr<engine::PluginLibrary> Filter() {
    static std::shared_ptr<engine::PluginLibrary> library = engine::PluginLibrary::Load("Module");
    return library;
}

// Whether f and q are worked out once for a whole process call or again for each sample.
enum class Coefficients { PerCall, PerSample };

// Call it after the timing loop, when the iteration count is final. The count is widened before
// the product: 3,000,000 calls of 1024 samples are 3,072,000,000, more than a 32-bit int holds.
void SetSamplesPerSecond(benchmark::State& state, int block) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * block);
}

// A filter variant, chosen as the module chooses it: by the outputs
// connected at open and the inputs' status. Audio streams, so it never settles.
void RunVariant(benchmark::State& state, unsigned connected, Coefficients coefficients) {
    const int block = static_cast<int>(state.range(0));
    BenchHost bench(Filter(), connected);
    bench.Status(kAudio, ST_STREAMING);
    // Only the status differs between the two cases. The cutoff buffer holds 0.3 throughout either
    // way, so both variants filter the same signal with the same coefficients and differ in work
    // alone.
    bench.Status(kCutoff, coefficients == Coefficients::PerSample ? ST_STREAMING : ST_STATIC);
    bench.Status(kRes, ST_STATIC);
    bench.Status(kActive, ST_STATIC);
    for (auto _ : state) {
        bench.Process(block);
        benchmark::ClobberMemory();
    }
    SetSamplesPerSecond(state, block);
}

// Times the module once its output no longer changes. Settling happens before the loop, so none of
// the filtering that leads there is counted.
void RunHold(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    BenchHost bench(Filter(), 1u);
    // Replaces the noise the constructor wrote: an input reported static has to hold one value,
    // and zero lets the filter come to rest.
    std::fill(bench.Buffer(kAudio), bench.Buffer(kAudio) + kCapacity, 0.0f);
    for (int pin : {kAudio, kCutoff, kRes, kActive}) bench.Status(pin, ST_STATIC);
    bench.Process(kCapacity);  // settles on silence: ProcessHold from now on
    for (auto _ : state) {
        bench.Process(block);
        benchmark::ClobberMemory();
    }
    SetSamplesPerSecond(state, block);
}

// Times the module switched off. The audio buffer still holds noise, so any quiet comes from the
// switch and not from the input.
void RunSilence(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    BenchHost bench(Filter(), 1u);
    bench.WriteVariables(0);
    // Sent after the new value is written, so the module finds 0 when it looks at the pin.
    bench.Status(kActive, ST_CHANGED);
    for (auto _ : state) {
        bench.Process(block);
        benchmark::ClobberMemory();
    }
    SetSamplesPerSecond(state, block);
}

// The lower bounds: the recursion in double, nothing else.
struct State {
    // Kept as float between calls although the loops compute in double, so each call rounds the
    // state once at its end.
    float low = 0.0f;
    float band = 0.0f;
};

// Reads only the first cutoff and resonance of the block: f = |0.3| = 0.3 and q = 1 - 0.2 = 0.8.
// It is kept out of line so that each block costs a real call, as a process call does.
[[gnu::noinline]] void MinimalOnePerCall(const float* x, const float* c, const float* r, float* out,
                                         int n, State& s) {
    // Local copies, because out and the fields of s are both float and might overlap; working on s
    // directly would force loads and stores around each write to out.
    double low = s.low, band = s.band;
    const double f = std::fabs(static_cast<double>(c[0]));
    const double q = 1.0 - static_cast<double>(r[0]);
    for (int i = 0; i < n; ++i) {
        // The order matters: low takes the old band, high the new low and the old band, band the
        // new high. From rest with x = 0.4 twice, the first step gives low 0, high 0.4, band 0.12;
        // the second gives low 0.036, high 0.268, band 0.2004.
        low += f * band;
        const double high = (x[i] - low) - (q * band + kDampingOffset);
        band += f * high;
        out[i] = static_cast<float>(low);
    }
    s.low = static_cast<float>(low);
    s.band = static_cast<float>(band);
}

// The same recursion with f and q formed inside the loop, so the bound includes two more loads, an
// absolute value and a subtraction per sample.
[[gnu::noinline]] void MinimalOnePerSample(const float* x, const float* c, const float* r,
                                           float* out, int n, State& s) {
    double low = s.low, band = s.band;
    for (int i = 0; i < n; ++i) {
        const double f = std::fabs(static_cast<double>(c[i]));
        const double q = 1.0 - static_cast<double>(r[i]);
        low += f * band;
        const double high = (x[i] - low) - (q * band + kDampingOffset);
        band += f * high;
        out[i] = static_cast<float>(low);
    }
    s.low = static_cast<float>(low);
    s.band = static_cast<float>(band);
}

// Stores low, high and band from a single pass; the extra cost over one output is two conversions
// and two stores per sample.
[[gnu::noinline]] void MinimalThree(const float* x, const float* c, const float* r, float* lpf,
                                    float* hpf, float* bpf, int n, State& s) {
    double low = s.low, band = s.band;
    for (int i = 0; i < n; ++i) {
        const double f = std::fabs(static_cast<double>(c[i]));
        const double q = 1.0 - static_cast<double>(r[i]);
        low += f * band;
        const double high = (x[i] - low) - (q * band + kDampingOffset);
        band += f * high;
        lpf[i] = static_cast<float>(low);
        hpf[i] = static_cast<float>(high);
        bpf[i] = static_cast<float>(band);
    }
    s.low = static_cast<float>(low);
    s.band = static_cast<float>(band);
}

// Derives all six responses from one step of the recursion, so the state advances once per sample
// however many outputs are written.
[[gnu::noinline]] void MinimalSix(const float* x, const float* c, const float* r, float* const* out,
                                  int n, State& s) {
    double low = s.low, band = s.band;
    for (int i = 0; i < n; ++i) {
        const double f = std::fabs(static_cast<double>(c[i]));
        const double q = 1.0 - static_cast<double>(r[i]);
        low += f * band;
        const double high = (x[i] - low) - (q * band + kDampingOffset);
        band += f * high;
        out[0][i] = static_cast<float>(low);
        out[1][i] = static_cast<float>(high);
        out[2][i] = static_cast<float>(band);
        // The last three are sums of values already at hand. With x 0.4, low 0.036, high 0.268 and
        // band 0.2004 they are 0.304, 0.6004 and -0.232.
        out[3][i] = static_cast<float>(high + low);
        out[4][i] = static_cast<float>(x[i] + band);
        out[5][i] = static_cast<float>(low - high);
    }
    s.low = static_cast<float>(low);
    s.band = static_cast<float>(band);
}

// Inputs equal to those BenchHost writes, so a ratio compares code and not data. Pass it by
// reference: the pointers in outs would still lead to the source's buffers after a copy.
struct MinimalBuffers {
    std::vector<float> x = Noise(kCapacity);
    std::vector<float> c = std::vector<float>(kCapacity, 0.3f);
    std::vector<float> r = std::vector<float>(kCapacity, 0.2f);
    std::vector<float> out[6];
    float* outs[6];
    State s;
    MinimalBuffers() {
        for (int k = 0; k < 6; ++k) {
            // Sized before its address is taken, since assign allocates the storage that outs
            // points to.
            out[k].assign(kCapacity, 0.0f);
            outs[k] = out[k].data();
        }
    }
};

// The loop's type is a template parameter, so the small lambda can be inlined and only the call to
// the minimal function remains. Filter state carries over from block to block within a run.
template <class Loop>
void RunMinimal(benchmark::State& state, Loop loop) {
    const int block = static_cast<int>(state.range(0));
    MinimalBuffers b;
    for (auto _ : state) {
        loop(b, block);
        benchmark::ClobberMemory();
    }
    SetSamplesPerSecond(state, block);
}

// Nanoseconds per sample of every run, by name, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates and failed runs are left out. The accumulated time is in seconds over all
        // iterations: 0.5 s over 5,000,000 calls of 64 samples is 100 ns a call, 1.5625 ns a
        // sample. A repeated run replaces the earlier value under its name.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                ns_per_sample[run.benchmark_name()] =
                    run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations) /
                    static_cast<double>(BlockOf(run.benchmark_name()));
        ConsoleReporter::ReportRuns(runs);
    }
    // Takes the number after the last slash: "ProcessLpf/per_call/64" gives 64. std::stoi throws
    // if no number follows, so every benchmark registered here needs its block size as the last
    // part of its name.
    static int BlockOf(const std::string& name) {
        return std::stoi(name.substr(name.rfind('/') + 1));
    }
    std::map<std::string, double> ns_per_sample;
};

// One row of the ratio table. reference is a minimal benchmark's name without the block size,
// which main appends; goal is the largest ratio printed without the "over" mark.
struct Variant {
    const char* name;
    unsigned connected;
    Coefficients coefficients;
    const char* reference;
    double goal;
};

const Variant kVariants[] = {
    {"ProcessLpf/per_call", 1u << 0, Coefficients::PerCall, "Minimal/one_per_call", 1.15},
    {"ProcessHpf/per_call", 1u << 1, Coefficients::PerCall, "Minimal/one_per_call", 1.15},
    {"ProcessBpf/per_call", 1u << 2, Coefficients::PerCall, "Minimal/one_per_call", 1.15},
    {"ProcessNotch/per_call", 1u << 3, Coefficients::PerCall, "Minimal/one_per_call", 1.15},
    {"ProcessPeakA/per_call", 1u << 4, Coefficients::PerCall, "Minimal/one_per_call", 1.15},
    {"ProcessPeakB/per_call", 1u << 5, Coefficients::PerCall, "Minimal/one_per_call", 1.15},
    {"ProcessLpf/per_sample", 1u << 0, Coefficients::PerSample, "Minimal/one_per_sample", 1.15},
    {"ProcessHpf/per_sample", 1u << 1, Coefficients::PerSample, "Minimal/one_per_sample", 1.15},
    {"ProcessBpf/per_sample", 1u << 2, Coefficients::PerSample, "Minimal/one_per_sample", 1.15},
    {"ProcessNotch/per_sample", 1u << 3, Coefficients::PerSample, "Minimal/one_per_sample", 1.15},
    {"ProcessPeakA/per_sample", 1u << 4, Coefficients::PerSample, "Minimal/one_per_sample", 1.15},
    {"ProcessPeakB/per_sample", 1u << 5, Coefficients::PerSample, "Minimal/one_per_sample", 1.15},
    {"ProcessAll/three_outputs", 0x03u, Coefficients::PerSample, "Minimal/three", 1.3},
    {"ProcessAll/six_outputs", 0x3Fu, Coefficients::PerSample, "Minimal/six", 1.3},
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Adds "/64" and "/1024" to each name. The tables below look up these same two sizes, and
    // neither may exceed kCapacity.
    auto sizes = [](benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(1024); };

    // The row is captured by value, because the lambda runs only later, inside
    // RunSpecifiedBenchmarks.
    for (const Variant& v : kVariants)
        benchmark::RegisterBenchmark(v.name, [v](benchmark::State& state) {
            RunVariant(state, v.connected, v.coefficients);
        })->Apply(sizes);
    benchmark::RegisterBenchmark("ProcessHold", RunHold)->Apply(sizes);
    benchmark::RegisterBenchmark("ProcessSilence", RunSilence)->Apply(sizes);

    benchmark::RegisterBenchmark("Minimal/one_per_call", [](benchmark::State& state) {
        RunMinimal(state, [](MinimalBuffers& b, int n) {
            MinimalOnePerCall(b.x.data(), b.c.data(), b.r.data(), b.outs[0], n, b.s);
        });
    })->Apply(sizes);
    benchmark::RegisterBenchmark("Minimal/one_per_sample", [](benchmark::State& state) {
        RunMinimal(state, [](MinimalBuffers& b, int n) {
            MinimalOnePerSample(b.x.data(), b.c.data(), b.r.data(), b.outs[0], n, b.s);
        });
    })->Apply(sizes);
    benchmark::RegisterBenchmark("Minimal/three", [](benchmark::State& state) {
        RunMinimal(state, [](MinimalBuffers& b, int n) {
            MinimalThree(b.x.data(), b.c.data(), b.r.data(), b.outs[0], b.outs[1], b.outs[2], n,
                         b.s);
        });
    })->Apply(sizes);
    benchmark::RegisterBenchmark("Minimal/six", [](benchmark::State& state) {
        RunMinimal(state, [](MinimalBuffers& b, int n) {
            MinimalSix(b.x.data(), b.c.data(), b.r.data(), b.outs, n, b.s);
        });
    })->Apply(sizes);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& ns = reporter.ns_per_sample;
    std::printf("\n%-26s %6s %10s %10s %7s %6s\n", "variant", "block", "ns/sample", "minimal",
                "ratio", "goal");
    for (const Variant& v : kVariants) {
        for (int block : {64, 1024}) {
            const std::string name = std::string(v.name) + "/" + std::to_string(block);
            const std::string reference = std::string(v.reference) + "/" + std::to_string(block);
            // A filter on the command line may have left out either side; such a row is skipped,
            // as at() would throw on a missing name.
            if (ns.count(name) == 0 || ns.count(reference) == 0) continue;
            const double ratio = ns.at(name) / ns.at(reference);
            std::printf("%-26s %6d %10.3f %10.3f %7.3f %6.2f%s\n", v.name, block, ns.at(name),
                        ns.at(reference), ratio, v.goal, ratio > v.goal ? "  over" : "");
        }
    }
    // These two have no minimal loop to stand against, so only their time is printed.
    for (const char* name : {"ProcessHold", "ProcessSilence"})
        for (int block : {64, 1024}) {
            const std::string key = std::string(name) + "/" + std::to_string(block);
            if (ns.count(key) != 0) std::printf("%-26s %6d %10.3f\n", name, block, ns.at(key));
        }
    benchmark::Shutdown();
    return 0;
}
