// Samples per second of the filter bundle's run() (through lilv, with no host
// features, as lv2apply runs it) against the filter driven by the engine
// directly in blocks of the same length: what the bridge adds per run.
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// This has to match the URI in the bundle that BundleDir writes. BridgeRun looks the plug-in up by
// it, and a mismatch gives a null plug-in and a skipped benchmark.
constexpr const char* kFilterUri = "urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz";

// Xorshift generator with a fixed seed, so both benchmarks filter identical samples at a given
// length. The seed must not be zero, because the shifts and XORs would then yield zero for ever.
std::vector<float> Noise(std::size_t frames) {
    std::vector<float> samples(frames);
    std::uint32_t state = 2463534242u;
    for (float& sample : samples) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The low 16 bits map to [-1, 1): 0 gives -1.0, 32768 gives 0.0 and 65535 gives just under
        // 1.0.
        sample = static_cast<float>(state & 0xFFFF) / 32768.0f - 1.0f;
    }
    return samples;
}

// The filter bundle, written once per run of this program.
const std::string& BundleDir() {
    // The initialiser runs on the first call only, so later calls reuse the bundle already on
    // disk. The process id in the path keeps concurrent runs apart.
    static const std::string dir = [] {
        const std::string path =
            (std::filesystem::temp_directory_path() / ("se_lv2_bench_" + std::to_string(getpid())))
                .string();
        const std::string command = std::string("'") + SE_HOST_EXE + "' lv2 Module -o '" + path +
                                    "/filter.lv2' --ports '" + SE_SOURCE_DIR +
                                    "/svf_filter/lv2_ports.toml' >/dev/null";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(BundleDir(), error);
        });
        return path;
    }();
    return dir;
}

// Loading, instantiation and port connection all happen before the loop, so only lilv_instance_run
// is timed.
void BridgeRun(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    LilvWorld* world = lilv_world_new();
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, (BundleDir() + "/filter.lv2/").c_str());
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, kFilterUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    LilvInstance* instance =
        plugin != nullptr ? lilv_plugin_instantiate(plugin, 44100.0, nullptr) : nullptr;
    // After SkipWithError the timing loop must not be entered, so it sits in the else branch. The
    // nodes and the world are freed on both paths.
    if (instance == nullptr) {
        state.SkipWithError("the filter bundle did not instantiate");
    } else {
        std::vector<float> input = Noise(static_cast<std::size_t>(period));
        std::vector<std::vector<float>> outputs;
        outputs.reserve(6);
        // Port values in volts, the same settings CoreBlock converts with VoltsToSample. The ports
        // keep pointers to these variables, so they must outlive the last run.
        float cutoff = 3.5f, resonance = 6.0f, active = 1.0f;
        auto connect = [&](const char* symbol, void* data) {
            LilvNode* name = lilv_new_string(world, symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, name);
            lilv_node_free(name);
            if (port != nullptr)
                lilv_instance_connect_port(instance, lilv_port_get_index(plugin, port), data);
        };
        connect("audio_in", input.data());
        connect("cutoff__0_10v_coeff_", &cutoff);
        connect("res_0_10v", &resonance);
        connect("active", &active);
        for (const char* symbol : {"lpf", "hpf", "bpf", "notch", "peak_a", "peak_b"})
            connect(symbol, outputs.emplace_back(input.size()).data());
        lilv_instance_activate(instance);
        for (auto _ : state) {
            lilv_instance_run(instance, static_cast<std::uint32_t>(period));
            benchmark::DoNotOptimize(outputs.front().data());
        }
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    // Counts sample frames, not output values: 1000 iterations at period 64 make 64000 items,
    // however many outputs are connected.
    state.SetItemsProcessed(state.iterations() * period);
    // Nodes belong to the world and must be freed before it.
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

void CoreBlock(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    // The capacity of 1024 equals the longest period registered below; a longer one needs a larger
    // capacity here.
    engine::Engine engine({44100.0f, 1024});
    engine::Instance& filter = engine.AddInstance("Module");
    const int audio_in = filter.FindPin("Audio_in", false);
    filter.SetExternal(audio_in);
    filter.SetValue(filter.FindPin("Cutoff (0-10v coeff)", false), engine::VoltsToSample(3.5));
    filter.SetValue(filter.FindPin("Res 0-10v", false), engine::VoltsToSample(6.0));
    filter.SetChoice(filter.FindPin("Active", false), 1);
    for (const engine::PinInfo& pin : filter.Pins())
        if (!pin.IsInput()) filter.MarkRecorded(pin.index);
    engine.Open();
    const std::vector<float> input = Noise(static_cast<std::size_t>(period));
    for (auto _ : state) {
        // The input is copied afresh for each block and the copy is timed, whereas BridgeRun's
        // port points straight at its input vector.
        std::copy(input.begin(), input.end(), filter.Buffer(audio_in));
        engine.RunBlock(period);
        benchmark::DoNotOptimize(filter.Buffer(audio_in + 4));
    }
    state.SetItemsProcessed(state.iterations() * period);
}

// Both benchmarks take the same lengths so that their rates pair up. A fixed cost per run weighs
// most at length 1 and is spread over 1024 samples at the longest.
BENCHMARK(BridgeRun)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(CoreBlock)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
