// A low-frequency oscillator: LFO Out swings from -5 V to +5 V at Rate x 1 Hz/V
// in one of three waveforms. At 0 V the output stands still: the module writes
// it for a block, says so and lets the host stop calling it.
#include <cfloat>
#include <cmath>
#include <new>

#include "se_sdk2.h"

enum LfoPin : int { PIN_RATE = 0, PIN_WAVEFORM, PIN_OUT, LFO_PIN_COUNT };
enum LfoWaveform : int { WAVE_SINE = 0, WAVE_TRIANGLE, WAVE_SQUARE };  // "Sine,Triangle,Square"

class Lfo : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* properties) override {
        // variable, direction, type, name, default (volts or item), choices, flags, -
        const SEPinProperties pins[LFO_PIN_COUNT] = {
            {&m_rate, DR_IN, DT_FSAMPLE, "Rate 0-10v", "1", nullptr, 0, 0},
            {&m_waveform, DR_IN, DT_ENUM, "Waveform", "0", "Sine,Triangle,Square", 0, 0},
            {&m_out, DR_OUT, DT_FSAMPLE, "LFO Out", nullptr, nullptr, 0, 0},
        };
        if (index < 0 || index >= LFO_PIN_COUNT) return false;  // the end of the table
        *properties = pins[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        if (m_pins != nullptr) m_out_pin = GetPin(PIN_OUT);  // null without a host
        m_cycles_per_unit = 10.0 / SampleRate();             // a rate sample of 1.0 is 10 V: 10 Hz
        SetProcessFunction(SEProcessFunctionOf<&Lfo::ProcessRun>());
    }

    int OnPinStatusChange(SEPin*) override {
        SEPin* rate = GetPin(PIN_RATE);
        if (rate == nullptr || m_out_pin == nullptr) return 0;
        if (rate->m_status == ST_STREAMING || std::fabs(rate->GetValue()) >= FLT_MIN) {
            SetProcessFunction(SEProcessFunctionOf<&Lfo::ProcessRun>());
            m_out_pin->TransmitStatus(SampleClock(), ST_STREAMING);
            return 0;
        }
        // Rate 0 V: the phase stands, and so does the output.
        m_held = Wave(m_phase);
        m_sleep_countdown = BlockSize();
        SetProcessFunction(SEProcessFunctionOf<&Lfo::ProcessHold>());
        m_out_pin->TransmitStatus(SampleClock(), ST_CHANGED);
        return 0;
    }

    void ProcessRun(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_rate == nullptr || m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) {
            m_out[i] = Wave(m_phase);
            // Subnormal rates count as 0 (slow on x86); a non-finite step as none.
            const float rate = std::fabs(m_rate[i]) < FLT_MIN ? 0.0f : m_rate[i];
            const double step = rate * m_cycles_per_unit;
            m_phase += std::isfinite(step) ? step : 0.0;
            m_phase -= std::floor(m_phase);  // back into [0, 1), either direction
        }
    }

    void ProcessHold(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = m_held;
        // One block of the held value, then ask on every call until the host stops.
        m_sleep_countdown -= sample_frames < m_sleep_countdown ? sample_frames : m_sleep_countdown;
        if (m_sleep_countdown == 0) CallHost(HOST_SLEEP);
    }

  private:
    // Phase (cycles, [0, 1)) to host units, 0.5 being +5 V. Sine and triangle
    // start at 0 V and rise; the square starts high.
    float Wave(double p) const {
        if (m_waveform == WAVE_SQUARE) return p < 0.5 ? 0.5f : -0.5f;
        const double quarter_on = p + 0.25 - std::floor(p + 0.25);  // 0.5 at the peak
        if (m_waveform == WAVE_TRIANGLE)
            return static_cast<float>(0.5 - 2.0 * std::fabs(quarter_on - 0.5));
        return static_cast<float>(0.5 * std::sin(6.283185307179586 * p));
    }

    // Pin variables: the host writes the block's buffers before every call.
    float *m_rate = nullptr, *m_out = nullptr;
    std::int16_t m_waveform = WAVE_SINE;
    SEPin* m_out_pin = nullptr;
    double m_cycles_per_unit = 0.0;      // cycles per sample at a rate sample of 1.0
    double m_phase = 0.0;                // cycles, [0, 1)
    float m_held = 0.0f;                 // the output while the rate is 0 V
    std::int32_t m_sleep_countdown = 0;  // samples of it to write before HOST_SLEEP
};

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index, SEModuleProperties* props) {
    if (index != 0 || props == nullptr) return 0;
    props->short_name = "Example LFO";
    props->long_name = "Example low-frequency oscillator";
    props->about = "LFO Out: -5 V to +5 V at Rate x 1 Hz/V; Sine, Triangle or Square.";
    props->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type, SEHostCallback callback,
                                    void* host_ptr) {
    if (index != 0 || type != SE_MODULE_TYPE_AUDIO) return nullptr;
    Lfo* module = new (std::nothrow) Lfo(callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}
