// Seconds to render a patch to memory (and the busy one to a file as well),
// and the host's share of them:
// 1 - (time inside the modules' process and event calls) / (whole render).
// The modules' time is measured in the same run through the host's module
// call observer; the host's own callback code inside a module call counts as
// the host's. Patches: busy.toml beside this file (five minutes of streaming
// player and filters), the demo, and two made here that stress the event
// queue: a step on every sample of 16,384-sample blocks, and a chain of
// 20,000 filters.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/plugin_search.h"
#include "patch/output_path.h"
#include "patch/render.h"
#include "patch/sound_writer.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <x86intrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The module timer reads a clock around every module call, some 150,000 times
// in the busy render; each read costs the render time, about half of it on
// the host's side. The time-stamp counter is read in about 8 ns where
// steady_clock takes 20, so it disturbs the figure less. Only ratios of its
// ticks are used, so its rate needs no calibration.
#if defined(__x86_64__) && defined(__GNUC__)
std::uint64_t Ticks() { return __rdtsc(); }
#else
std::uint64_t Ticks() {
    return static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
}
#endif

class ModuleTimer final : public engine::ModuleCallObserver {
  public:
    void Enter(const engine::ModuleCall&) override { m_entered = Ticks(); }
    void Leave(const engine::ModuleCall&) override { m_inside += Ticks() - m_entered; }
    void CallbackBegin() override { m_paused = Ticks(); }
    void CallbackEnd() override { m_entered += Ticks() - m_paused; }
    std::uint64_t Inside() const { return m_inside; }

  private:
    std::uint64_t m_entered = 0;
    std::uint64_t m_paused = 0;
    std::uint64_t m_inside = 0;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Share {
    double total = 0.0;
    double modules = 0.0;
    double frames = 0.0;
    double load = 0.0;  // of `total`: reading the patch and opening its modules
};

// The busy patch's source file is the demo's, made at build time beside this
// program's build folder. With `to_file` the blocks take the whole way that
// se_host render gives them: measured, interleaved and written as a float
// WAV to /dev/null.
Share Render(const std::string& patch_text, const std::string& patch_path, bool to_file = false) {
    ModuleTimer timer;
    const auto start = Clock::now();
    const std::uint64_t start_ticks = Ticks();
    patch::LoadOptions options;
    options.observer = &timer;
    auto patch = patch::LoadPatch(patch_text, patch_path, SE_BENCH_SOURCE_DIR, options);
    const auto loaded = Clock::now();
    if (to_file) {
        patch::SoundWriter writer("/dev/null", static_cast<int>(patch->Source().sample_rate),
                                  patch->Channels(), patch::OutputFormat{});
        patch::OutputPath path(patch->Channels());
        while (!patch->Done()) {
            const std::uint64_t before = patch->FramesDone();
            if (const std::vector<float>* frames = path.RunBlock(*patch))
                writer.Write(frames->data(), patch->FramesDone() - before);
        }
        writer.Commit();
    } else {
        while (!patch->Done()) benchmark::DoNotOptimize(patch->RenderBlock().data());
    }
    const std::uint64_t ticks = Ticks() - start_ticks;
    Share share;
    share.total = std::chrono::duration<double>(Clock::now() - start).count();
    share.modules = share.total * static_cast<double>(timer.Inside()) / static_cast<double>(ticks);
    share.load = std::chrono::duration<double>(loaded - start).count();
    share.frames = static_cast<double>(patch->FramesDone());
    return share;
}

std::vector<std::pair<std::string, Share>> g_last;

// 1.5 s in blocks of 16,384 samples, the cutoff stepping on every sample.
std::string StepsPatch() {
    std::string text =
        "sample_rate = 44100\nblock_size = 16384\nduration = 1.5\n"
        "[modules.filter]\nplugin = \"Module\"\n"
        "[modules.filter.pins]\n\"Cutoff (0-10v coeff)\" = [";
    char point[64];
    for (int i = 0; i < 66150; ++i) {
        std::snprintf(point, sizeof point, "%s[%.17g, %d]", i == 0 ? "" : ", ", i / 44100.0,
                      1 + i % 2);
        text += point;
    }
    return text + "]\n[[outputs]]\npin = \"filter.LPF\"\nchannel = 1\n";
}

// 0.01 s through 20,000 filters, each feeding the next.
std::string ChainPatch() {
    constexpr int kModules = 20000;
    std::string text = "sample_rate = 44100\nblock_size = 256\nduration = 0.01\n";
    for (int i = 0; i < kModules; ++i)
        text += "[modules.f" + std::to_string(i) + "]\nplugin = \"Module\"\n";
    for (int i = 1; i < kModules; ++i)
        text += "[[connections]]\nfrom = \"f" + std::to_string(i - 1) + ".LPF\"\nto = \"f" +
                std::to_string(i) + ".Audio_in\"\n";
    return text + "[[outputs]]\npin = \"f" + std::to_string(kModules - 1) + ".LPF\"\nchannel = 1\n";
}

void BM_Render(benchmark::State& state, const std::string& name, const std::string& path,
               const std::string& text, bool to_file) {
    Share best;
    for (auto _ : state) {
        const Share share = Render(text, path, to_file);
        state.SetIterationTime(share.total);
        if (best.total == 0.0 || share.total < best.total) best = share;
    }
    state.counters["host_share_pct"] = 100.0 * (1.0 - best.modules / best.total);
    state.counters["module_s"] = best.modules;
    state.counters["audio_s"] = best.frames / 44100.0;
    g_last.emplace_back(name, best);
}

// Patch size: the engine alone with the kit's example amplifier, whose own
// work is a multiply a sample, so the figures are the engine's. A chain of
// amplifiers each feeding the next, and amplifiers connected to nothing; 1 s
// at 44.1 kHz in blocks of 256. Each size runs in a child process of its
// own, so its peak memory is its own (the child's maximum resident set); a
// child past 8 GB or 120 s is stopped and reported so.
struct SizeFigures {
    bool done = false;
    double seconds = 0.0;        // building, opening and rendering
    double build_seconds = 0.0;  // of which adding, connecting and opening
    double peak_mb = 0.0;
    double host_ns_per_call = 0.0;  // outside the modules' own code, per process call
};

class CallCounter final : public engine::ModuleCallObserver {
  public:
    void Enter(const engine::ModuleCall& call) override {
        if (call.kind == engine::ModuleCall::Kind::Process) ++m_calls;
        m_entered = Ticks();
    }
    void Leave(const engine::ModuleCall&) override { m_inside += Ticks() - m_entered; }
    void CallbackBegin() override { m_paused = Ticks(); }
    void CallbackEnd() override { m_entered += Ticks() - m_paused; }
    std::uint64_t Calls() const { return m_calls; }
    std::uint64_t Inside() const { return m_inside; }

