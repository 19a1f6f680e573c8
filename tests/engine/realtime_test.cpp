// The engine driven as an audio callback drives it: cycles of any length
// up to the largest, an input the caller writes, changes fed as they come.
// Its own program, since it counts every allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "svf_filter/filter_module.h"
#include "tests/reader/riff_builder.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/probe_module.h"
#include "wave_player/spoolix_pins.h"

namespace {

using probe::Description;

TEST(RealTime, ACycleAllocatesNothing) {
    probe::Describe({{DR_IN, DT_FSAMPLE, 0, true, "audio"},
                     {DR_IN, DT_FSAMPLE, 0, true, "control"},
                     {DR_OUT, DT_FSAMPLE, 0, true, "out"}});
    engine::Engine engine({48000.0f, 256});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    instance.SetExternal(0);
    instance.ReserveInputChanges(4);
    probe::ProbeModule& module = probe::Of(instance);
    module.watched_pin = 0;
    constexpr int kCycles = 200;
    module.statuses.reserve(kCycles + 8);
    module.stretches.reserve(3 * kCycles + 8);
    engine.Open();
    engine.RunBlock();

    const long before = counting::Allocations();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const int frames = 1 + (cycle * 37) % 256;
        const std::uint32_t now = engine.BlockStartClock();
        instance.SetValue(1, static_cast<float>(cycle),
                          now + static_cast<std::uint32_t>(frames / 2));
        float* audio = instance.Buffer(0);
        std::fill(audio, audio + frames, static_cast<float>(cycle));
        engine.RunBlock(frames);
        // The change arrived at its sample and saw the caller's samples.
        if (module.statuses.back().clock != now + static_cast<std::uint32_t>(frames / 2) ||
            module.statuses.back().value != static_cast<float>(cycle)) {
            ADD_FAILURE() << "cycle " << cycle;
            break;
        }
    }
    EXPECT_EQ(counting::Allocations() - before, 0);
    EXPECT_TRUE(engine.Breaches().empty());
}

// A text input's changes, from the first on, go into the room every text
// input gets: the engine's default, 1,024 bytes, with no reservation asked.
TEST(RealTime, TextChangesUseTheRoomReservedAhead) {
    probe::Describe(
        {{DR_IN, DT_TEXT, IO_FILE_PATH, true, "file"}, {DR_OUT, DT_FSAMPLE, 0, true, "out"}});
    engine::Engine engine({48000.0f, 256});
    engine::Instance& instance = engine.AddInstance(probe::Library());
    probe::ProbeModule& module = probe::Of(instance);
    module.statuses.reserve(64);
    module.stretches.reserve(128);
    engine.Open();
    const std::string names[] = {"/music/" + std::string(600, 'a') + ".wav",
                                 "/music/" + std::string(900, 'b') + ".wav"};

    const long before = counting::Allocations();
    bool taken = true;
    for (int cycle = 0; cycle < 40; ++cycle) {
        const std::uint32_t now = engine.BlockStartClock();
        taken &= instance.SetText(0, names[cycle % 2], now + 100);
        taken &= engine.RunBlock();
    }
    EXPECT_EQ(counting::Allocations() - before, 0);
    EXPECT_TRUE(taken);
    EXPECT_EQ(std::string(module.slots[0].text), names[1]);
}

void WriteWave(const std::string& path, int frames) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 7919) % 60000 - 30000);
    const riff::Bytes bytes = riff::SimpleWave(2, samples);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The allocations modules make in their own code (the player opens a new
// file with a new reader), told apart from the engine's, which include what
// the engine does inside a module's callback.
class ModuleAllocations final : public engine::ModuleCallObserver {
  public:
    void Enter(const engine::ModuleCall&) override { m_mark = counting::Allocations(); }
    void Leave(const engine::ModuleCall&) override { m_own += counting::Allocations() - m_mark; }
    void CallbackBegin() override { m_own += counting::Allocations() - m_mark; }
    void CallbackEnd() override { m_mark = counting::Allocations(); }
    long Own() const { return m_own; }

  private:
    long m_mark = 0;
    long m_own = 0;
};

// Both plug-ins, which report status on every change, through an engine
// made with default options: the player feeds the filter, and every cycle
// moves the filter's controls and the player's pitch and gate; now and then
// the filter switches off and on and the player gets another file.
TEST(RealTime, BothPluginsThroughADefaultEngineAllocateNothing) {
    const std::string files[] = {"engine_realtime_a.wav", "engine_realtime_b.wav"};
    for (const std::string& file : files) WriteWave(file, 20000);
    engine::Engine engine;
    ModuleAllocations modules;
    engine.SetObserver(&modules);
    engine::Instance& player = engine.AddInstance("RV_Spoolix", {"player"});
    engine::Instance& filter = engine.AddInstance("Module", {"filter"});
    engine.Connect(player, PIN_OUTPUT_L, filter, PIN_AUDIO_IN);
    filter.MarkRecorded(PIN_LPF);
    filter.SetChoice(PIN_ACTIVE, 1);
    player.SetText(PIN_WAVE_FILE, files[0]);
    player.SetValue(PIN_REPEAT, 1.0f);
    engine.Open();

    constexpr int kWarmUp = 40;
    constexpr int kCycles = 240;
    long before = 0;
    long modules_before = 0;
    bool taken = true;  // every change and block accepted
    for (int cycle = 0; cycle < kWarmUp + kCycles; ++cycle) {
        if (cycle == kWarmUp) {
            before = counting::Allocations();
            modules_before = modules.Own();
        }
        const std::uint32_t now = engine.BlockStartClock();
        const int frames = 1 + (cycle * 37) % engine.BlockSize();
        const auto at = [now, frames](int part) {
            return now + static_cast<std::uint32_t>(frames * part / 4);
        };
        const auto step = [cycle](float base, float rise, int period) {
            return base + rise * static_cast<float>(cycle % period);
        };
        taken &= filter.SetValue(PIN_CUTOFF, step(0.05f, 0.01f, 40), at(1));
        taken &= filter.SetValue(PIN_RES, step(0.0f, 0.1f, 9), at(2));
        taken &= player.SetValue(PIN_PITCH, step(0.4f, 0.01f, 20), at(3));
        taken &= player.SetValue(PIN_GATE, cycle % 13 == 0 ? 0.0f : 1.0f, at(1));
        if (cycle % 17 == 0) taken &= filter.SetChoice(PIN_ACTIVE, (cycle / 17 + 1) % 2, at(2));
        if (cycle % 20 == 0) taken &= player.SetText(PIN_WAVE_FILE, files[(cycle / 20) % 2], at(0));
        taken &= engine.RunBlock(frames);
    }
    EXPECT_TRUE(taken);
    const long modules_own = modules.Own() - modules_before;
    EXPECT_EQ(counting::Allocations() - before - modules_own, 0);
#if !defined(_WIN32)
    // (A Windows plug-in allocates through its own runtime, which this
    // program's counting functions do not replace.)
    EXPECT_GT(modules_own, 0) << "the count sees the player's new readers";
#endif
    EXPECT_TRUE(engine.Breaches().empty()) << engine.Breaches().front().what;
    EXPECT_NE(filter.Buffer(PIN_LPF)[0], 0.0f) << "the player fed the filter";
    for (const std::string& file : files) std::remove(file.c_str());
}

}  // namespace
