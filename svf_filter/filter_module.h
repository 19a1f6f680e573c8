// The state-variable filter module: ten pins, six simultaneous responses of
// one two-integrator recursion, and nine process variants chosen from the
// output connections taken at open and the inputs' stream states.
#pragma once

#include <cstdint>

#include "se_sdk2.h"
#include "svf_filter/state_variable_filter.h"

enum FilterPin : int {
    PIN_AUDIO_IN = 0,
    PIN_CUTOFF = 1,  // the frequency coefficient itself, 1.0 (10 V) = fs/6
    PIN_RES = 2,     // resonance, 1.0 (10 V) = undamped
    PIN_LPF = 3,
    PIN_HPF = 4,
    PIN_BPF = 5,
    PIN_NOTCH = 6,
    PIN_PEAK_A = 7,
    PIN_PEAK_B = 8,
    PIN_ACTIVE = 9,  // DT_ENUM "OFF,ON"
    FILTER_PIN_COUNT = 10,
};

// An output's FilterOutput is its position in m_out_pins and m_connected:
// its pin minus PIN_LPF.
static_assert(PIN_PEAK_B - PIN_LPF == OUT_PEAK_B);

class FilterModule : public SEModule_base {
  public:
    FilterModule(SEHostCallback host_callback, void* host_ptr);
    ~FilterModule() override;

    int OnPinStatusChange(SEPin* pin) override;
    void Open() override;
    bool GetPinProperties(int index, SEPinProperties* properties) override;
    void ResetState(int index) override;

    // The process variants; filter_variants.cpp.
    void ProcessAll(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessLpf(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessHpf(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessBpf(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessNotch(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessPeakA(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessPeakB(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessHold(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessSilence(std::int32_t buffer_offset, std::int32_t sample_frames);

  private:
    template <int Output>
    void ProcessSingle(std::int32_t buffer_offset, std::int32_t sample_frames);
    // Installs ProcessHold and reports ST_CHANGED for the end of the call when
    // the watched block has settled; `report_on` is the output whose pin hears
    // it, or OUTPUT_COUNT for all six.
    void SettleTest(const float* watched, std::int32_t buffer_offset, std::int32_t sample_frames,
                    int report_on);
    void CountDownToSleep(std::int32_t sample_frames);
    void TransmitOnOutputs(std::uint32_t clock, int status);
    void ChooseFilterVariant();
    float* OutputBuffer(int output) const;

    // Pin variables, written by the host before every call: each holds the
    // pin's sample buffer for the current block (null while the host gave
    // none). PEAK:B follows the two control inputs.
    float* m_in_audio = nullptr;
    float* m_out_lpf = nullptr;
    float* m_out_hpf = nullptr;
    float* m_out_bpf = nullptr;
    float* m_out_notch = nullptr;
    float* m_out_peak_a = nullptr;
    float* m_in_cutoff = nullptr;
    float* m_in_res = nullptr;
    float* m_out_peak_b = nullptr;

    // The recursion and its two states (low, band).
    StateVariableFilter m_filter;

    SEPin* m_out_pins[OUTPUT_COUNT] = {};  // null for a pin the host did not report
    std::int32_t m_connected_count = 0;
    std::int32_t m_connected[OUTPUT_COUNT] = {};  // taken at open, never updated
    std::int32_t m_settle_span = 0;               // samples: the block size at open
    std::int32_t m_sleep_countdown = 0;           // samples left before HOST_SLEEP
    std::int32_t m_may_settle = 0;
    std::int32_t m_audio_streaming = 0;
    std::int32_t m_cutoff_streaming = 0;
    std::int32_t m_res_streaming = 0;
    std::int32_t m_coeff_streaming = 0;  // 0, 1 or 2: nonzero reads coefficients per sample
    std::int16_t m_active = 0;           // pin variable of "Active": 0 OFF, 1 ON
};
