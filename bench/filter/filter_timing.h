// What both filter benchmarks share: the filter plug-in set up through the
// engine as a host runs it, the kernel's own loops over the same samples
// (with the stability limit and without it), and the cases they are timed in.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "svf_filter/filter_module.h"
#include "svf_filter/state_variable_filter.h"

namespace filter_timing {

constexpr int kCapacity = 1024;  // samples per buffer, the host's block
constexpr float kCutoff = 0.3f;  // inside the stable band: the limit's quick test passes
constexpr float kRes = 0.2f;
constexpr float kCutoffBeyondBand = 1.5f;  // beyond it at Res 2 V: the slow path on every sample

inline float Noise(std::uint32_t clock) {
    std::uint32_t state = clock * 2654435761u + 0x12345678u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return 0.5f * static_cast<float>(static_cast<std::int32_t>(state)) * (1.0f / 2147483648.0f);
}

// Which variant runs, as the module chooses it: by the outputs connected at
// open and whether a control input streams.
struct Case {
    const char* name;
    unsigned connected;  // bit k: output pin PIN_LPF + k
    CoefficientRate rate;
};

// Every variant that filters, with the controls static and streaming (one
// output) or per sample as ProcessAll always reads them.
constexpr Case kCases[] = {
    {"ProcessLpf/per_call", 1u << 0, CoefficientRate::PerCall},
    {"ProcessHpf/per_call", 1u << 1, CoefficientRate::PerCall},
    {"ProcessBpf/per_call", 1u << 2, CoefficientRate::PerCall},
    {"ProcessNotch/per_call", 1u << 3, CoefficientRate::PerCall},
    {"ProcessPeakA/per_call", 1u << 4, CoefficientRate::PerCall},
    {"ProcessPeakB/per_call", 1u << 5, CoefficientRate::PerCall},
    {"ProcessLpf/per_sample", 1u << 0, CoefficientRate::PerSample},
    {"ProcessHpf/per_sample", 1u << 1, CoefficientRate::PerSample},
    {"ProcessBpf/per_sample", 1u << 2, CoefficientRate::PerSample},
    {"ProcessNotch/per_sample", 1u << 3, CoefficientRate::PerSample},
    {"ProcessPeakA/per_sample", 1u << 4, CoefficientRate::PerSample},
    {"ProcessPeakB/per_sample", 1u << 5, CoefficientRate::PerSample},
    {"ProcessAll/three_outputs", 0x07u, CoefficientRate::PerSample},
    {"ProcessAll/six_outputs", 0x3Fu, CoefficientRate::PerSample},
};

// The filter plug-in (the shipped one, or another build of it by path) as a
// host runs it: filtering with the audio input streaming noise (so it never
// settles), holding after it settled on silence, or switched off. Block
// calls the process function directly: the host's input filling is not
// counted.
class Plugin {
  public:
    enum class Mode { Filtering, Holding, Silent };

    Plugin(std::shared_ptr<engine::PluginLibrary> library, const Case& c,
           Mode mode = Mode::Filtering)
        : m_engine({44100.0f, kCapacity}), m_instance(m_engine.AddInstance(std::move(library))) {
        for (int k = 0; k < OUTPUT_COUNT; ++k)
            if ((c.connected >> k) & 1u) {
                m_instance.MarkRecorded(PIN_LPF + k);
                if (m_watched < 0) m_watched = PIN_LPF + k;
            }
        m_instance.SetChoice(PIN_ACTIVE, mode == Mode::Silent ? 0 : 1);
        if (mode == Mode::Holding)
            m_instance.SetValue(PIN_AUDIO_IN, 0.0f);
        else
            m_instance.SetStream(PIN_AUDIO_IN, Noise);
        if (c.rate == CoefficientRate::PerSample)
            m_instance.SetStream(PIN_CUTOFF, [](std::uint32_t) { return kCutoff; });
        else
            m_instance.SetValue(PIN_CUTOFF, kCutoff);
        m_instance.SetValue(PIN_RES, kRes);
        m_engine.RunBlock();  // statuses delivered; on silence the filter settles here
        m_record = m_instance.Record();
    }
    void Block(int frames) { m_record->process_function(m_record->object, 0, frames); }
    float Last(int frames) const { return m_instance.Buffer(m_watched)[frames - 1]; }

