// The nine process variants. Seven run the two-integrator state-variable
// recursion; a coefficient f places the cutoff at fs·asin(f/2)/π, so f = 1.0
// (10 V) is fs/6. Within a call the recursion runs in double; each output
// sample is rounded to float when written and the two states when stored.
#include <cmath>

#include "svf_filter/filter_module.h"

namespace {

// Added to the damping term so a silent filter never reaches exact zero.
constexpr float kDampingOffset = 1.0e-18f;  // bits 0x219392EF
// Largest distance from the block's first sample that still counts as settled.
constexpr float kSettleTolerance = 1.0e-10f;  // bits 0x2EDBE6FF

// Pointers are already advanced to the call's first sample.
struct Inputs {
    const float* audio;
    const float* cutoff;
    const float* res;
};

template <int Output>
inline double Response(double x, double low, double high, double band) {
    if constexpr (Output == OUT_LPF) return low;
    if constexpr (Output == OUT_HPF) return high;
    if constexpr (Output == OUT_BPF) return band;
    if constexpr (Output == OUT_NOTCH) return high + low;
    if constexpr (Output == OUT_PEAK_A) return x + band;
    if constexpr (Output == OUT_PEAK_B) return low - high;
    static_assert(Output >= OUT_LPF && Output < OUTPUT_COUNT);
}

// One output; per-call coefficients come from the call's first sample.
template <int Output, bool PerSampleCoefficients>
void FilterOne(const Inputs& in, float* out, std::int32_t frames, float& low_state,
               float& band_state) {
    double low = low_state;
    double band = band_state;
    double f = std::fabs(static_cast<double>(in.cutoff[0]));
    double q = 1.0 - static_cast<double>(in.res[0]);
    for (std::int32_t i = 0; i < frames; ++i) {
        if constexpr (PerSampleCoefficients) {
            f = std::fabs(static_cast<double>(in.cutoff[i]));
            q = 1.0 - static_cast<double>(in.res[i]);
        }
        const double x = in.audio[i];
        low = low + f * band;
        const double high = (x - low) - (q * band + kDampingOffset);
        band = band + f * high;
        out[i] = static_cast<float>(Response<Output>(x, low, high, band));
    }
    low_state = static_cast<float>(low);
    band_state = static_cast<float>(band);
}

// The three responses the recursion yields directly, per-sample coefficients.
void FilterThree(const Inputs& in, float* lpf, float* hpf, float* bpf, std::int32_t frames,
                 float& low_state, float& band_state) {
    double low = low_state;
    double band = band_state;
    for (std::int32_t i = 0; i < frames; ++i) {
        const double f = std::fabs(static_cast<double>(in.cutoff[i]));
        const double q = 1.0 - static_cast<double>(in.res[i]);
        const double x = in.audio[i];
        low = low + f * band;
        const double high = (x - low) - (q * band + kDampingOffset);
        band = band + f * high;
        lpf[i] = static_cast<float>(low);
        hpf[i] = static_cast<float>(high);
        bpf[i] = static_cast<float>(band);
    }
    low_state = static_cast<float>(low);
    band_state = static_cast<float>(band);
}

}  // namespace

void Module::ProcessAll(std::int32_t buffer_offset, std::int32_t sample_frames) {
    if (m_in_audio == nullptr || m_in_cutoff == nullptr || m_in_res == nullptr ||
        m_out_lpf == nullptr || m_out_hpf == nullptr || m_out_bpf == nullptr)
        return;
    const std::int32_t o = buffer_offset;
    const std::int32_t n = sample_frames;
    const Inputs in{m_in_audio + o, m_in_cutoff + o, m_in_res + o};
    float* const lpf = m_out_lpf + o;
    float* const hpf = m_out_hpf + o;
    float* const bpf = m_out_bpf + o;
    FilterThree(in, lpf, hpf, bpf, n, m_low, m_band);

    // The derived responses from the 32-bit samples just written.
    if (m_connected[OUT_NOTCH] != 0 && m_out_notch != nullptr) {
        float* const notch = m_out_notch + o;
        for (std::int32_t i = 0; i < n; ++i) notch[i] = lpf[i] + hpf[i];
    }
    if (m_connected[OUT_PEAK_A] != 0 && m_out_peak_a != nullptr) {
        float* const peak_a = m_out_peak_a + o;
        for (std::int32_t i = 0; i < n; ++i) peak_a[i] = in.audio[i] + bpf[i];
    }
    if (m_connected[OUT_PEAK_B] != 0 && m_out_peak_b != nullptr) {
        float* const peak_b = m_out_peak_b + o;
        for (std::int32_t i = 0; i < n; ++i) peak_b[i] = lpf[i] - hpf[i];
    }
    SettleTest(m_out_lpf, o, n, OUTPUT_COUNT);
}

