// A test module that describes the pins a test asks for and records every
// virtual operation the framework calls, so tests can watch the framework
// through the engine. Linked into the test program, in either generation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SEModule_base.h"
#include "SEPin.h"
#include "engine/instance.h"

namespace probe {

struct Description {
    int direction = DR_IN;
    int datatype = DT_FSAMPLE;
    std::int32_t flags = 0;
    bool bound = true;  // variable_ptr given (else null)
    std::string name = "pin";
};

// What the module does in OnPinStatusChange, for tests of pins.
struct StatusSeen {
    int pin;
    int status_during;  // m_status while notified
    std::uint32_t clock;
    float value;  // GetValue() of the watched pin, when one is set
};

class ProbeModule : public SEModule_base {
  public:
    ProbeModule(SEHostCallback host_callback, void* host_ptr);
    ~ProbeModule() override;

    int OnPinStatusChange(SEPin* pin) override;
    void Open() override;
    void Close() override;
    bool GetPinProperties(int index, SEPinProperties* properties) override;
    void OnReset() override;
#if SE_GENERATION == 2
    void ResetState(int index) override;
    void OnNotify(int value, int index, void* ptr) override;
#else
    void OnNotify(int index, void* ptr) override;
#endif
    void OnEventData(unsigned clock, int value, short value2) override;

    void ProcessA(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessB(std::int32_t buffer_offset, std::int32_t sample_frames);
    void CalledBack();

    // Framework internals the tests look at.
    SEPin* Pins() { return m_pins; }
    const SEProcessFunctionRef& Reference() const { return m_process_function; }
    SEHostCallback HostCallbackOf() const { return m_host_callback; }

    std::vector<int> asked;  // GetPinProperties indexes, in order
    std::vector<StatusSeen> statuses;
    std::vector<std::string> calls;  // other virtual operations, in order
    struct Stretch {
        char function;
        std::int32_t offset;
        std::int32_t frames;
        std::uint32_t clock;
    };
    std::vector<Stretch> stretches;
    std::vector<std::uint32_t> called_back_at;
    int watched_pin = -1;                 // GetValue() of this pin in OnPinStatusChange
    int switch_on_status = -1;            // install ProcessB when this pin's status arrives
    bool sleep_in_process = false;        // ProcessA asks for HOST_SLEEP
    bool write_clock_to_outputs = false;  // ProcessA writes each sample's clock to its outputs
    int scribble_pin = -1;                // ProcessA writes one sample past its stretch here
    bool scribble_before = false;         // ... or the one before it
    // The variable of each bound description, as the host writes it.
    union Slot {
        float* buffer;        // DT_FSAMPLE
        std::int16_t choice;  // DT_ENUM
        std::uint8_t flag;    // DT_BOOL
        const char* text;     // DT_TEXT
    };
    Slot slots[16] = {};
    bool* destroyed = nullptr;  // set true by the destructor
};

// The descriptions the next ProbeModule answers with.
void Describe(std::vector<Description> descriptions);
std::shared_ptr<engine::PluginLibrary> Library();
// The module object behind an instance's record.
ProbeModule& Of(engine::Instance& instance);
ProbeModule& Of(SEModuleRecord* record);

}  // namespace probe
