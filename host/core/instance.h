// One module instance as the host sees it: its record, its pin table, the
// pin buffers the host owns, and the answers to its host callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin_library.h"
#include "se_constants.h"
#include "se_records.h"

namespace host {

class Host;
class Instance;

// A pin as the module described it, texts copied.
struct PinInfo {
    int index = 0;        // the host's pin number
    int description = 0;  // the module's description number it came from
    void* variable_ptr = nullptr;
    int direction = DR_IN;
    int datatype = DT_FSAMPLE;
    std::string name;
    std::string default_value;
    std::string datatype_extra;
    bool has_default = false;
    std::int32_t flags = 0;

    bool IsInput() const { return direction != DR_OUT; }
    bool IsAudio() const { return datatype == DT_FSAMPLE; }
    // The choice list of a DT_ENUM pin, split at commas.
    std::vector<std::string> Choices() const;
};

// What an input does from a given sample clock on.
struct InputSegment {
    enum class Kind { Value, Stream, Choice, Text };
    std::uint32_t start = 0;
    Kind kind = Kind::Value;
    float value = 0.0f;                          // Value: the constant sample
    std::function<float(std::uint32_t)> stream;  // Stream: sample at a clock
    std::int16_t choice = 0;                     // Choice: the item index
    std::string text;                            // Text: the file name
};

// One HOST_SET_PIN_STATUS as the module sent it.
struct StatusReport {
    int pin;
    int status;
    std::uint32_t clock;         // the clock the module gave
    std::uint32_t sample_clock;  // the host's clock when it was sent
};

// One host callback, for tests that watch the traffic.
struct CallbackRecord {
    std::int32_t opcode;
    std::int32_t index;
    std::int32_t value;
    std::intptr_t ptr;
    std::uint32_t sample_clock;
};

// A breach of the contract the host could see.
struct Breach {
    std::string instance;
    std::uint32_t sample_clock;
    std::string what;
};

struct InstanceOptions {
    std::string label;     // names the instance in breaches and errors
    int module_index = 0;  // makeModule's index
    int pin_count = -1;    // HOST_GET_PIN_COUNT's answer; -1: one per pin found
    bool log_callbacks = false;
};

class Instance {
  public:
    Instance(Host& host, std::shared_ptr<PluginLibrary> library, const InstanceOptions& options);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const std::string& Label() const { return m_options.label; }
    const std::shared_ptr<PluginLibrary>& Library() const { return m_library; }
    SEModuleRecord* Record() const { return m_record; }
    std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                           void* ptr = nullptr, SEOptWord opt = 0);

    const std::vector<PinInfo>& Pins() const { return m_pins; }
    // The pin called `name` (inputs first when `want_output` is false), or -1.
    int FindPin(const std::string& name, bool want_output) const;
    const PinInfo& Pin(int pin) const;
    // Element 0 of the pin's current buffer: its own, or for a connected input
    // the output buffer that feeds it.
    float* Buffer(int pin) const;

    // Input changes. Before Open a value at clock 0 is the input's initial
    // value; after it, every change is an EV_PIN_STATUS at its clock.
    void SetValue(int pin, float sample, std::uint32_t clock = 0);
    void SetStream(int pin, std::function<float(std::uint32_t)> stream, std::uint32_t clock = 0);
    void SetChoice(int pin, int choice, std::uint32_t clock = 0);
    void SetText(int pin, const std::string& text, std::uint32_t clock = 0);
    // An output the user records counts as connected.
    void MarkRecorded(int pin);

    // What the module told the host.
    const std::vector<StatusReport>& StatusLog() const { return m_status_log; }
    const std::vector<CallbackRecord>& CallbackLog() const { return m_callback_log; }
    void ClearLogs();
    int LastOutputStatus(int pin) const;
    bool Asleep() const { return m_asleep; }
    std::uint64_t ProcessCalls() const { return m_process_calls; }
    std::uint64_t SamplesProcessed() const { return m_samples_processed; }
    std::uint64_t SamplesSlept() const { return m_samples_slept; }
    int SleepRequests() const { return m_sleep_requests; }
    int ProcessFunctionChanges() const { return m_process_function_changes; }
    SEProcessFunction CurrentProcessFunction() const { return m_process_function; }
    // The input's last delivered status.
    int InputStatus(int pin) const;

  private:
    friend class Host;

    struct PinState {
        std::vector<float> storage;  // guard, block, guard (DT_FSAMPLE)
        float* own_buffer = nullptr;
        Instance* source = nullptr;  // the instance feeding this input
        int source_pin = -1;
        std::vector<std::pair<Instance*, int>> feeds;  // inputs this output feeds
        bool recorded = false;
        std::vector<InputSegment> timeline;  // sorted by start
        std::size_t next_segment = 0;        // first segment not yet announced
        std::size_t fill_segment = 0;        // segment active at the fill cursor
        int status = ST_STATIC;
        int last_output_status = -1;
        std::int16_t choice = 0;
        std::uint8_t flag = 0;
        std::string text;
        float held = 0.0f;  // last sample of an output, for sleeping stretches
    };

    static std::intptr_t SE_CDECL HostCallback(SEModuleRecord* record, std::int32_t opcode,
                                               std::int32_t index, std::int32_t value, void* ptr,
                                               SEOptWord opt);
    std::intptr_t OnCallback(std::int32_t opcode, std::int32_t index, std::int32_t value,
                             void* ptr);
    void ReadPinTable();
    void AllocateBuffers(int block_size, int guard_samples);
    void AddSegment(int pin, InputSegment segment);
    void WritePinVariables();
    bool ValidPin(std::int32_t index, const char* opcode_name);
    bool AnyInputStreaming() const;
    void Breach(const std::string& what);

    Host& m_host;
    std::shared_ptr<PluginLibrary> m_library;
    InstanceOptions m_options;
    SEModuleRecord* m_record = nullptr;
    bool m_closed = false;
    bool m_is_sdk2 = true;
    std::vector<PinInfo> m_pins;
    std::vector<PinState> m_state;
    SEProcessFunction m_process_function = nullptr;
    std::vector<StatusReport> m_status_log;
    std::vector<CallbackRecord> m_callback_log;
    bool m_sleep_requested = false;
    bool m_asleep = false;
    int m_sleep_requests = 0;
    int m_process_function_changes = 0;
    std::uint64_t m_process_calls = 0;
    std::uint64_t m_samples_processed = 0;
    std::uint64_t m_samples_slept = 0;
};

}  // namespace host
