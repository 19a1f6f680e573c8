// Playback, sample by sample: gate, rewind, start and end points, File Pos,
// repeat, speed from Pitch, and the frames from the window.
#include "wave_player/playback.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "se_sdk2/se_fp_mode.h"
#include "wave_player/spoolix_pins.h"
#include "wave_player/wave_file_reader.h"

namespace {

constexpr float kPitchStep = 1.0f / kPitchSteps;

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

// A jump of the position (a repeat wrap, a Rewind edge): after a sample that
// delivered frame n, the frame the position lands in is interpolated with
// frame n, which the window still holds, until the position leaves it.
inline void Jumped(PlaybackState& s, const FrameWindow& window) {
    s.moved_on = false;
    s.seam = s.delivered_frame >= 0 && s.position >= 0.0 && s.position < window.FrameCount() &&
             window.FrameAt(s.delivered_frame, &s.seam_left, &s.seam_right);
    if (s.seam) s.seam_frame = static_cast<std::int32_t>(s.position);
}

// A sample at a position in the seam frame: between that frame (left, right)
// and the frame before the jump, in play order.
inline void SeamValue(const PlaybackState& s, float left, float right, float* out_left,
                      float* out_right) {
    const double t = s.position - s.seam_frame;
    if (s.speed > 0.0f) {
        *out_left = static_cast<float>(s.seam_left + (left - s.seam_left) * t);
        *out_right = static_cast<float>(s.seam_right + (right - s.seam_right) * t);
    } else {
        *out_left = static_cast<float>(left + (s.seam_left - left) * t);
        *out_right = static_cast<float>(right + (s.seam_right - right) * t);
    }
}

// A playing sample's steps after its frame is fetched: the advance, the
// repeat wrap, and noting a pass beyond the end or start point. `delivered`:
// the sample gave frames of the file.
template <bool kRepeat, bool kRestsPastEnd>
inline void AfterFetch(PlaybackState& s, const FrameWindow& window, bool delivered, bool full_mode,
                       std::int16_t direction, float file_pos, float last_frame) {
    if (delivered) {
        s.delivered_frame = static_cast<std::int32_t>(s.position);
        s.moved_on = true;
    } else {
        s.Detach();
    }
    s.position += s.speed;
    if (kRepeat) {
        if ((direction == 0 && s.position >= s.end_frame) ||
            (direction == 1 && s.position <= s.start_frame)) {
            s.position = RewindTarget(full_mode, direction, file_pos, last_frame, s.start_frame,
                                      s.end_frame);
            Jumped(s, window);
        }
    }
    if (kRestsPastEnd && full_mode) {
        if (s.position > s.end_frame)
            s.passed_side = 1;
        else if (s.position < s.start_frame)
            s.passed_side = -1;
    }
}

// Where a stretch of playing samples may run without a per-sample check:
// the pointers it reads and writes, and the open interval (lo, hi) of
// positions strictly inside both the window and the start and end points.
struct Stretch {
    const float* gate;
    const float* pitch;
    float* out_l;
    float* out_r;
    float* file_pos_out;
    double lo;
    double hi;
};

// How many samples from `j` on the position can advance by `speed` and stay
// inside (lo, hi) after every advance: a lower bound, at most `most`. The
// bound leaves room for the rounding of `most` additions (each within an ulp,
// rounding toward zero, of a position below hi, so within hi x 2^-52) and one
// step more, so a position close to the edge goes to the per-sample
// procedure, never past it.
inline std::int32_t StepsInside(double position, double speed, const Stretch& st,
                                std::int32_t most) {
    if (speed == 0.0) return most;
    const double slack = (most + 4.0) * st.hi * 0x1p-50;
    const double room = speed > 0.0 ? st.hi - position - slack : position - st.lo - slack;
    const double steps = room / (speed > 0.0 ? speed : -speed) - 1.0;
    if (!(steps >= 1.0)) return 0;  // also a NaN speed
    return steps >= most ? most : static_cast<std::int32_t>(steps);
}

// The playing samples from `j` on that the per-sample procedure would all send
// down one path: playing, with the pitch, and so the speed, as it is, and the
// position strictly inside the window and the start and end points before and
// after each advance, so no refill, no repeat wrap and no pass beyond a point.
// Such a stretch is the plain interpolation loop and the File Pos output, with
// the same arithmetic as that path. `held`: Gate and Pitch hold their bits
// from `j` to `last`. Returns the samples played.
template <bool kTrigger>
inline std::int32_t PlayStretch(PlaybackState& s, const FrameWindow::Span& window,
                                const Stretch& st, float last_frame_inv, bool held, std::int32_t j,
                                std::int32_t last) {
    const double position = s.position;
    if (s.seam || !(st.lo < position && position < st.hi)) return 0;
    if (!(kTrigger ? s.triggered : st.gate[j] > 0.0f) || st.pitch[j] != s.last_pitch) return 0;
    const double speed = s.speed;
    std::int32_t n = StepsInside(position, speed, st, last - j);
    if (!held) {
        const float pitch = s.last_pitch;
        std::int32_t k = 1;
        while (k < n && (kTrigger || st.gate[j + k] > 0.0f) && st.pitch[j + k] == pitch) ++k;
        if (n > k) n = k;
    }
    if (n <= 0) return 0;

    // FilePosOutput, knowing the position above lo >= 0: never below 0.
    const double to_output = last_frame_inv;
    double p = position;
    double played = position;  // the last sample's position
    std::int32_t i = j;
#if defined(__SSE2__)
    // Two samples at a time, their File Pos outputs in the two lanes of one
    // multiply, conversion and minimum: the scalar steps lane by lane.
    const __m128d to_output_pair = _mm_set1_pd(to_output);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 2 <= j + n; i += 2) {
        window.Interpolate(p, &st.out_l[i], &st.out_r[i]);
        const double next = p + speed;
        window.Interpolate(next, &st.out_l[i + 1], &st.out_r[i + 1]);
        played = next;
        p = next + speed;
        const __m128 out = _mm_cvtpd_ps(_mm_mul_pd(_mm_set_pd(p, next), to_output_pair));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(st.file_pos_out + i),
                         _mm_castps_si128(_mm_min_ps(one, out)));
    }
