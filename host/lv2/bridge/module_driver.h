// Drives one module instance for a real-time host: fixed blocks of the size
// given at open, run in stretches of whatever length the host's calls have.
// Everything is allocated in the constructor; Run and the Set* calls allocate
// nothing, take no lock and make no system call (the module's own aside).
//
// The driver keeps the module's side of the contract as the offline host
// does: pin buffers and pin variables, EV_PIN_STATUS for every input at clock
// 0 and at every change (so a process call ends where a control changes),
// events the module queues delivered at their clock, and the sleep policy:
// after HOST_SLEEP the module is not called until an input event, and its
// outputs hold their last sample, unless one of its inputs streams.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "breach_log.h"
#include "instance.h"
#include "plugin_library.h"

namespace lv2 {

class ModuleDriver {
  public:
    // Room for a file name, NUL included.
    static constexpr std::size_t kTextCapacity = 4096;

    // makeModule, sample rate, block size, pin variables, buffers, MOD_OPEN.
    // `pins` is the module's pin table as the host core read it. Throws
    // host::HostError.
    ModuleDriver(std::shared_ptr<host::PluginLibrary> library,
                 const std::vector<host::PinInfo>& pins, float sample_rate, int block_size,
                 BreachLog& breaches);
    ~ModuleDriver();
    ModuleDriver(const ModuleDriver&) = delete;
    ModuleDriver& operator=(const ModuleDriver&) = delete;

    // Before Start: the input's host stream may change every sample.
    void SetStreaming(int pin);
    // A static value (samples, 1.0 = 10 V), a choice index or a file name
    // from the current clock on. Before Start they set the initial values;
    // after it a different value is an EV_PIN_STATUS ST_CHANGED now.
    void SetValue(int pin, float sample);
    void SetChoice(int pin, int choice);
    // False, and nothing changes, when the text does not fit.
    bool SetText(int pin, const char* text, std::size_t bytes);
    const char* Text(int pin) const;

    // Queues every input's status at the current clock, in pin order.
    void Start();
    bool Started() const { return m_started; }

    int BlockSize() const { return m_block_size; }
    // Where the next Run begins in every pin's buffer, and how far it may go.
    int Position() const { return m_position; }
    int FramesLeftInBlock() const { return m_block_size - m_position; }
    float* Buffer(int pin) { return m_pins[static_cast<std::size_t>(pin)].buffer.data(); }
    std::uint32_t SampleClock() const { return m_sample_clock; }

    // Runs `frames` (1 to FramesLeftInBlock()) from Position(): inputs must
    // be in the buffers there; the outputs are there afterwards.
    void Run(int frames);

    bool Asleep() const { return m_asleep; }
    std::uint64_t ProcessCalls() const { return m_process_calls; }

  private:
    struct Pin {
        host::PinInfo info;
        void* variable = nullptr;
        std::vector<float> buffer;  // one block
        std::vector<char> text;     // kTextCapacity bytes, DT_TEXT pins
        int status = ST_STATIC;
        bool streaming_feed = false;
        float value = 0.0f;
        std::int16_t choice = 0;
        float held = 0.0f;  // an output's last sample of the previous block
    };
    struct Pending {
        std::uint32_t clock;
        SEEvent event;
    };

    static std::intptr_t SE_CDECL HostCallback(SEModuleRecord* record, std::int32_t opcode,
                                               std::int32_t index, std::int32_t value, void* ptr,
                                               SEOptWord opt);
    std::intptr_t OnCallback(std::int32_t opcode, std::int32_t index, std::int32_t value,
                             void* ptr);
    std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                           void* ptr = nullptr, SEOptWord opt = 0);
    bool ValidPin(std::int32_t index, std::int32_t opcode);
    void Breach(BreachKind kind, std::int32_t pin, std::int64_t value);
    void Queue(const SEEvent& event);
    void QueueStatus(int pin, int status);
    void WritePinVariables();
    void Deliver(SEEvent& event);
    void CallProcess(int offset, int frames);
    void HoldOutputs(int offset, int frames);
    bool AnyInputStreaming() const;

    std::shared_ptr<host::PluginLibrary> m_library;
    BreachLog& m_breaches;
    SEModuleRecord* m_record = nullptr;
    SEProcessFunction m_process_function = nullptr;
    std::vector<Pin> m_pins;
    int m_block_size;
    int m_position = 0;
    std::uint32_t m_block_start = 0;
    std::uint32_t m_sample_clock = 0;
    bool m_started = false;
    bool m_sleep_requested = false;
    bool m_asleep = false;
    std::uint64_t m_process_calls = 0;
    // Sorted by clock, ties in arrival order.
    std::array<Pending, 256> m_pending{};
    std::size_t m_pending_count = 0;
};

}  // namespace lv2
