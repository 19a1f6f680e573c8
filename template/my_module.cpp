// MyModule: Out = In x Level / 10 V. Rename the class, the pins and the
// names in getModuleProperties, and keep the pattern: the base Open first,
// one process function per situation, the output's status told to the host,
// and sleep once the output stands still.
#include <cmath>
#include <new>

#include "se_sdk2.h"

enum MyPin : int { PIN_IN = 0, PIN_LEVEL, PIN_OUT, MY_PIN_COUNT };

// Subnormal samples count as 0: arithmetic on them is slow on x86.
static float Flush(float x) { return std::fabs(x) < 1.17549435e-38f ? 0.0f : x; }

class MyModule : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* properties) override {
        // variable, direction, type, name, default (volts), choices, flags, -
        const SEPinProperties pins[MY_PIN_COUNT] = {
            {&m_in, DR_IN, DT_FSAMPLE, "In", "0", nullptr, 0, 0},
            {&m_level, DR_IN, DT_FSAMPLE, "Level 0-10v", "10", nullptr, 0, 0},
            {&m_out, DR_OUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0, 0},
        };
        if (index < 0 || index >= MY_PIN_COUNT) return false;  // the end of the table
        *properties = pins[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();  // asks the host for its pins: first, always
        if (m_pins != nullptr) m_out_pin = GetPin(PIN_OUT);  // null without a host
        SetProcessFunction(SEProcessFunctionOf<&MyModule::ProcessStream>());
    }

    int OnPinStatusChange(SEPin*) override {
        SEPin* in = GetPin(PIN_IN);
        SEPin* level = GetPin(PIN_LEVEL);
        if (in == nullptr || level == nullptr || m_out_pin == nullptr) return 0;
        if (in->m_status == ST_STREAMING || level->m_status == ST_STREAMING) {
            SetProcessFunction(SEProcessFunctionOf<&MyModule::ProcessStream>());
            m_out_pin->TransmitStatus(SampleClock(), ST_STREAMING);
            return 0;
        }
        m_held = Flush(in->GetValue()) * Flush(level->GetValue());
        m_sleep_countdown = BlockSize();
        SetProcessFunction(SEProcessFunctionOf<&MyModule::ProcessConstant>());
        m_out_pin->TransmitStatus(SampleClock(), ST_CHANGED);
        return 0;
    }

    void ProcessStream(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_in == nullptr || m_level == nullptr || m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = Flush(m_in[i]) * Flush(m_level[i]);
    }

    void ProcessConstant(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = m_held;
        m_sleep_countdown -= sample_frames < m_sleep_countdown ? sample_frames : m_sleep_countdown;
        if (m_sleep_countdown == 0) CallHost(HOST_SLEEP);
    }

  private:
    float *m_in = nullptr, *m_level = nullptr, *m_out = nullptr;
    SEPin* m_out_pin = nullptr;
    float m_held = 0.0f;
    std::int32_t m_sleep_countdown = 0;
};

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index, SEModuleProperties* props) {
    if (index != 0 || props == nullptr) return 0;
    props->short_name = "My_Module";  // names its LV2 URI too: keep it once people use it
    props->long_name = "My module";
    props->about = "Out = In x Level / 10 V.";
    props->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type, SEHostCallback callback,
                                    void* host_ptr) {
    if (index != 0 || type != SE_MODULE_TYPE_AUDIO) return nullptr;
    MyModule* module = new (std::nothrow) MyModule(callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}
