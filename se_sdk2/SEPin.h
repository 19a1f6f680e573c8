// The module side of one host pin: its input status, the value it is bound
// to, and the pin's traffic with the host. Sample data never passes through
// it: process functions use the module's own pin variables. Tags: se_sdk2.h.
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

    // [control] [open] Called by the base Open only: binds the pin; an
    // unbound DT_FSAMPLE pin asks the host for its buffer, once.
    void Init(SEModule_base* module, int index, int datatype, void* variable);
    // [audio-thread] [after open] An input's new status from an EV_PIN_STATUS
    // event; notifies the module. ST_CHANGED reads as such only during the
    // notification, ST_STATIC afterwards.
    void SetStatus(int status);
    // [any call] [open] [after open] This output has `status` from clock
    // `sampleclock` on, which is not before SampleClock(). m_status is left
    // alone: it describes the input side.
    void TransmitStatus(std::uint32_t sampleclock, int status);
    // [any call] [open] [after open] One host call.
    bool IsConnected();
    // [any call] [after open] The DT_FSAMPLE input's sample at the current
    // sample clock: two host calls, for status changes, never per sample.
    float GetValue();

    // Read directly by the module; written by Init and SetStatus only.
    void* m_variable;         // [open] the bound module variable, or &m_local_value, or null
    SEModule_base* m_module;  // [open] the owner
    std::int32_t m_index;     // [open] the host's pin number
    std::int32_t m_status;    // [after open] input status, ST_STATIC after Init
    std::int32_t m_datatype;  // [open] SEDataType

    // The pin's own storage when its description gives no variable.
    union LocalValue {
        std::int16_t choice;  // DT_ENUM
        std::uint8_t flag;    // DT_BOOL
        float* buffer;        // DT_FSAMPLE
        std::int32_t word;    // DT_HOST_WORD_6, DT_HOST_WORD_8
    } m_local_value;
};
