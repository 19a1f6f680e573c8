// A module that breaks on purpose: Out follows In, but an input at +9.5 V or
// above gives NaN and one at -9.5 V or below gives infinity, so a test can
// place samples that are not finite exactly where it wants them.
#include <cstdint>
#include <limits>
#include <new>

#include "se_sdk2.h"

enum NonFinitePin : int { PIN_IN = 0, PIN_OUT, PIN_COUNT };

class NonFinite : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* properties) override {
        const SEPinProperties pins[PIN_COUNT] = {
            {&m_in, DR_IN, DT_FSAMPLE, "In", "0", nullptr, 0, 0},
            {&m_out, DR_OUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0, 0},
        };
        if (index < 0 || index >= PIN_COUNT) return false;
        *properties = pins[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        SetProcessFunction(SEProcessFunctionOf<&NonFinite::Process>());
        if (m_pins != nullptr) GetPin(PIN_OUT)->TransmitStatus(SampleClock(), ST_STREAMING);
    }

    void Process(std::int32_t buffer_offset, std::int32_t sample_frames) {
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i) {
            const float in = m_in[i];
            m_out[i] = in >= 0.95f    ? std::numeric_limits<float>::quiet_NaN()
                       : in <= -0.95f ? std::numeric_limits<float>::infinity()
                                      : in;
        }
    }

  private:
    float* m_in = nullptr;
    float* m_out = nullptr;
};

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index, SEModuleProperties* props) {
    if (index != 0 || props == nullptr) return 0;
    props->short_name = "Non-finite";
    props->long_name = "Test module that gives NaN and infinity";
    props->about = "Out = In; In >= 9.5 V gives NaN, In <= -9.5 V infinity.";
    props->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type, SEHostCallback callback,
                                    void* host_ptr) {
    if (index != 0 || type != SE_MODULE_TYPE_AUDIO) return nullptr;
    NonFinite* module = new (std::nothrow) NonFinite(callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}
