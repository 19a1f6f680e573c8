// The per-sample engine: gate, rewind, start and end points, File Pos,
// repeat, speed from Pitch, and the request for sleep.
#include <cstdint>
#include <cstring>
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
    // The outputs are announced settled only at a fixed point: no input
    // streams (a streaming Gate, say, can start play at any sample without an
    // event), and the next sample with the same inputs would give the same
    // outputs and leave the same state, so every later one does too. They
    // hold from the call's last sample.
    if (m_idle_count > BlockSize() && m_input_status < ST_STREAMING && sample_frames > 0 &&
        NextSampleRepeats(buffer_offset + sample_frames - 1)) {
        m_idle_count = 0;
        const std::uint32_t settled_from =
            SampleClock() + static_cast<std::uint32_t>(sample_frames - 1);
        for (int i = PIN_OUTPUT_L; i <= PIN_FILE_POS_OUT; ++i) {
            SEPin* output = GetPin(i);
            if (output != nullptr) output->TransmitStatus(settled_from, ST_CHANGED);
        }
        CallHost(HOST_SLEEP);
    }
}

bool SpoolixModule::NextSampleRepeats(std::int32_t last) {
    if (!HasAudioPins()) return false;
    if (m_pitch_table == nullptr) return true;  // silence for ever
    ScopedProcessingFpMode fp_mode;
    if (m_gate_mode == 1)
        return m_repeat != 0 ? NextSampleRepeats<true, true>(last)
                             : NextSampleRepeats<true, false>(last);
    return m_repeat != 0 ? NextSampleRepeats<false, true>(last)
                         : NextSampleRepeats<false, false>(last);
}

