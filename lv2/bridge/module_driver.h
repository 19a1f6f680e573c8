// One module driven for LV2 runs through the engine, which keeps the
// module's side of the contract: pin buffers and pin variables, EV_PIN_STATUS
// for every input at clock 0 and at every change, process calls that end at
// events, the sleep policy (a sleeping module's outputs hold their last
// sample), HOST_GET_FILE_PATH and breach records. The driver adds an LV2
// run's view: inputs that stream from ports, static inputs that change only
// when their port's value does (at the start of the block they arrive in),
// and breach records moved into the bridge's ring after every block.
//
// Everything is allocated before Open returns. Run and the Set* calls
// allocate nothing, take no lock, make no system call and throw nothing (the
// module's own work aside).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "lv2/bridge/breach_log.h"

namespace lv2 {

class ModuleDriver {
  public:
    // Room for a file name, NUL included.
    static constexpr std::size_t kTextCapacity = 4096;

    // makeModule, sample rate, block size, pin table. Throws engine::EngineError.
    ModuleDriver(std::shared_ptr<engine::PluginLibrary> library, float sample_rate, int block_size,
                 const std::string& label);
    ModuleDriver(const ModuleDriver&) = delete;
    ModuleDriver& operator=(const ModuleDriver&) = delete;

    const std::vector<engine::PinInfo>& Pins() const { return m_instance->Pins(); }
    // Before Open: the input streams what the caller writes into Buffer(pin).
    void SetStreaming(int pin);
    // MOD_OPEN. Every output counts as connected (it is the host's to use),
    // or only `connected_output` when one is given, so that a module with
    // single-output variants runs the one for it. Room for `changes` pending
    // changes on every input.
    static constexpr int kAllOutputs = -1;
    void Open(int connected_output = kAllOutputs, std::size_t changes = 4);

    // The module as it was after Open, its inputs as they stand now
    // (engine::Engine::Reset).
    void Reset() { m_engine.Reset(); }

    // A static input's sample (1.0 = 10 V), choice index or file name from
    // the next block on; a value equal to the last one changes nothing.
    void SetValue(int pin, float sample);
    // The same at `clock`, not before SampleClock(), in time order.
    void SetValueAt(int pin, float sample, std::uint32_t clock);
    void SetChoice(int pin, int choice);
    // A text input's value, for the module and as Text reports it. False,
    // and nothing changes, when it does not fit.
    bool SetText(int pin, std::string_view text);
    // Only Text's value, or only the module's: a file name too long for a
    // module's buffer reaches it as another name of the same file.
    bool SetReportedText(int pin, std::string_view text);
    bool SetModuleText(int pin, std::string_view text);
    const char* Text(int pin) const;

    int BlockSize() const { return m_engine.BlockSize(); }
    float* Buffer(int pin) const { return m_instance->Buffer(pin); }
    std::uint32_t SampleClock() const { return m_engine.BlockStartClock(); }

    // One block of `frames` (1 to BlockSize()): streaming inputs' samples in
    // their buffers from element 0, outputs there afterwards.
    void Run(int frames, BreachLog& breaches);

  private:
    struct Input {
        float sample = 0.0f;
        int choice = 0;
        std::vector<char> text;  // kTextCapacity bytes, DT_TEXT pins
    };

    engine::Engine m_engine;
    engine::Instance* m_instance = nullptr;
    std::vector<Input> m_inputs;  // by pin
};

}  // namespace lv2