  private:
    std::uint64_t m_calls = 0;
    std::uint64_t m_entered = 0;
    std::uint64_t m_paused = 0;
    std::uint64_t m_inside = 0;
};

SizeFigures RenderAmplifiers(int modules, bool chained) {
    CallCounter counter;
    const auto start = Clock::now();
    const std::uint64_t start_ticks = Ticks();
    engine::EngineOptions options;
    options.block_size = 256;
    options.observer = &counter;
    engine::Engine engine(options);
    const auto library = engine::PluginLibrary::Load(search::LocatePlugin("ExampleVCA"));
    std::vector<engine::Instance*> amplifiers;
    amplifiers.reserve(static_cast<std::size_t>(modules));
    for (int i = 0; i < modules; ++i)
        amplifiers.push_back(&engine.AddInstance(library, {"vca" + std::to_string(i)}));
    const int in = amplifiers[0]->FindPin("Audio In", false);
    const int out = amplifiers[0]->FindPin("Audio Out", true);
    if (chained)
        for (int i = 1; i < modules; ++i)
            engine.Connect(*amplifiers[i - 1], out, *amplifiers[i], in);
    amplifiers.front()->SetRamp(in, -5.0, 5.0, 0, 44100);
    amplifiers.back()->MarkRecorded(out);
    engine.Open();
    const auto opened = Clock::now();
    engine.Run(44100);
    benchmark::DoNotOptimize(amplifiers.back()->Buffer(out)[0]);
    SizeFigures figures;
    figures.done = true;
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.build_seconds = std::chrono::duration<double>(opened - start).count();
    const double ticks = static_cast<double>(Ticks() - start_ticks);
    const double host_seconds =
        figures.seconds * (1.0 - static_cast<double>(counter.Inside()) / ticks);
    figures.host_ns_per_call = 1e9 * host_seconds / static_cast<double>(counter.Calls());
    return figures;
}

SizeFigures InChild(int modules, bool chained) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const rlimit memory{8ull << 30, 8ull << 30};
        setrlimit(RLIMIT_AS, &memory);
        alarm(120);
        SizeFigures figures;
        try {
            figures = RenderAmplifiers(modules, chained);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%d amplifiers: %s\n", modules, error.what());
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        figures.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
        if (write(channel[1], &figures, sizeof figures) != sizeof figures) _exit(1);
        _exit(0);
    }
    close(channel[1]);
    SizeFigures figures;
    if (read(channel[0], &figures, sizeof figures) != sizeof figures) figures = {};
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return figures;
}

void PrintSizes() {
    struct Case {
        int modules;
        bool chained;
    };
    const Case cases[] = {{1000, true}, {4000, true}, {20000, true}, {100000, false}};
    std::printf("patch size: 1 s at 44.1 kHz, blocks of 256, the example amplifier\n");
    for (const Case& c : cases) {
        const SizeFigures f = InChild(c.modules, c.chained);
        const char* shape = c.chained ? "chained" : "unconnected";
        if (!f.done) {
            std::printf("  %6d %-11s: did not finish (past 8 GB or 120 s)\n", c.modules, shape);
            continue;
        }
        std::printf(
            "  %6d %-11s: %7.2f s (building %6.2f s), peak %7.1f MB, host %5.1f ns a module "
            "call\n",
            c.modules, shape, f.seconds, f.build_seconds, f.peak_mb, f.host_ns_per_call);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // First, while this process is small: each size's child starts from it.
    PrintSizes();
    const std::string busy = std::string(SE_SOURCE_DIR) + "/bench/render/busy.toml";
    const std::string demo = std::string(SE_SOURCE_DIR) + "/demo/demo.toml";
    const std::string made = std::string(SE_BENCH_SOURCE_DIR) + "/made.toml";
    benchmark::RegisterBenchmark("render/busy", BM_Render, "busy", busy, ReadText(busy), false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    // The same with the output path, as se_host render runs it to /dev/null.
    benchmark::RegisterBenchmark("render/busy_to_file", BM_Render, "busy to a file", busy,
                                 ReadText(busy), true)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("render/demo", BM_Render, "demo", demo, ReadText(demo), false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark("render/steps", BM_Render, "steps", made, StepsPatch(), false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("render/chain", BM_Render, "chain", made, ChainPatch(), false)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The fastest run of each patch.
    for (const auto& [name, share] : g_last)
        std::printf(
            "%s: %.3f s for %.2f s of audio (loading %.3f s), modules %.3f s, host share %.1f %%\n",
            name.c_str(), share.total, share.frames / 44100.0, share.load, share.modules,
            100.0 * (1.0 - share.modules / share.total));
    return 0;
}
