// The nine process variants of the filter module: seven run the recursion
// of state_variable_filter.h over the call with flush-to-zero set, and two
// hold or silence the outputs until the host lets the module sleep.
#include <cmath>

#include "se_sdk2/se_fp_mode.h"
#include "svf_filter/filter_module.h"

namespace {

// Largest distance from the block's first sample that still counts as settled.
constexpr float kSettleTolerance = 1.0e-10f;  // bits 0x2EDBE6FF

}  // namespace

void FilterModule::ProcessAll(std::int32_t buffer_offset, std::int32_t sample_frames) {
    if (m_in_audio == nullptr || m_in_cutoff == nullptr || m_in_res == nullptr ||
        m_out_lpf == nullptr || m_out_hpf == nullptr || m_out_bpf == nullptr)
        return;
    const SEScopedFpMode flush_to_zero(kSEFlushToZero);
    const std::int32_t o = buffer_offset;
    const std::int32_t n = sample_frames;
    const float* const audio = m_in_audio + o;
    float* const lpf = m_out_lpf + o;
    float* const hpf = m_out_hpf + o;
    float* const bpf = m_out_bpf + o;
    m_filter.RunThree(audio, m_in_cutoff + o, m_in_res + o, lpf, hpf, bpf, n);

    // The derived responses from the 32-bit samples just written.
    if (m_connected[OUT_NOTCH] != 0 && m_out_notch != nullptr) {
        float* const notch = m_out_notch + o;
        for (std::int32_t i = 0; i < n; ++i) notch[i] = lpf[i] + hpf[i];
    }
    if (m_connected[OUT_PEAK_A] != 0 && m_out_peak_a != nullptr) {
        float* const peak_a = m_out_peak_a + o;
        for (std::int32_t i = 0; i < n; ++i) peak_a[i] = audio[i] + bpf[i];
    }
    if (m_connected[OUT_PEAK_B] != 0 && m_out_peak_b != nullptr) {
        float* const peak_b = m_out_peak_b + o;
        for (std::int32_t i = 0; i < n; ++i) peak_b[i] = lpf[i] - hpf[i];
    }
    SettleTest(m_out_lpf, o, n, OUTPUT_COUNT);
}

template <int Output>
void FilterModule::ProcessSingle(std::int32_t buffer_offset, std::int32_t sample_frames) {
    float* const out = OutputBuffer(Output);
    if (m_in_audio == nullptr || m_in_cutoff == nullptr || m_in_res == nullptr || out == nullptr)
        return;
    const std::int32_t o = buffer_offset;
    const std::int32_t n = sample_frames;
    const SEScopedFpMode flush_to_zero(kSEFlushToZero);
    if (n > 0) {
        const float* const audio = m_in_audio + o;
        const float* const cutoff = m_in_cutoff + o;
        const float* const res = m_in_res + o;
        if (m_coeff_streaming != 0)
            m_filter.Run<Output, CoefficientRate::PerSample>(audio, cutoff, res, out + o, n);
        else
            m_filter.Run<Output, CoefficientRate::PerCall>(audio, cutoff, res, out + o, n);
    }
    SettleTest(out, o, n, Output);
}

void FilterModule::ProcessLpf(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_LPF>(o, n); }
void FilterModule::ProcessHpf(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_HPF>(o, n); }
void FilterModule::ProcessBpf(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_BPF>(o, n); }
void FilterModule::ProcessNotch(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_NOTCH>(o, n); }
void FilterModule::ProcessPeakA(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_PEAK_A>(o, n); }
void FilterModule::ProcessPeakB(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_PEAK_B>(o, n); }

void FilterModule::SettleTest(const float* watched, std::int32_t buffer_offset,
                              std::int32_t sample_frames, int report_on) {
    if (m_may_settle != 1 || buffer_offset != 0) return;
    // The whole block from its start, whatever this call's length; but never
    // more than the host's current block, which may have shrunk since open.
    const int block_size = BlockSize();
    const std::int32_t span = m_settle_span < block_size ? m_settle_span : block_size;
    if (span <= 0) return;
    const double first = watched[0];
    // Written so that a difference that is not a number fails it: a block
    // holding a NaN or an infinity never counts as settled.
    bool moved = false;
    for (std::int32_t j = 0; j < span; ++j)
        moved |= !(std::fabs(static_cast<double>(watched[j]) - first) <= kSettleTolerance);
    if (moved) return;

    SetProcessFunction(SEProcessFunctionOf<&FilterModule::ProcessHold>());
    const std::uint32_t end_of_call = SampleClock() + static_cast<std::uint32_t>(sample_frames);
    if (report_on == OUTPUT_COUNT)
        TransmitOnOutputs(end_of_call, ST_CHANGED);
    else if (m_out_pins[report_on] != nullptr)
        m_out_pins[report_on]->TransmitStatus(end_of_call, ST_CHANGED);
}

void FilterModule::CountDownToSleep(std::int32_t sample_frames) {
    // Stops at 0 rather than running on below, so a host that keeps calling
    // for hours cannot overflow it; at 0 every call asks again.
    m_sleep_countdown = m_sleep_countdown > sample_frames ? m_sleep_countdown - sample_frames : 0;
    if (m_sleep_countdown <= 0) CallHost(HOST_SLEEP);
}

void FilterModule::ProcessHold(std::int32_t buffer_offset, std::int32_t sample_frames) {
    CountDownToSleep(sample_frames);
    if (sample_frames <= 0) return;
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        float* const out = OutputBuffer(k);
        if (out == nullptr) continue;
        float* const from = out + buffer_offset;
        const float held = from[0];
        for (std::int32_t i = 0; i < sample_frames; ++i) from[i] = held;
    }
}

void FilterModule::ProcessSilence(std::int32_t buffer_offset, std::int32_t sample_frames) {
    CountDownToSleep(sample_frames);
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        float* const out = OutputBuffer(k);
        if (out == nullptr) continue;
        float* const from = out + buffer_offset;
        for (std::int32_t i = 0; i < sample_frames; ++i) from[i] = 0.0f;
    }
}
