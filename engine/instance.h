// One module instance: its record, its pins, the pin buffers
// (engine/pin_buffers.h) and input schedule (engine/input_schedule.h) it owns
// for them, and the answers to its host callbacks. The public part is what a
// front end may call; the private part is the engine's, which makes it and
// drives it. It reaches the engine only through InstanceHost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/breach.h"
#include "engine/fp_control.h"
#include "engine/input_schedule.h"
#include "engine/instance_host.h"
#include "engine/pin_buffers.h"
#include "engine/pin_table.h"
#include "engine/plugin_library.h"
#include "se_constants.h"
#include "se_records.h"

namespace engine {

struct InstanceOptions {
    std::string label;     // names the instance in breaches and errors
    int module_index = 0;  // makeModule's index
    int pin_count = -1;    // HOST_GET_PIN_COUNT's answer; -1: one per pin found
};

// What the module has done so far, as the engine counted it.
struct InstanceCounters {
    std::uint64_t process_calls = 0;
    std::uint64_t samples_processed = 0;  // frames of every process call
    std::uint64_t samples_slept = 0;      // frames its outputs were held, asleep
    int sleep_requests = 0;               // HOST_SLEEP
    int process_function_changes = 0;     // HOST_PROCESS_FUNCTION_CHANGED
};

// What a front end may call. The Engine makes every instance
// (Engine::AddInstance) and drives it through the private part below.
class Instance {
  public:
    // [control] With its engine, which has closed it (MOD_CLOSE) first.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // [any call] Who it is.
    const std::string& Label() const { return m_options.label; }
    // Its place among the engine's instances, in the order they were added.
    std::size_t Slot() const { return m_slot; }
    const std::shared_ptr<PluginLibrary>& Library() const { return m_library; }
    SEModuleRecord* Record() const { return m_record; }
    // [control] The module's dispatcher, called now.
    std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                           void* ptr = nullptr, SEOptWord opt = 0);

    // [any call] Its pins, as the host numbers them.
    const std::vector<PinInfo>& Pins() const { return m_pins; }
    // The pin called `name` (inputs first when `want_output` is false), or -1.
    int FindPin(const std::string& name, bool want_output) const;
    // [control] Throws EngineError for a pin the module does not have.
    const PinInfo& Pin(int pin) const;
    // [control] "label.pin name", quoted, as messages name a pin.
    std::string PinText(int pin) const;
    // [audio-thread] Element 0 of the pin's current buffer: its own, or for a
    // connected input the output buffer that feeds it. A caller writes an
    // External input's samples here before each block and reads outputs here
    // after it. Null for a pin that is not audio or that the module lacks.
    float* Buffer(int pin) const;
    // [control] The instance feeding an input, or null; the inputs an output
    // feeds.
    const Instance* Source(int pin) const;
    const std::vector<std::pair<Instance*, int>>& Feeds(int pin) const;
    // [any call] The numbers of its audio outputs.
    const std::vector<int>& AudioOutputs() const { return m_audio_outputs; }

