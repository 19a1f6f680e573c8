// The module side of one host pin: its input status, the value it is bound
// to, and the pin's traffic with the host.
#pragma once

#include <cstdint>

#include "se_constants.h"

class SEModule_base;

class SEPin {
  public:
    SEPin() = default;
    SEPin(const SEPin&) = delete;
    SEPin& operator=(const SEPin&) = delete;
    virtual ~SEPin() = default;

    void Init(SEModule_base* module, int index, int datatype, void* variable);
    // An input's new status from an EV_PIN_STATUS event; notifies the module.
    void SetStatus(int status);
    // This output has `status` from clock `sampleclock` on.
    void TransmitStatus(std::uint32_t sampleclock, int status);
    bool IsConnected();
    // The DT_FSAMPLE input's sample at the current sample clock.
    float GetValue();

    void* m_variable;  // the bound module variable, or &m_local_value, or null
    SEModule_base* m_module;
    std::int32_t m_index;     // the host's pin number
    std::int32_t m_status;    // input status, ST_STATIC after Init
    std::int32_t m_datatype;  // SEDataType

    // The pin's own storage when its description gives no variable.
    union LocalValue {
        std::int16_t choice;  // DT_ENUM
        std::uint8_t flag;    // DT_BOOL
        float* buffer;        // DT_FSAMPLE
        std::int32_t word;    // types 6 and 8
    } m_local_value;
};
