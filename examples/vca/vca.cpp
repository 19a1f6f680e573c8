// A voltage-controlled amplifier: Audio Out = Audio In x Gain / 10 V, or x its
// square. While neither input streams the output is one constant: the module
// writes it for a block, says so and lets the host stop calling it.
#include <cmath>
#include <new>

#include "se_sdk2.h"

enum VcaPin : int { PIN_IN = 0, PIN_GAIN, PIN_CURVE, PIN_OUT, VCA_PIN_COUNT };
enum VcaCurve : int { CURVE_LINEAR = 0, CURVE_SQUARED = 1 };  // items of "Linear,Squared"

// Subnormal samples count as 0: arithmetic on them is slow on x86.
static float Flush(float x) { return std::fabs(x) < 1.17549435e-38f ? 0.0f : x; }

class Vca : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* properties) override {
        // variable, direction, type, name, default (volts or item), choices, flags, -
        const SEPinProperties pins[VCA_PIN_COUNT] = {
            {&m_in, DR_IN, DT_FSAMPLE, "Audio In", "0", nullptr, 0, 0},
            {&m_gain, DR_IN, DT_FSAMPLE, "Gain 0-10v", "10", nullptr, 0, 0},
            {&m_curve, DR_IN, DT_ENUM, "Curve", "0", "Linear,Squared", 0, 0},
            {&m_out, DR_OUT, DT_FSAMPLE, "Audio Out", nullptr, nullptr, 0, 0},
        };
        if (index < 0 || index >= VCA_PIN_COUNT) return false;  // the end of the table
        *properties = pins[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        if (m_pins != nullptr) m_out_pin = GetPin(PIN_OUT);  // null without a host
        SetProcessFunction(SEProcessFunctionOf<&Vca::ProcessStream>());
    }

    int OnPinStatusChange(SEPin*) override {
        SEPin* in = GetPin(PIN_IN);
        SEPin* gain = GetPin(PIN_GAIN);
        if (in == nullptr || gain == nullptr || m_out_pin == nullptr) return 0;
        if (in->m_status == ST_STREAMING || gain->m_status == ST_STREAMING) {
            SetProcessFunction(SEProcessFunctionOf<&Vca::ProcessStream>());
            m_out_pin->TransmitStatus(SampleClock(), ST_STREAMING);
            return 0;
        }
        // Both inputs hold their value from here on, and so does the output.
        m_held = Amplify(in->GetValue(), gain->GetValue());
        m_sleep_countdown = BlockSize();
        SetProcessFunction(SEProcessFunctionOf<&Vca::ProcessConstant>());
        m_out_pin->TransmitStatus(SampleClock(), ST_CHANGED);
        return 0;
    }

    void ProcessStream(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_in == nullptr || m_gain == nullptr || m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = Amplify(m_in[i], m_gain[i]);
    }

    void ProcessConstant(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = m_held;
        // One block of the constant, then ask on every call until the host stops.
        m_sleep_countdown -= sample_frames < m_sleep_countdown ? sample_frames : m_sleep_countdown;
        if (m_sleep_countdown == 0) CallHost(HOST_SLEEP);
    }

  private:
    // 1.0 is 10 V, so the linear gain is the control sample itself.
    float Amplify(float audio, float control) const {
        const float gain = m_curve == CURVE_SQUARED ? Flush(control) * Flush(control) : control;
        return Flush(audio) * Flush(gain);
    }

    // Pin variables: the host writes the block's buffers before every call.
    float *m_in = nullptr, *m_gain = nullptr, *m_out = nullptr;
    std::int16_t m_curve = CURVE_LINEAR;
    SEPin* m_out_pin = nullptr;
    float m_held = 0.0f;                 // the output while no input streams
    std::int32_t m_sleep_countdown = 0;  // samples of it to write before HOST_SLEEP
};

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index, SEModuleProperties* props) {
    if (index != 0 || props == nullptr) return 0;
    props->short_name = "Example VCA";
    props->long_name = "Example voltage-controlled amplifier";
    props->about = "Audio Out = Audio In x Gain / 10 V (Linear), or x its square (Squared).";
    props->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type, SEHostCallback callback,
                                    void* host_ptr) {
    if (index != 0 || type != SE_MODULE_TYPE_AUDIO) return nullptr;
    Vca* module = new (std::nothrow) Vca(callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}
