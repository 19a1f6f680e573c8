// The per-sample engine: gate, rewind, start and end points, File Pos,
// repeat, speed from Pitch, and the request for sleep.
#include <cstdint>
#include <limits>
#include <new>

#include "fp_mode.h"
#include "frame_window.h"
#include "spoolix_module.h"
#include "wave_file_reader.h"

void SpoolixModule::ProcessOffOn(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<false, false>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessOffOnRepeat(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<false, true>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessTrigger(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<true, false>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessTriggerRepeat(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<true, true>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessIdleCheck(std::int32_t buffer_offset, std::int32_t sample_frames) {
    if (m_gate_mode == 1) {
        if (m_repeat != 0)
            ProcessTriggerRepeat(buffer_offset, sample_frames);
        else
            ProcessTrigger(buffer_offset, sample_frames);
    } else {
        if (m_repeat != 0)
            ProcessOffOnRepeat(buffer_offset, sample_frames);
        else
            ProcessOffOn(buffer_offset, sample_frames);
    }
    if (m_idle_count > BlockSize()) {
        m_idle_count = 0;
        for (int i = PIN_OUTPUT_L; i <= PIN_FILE_POS_OUT; ++i) {
            SEPin* output = GetPin(i);
            if (output != nullptr) output->TransmitStatus(SampleClock(), ST_CHANGED);
        }
        CallHost(HOST_SLEEP);
    }
}

void SpoolixModule::OpenFileIfNeeded(bool trigger) {
    if (m_reader != nullptr) return;
    if (trigger) m_triggered = false;
    m_last_frame = 0.0f;
    m_last_frame_inv = 0.0f;
    m_frame_count = 0;
    m_last_pitch = 0.0f;  // the first playing sample computes the speed
    m_reader = new (std::nothrow) WaveFileReader();
    if (m_reader == nullptr) return;  // tried again on the next call
    // A file that does not open keeps its reader, so it is not tried again
    // until the name changes.
    if (m_reader->OpenFile(m_resolved_name) != 0) return;
    m_frame_count = m_reader->FrameCount();
    if (m_frame_count > 1) {
        m_last_frame = static_cast<float>(m_frame_count) - 1.0f;
        m_last_frame_inv = 1.0f / m_last_frame;
    }
    m_rate_ratio = 1.0f;
    if (m_host_rate != 0.0f) {
        const auto file_rate = static_cast<std::int32_t>(m_reader->m_format.sample_rate);
        m_rate_ratio = static_cast<float>(file_rate) / m_host_rate;
    }
}

bool SpoolixModule::HasAudioPins() const {
    return m_gate != nullptr && m_rewind != nullptr && m_file_pos_in != nullptr &&
           m_start_adj != nullptr && m_end_adj != nullptr && m_pitch != nullptr &&
           m_output_l != nullptr && m_output_r != nullptr && m_file_pos_out != nullptr;
}

// Pitch is volts / 10 at one volt per octave, 0.5 (5 V) playing at the file's
// rate. Outside the table the speed stays as it was.
void SpoolixModule::SpeedFromPitch(float pitch) {
    const float y = (pitch + 1.0f) * static_cast<float>(kPitchSteps);
    // Truncation gives an entry 0 to 511 exactly for y in (-1, 512).
    if (!(y > -1.0f && y < static_cast<float>(kPitchEntries - 1))) return;
    const auto k = static_cast<std::int32_t>(y);
    const float f = y - static_cast<float>(k);
    float s = m_pitch_table[k] + (m_pitch_table[k + 1] - m_pitch_table[k]) * f;
    if (m_direction == 1) s = -s;
    m_speed = m_rate_ratio * s;
}

template <bool kTrigger, bool kRepeat>
void SpoolixModule::Play(std::int32_t buffer_offset, std::int32_t sample_frames) {
    // Off/On without repeat is the one function whose confinement would replay
    // the point it has just passed, sample after sample.
    constexpr bool kRestsPastEnd = !kTrigger && !kRepeat;

    OpenFileIfNeeded(kTrigger);
    if (sample_frames <= 0 || !HasAudioPins()) return;
    if (m_pitch_table == nullptr) {  // open could not have its buffers
        for (std::int32_t j = buffer_offset; j < buffer_offset + sample_frames; ++j)
            m_output_l[j] = m_output_r[j] = m_file_pos_out[j] = 0.0f;
        return;
    }

    bool idle_too_long = false;
    {
        ScopedProcessingFpMode fp_mode;
        const float last_frame = m_last_frame;
        const std::int32_t end_sample = buffer_offset + sample_frames;
        for (std::int32_t j = buffer_offset; j < end_sample; ++j) {
            const float gate = m_gate[j];
            const float rewind = m_rewind[j];
            const float file_pos = m_file_pos_in[j];

            float start = m_start_adj[j] * last_frame;
            if (start < 0.0f) start = 0.0f;
            float end = m_end_adj[j] * last_frame;
            if (end > last_frame) end = last_frame;
            m_start_frame = start;
            m_end_frame = end;

            // Rewind targets: File Pos in File Pos mode, else the point play
            // starts from in the current direction.
            const auto rewind_target = [&]() -> double {
                if (m_rewind_mode == 1) return file_pos * last_frame;
                return m_direction == 0 ? start : end;
            };

            if (rewind != 0.0f && m_last_rewind == 0.0f) {
                m_position = rewind_target();
                if (kRestsPastEnd) m_passed_side = 0;
            }
            m_last_rewind = rewind;

            if (kTrigger) {
                if (gate != 0.0f && m_last_gate == 0.0f) m_triggered = true;
                m_last_gate = gate;
            }

            bool plays = end >= m_position && start <= m_position && file_pos == m_last_file_pos &&
                         (kTrigger ? m_triggered : gate > 0.0f);
            if (kRestsPastEnd && m_passed_side != 0) {
                // Resting ends when the gate falls, the position is moved or the
                // range moves so that the position lies inside again.
                const bool still_past = gate > 0.0f && m_rewind_mode == 0 &&
                                        file_pos == m_last_file_pos &&
                                        (m_passed_side > 0 ? m_speed > 0.0f && m_position >= end
                                                           : m_speed < 0.0f && m_position <= start);
                if (still_past)
                    plays = false;
                else
                    m_passed_side = 0;
            }

            if (plays) {
                const float pitch = m_pitch[j];
                if (pitch != m_last_pitch) {
                    m_last_pitch = pitch;
                    SpeedFromPitch(pitch);
                }
                FetchFrame(m_position, &m_output_l[j], &m_output_r[j]);
                m_position += m_speed;
                if (kRepeat) {
                    if ((m_direction == 0 && m_position >= end) ||
                        (m_direction == 1 && m_position <= start))
                        m_position = rewind_target();
                }
                if (kRestsPastEnd && m_rewind_mode == 0) {
                    if (m_position > end)
                        m_passed_side = 1;
                    else if (m_position < start)
                        m_passed_side = -1;
                }
            } else {
                if (file_pos != m_last_file_pos) {
                    // Trigger with repeat scales by M; the others by the frame
                    // count minus one, which differs once a failed read cut it.
                    m_position = (kTrigger && kRepeat)
                                     ? file_pos * last_frame
                                     : file_pos * static_cast<float>(m_frame_count - 1);
                    m_last_file_pos = file_pos;
                }
                if (m_rewind_mode == 0) {
                    if (start > m_position) m_position = start;
                    if (end < m_position) m_position = end;
                }
                if (kTrigger && !kRepeat) m_triggered = false;
                m_output_r[j] = 0.0f;
                m_output_l[j] = 0.0f;
                if (m_idle_count < std::numeric_limits<std::int32_t>::max()) ++m_idle_count;
                if (m_idle_count > m_idle_limit) idle_too_long = true;
            }

            m_file_pos_out[j] = static_cast<float>(m_position * m_last_frame_inv);
        }
    }
    // Installed after the loop, so the host's callback runs in its own
    // floating-point state; the switch takes effect with the next call either way.
    if (idle_too_long) SetProcessFunction(SEProcessFunctionOf<&SpoolixModule::ProcessIdleCheck>());
}
