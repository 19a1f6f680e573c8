/*
 * Describes the filter's pins to the host and decides which process function runs. Open records
 * which outputs are connected; after that, a pin status change updates the streaming flags and,
 * while the filter is active, announces streaming outputs and picks a variant again. Switching off
 * selects silence instead. The process functions read the flags and countdown set here to decide
 * when to hold their output and ask for sleep.
 */
#include "svf_filter/filter_module.h"

#include <cstddef>

namespace {

struct PinDescription {
    const char* name;
    std::int32_t direction;
    std::int32_t datatype;
    const char* default_value;
    const char* datatype_extra;
};

// Defaults are in volts; the host divides by ten.
constexpr PinDescription kPins[FILTER_PIN_COUNT] = {
    {"Audio_in", DR_IN, DT_FSAMPLE, "0", nullptr},
    {"Cutoff (0-10v coeff)", DR_IN, DT_FSAMPLE, "5.00", nullptr},
    {"Res 0-10v", DR_IN, DT_FSAMPLE, "0.00", nullptr},
    {"LPF", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"HPF", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"BPF", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"NOTCH", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"PEAK:A", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"PEAK:B", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
    {"Active", DR_IN, DT_ENUM, "0", "OFF,ON"},  // "0" is OFF
};

}  // namespace

FilterModule::FilterModule(SEHostCallback host_callback, void* host_ptr)
    : SEModule_base(host_callback, host_ptr) {}

FilterModule::~FilterModule() = default;

// The order of variables must match kPins, since one index picks from both. Null texts are
// skipped, leaving the zeros the asker filled in.
bool FilterModule::GetPinProperties(int index, SEPinProperties* properties) {
    if (index < 0 || index >= FILTER_PIN_COUNT) return false;
    void* const variables[FILTER_PIN_COUNT] = {
        &m_in_audio, &m_in_cutoff, &m_in_res,     &m_out_lpf,    &m_out_hpf,
        &m_out_bpf,  &m_out_notch, &m_out_peak_a, &m_out_peak_b, &m_active,
    };
    const PinDescription& pin = kPins[index];
    properties->variable_ptr = variables[index];
    properties->direction = pin.direction;
    properties->datatype = pin.datatype;
    properties->name = pin.name;
    if (pin.default_value != nullptr) properties->default_value = pin.default_value;
    if (pin.datatype_extra != nullptr) properties->datatype_extra = pin.datatype_extra;
    return true;
}

// The base Open must run first: it makes the pins whose connections the loop asks about.
void FilterModule::Open() {
    SEModule_base::Open();
    m_settle_span = BlockSize();
    m_filter.Reset();
    m_connected_count = 0;
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        // With no pin array (a null host callback, or a host that reports no
        // pins) there is nothing to ask; a missing output counts as unconnected.
        SEPin* pin = m_pins != nullptr ? GetPin(PIN_LPF + k) : nullptr;
        m_out_pins[k] = pin;
        m_connected[k] = pin != nullptr && pin->IsConnected() ? 1 : 0;
        m_connected_count += m_connected[k];
    }
    SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessLpf>());
}

void FilterModule::TransmitOnOutputs(std::uint32_t clock, int status) {
    for (SEPin* pin : m_out_pins)
        if (pin != nullptr) pin->TransmitStatus(clock, status);
}

// With two or more outputs connected, one function computes them together; otherwise a
// single-output variant is enough. Connections date from Open and are not asked for again here.
void FilterModule::ChooseFilterVariant() {
    if (m_connected_count > 1) {
        SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessAll>());
        return;
    }
    int only = OUT_LPF;  // also when nothing is connected
    for (int k = 0; k < OUTPUT_COUNT; ++k)
        if (m_connected[k] != 0) only = k;
    switch (only) {
        case OUT_HPF:
            SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessHpf>());
            break;
        case OUT_BPF:
            SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessBpf>());
            break;
        case OUT_NOTCH:
            SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessNotch>());
            break;
        case OUT_PEAK_A:
            SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessPeakA>());
            break;
        case OUT_PEAK_B:
            SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessPeakB>());
            break;
        default:
            SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessLpf>());
            break;
    }
}

int FilterModule::OnPinStatusChange(SEPin* pin) {
    // ST_CHANGED counts as not streaming, because the value changes once and then stays.
    const int streaming = pin->m_status == ST_STREAMING ? 1 : 0;
    switch (pin->m_index) {
        case PIN_AUDIO_IN:
            m_audio_streaming = streaming;
            break;
        case PIN_CUTOFF:
            m_cutoff_streaming = streaming;
            break;
        case PIN_RES:
            m_res_streaming = streaming;
            break;
        case PIN_ACTIVE:
            if (m_active != 0) {
                // Switching on starts the filter from rest.
                m_filter.Reset();
            } else {
                // The outputs step once to zero and stay there, hence ST_CHANGED.
                SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessSilence>());
                TransmitOnOutputs(SampleClock(), ST_CHANGED);
            }
            break;
        default:
            break;
    }
    // Ranges from 0 to 2; ProcessSingle tests only for nonzero, to read coefficients per sample
    // instead of once per call.
    m_coeff_streaming = m_cutoff_streaming + m_res_streaming;
    // Runs for a change on any pin, so it also replaces ProcessHold after the filter has settled.
    // While off, the flags above still stay current.
    if (m_active != 0) {
        TransmitOnOutputs(SampleClock(), ST_STREAMING);
        ChooseFilterVariant();
    }
    const int streaming_inputs = m_audio_streaming + m_cutoff_streaming + m_res_streaming;
    m_may_settle = streaming_inputs == 0 ? 1 : 0;
    // Restarts the wait before sleep: with a span of 96 and calls of 32 frames, the hold or
    // silence function counts 64, 32, 0 and sends HOST_SLEEP on the third call.
    m_sleep_countdown = m_settle_span;
    return streaming_inputs;
}

void FilterModule::ResetState(int) { m_filter.Reset(); }

// The table is rebuilt on each call, so it follows the current buffer pointers. There is no range
// check: output must lie between 0 and OUTPUT_COUNT - 1.
float* FilterModule::OutputBuffer(int output) const {
    float* const buffers[OUTPUT_COUNT] = {m_out_lpf,   m_out_hpf,    m_out_bpf,
                                          m_out_notch, m_out_peak_a, m_out_peak_b};
    return buffers[output];
}