  private:
    engine::Engine m_engine;
    engine::Instance& m_instance;
    SEModuleRecord* m_record = nullptr;
    int m_watched = -1;
};

// The kernel over buffers of its own, in the loop the case's variant runs:
// one output (LPF), or LPF, HPF and BPF; for all six connected, a loop that
// writes all six each sample, the floor under ProcessAll's separate passes
// (timed without the limit only).
// Block is called, not inlined, as the plug-in's process function is.
template <CoefficientLimit Limit>
class Kernel {
  public:
    explicit Kernel(const Case& c, float cutoff = kCutoff)
        : m_rate(c.rate), m_outputs(Outputs(c.connected)) {
        for (std::uint32_t i = 0; i < kCapacity; ++i) m_audio.push_back(Noise(i));
        m_cutoff.assign(kCapacity, cutoff);
        m_res.assign(kCapacity, kRes);
        for (auto& out : m_out) out.assign(kCapacity, 0.0f);
    }
    [[gnu::noinline]] void Block(int frames) {
        const float* audio = m_audio.data();
        const float* cutoff = m_cutoff.data();
        const float* res = m_res.data();
        if (m_outputs == 6)
            RunSix(audio, cutoff, res, frames);
        else if (m_outputs == 3)
            m_filter.RunThree<Limit>(audio, cutoff, res, m_out[0].data(), m_out[1].data(),
                                     m_out[2].data(), frames);
        else if (m_rate == CoefficientRate::PerSample)
            m_filter.Run<OUT_LPF, CoefficientRate::PerSample, Limit>(audio, cutoff, res,
                                                                     m_out[0].data(), frames);
        else
            m_filter.Run<OUT_LPF, CoefficientRate::PerCall, Limit>(audio, cutoff, res,
                                                                   m_out[0].data(), frames);
    }
    float Last(int frames) const { return m_out[0][static_cast<std::size_t>(frames - 1)]; }

  private:
    static int Outputs(unsigned connected) {
        if (connected == 0x3Fu) return 6;
        return (connected & (connected - 1)) == 0 ? 1 : 3;  // one bit set: a single output
    }
    void RunSix(const float* audio, const float* cutoff, const float* res, int frames) {
        using F = StateVariableFilter;
        float* const lpf = m_out[OUT_LPF].data();
        float* const hpf = m_out[OUT_HPF].data();
        float* const bpf = m_out[OUT_BPF].data();
        float* const notch = m_out[OUT_NOTCH].data();
        float* const peak_a = m_out[OUT_PEAK_A].data();
        float* const peak_b = m_out[OUT_PEAK_B].data();
        double low = m_filter.low;
        double band = m_filter.band;
        F::PerSample<Limit>(
            cutoff, res, frames,
            [&](std::int32_t i, F::Coefficients c) {
                const double x = audio[i];
                const F::Taps t = F::Step(low, band, x, c);
                lpf[i] = static_cast<float>(F::Response<OUT_LPF>(x, t));
                hpf[i] = static_cast<float>(F::Response<OUT_HPF>(x, t));
                bpf[i] = static_cast<float>(F::Response<OUT_BPF>(x, t));
                notch[i] = static_cast<float>(F::Response<OUT_NOTCH>(x, t));
                peak_a[i] = static_cast<float>(F::Response<OUT_PEAK_A>(x, t));
                peak_b[i] = static_cast<float>(F::Response<OUT_PEAK_B>(x, t));
            },
            [&] { F::Bound(low, band); });
        m_filter.Store(low, band);
    }

    StateVariableFilter m_filter;
    CoefficientRate m_rate;
    int m_outputs;
    std::vector<float> m_audio, m_cutoff, m_res;
    std::vector<float> m_out[OUTPUT_COUNT];
};

}  // namespace filter_timing