    // [audio-thread] Input changes, at sample clocks not before the next
    // block (before Open, a change at the start clock replaces the initial
    // value). Each becomes an EV_PIN_STATUS at its clock: ST_STREAMING for a
    // ramp, a stream or an External input, else ST_CHANGED. A real-time host
    // feeds them as they come, before running the block they fall in. False,
    // and nothing changes, for a pin that is no input or is fed by a
    // connection, or a clock before the next block. Nothing is allocated
    // while the changes waiting fit the room reserved (ReserveInputChanges;
    // EngineOptions gives every input some).
    bool SetValue(int pin, float sample, std::uint32_t clock = 0);
    bool SetChoice(int pin, int choice, std::uint32_t clock = 0);
    bool SetText(int pin, std::string_view text, std::uint32_t clock = 0);
    // From `clock` on the input streams what the caller writes into
    // Buffer(pin); the host leaves those samples alone, and tells the module
    // the input is connected.
    bool SetExternal(int pin, std::uint32_t clock = 0);
    // [control] From `start` to `end` the input ramps between the two values
    // in volts; a step at `end` (SetValue) ends the ramp. False as above, and
    // for an `end` not after `start`.
    bool SetRamp(int pin, double from_volts, double to_volts, std::uint32_t start,
                 std::uint32_t end);
    // [control] A stream written a stretch at a time.
    bool SetBlockStream(int pin, StreamFill fill, std::uint32_t clock = 0);
    // [control] A stream given sample by sample: `per_sample(clock)` is the
    // sample at that clock, called in a loop over each stretch.
    template <class PerSample,
              class = std::enable_if_t<std::is_invocable_r_v<float, PerSample, std::uint32_t>>>
    bool SetStream(int pin, PerSample per_sample, std::uint32_t clock = 0) {
        return SetBlockStream(
            pin,
            [f = std::move(per_sample)](std::uint32_t first, float* samples, int count) {
                for (int i = 0; i < count; ++i)
                    samples[i] = f(first + static_cast<std::uint32_t>(i));
            },
            clock);
    }
    // [control] Room for this many pending changes on every input, and on a
    // text input for as many texts of `text_bytes`, so feeding changes
    // allocates nothing.
    void ReserveInputChanges(std::size_t changes, std::size_t text_bytes = 0);
    // [control] An output the user records counts as connected.
    void MarkRecorded(int pin);

    // [audio-thread] What the module told the host, read between blocks.
    // (Every callback and status report also goes to the engine's observer.)
    // The output's last status, or -1.
    int LastOutputStatus(int pin) const;
    bool Asleep() const { return m_asleep; }
    InstanceCounters Counters() const {
        return {m_process_calls, m_samples_processed, m_samples_slept, m_sleep_requests,
                m_process_function_changes};
    }
    SEProcessFunction CurrentProcessFunction() const { return m_process_function; }
    // The input's last delivered status.
    int InputStatus(int pin) const;
    // The status the output feeding `input` last reported, or -1.
    int SourceStatus(int input) const;
    bool Closed() const { return m_closed; }

  private:
    // The engine's part: it alone makes an instance and drives it in its
    // block loop (clocks and the event queue are the engine's).
    friend class Engine;

    // [control] makeModule, the sample rate and block size, the pin table,
    // the buffers. Throws EngineError when the plug-in makes no module.
    Instance(InstanceHost& host, std::size_t slot, std::shared_ptr<PluginLibrary> library,
             const InstanceOptions& options, const InstanceSetup& setup);
    // [control] Feeds `input` from `output` of `from` (the engine has
    // checked the pair).
    void ConnectInput(int input, Instance& from, int output);
    // [control] Buffers of `capacity` samples between guards of `guard_samples`.
    void AllocateBuffers(int capacity, int guard_samples);
    // [control] Blocks of `block_size` from now on: the samples past it read
    // as guard.
    void SetBlockSize(int block_size);
    // [control] MOD_OPEN.
    void Open();
    // [audio-thread] The status an input starts with, and its delivery
    // taking its initial value into the pin variable.
    int StartStatus(int pin) const;
    void StartInput(int pin);
    // [audio-thread] The next input change due at or before `now`, moved into
    // force and made into its EV_PIN_STATUS. False when none is due.
    bool TakeInputChange(std::uint32_t now, SEEvent& event) { return m_schedule.Take(now, event); }
    // [audio-thread] The clock of the next input change waiting, if any.
    bool NextInputChange(std::uint32_t& clock) { return m_schedule.Next(clock); }
    // [audio-thread] Fills the block's samples of every unconnected audio input.
    void FillInputs(std::uint32_t block_start, int frames) { m_schedule.Fill(block_start, frames); }
    // [audio-thread] Asleep with no input streaming: not called, its outputs
    // held.
    bool Sleeping() const { return m_asleep && m_streaming_inputs == 0; }
    void HoldOutputs(int offset, int frames);
    // [audio-thread] Sleeping, and no input change due before `end`.
    bool SleepsUntil(std::uint32_t end);
    // [audio-thread] A block of `frames` slept through: outputs held from
    // element 0 (not written again when they already hold it).
    void HoldBlock(int frames);
    // [audio-thread] The engine's part of a call, before it: the pin
    // variables written, and for an event the input's status taken. Then the
    // module's part alone.
    void BeforeProcess();
    void CallProcess(int offset, int frames);
    void BeforeEvent(const SEEvent& event);
    void CallEvent(SEEvent& event);
    // [audio-thread] Reports a buffer whose guard a module changed and
    // restores the guard: every guard sample, or only the two next to the
    // block.
    void CheckGuards(bool every_sample);
    // [audio-thread] After the block's last call: held samples, spent
    // changes freed.
    void EndBlock(int frames);
    // [control] MOD_CLOSE.
    void Close();
    // [control] MOD_RESET with index 1; the input changes after the one in
    // force, the sleep and the held and written outputs forgotten.
    void Reset();