template <int Output>
void Module::ProcessSingle(std::int32_t buffer_offset, std::int32_t sample_frames) {
    float* const out = OutputBuffer(Output);
    if (m_in_audio == nullptr || m_in_cutoff == nullptr || m_in_res == nullptr || out == nullptr)
        return;
    const std::int32_t o = buffer_offset;
    const std::int32_t n = sample_frames;
    if (n > 0) {
        const Inputs in{m_in_audio + o, m_in_cutoff + o, m_in_res + o};
        if (m_coeff_streaming != 0)
            FilterOne<Output, true>(in, out + o, n, m_low, m_band);
        else
            FilterOne<Output, false>(in, out + o, n, m_low, m_band);
    }
    SettleTest(out, o, n, Output);
}

void Module::ProcessLpf(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_LPF>(o, n); }
void Module::ProcessHpf(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_HPF>(o, n); }
void Module::ProcessBpf(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_BPF>(o, n); }
void Module::ProcessNotch(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_NOTCH>(o, n); }
void Module::ProcessPeakA(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_PEAK_A>(o, n); }
void Module::ProcessPeakB(std::int32_t o, std::int32_t n) { ProcessSingle<OUT_PEAK_B>(o, n); }

void Module::SettleTest(const float* watched, std::int32_t buffer_offset,
                        std::int32_t sample_frames, int report_on) {
    if (m_may_settle != 1 || buffer_offset != 0) return;
    // The whole block from its start, whatever this call's length; but never
    // more than the host's current block, which may have shrunk since open.
    const int block_size = BlockSize();
    const std::int32_t span = m_settle_span < block_size ? m_settle_span : block_size;
    if (span <= 0) return;
    const double first = watched[0];
    // A difference that is not a number compares false: it does not fail.
    bool moved = false;
    for (std::int32_t j = 0; j < span; ++j)
        moved |= std::fabs(static_cast<double>(watched[j]) - first) > kSettleTolerance;
    if (moved) return;

    SetProcessFunction(SEProcessFunctionOf<&Module::ProcessHold>());
    const std::uint32_t end_of_call = SampleClock() + static_cast<std::uint32_t>(sample_frames);
    if (report_on == OUTPUT_COUNT)
        TransmitOnOutputs(end_of_call, ST_CHANGED);
    else if (m_out_pins[report_on] != nullptr)
        m_out_pins[report_on]->TransmitStatus(end_of_call, ST_CHANGED);
}

void Module::CountDownToSleep(std::int32_t sample_frames) {
    // Stops at 0 rather than running on below, so a host that keeps calling
    // for hours cannot overflow it; at 0 every call asks again.
    m_sleep_countdown = m_sleep_countdown > sample_frames ? m_sleep_countdown - sample_frames : 0;
    if (m_sleep_countdown <= 0) CallHost(HOST_SLEEP);
}

void Module::ProcessHold(std::int32_t buffer_offset, std::int32_t sample_frames) {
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

void Module::ProcessSilence(std::int32_t buffer_offset, std::int32_t sample_frames) {
    CountDownToSleep(sample_frames);
    for (int k = 0; k < OUTPUT_COUNT; ++k) {
        float* const out = OutputBuffer(k);
        if (out == nullptr) continue;
        float* const from = out + buffer_offset;
        for (std::int32_t i = 0; i < sample_frames; ++i) from[i] = 0.0f;
    }
}
