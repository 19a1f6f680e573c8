// Hosts run different instances of one plug-in on different threads at once
// (LV2's instantiation class; a DAW's DSP threads). Sixteen instances of each
// bundle the build writes, each on a thread of its own, go through a whole
// life at the same time: instantiate, runs with changing controls, a file
// change where the bundle has a file, a state saved and restored,
// deactivate and activate, cleanup. Each must play what one instance alone
// plays, bit for bit. The ThreadSanitizer build (preset tsan) runs this too.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"

namespace {

using lv2_test::LilvHost;
using lv2_test::LilvPluginRun;

constexpr int kThreads = 16;
constexpr int kRuns = 48;
constexpr int kRunFrames = 256;

struct ControlRange {
    std::string symbol;
    float minimum = 0.0f;
    float maximum = 1.0f;
};

// What a script needs to know of a plug-in, read through lilv.
struct PluginShape {
    std::string uri;
    std::vector<ControlRange> controls;  // inputs
    std::vector<std::string> audio_inputs;
    std::vector<std::string> audio_outputs;
    std::string file_property;  // a patch:writable parameter, or ""
};

PluginShape ShapeOf(LilvHost& host) {
    LilvWorld* world = host.World();
    const LilvPlugin* plugin = lilv_plugins_get(
        lilv_world_get_all_plugins(world), lilv_plugins_begin(lilv_world_get_all_plugins(world)));
    PluginShape shape;
    shape.uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* cv = lilv_new_uri(world, LV2_CORE__CVPort);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        const bool is_input = lilv_port_is_a(plugin, port, input);
        if (lilv_port_is_a(plugin, port, control) && is_input) {
            LilvNode* minimum = nullptr;
            LilvNode* maximum = nullptr;
            lilv_port_get_range(plugin, port, nullptr, &minimum, &maximum);
            ControlRange range{symbol};
            if (minimum != nullptr) range.minimum = lilv_node_as_float(minimum);
            if (maximum != nullptr) range.maximum = lilv_node_as_float(maximum);
            lilv_node_free(minimum);
            lilv_node_free(maximum);
            shape.controls.push_back(range);
        } else if (lilv_port_is_a(plugin, port, audio) || lilv_port_is_a(plugin, port, cv)) {
            (is_input ? shape.audio_inputs : shape.audio_outputs).push_back(symbol);
        }
    }
    LilvNode* writable = lilv_new_uri(world, LV2_PATCH__writable);
    LilvNodes* parameters =
        lilv_world_find_nodes(world, lilv_plugin_get_uri(plugin), writable, nullptr);
    if (parameters != nullptr && lilv_nodes_size(parameters) > 0)
        shape.file_property =
            lilv_node_as_uri(lilv_nodes_get(parameters, lilv_nodes_begin(parameters)));
    lilv_nodes_free(parameters);
    for (LilvNode* node : {input, control, audio, cv, writable}) lilv_node_free(node);
    return shape;
}

// One instance's whole life; every output's samples.
std::vector<std::vector<float>> Life(LilvHost& host, const PluginShape& shape,
                                     const std::vector<std::string>& files,
                                     const std::string& state_dir) {
    std::vector<std::vector<float>> outputs;
    LilvPluginRun run(host, shape.uri.c_str(), 48000.0);
    if (!run.Instantiated()) return outputs;
    std::vector<float> noise(kRuns * kRunFrames);
    std::uint32_t state = 22222u;
    for (float& sample : noise) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    for (const std::string& symbol : shape.audio_inputs) run.Feed(symbol, noise);
    for (int k = 0; k < kRuns; ++k) {
        if (k % 4 == 0) {
            for (std::size_t i = 0; i < shape.controls.size(); ++i) {
                const ControlRange& range = shape.controls[i];
                const float step = static_cast<float>((k / 4 * 7 + static_cast<int>(i) * 3) % 5);
                run.Control(range.symbol) =
                    range.minimum + (range.maximum - range.minimum) * step / 4.0f;
            }
        }
        if (!shape.file_property.empty() && (k == 0 || k == 12))
            run.SetFile(shape.file_property, files[k == 0 ? 0 : 1]);
        if (k == 20) run.SaveState(state_dir);
        if (k == 28) run.RestoreState(state_dir);
        if (k == 34) run.Reactivate();
        run.Run(kRunFrames);
    }
    for (const std::string& symbol : shape.audio_outputs) outputs.push_back(run.Recorded(symbol));
    return outputs;
}

bool SameBits(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() ||
            std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(float)) != 0)
            return false;
    return true;
}

TEST(BridgeThreads, EveryBundleOnSixteenThreadsPlaysAsOneInstanceAlone) {
    lv2_test::Scratch scratch;
    const auto written = lv2_test::WriteBundles(scratch.Path());
    ASSERT_EQ(written.exit_code, 0) << written.output;
    const std::vector<std::string> files = {scratch.File("a.wav"), scratch.File("b.wav")};
    lv2_test::WriteNoiseWave(files[0], 9000, 2);
    lv2_test::WriteNoiseWave(files[1], 5000, 1);

    int bundles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) {
        if (entry.path().extension() != ".lv2") continue;
        ++bundles;
        const std::string bundle = entry.path().string();
        SCOPED_TRACE(bundle);
        LilvHost alone_host(bundle, 128);
        const PluginShape shape = ShapeOf(alone_host);
        const auto alone = Life(alone_host, shape, files, bundle + "-state-alone");
        ASSERT_FALSE(alone.empty()) << "instantiated";

        // Each thread its own host (a world, a worker): the bundle's library
        // and the module's are the process's, shared by all, and stay loaded
        // as a host keeps them (an instance alive here holds them).
        const LilvPluginRun keeper(alone_host, shape.uri.c_str(), 48000.0);
        std::vector<std::unique_ptr<LilvHost>> hosts;
        for (int t = 0; t < kThreads; ++t) hosts.push_back(std::make_unique<LilvHost>(bundle, 128));
        std::vector<std::vector<std::vector<float>>> played(kThreads);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready < kThreads) std::this_thread::yield();
                played[t] = Life(*hosts[t], shape, files, bundle + "-state-" + std::to_string(t));
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_TRUE(SameBits(played[t], alone)) << "thread " << t << " played otherwise";
            EXPECT_TRUE(hosts[t]->log.empty()) << hosts[t]->log.front().text;
        }
    }
    EXPECT_GE(bundles, 3);
}

}  // namespace