    // The engine's side of one pin.
    struct PinState {
        float* own_buffer = nullptr;  // DT_FSAMPLE: in m_buffers
        Instance* source = nullptr;   // the instance feeding this input
        int source_pin = -1;
        std::vector<std::pair<Instance*, int>> feeds;  // inputs this output feeds
        bool recorded = false;
        int status = ST_STATIC;
        int last_output_status = -1;
        float held = 0.0f;    // last sample of an output, for sleeping stretches
        int held_frames = 0;  // elements from 0 known to hold `held`
    };
    // Each pin variable and where its value comes from, in one small array
    // for the writes before every call. `buffer` is the own_buffer of the
    // pin or of the output feeding it.
    struct PinVariable {
        void* address;
        int datatype;
        float* const* buffer;
        const InputTimeline* timeline;
    };

    static std::intptr_t SE_CDECL HostCallback(SEModuleRecord* record, std::int32_t opcode,
                                               std::int32_t index, std::int32_t value, void* ptr,
                                               SEOptWord opt);
    std::intptr_t OnCallback(std::int32_t opcode, std::int32_t index, std::int32_t value,
                             void* ptr);
    std::intptr_t SetPinStatus(std::int32_t pin, std::int32_t status, void* ptr, std::uint32_t now,
                               ModuleCallObserver* observer);
    std::intptr_t GetFilePath(std::int32_t pin, std::int32_t capacity, void* ptr);
    std::intptr_t AddEvent(void* ptr, std::uint32_t now);
    void ReadPinTable(const InstanceSetup& setup);
    bool AddChange(int pin, InputChange change, std::string_view text = {});
    void FindPinVariables();
    void WritePinVariables();
    bool ValidPin(std::int32_t index, const char* opcode_name);
    // Lives across one module call: puts back the floating-point control bits
    // the call changed, and reports the first change.
    class FpWatch;
    void FpControlChanged(const FpControl& before, const FpControl& after, const char* call);
    void Breach(BreachRecord::Kind kind, std::int32_t pin = -1, std::int64_t a = 0,
                std::int64_t b = 0, const char* opcode = "");

    InstanceHost& m_host;
    std::size_t m_slot;
    std::shared_ptr<PluginLibrary> m_library;
    InstanceOptions m_options;
    std::size_t m_reserved_text_bytes;
    SEModuleRecord* m_record = nullptr;
    bool m_closed = false;
    bool m_is_sdk2 = true;
    std::vector<PinInfo> m_pins;
    std::vector<PinState> m_state;     // by pin
    std::vector<int> m_audio_outputs;  // pin numbers
    std::vector<int> m_audio_pins;     // every pin with a buffer, in buffer order
    PinBuffers m_buffers;
    InputSchedule m_schedule;
    std::vector<PinVariable> m_variables;
    SEProcessFunction m_process_function = nullptr;
    bool m_sleep_requested = false;
    bool m_asleep = false;
    int m_streaming_inputs = 0;
    int m_sleep_requests = 0;
    int m_process_function_changes = 0;
    std::uint64_t m_process_calls = 0;
    std::uint64_t m_samples_processed = 0;
    std::uint64_t m_samples_slept = 0;
    bool m_fp_reported = false;
};

}  // namespace engine
