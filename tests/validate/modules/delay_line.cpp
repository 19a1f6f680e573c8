// A delay line: Out is In 22050 samples earlier (half a second at 44.1 kHz).
// While In streams it computes every sample. Once In holds still it runs on
// until its line holds In's value throughout, then holds Out, reports it
// ST_CHANGED and asks to sleep: asleep it is exact, since the line it would
// run holds one value. Built with LAZY_DELAY it holds and asks to sleep one
// call after In holds still, while its line still holds the past: when it
// wakes, the line plays on from where it stopped, late by as long as it
// slept. Both keep Out still once they asked to sleep, called or not.
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

#include "SEModule_base.h"
#include "SEPin.h"

namespace {

enum DelayPin : int { PIN_IN = 0, PIN_OUT = 1 };

constexpr int kLength = 22050;

// Subnormal and non-finite samples enter the line as 0: a NaN would echo
// half a second later.
float Flush(float sample) {
    return std::isfinite(sample) && std::fabs(sample) >= FLT_MIN ? sample : 0.0f;
}

class DelayLine : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* p) override {
        if (index == PIN_IN) {
            Describe(p, &m_in, DR_IN, "In", "0");
            return true;
        }
        if (index == PIN_OUT) {
            Describe(p, &m_out, DR_OUT, "Out", nullptr);
            return true;
        }
        return false;
    }

    void Open() override {
        SEModule_base::Open();
        m_line.assign(kLength, 0.0f);
        SetProcessFunction(SEProcessFunctionOf<&DelayLine::Run>());
    }

    int OnPinStatusChange(SEPin* pin) override {
        if (pin == nullptr || GetPin(PIN_IN) != pin) return 0;
        const bool streaming = pin->m_status == ST_STREAMING;
#if defined(LAZY_DELAY)
        m_still = streaming ? -1 : 1;
#else
        m_still = streaming ? -1 : kLength;
#endif
        if (m_holding) Transmit(SampleClock(), ST_STREAMING);
        m_holding = false;
        SetProcessFunction(SEProcessFunctionOf<&DelayLine::Run>());
        return 0;
    }

  private:
    static void Describe(SEPinProperties* p, void* variable, int direction, const char* name,
                         const char* default_value) {
        p->variable_ptr = variable;
        p->direction = direction;
        p->datatype = DT_FSAMPLE;
        p->name = name;
        p->default_value = default_value;
    }

    void Transmit(std::uint32_t clock, int status) {
        SEPin* out = GetPin(PIN_OUT);
        if (out != nullptr) out->TransmitStatus(clock, status);
    }

    void Run(std::int32_t offset, std::int32_t frames) {
        if (m_in == nullptr || m_out == nullptr) return;
        for (std::int32_t i = offset; i < offset + frames; ++i) {
            m_out[i] = m_line[static_cast<std::size_t>(m_at)];
            m_line[static_cast<std::size_t>(m_at)] = Flush(m_in[i]);
            m_at = m_at + 1 == kLength ? 0 : m_at + 1;
        }
        if (m_still < 0) return;
        m_still -= frames;
        if (m_still > 0) return;
        // From the next sample on Out holds the line's value (or, lazy,
        // its last one).
        m_held = m_out[offset + frames - 1];
        m_holding = true;
        Transmit(SampleClock() + static_cast<std::uint32_t>(frames), ST_CHANGED);
        SetProcessFunction(SEProcessFunctionOf<&DelayLine::Hold>());
    }

    void Hold(std::int32_t offset, std::int32_t frames) {
        if (m_out == nullptr) return;
        for (std::int32_t i = offset; i < offset + frames; ++i) m_out[i] = m_held;
        CallHost(HOST_SLEEP);
    }

    float* m_in = nullptr;
    float* m_out = nullptr;
    std::vector<float> m_line;
    int m_at = 0;
    int m_still = -1;  // samples until Out holds still; -1 while In streams
    bool m_holding = false;
    float m_held = 0.0f;
};

}  // namespace

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index,
                                                    SEModuleProperties* properties) {
    if (index != 0) return 0;
    properties->short_name = "Delay";
    properties->long_name = "Delay line";
    properties->about = "Out = In, half a second later";
    properties->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type,
                                    SEHostCallback host_callback, void* host_ptr) {
    if (index != 0 || type != 1) return nullptr;
    auto* module = new (std::nothrow) DelayLine(host_callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}