namespace {

// Bits, not values: a NaN position that stays NaN repeats, -0.0 after 0.0 does not.
template <class T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace

// Runs sample `last` once more, its inputs unchanged, on the state the call
// left, then puts state and outputs back. A sample that would refill the
// window is not a repeat: it plays.
template <bool kTrigger, bool kRepeat>
bool SpoolixModule::NextSampleRepeats(std::int32_t last) {
    struct Engine {
        double position;
        float speed, last_gate, last_rewind, last_file_pos, last_pitch, start_frame, end_frame;
        bool triggered;
        std::int8_t passed_side;
        std::int32_t idle_count;
    };
    auto save = [this] {
        return Engine{m_position,      m_speed,       m_last_gate,   m_last_rewind,
                      m_last_file_pos, m_last_pitch,  m_start_frame, m_end_frame,
                      m_triggered,     m_passed_side, m_idle_count};
    };
    const Engine before = save();
    const float outputs[] = {m_output_l[last], m_output_r[last], m_file_pos_out[last]};

    bool idle_too_long = false;
    const bool served = Run<kTrigger, kRepeat, false>(last, last + 1, idle_too_long) == last + 1;
    const Engine after = save();
    const float again[] = {m_output_l[last], m_output_r[last], m_file_pos_out[last]};

    m_output_l[last] = outputs[0];
    m_output_r[last] = outputs[1];
    m_file_pos_out[last] = outputs[2];
    m_position = before.position;
    m_speed = before.speed;
    m_last_gate = before.last_gate;
    m_last_rewind = before.last_rewind;
    m_last_file_pos = before.last_file_pos;
    m_last_pitch = before.last_pitch;
    m_start_frame = before.start_frame;
    m_end_frame = before.end_frame;
    m_triggered = before.triggered;
    m_passed_side = before.passed_side;
    m_idle_count = before.idle_count;

    // The idle count only counts; it takes no part in what is heard.
    return served && SameBits(outputs, again) && SameBits(before.position, after.position) &&
           SameBits(before.speed, after.speed) && SameBits(before.last_gate, after.last_gate) &&
           SameBits(before.last_rewind, after.last_rewind) &&
           SameBits(before.last_file_pos, after.last_file_pos) &&
           SameBits(before.last_pitch, after.last_pitch) &&
           SameBits(before.start_frame, after.start_frame) &&
           SameBits(before.end_frame, after.end_frame) && before.triggered == after.triggered &&
           before.passed_side == after.passed_side;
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
    if (m_reader->OpenFile(m_resolved_name) != WAVE_OK) return;
    m_frame_count = m_reader->FrameCount();
    if (m_frame_count > 1) {
        m_last_frame = static_cast<float>(m_frame_count) - 1.0f;
        m_last_frame_inv = 1.0f / m_last_frame;
    }
    m_rate_ratio = 1.0f;
    if (m_host_rate != 0.0f) {
        m_rate_ratio = static_cast<float>(m_reader->SampleRate()) / m_host_rate;
    }
}

bool SpoolixModule::HasAudioPins() const {
    return m_gate != nullptr && m_rewind != nullptr && m_file_pos_in != nullptr &&
           m_start_adj != nullptr && m_end_adj != nullptr && m_pitch != nullptr &&
           m_output_l != nullptr && m_output_r != nullptr && m_file_pos_out != nullptr;
}

// Pitch is volts / 10 at one volt per octave, 0.5 (5 V) playing at the file's
// rate. Outside the table the speed stays as it was.
float SpoolixModule::SpeedFromPitch(float pitch, float speed) const {
    const float y = (pitch + 1.0f) * static_cast<float>(kPitchSteps);
    // Truncation gives an entry 0 to 511 exactly for y in (-1, 512).
    if (!(y > -1.0f && y < static_cast<float>(kPitchEntries - 1))) return speed;
    const auto k = static_cast<std::int32_t>(y);
    const float f = y - static_cast<float>(k);
    float s = m_pitch_table[k] + (m_pitch_table[k + 1] - m_pitch_table[k]) * f;
    if (m_direction == 1) s = -s;
    return m_rate_ratio * s;
}

namespace {

// Where a Rewind edge (and a repeat wrap) puts the position: File Pos in File
// Pos mode, else the point play starts from in the current direction.
inline double RewindTarget(bool full_mode, std::int16_t direction, float file_pos, float last_frame,
                           float start, float end) {
    if (!full_mode) return file_pos * last_frame;
    return direction == 0 ? start : end;
}

// The File Pos output, 0 to 1 (10 V) over the file. Past the end of a file
// whose data ended early (the scale took the shorter length) it reads 1; a
// position below the file, or not a number, reads 0.
inline float FilePosOutput(double position, float last_frame_inv) {
    const auto out = static_cast<float>(position * last_frame_inv);
    if (!(out >= 0.0f)) return 0.0f;
    return out > 1.0f ? 1.0f : out;
}

// A playing sample's steps after its frame is fetched: the advance, the
// repeat wrap, and noting a pass beyond the end or start point.
template <bool kRepeat, bool kRestsPastEnd>
inline void AfterFetch(double& position, std::int8_t& passed_side, float speed, bool full_mode,
                       std::int16_t direction, float file_pos, float last_frame, float start,
                       float end) {
    position += speed;
    if (kRepeat) {
        if ((direction == 0 && position >= end) || (direction == 1 && position <= start))
            position = RewindTarget(full_mode, direction, file_pos, last_frame, start, end);
    }
    if (kRestsPastEnd && full_mode) {
        if (position > end)
            passed_side = 1;
        else if (position < start)
            passed_side = -1;
    }
}

}  // namespace

// Whether Rewind, File Pos, Start Adj and End Adj each hold the same bits over
// the stretch: then the per-sample steps on them give the same results for
// every sample after the first, which the loop can skip.
bool SpoolixModule::SteadyOver(std::int32_t buffer_offset, std::int32_t sample_frames) const {
    // Each element equals the next exactly when every one equals the first.
    const auto bytes = static_cast<std::size_t>(sample_frames - 1) * sizeof(float);
    const float* const inputs[] = {m_rewind, m_file_pos_in, m_start_adj, m_end_adj};
    for (const float* input : inputs)
        if (std::memcmp(input + buffer_offset, input + buffer_offset + 1, bytes) != 0) return false;
    return true;
}

template <bool kTrigger, bool kRepeat>
void SpoolixModule::Play(std::int32_t buffer_offset, std::int32_t sample_frames) {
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
        const std::int32_t end_sample = buffer_offset + sample_frames;
        if (SteadyOver(buffer_offset, sample_frames)) {
            RunWithRefills<kTrigger, kRepeat, false>(buffer_offset, buffer_offset + 1,
                                                     idle_too_long);
            RunWithRefills<kTrigger, kRepeat, true>(buffer_offset + 1, end_sample, idle_too_long);
        } else {
            RunWithRefills<kTrigger, kRepeat, false>(buffer_offset, end_sample, idle_too_long);
        }
    }
    // Installed after the loop, so the host's callback runs in its own
    // floating-point state; the switch takes effect with the next call either way.
    if (idle_too_long) SetProcessFunction(SEProcessFunctionOf<&SpoolixModule::ProcessIdleCheck>());
}

// Samples [first, last): runs of samples served from the window, and between
// them the refills with the rest of the sample that needed one.
template <bool kTrigger, bool kRepeat, bool kSteady>
void SpoolixModule::RunWithRefills(std::int32_t first, std::int32_t last, bool& idle_too_long) {
    constexpr bool kRestsPastEnd = !kTrigger && !kRepeat;
    for (std::int32_t j = first;;) {
        j = Run<kTrigger, kRepeat, kSteady>(j, last, idle_too_long);
        if (j >= last) return;
        RefillAndFetch(m_position, &m_output_l[j], &m_output_r[j]);
        AfterFetch<kRepeat, kRestsPastEnd>(m_position, m_passed_side, m_speed, m_rewind_mode == 0,
                                           m_direction, m_file_pos_in[j], m_last_frame,
                                           m_start_frame, m_end_frame);
        m_file_pos_out[j] = FilePosOutput(m_position, m_last_frame_inv);
        ++j;
    }
}

