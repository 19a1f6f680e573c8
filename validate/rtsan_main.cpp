// se_rtsan_run: drives plug-ins through steady-state processing in the
// RealtimeSanitizer build. The framework marks the process and event entries
// non-blocking there, so the sanitizer reports whatever they reach that
// allocates, locks or blocks. Reports are let through only while a module
// runs in steady state: not while it first goes through its inputs (opening
// its file, say), and not while the host's own callback code runs.
#include <sanitizer/rtsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "validate/fixtures.h"
#include "validate/scenario.h"

namespace {

class SanitizerHooks final : public validate::RunHooks {
  public:
    void Enter(bool steady) override {
        if (!steady) __rtsan_disable();
    }
    void Leave(bool steady) override {
        if (!steady) __rtsan_enable();
    }
    void CallbackBegin() override { __rtsan_disable(); }
    void CallbackEnd() override { __rtsan_enable(); }
};

struct Combo {
    float rate;
    int block;
};

constexpr Combo kCombos[] = {{44100.0f, 64}, {48000.0f, 1},   {96000.0f, 4096},
                             {8000.0f, 7},   {44100.0f, 509}, {192000.0f, 2048},
                             {22050.0f, 31}, {44100.0f, 1024}};

int Drive(const std::string& plugin, int plans_per_combo) {
    validate::Options options;
    options.plugin = plugin;
    auto library = engine::PluginLibrary::Load(search::LocatePlugin(plugin));
    const validate::Fixtures fixtures = validate::MakeFixtures();
    validate::Context context(options, library, fixtures);
    const std::vector<engine::PinInfo> pins = validate::HostPins(context);
    validate::PlanMaker maker(context, pins, context.Seed("rtsan"));
    SanitizerHooks hooks;
    std::uint64_t steady_samples = 0;
    int runs = 0;
    int failed = 0;
    for (const Combo& combo : kCombos) {
        for (int i = 0; i < plans_per_combo; ++i) {
            std::uint64_t steady_from = 0;
            const std::uint64_t samples =
                std::max<std::uint64_t>(16384, 8u * static_cast<std::uint64_t>(combo.block));
            const validate::Plan plan = validate::Twice(
                maker.Random(combo.rate, combo.block, samples, i % 3 == 2, true), steady_from);
            validate::RunSettings settings;
            settings.keep_calling = i % 2 == 1;
            settings.watch_stretches = false;
            settings.steady_from = steady_from;
            settings.hooks = &hooks;
            const validate::RunRecord run = validate::Execute(context, plan, settings);
            ++runs;
            if (!run.error.empty()) {
                std::fprintf(stderr, "se_rtsan_run: %s: %s\n", plugin.c_str(), run.error.c_str());
                ++failed;
            }
            steady_samples += run.samples - steady_from;
        }
    }
    validate::RemoveFixtures(fixtures);
    std::printf("%s: %d runs, %llu samples in steady state\n", library->Path().c_str(), runs,
                static_cast<unsigned long long>(steady_samples));
    return failed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: se_rtsan_run PLUGIN...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            failed += Drive(argv[i], 3);
        } catch (const engine::EngineError& error) {
            std::fprintf(stderr, "se_rtsan_run: %s\n", error.what());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