#endif
    for (; i < j + n; ++i) {
        window.Interpolate(p, &st.out_l[i], &st.out_r[i]);
        played = p;
        p += speed;
        const auto out = static_cast<float>(p * to_output);
        st.file_pos_out[i] = out > 1.0f ? 1.0f : out;
    }
    s.position = p;
    s.idle_count = 0;
    s.delivered_frame = static_cast<std::int32_t>(played);
    s.moved_on = true;
    if (kTrigger) s.last_gate = st.gate[j + n - 1];
    return n;
}

// Whether `input` holds the same bits over samples [first, first + count).
// One that is not streaming does: the host changes its value only with a
// status event, which falls between process calls. A streaming one has its
// samples compared.
inline bool Holds(const float* input, bool streaming, std::int32_t first, std::int32_t count) {
    if (!streaming || count <= 0) return true;  // `first` may be past the block
    std::uint32_t head;
    std::memcpy(&head, input + first, sizeof head);
    // No early exit, so the loop vectorises: cheaper than one that stops.
    std::uint32_t differ = 0;
    for (std::int32_t i = first + 1; i < first + count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, input + i, sizeof bits);
        differ |= bits ^ head;
    }
    return differ == 0;
}

inline bool Streams(const PlaybackPins& pins, int pin) { return (pins.streaming >> pin) & 1u; }

}  // namespace

Playback::Playback() = default;

Playback::~Playback() = default;

bool Playback::Prepare(float host_rate, std::int32_t idle_limit) {
    m_idle_limit = idle_limit;
    m_host_rate = host_rate;
    // A second open keeps what the first made. If any buffer cannot be had,
    // the playing functions give silence.
    if (m_pitch_table == nullptr) {
        m_pitch_table.reset(new (std::nothrow) float[kPitchEntries]);
        if (m_pitch_table == nullptr || !m_window.Allocate()) {
            m_pitch_table.reset();
            return false;
        }
    }
    // Entry i is the speed at Pitch i/256 - 1 (x 10 V): 2^(10x - 5), so entry
    // 384 (5 V) is 1.0, and each volt (25.6 entries) doubles it.
    for (int i = 0; i < kPitchEntries; ++i) {
        const float x = static_cast<float>(i) * kPitchStep - 1.0f;
        const double e = x * 10.0 - 5.0;
        m_pitch_table[i] = static_cast<float>(std::pow(2.0, e));
    }
    return true;
}

void Playback::ForgetFile() {
    m_reader.reset();
    m_state.position = 0.0;
    m_state.Detach();
    m_window.Empty();
}

void Playback::FollowDirection(std::int16_t direction) {
    float& speed = m_state.speed;
    if ((direction == 1 && speed > 0.0f) || (direction == 0 && speed < 0.0f)) speed = -speed;
}