// Samples [first, last) of the per-sample procedure until one plays outside
// the window: returns its index, with the sample done up to its fetch, or
// `last`. Sets idle_too_long when the idle count passes the limit.
//
// With kSteady, Rewind, File Pos, Start Adj and End Adj hold one value over
// the call and its first sample has run already, so their steps are settled:
// the Rewind edge and the File Pos move cannot recur, and the start and end
// points stand.
//
// The state lives in locals and goes back to the fields on return: the loop
// makes no call, so it stays in registers, and output stores cannot force
// reloads of float fields.
template <bool kTrigger, bool kRepeat, bool kSteady>
std::int32_t SpoolixModule::Run(std::int32_t first, std::int32_t last, bool& idle_too_long) {
    // Off/On without repeat is the one function whose confinement would replay
    // the point it has just passed, sample after sample.
    constexpr bool kRestsPastEnd = !kTrigger && !kRepeat;

    const float* const gate_in = m_gate;
    const float* const rewind_in = m_rewind;
    const float* const file_pos_in = m_file_pos_in;
    const float* const start_adj_in = m_start_adj;
    const float* const end_adj_in = m_end_adj;
    const float* const pitch_in = m_pitch;
    float* const out_l = m_output_l;
    float* const out_r = m_output_r;
    float* const file_pos_out = m_file_pos_out;
    const float* const window_l = m_window_l;
    const float* const window_r = m_window_r;
    const std::int32_t idle_limit = m_idle_limit;
    const float last_frame = m_last_frame;
    const bool full_mode = m_rewind_mode == 0;
    const std::int16_t direction = m_direction;

    double position = m_position;
    float speed = m_speed;
    float last_gate = m_last_gate;
    float last_rewind = m_last_rewind;
    float last_file_pos = m_last_file_pos;
    float last_pitch = m_last_pitch;
    bool triggered = m_triggered;
    std::int8_t passed_side = m_passed_side;
    std::int32_t idle_count = m_idle_count;
    float start = m_start_frame;
    float end = m_end_frame;
    const double window_first = m_window_first;
    const double window_end = m_window_end;
    const float frames_less_one = static_cast<float>(m_frame_count - 1);
    const float last_frame_inv = m_last_frame_inv;

    // Read anew per sample; in a steady stretch the first sample has made
    // the last File Pos acted on equal to the input.
    float file_pos = m_last_file_pos;

    std::int32_t j = first;
    for (; j < last; ++j) {
        const float gate = gate_in[j];
        if (!kSteady) {
            const float rewind = rewind_in[j];
            file_pos = file_pos_in[j];
            start = start_adj_in[j] * last_frame;
            if (start < 0.0f) start = 0.0f;
            end = end_adj_in[j] * last_frame;
            if (end > last_frame) end = last_frame;

            if (rewind != 0.0f && last_rewind == 0.0f) {
                position = RewindTarget(full_mode, direction, file_pos, last_frame, start, end);
                if (kRestsPastEnd) passed_side = 0;
            }
            last_rewind = rewind;
        }

        if (kTrigger) {
            if (gate != 0.0f && last_gate == 0.0f) triggered = true;
            last_gate = gate;
        }

        const bool file_pos_held = kSteady || file_pos == last_file_pos;
        bool plays = end >= position && start <= position && file_pos_held &&
                     (kTrigger ? triggered : gate > 0.0f);
        if (kRestsPastEnd && passed_side != 0) {
            // Resting ends when the gate falls, the position is moved or
            // the range moves so that the position lies inside again.
            const bool still_past = gate > 0.0f && full_mode && file_pos_held &&
                                    (passed_side > 0 ? speed > 0.0f && position >= end
                                                     : speed < 0.0f && position <= start);
            if (still_past)
                plays = false;
            else
                passed_side = 0;
        }

        if (plays) {
            const float pitch = pitch_in[j];
            if (pitch != last_pitch) {
                last_pitch = pitch;
                speed = SpeedFromPitch(pitch, speed);
            }
            if (!(window_first <= position && position < window_end)) break;
            Interpolate(window_l, window_r, position - window_first, &out_l[j], &out_r[j]);
            idle_count = 0;
            AfterFetch<kRepeat, kRestsPastEnd>(position, passed_side, speed, full_mode, direction,
                                               file_pos, last_frame, start, end);
        } else {
            if (!file_pos_held) {
                // Trigger with repeat scales by M; the others by the frame
                // count minus one, which differs once a failed read cut it.
                position =
                    (kTrigger && kRepeat) ? file_pos * last_frame : file_pos * frames_less_one;
                last_file_pos = file_pos;
            }
            if (full_mode) {
                if (start > position) position = start;
                if (end < position) position = end;
            }
            if (kTrigger && !kRepeat) triggered = false;
            out_r[j] = 0.0f;
            out_l[j] = 0.0f;
            if (idle_count < std::numeric_limits<std::int32_t>::max()) ++idle_count;
            if (idle_count > idle_limit) idle_too_long = true;
        }
        file_pos_out[j] = FilePosOutput(position, last_frame_inv);
    }

    m_position = position;
    m_speed = speed;
    m_last_gate = last_gate;
    m_last_rewind = last_rewind;
    m_last_file_pos = last_file_pos;
    m_last_pitch = last_pitch;
    m_triggered = triggered;
    m_passed_side = passed_side;
    m_idle_count = idle_count;
    m_start_frame = start;
    m_end_frame = end;
    return j;
}
