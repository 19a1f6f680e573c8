// Playback on its own, as a test drives it: buffers of its own for its
// inputs and outputs, filled block by block from functions of the sample
// clock, and the outputs collected. No host, no module.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wave_player/playback.h"

namespace playback_rig {

class PlaybackRig {
  public:
    using Input = std::function<float(std::uint32_t clock)>;

    explicit PlaybackRig(int block_size = 64, float host_rate = 44100.0f)
        : m_block(block_size),
          m_buffers(9, std::vector<float>(static_cast<std::size_t>(block_size))) {
        prepared = playback.Prepare(host_rate, block_size);
    }

    // Plays `samples` samples (whole blocks) of the named file with one of
    // the four playing variants, the file opened by the first block.
    template <bool kTrigger = false, bool kRepeat = false>
    void Render(const std::string& file, int samples) {
        for (int done = 0; done < samples; done += m_block) {
            for (int i = 0; i < m_block; ++i) {
                const auto clock = static_cast<std::uint32_t>(m_clock + i);
                const Input* inputs[] = {&gate, &rewind, &file_pos, &start_adj, &end_adj, &pitch};
                for (int k = 0; k < 6; ++k)
                    m_buffers[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] =
                        (*inputs[k])(clock);
            }
            playback.OpenFileIfNeeded(file.c_str(), kTrigger);
            playback.Play<kTrigger, kRepeat>(Pins(), 0, m_block);
            const std::vector<float>* outputs[] = {&m_buffers[6], &m_buffers[7], &m_buffers[8]};
            std::vector<float>* collected[] = {&left, &right, &file_pos_out};
            for (int k = 0; k < 3; ++k)
                collected[k]->insert(collected[k]->end(), outputs[k]->begin(), outputs[k]->end());
            m_clock += static_cast<std::uint32_t>(m_block);
        }
    }

    PlaybackPins Pins() {
        return {m_buffers[0].data(), m_buffers[1].data(), m_buffers[2].data(), m_buffers[3].data(),
                m_buffers[4].data(), m_buffers[5].data(), m_buffers[6].data(), m_buffers[7].data(),
                m_buffers[8].data(), direction,           rewind_mode,         ~0u};
    }

    // Inputs, volts / 10; the defaults are the pins' (End Adj 10 V, Pitch 5 V).
    Input gate = [](std::uint32_t) { return 1.0f; };
    Input rewind = [](std::uint32_t) { return 0.0f; };
    Input file_pos = [](std::uint32_t) { return 0.0f; };
    Input start_adj = [](std::uint32_t) { return 0.0f; };
    Input end_adj = [](std::uint32_t) { return 1.0f; };
    Input pitch = [](std::uint32_t) { return 0.5f; };
    std::int16_t direction = 0;    // 0 Fwd, 1 Rev
    std::int16_t rewind_mode = 0;  // 0 Full, 1 File Pos

    Playback playback;
    bool prepared = false;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> file_pos_out;

  private:
    int m_block;
    std::uint32_t m_clock = 0;
    std::vector<std::vector<float>> m_buffers;  // the six inputs, then the three outputs
};

}  // namespace playback_rig