void Playback::OpenFileIfNeeded(const char* name, bool trigger) {
    if (m_reader != nullptr) return;
    if (trigger) m_state.triggered = false;
    m_last_frame = 0.0f;
    m_window.SetFile(nullptr, 0, 0.0f);
    // No Pitch equals NaN, so the first playing sample computes the speed,
    // whatever its Pitch.
    m_state.last_pitch = std::numeric_limits<float>::quiet_NaN();
    m_state.Detach();
    m_reader.reset(new (std::nothrow) WaveFileReader());
    if (m_reader == nullptr) return;  // tried again on the next call
    // A file that does not open keeps its reader, so it is not tried again
    // until the name changes.
    if (m_reader->OpenFile(name) != WAVE_OK) return;
    const std::int32_t frame_count = m_reader->FrameCount();
    float last_frame_inv = 0.0f;
    if (frame_count > 1) {
        m_last_frame = static_cast<float>(frame_count) - 1.0f;
        last_frame_inv = 1.0f / m_last_frame;
    }
    m_window.SetFile(m_reader.get(), frame_count, last_frame_inv);
    m_rate_ratio = 1.0f;
    if (m_host_rate != 0.0f) {
        m_rate_ratio = static_cast<float>(m_reader->SampleRate()) / m_host_rate;
    }
}

// Pitch is volts / 10 at one volt per octave, 0.5 (5 V) playing at the file's
// rate. Outside the table the speed stays as it was.
float Playback::SpeedFromPitch(float pitch, float speed, std::int16_t direction) const {
    const float y = (pitch + 1.0f) * static_cast<float>(kPitchSteps);
    // Truncation gives an entry 0 to 511 exactly for y in (-1, 512).
    if (!(y > -1.0f && y < static_cast<float>(kPitchEntries - 1))) return speed;
    const auto k = static_cast<std::int32_t>(y);
    const float f = y - static_cast<float>(k);
    float s = m_pitch_table[k] + (m_pitch_table[k + 1] - m_pitch_table[k]) * f;
    if (direction == 1) s = -s;
    return m_rate_ratio * s;
}

Playback::RunConstants Playback::Constants(const PlaybackPins& pins,
                                           bool gate_and_pitch_held) const {
    return {m_last_frame,
            static_cast<float>(m_window.FrameCount() - 1),
            m_window.LastFrameInv(),
            m_idle_limit,
            pins.direction,
            pins.rewind_mode == 0,
            gate_and_pitch_held};
}

template <bool kTrigger, bool kRepeat>
bool Playback::Play(const PlaybackPins& pins, std::int32_t first, std::int32_t count) {
    if (count <= 0) return false;
    if (m_pitch_table == nullptr) {  // open could not have its buffers
        for (std::int32_t j = first; j < first + count; ++j)
            pins.out_l[j] = pins.out_r[j] = pins.file_pos_out[j] = 0.0f;
        return false;
    }

    bool idle_too_long = false;
    const SEScopedFpMode fp_mode(kSETowardZeroMasked);
    PlaybackState state = m_state;
    const std::int32_t end_sample = first + count;
    // With Rewind, File Pos, Start Adj and End Adj holding their bits over
    // the call, the per-sample steps on them give the same results for
    // every sample after the first, which the loop can skip.
    const bool settings_held =
        Holds(pins.rewind, Streams(pins, PIN_REWIND), first, count) &&
        Holds(pins.file_pos_in, Streams(pins, PIN_FILE_POS_IN), first, count) &&
        Holds(pins.start_adj, Streams(pins, PIN_START_ADJ), first, count) &&
        Holds(pins.end_adj, Streams(pins, PIN_END_ADJ), first, count);
    if (settings_held) {
        RunWithRefills<kTrigger, kRepeat, false>(pins, state, first, first + 1, false,
                                                 idle_too_long);
        const bool gate_and_pitch_held =
            Holds(pins.gate, Streams(pins, PIN_GATE), first + 1, count - 1) &&
            Holds(pins.pitch, Streams(pins, PIN_PITCH), first + 1, count - 1);
        RunWithRefills<kTrigger, kRepeat, true>(pins, state, first + 1, end_sample,
                                                gate_and_pitch_held, idle_too_long);
    } else {
        RunWithRefills<kTrigger, kRepeat, false>(pins, state, first, end_sample, false,
                                                 idle_too_long);
    }
    m_state = state;
    return idle_too_long;
}

template <bool kTrigger, bool kRepeat>
bool Playback::NextSampleRepeats(const PlaybackPins& pins, std::int32_t last) {
    if (m_pitch_table == nullptr) return true;  // silence for ever
    float* const outputs[] = {pins.out_l + last, pins.out_r + last, pins.file_pos_out + last};
    const float heard[] = {*outputs[0], *outputs[1], *outputs[2]};

    PlaybackState next = m_state;
    bool served;
    {
        const SEScopedFpMode fp_mode(kSETowardZeroMasked);
        bool idle_too_long = false;
        served = Run<kTrigger, kRepeat, false>(pins, next, Constants(pins, false),
                                               m_window.View(next.speed <= 0.0f), last, last + 1,
                                               idle_too_long) == last + 1;
    }
    const float again[] = {*outputs[0], *outputs[1], *outputs[2]};
    for (int i = 0; i < 3; ++i) *outputs[i] = heard[i];
    return served && std::memcmp(heard, again, sizeof heard) == 0 && next.SameAs(m_state);
}

// Samples [first, last): runs of samples served from the window, and between
// them the refills with the rest of the sample that needed one.
template <bool kTrigger, bool kRepeat, bool kSteady>
void Playback::RunWithRefills(const PlaybackPins& pins, PlaybackState& state, std::int32_t first,
                              std::int32_t last, bool gate_and_pitch_held, bool& idle_too_long) {
    constexpr bool kRestsPastEnd = !kTrigger && !kRepeat;
    for (std::int32_t j = first;;) {
        j = Run<kTrigger, kRepeat, kSteady>(pins, state, Constants(pins, gate_and_pitch_held),
                                            m_window.View(state.speed <= 0.0f), j, last,
                                            idle_too_long);
        if (j >= last) return;
        // Run stopped at a playing sample outside the window (Fetch refills)
        // or beyond the file.
        bool delivered = false;
        switch (m_window.Fetch(state.position, state.speed, &pins.out_l[j], &pins.out_r[j],
                               state.moved_on)) {
            case FrameWindow::Fetched::kFrames: {
                state.idle_count = 0;
                delivered = true;
                float left;
                float right;
                if (state.seam && static_cast<std::int32_t>(state.position) == state.seam_frame &&
                    m_window.FrameAt(state.seam_frame, &left, &right))
                    SeamValue(state, left, right, &pins.out_l[j], &pins.out_r[j]);
                break;
            }
            case FrameWindow::Fetched::kOutside:
                if (state.idle_count < std::numeric_limits<std::int32_t>::max()) ++state.idle_count;
                break;
            case FrameWindow::Fetched::kReadFailed:
                break;
        }
        AfterFetch<kRepeat, kRestsPastEnd>(state, m_window, delivered, pins.rewind_mode == 0,
                                           pins.direction, pins.file_pos_in[j], m_last_frame);
        pins.file_pos_out[j] = FilePosOutput(state.position, m_window.LastFrameInv());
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
// The state is copied into a local: the loop makes no call, so it stays in
// registers, and output stores cannot force reloads of it.
template <bool kTrigger, bool kRepeat, bool kSteady>
std::int32_t Playback::Run(const PlaybackPins& pins, PlaybackState& state, const RunConstants& c,
                           const FrameWindow::Span window, std::int32_t first, std::int32_t last,
                           bool& idle_too_long) const {
    // Off/On without repeat is the one function whose confinement would replay
    // the point it has just passed, sample after sample.
    constexpr bool kRestsPastEnd = !kTrigger && !kRepeat;

    const float* const gate_in = pins.gate;
    const float* const rewind_in = pins.rewind;
    const float* const file_pos_in = pins.file_pos_in;
    const float* const start_adj_in = pins.start_adj;
    const float* const end_adj_in = pins.end_adj;
    const float* const pitch_in = pins.pitch;
    float* const out_l = pins.out_l;
    float* const out_r = pins.out_r;
    float* const file_pos_out = pins.file_pos_out;
    const RunConstants k = c;
    PlaybackState s = state;

    // Read anew per sample; in a steady stretch the first sample has made
    // the last File Pos acted on equal to the input.
    float file_pos = s.last_file_pos;

    // In a steady stretch the start and end points stand, so the positions
    // a plain stretch may take do too.
    const Stretch stretch = {gate_in,
                             pitch_in,
                             out_l,
                             out_r,
                             file_pos_out,
                             window.first > s.start_frame ? window.first : s.start_frame,
                             window.end < s.end_frame ? window.end : s.end_frame};

    std::int32_t j = first;
    for (; j < last; ++j) {
        if (kSteady && !(kRestsPastEnd && s.passed_side != 0)) {
            j += PlayStretch<kTrigger>(s, window, stretch, k.last_frame_inv, k.gate_and_pitch_held,
                                       j, last);
            if (j >= last) break;
        }
        const float gate = gate_in[j];
        if (!kSteady) {
            const float rewind = rewind_in[j];
            file_pos = file_pos_in[j];
            s.start_frame = start_adj_in[j] * k.last_frame;
            if (s.start_frame < 0.0f) s.start_frame = 0.0f;
            s.end_frame = end_adj_in[j] * k.last_frame;
            if (s.end_frame > k.last_frame) s.end_frame = k.last_frame;

            if (rewind != 0.0f && s.last_rewind == 0.0f) {
                s.position = RewindTarget(k.full_mode, k.direction, file_pos, k.last_frame,
                                          s.start_frame, s.end_frame);
                if (kRestsPastEnd) s.passed_side = 0;
                Jumped(s, m_window);
            }
            s.last_rewind = rewind;
        }

        if (kTrigger) {
            if (gate != 0.0f && s.last_gate == 0.0f) s.triggered = true;
            s.last_gate = gate;
        }

        const bool file_pos_held = kSteady || file_pos == s.last_file_pos;
        bool plays = s.end_frame >= s.position && s.start_frame <= s.position && file_pos_held &&
                     (kTrigger ? s.triggered : gate > 0.0f);
        if (kRestsPastEnd && s.passed_side != 0) {
            // Resting ends when the gate falls, the position is moved or
            // the range moves so that the position lies inside again.
            const bool still_past =
                gate > 0.0f && k.full_mode && file_pos_held &&
                (s.passed_side > 0 ? s.speed > 0.0f && s.position >= s.end_frame
                                   : s.speed < 0.0f && s.position <= s.start_frame);
            if (still_past)
                plays = false;
            else
                s.passed_side = 0;
        }

        if (plays) {
            const float pitch = pitch_in[j];
            if (pitch != s.last_pitch) {
                s.last_pitch = pitch;
                s.speed = SpeedFromPitch(pitch, s.speed, k.direction);
            }
            // A playing position lies inside the start and end points, so
            // inside 0 to M.
            if (s.seam && static_cast<std::int32_t>(s.position) != s.seam_frame) s.seam = false;
            if (s.seam) {
                float left;
                float right;
                if (!m_window.FrameAt(s.seam_frame, &left, &right)) break;
                SeamValue(s, left, right, &out_l[j], &out_r[j]);
            } else {
                if (!window.Contains(s.position)) break;
                window.Interpolate(s.position, &out_l[j], &out_r[j]);
            }
            s.idle_count = 0;
            AfterFetch<kRepeat, kRestsPastEnd>(s, m_window, true, k.full_mode, k.direction,
                                               file_pos, k.last_frame);
        } else {
            if (!file_pos_held) {
                // Trigger with repeat scales by M; the others by the frame
                // count minus one, which differs once a failed read cut it.
                s.position =
                    (kTrigger && kRepeat) ? file_pos * k.last_frame : file_pos * k.frames_less_one;
                s.last_file_pos = file_pos;
            }
            if (k.full_mode) {
                if (s.start_frame > s.position) s.position = s.start_frame;
                if (s.end_frame < s.position) s.position = s.end_frame;
            }
            if (kTrigger && !kRepeat) s.triggered = false;
            s.Detach();
            out_r[j] = 0.0f;
            out_l[j] = 0.0f;
            if (s.idle_count < std::numeric_limits<std::int32_t>::max()) ++s.idle_count;
            if (s.idle_count > k.idle_limit) idle_too_long = true;
        }
        file_pos_out[j] = FilePosOutput(s.position, k.last_frame_inv);
    }

    state = s;
    return j;
}

template bool Playback::Play<false, false>(const PlaybackPins&, std::int32_t, std::int32_t);
template bool Playback::Play<false, true>(const PlaybackPins&, std::int32_t, std::int32_t);
template bool Playback::Play<true, false>(const PlaybackPins&, std::int32_t, std::int32_t);
template bool Playback::Play<true, true>(const PlaybackPins&, std::int32_t, std::int32_t);
template bool Playback::NextSampleRepeats<false, false>(const PlaybackPins&, std::int32_t);
template bool Playback::NextSampleRepeats<false, true>(const PlaybackPins&, std::int32_t);
template bool Playback::NextSampleRepeats<true, false>(const PlaybackPins&, std::int32_t);
template bool Playback::NextSampleRepeats<true, true>(const PlaybackPins&, std::int32_t);
