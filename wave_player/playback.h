// Playback: sample by sample, whether the player plays, where the
// position goes (Rewind, File Pos, the start and end points, Repeat), the
// speed from Pitch, and the interpolated frame from the frame window. It owns
// its state, the file's reader, the window and the pitch table; a call hands
// it the buffers it reads and writes as one PlaybackPins.
#pragma once

#include <cstdint>
#include <memory>

#include "wave_player/frame_window.h"
#include "wave_player/playback_state.h"

class WaveFileReader;

// Pitch table: entries per unit of Pitch input (10 V), and the table length.
inline constexpr int kPitchSteps = 256;
inline constexpr int kPitchEntries = 2 * kPitchSteps + 1;

// What one process call hands Playback: every buffer is indexed by the
// sample's place in the block; audio values are volts / 10.
struct PlaybackPins {
    const float* gate;
    const float* rewind;
    const float* file_pos_in;  // 0 to 1 over the file
    const float* start_adj;
    const float* end_adj;
    const float* pitch;  // 0.5 (5 V) plays at the file's rate, 1 V per octave
    float* out_l;
    float* out_r;
    float* file_pos_out;       // 0 to 1 over the file
    std::int16_t direction;    // 0 Fwd, 1 Rev
    std::int16_t rewind_mode;  // 0 Full, 1 File Pos
    // Bit (1 << pin index, spoolix_pins.h) set for each input whose samples
    // may differ within the call; the others hold one value over it.
    std::uint32_t streaming;
};

// Tags as in se_sdk2.h. File work runs on the audio thread: the module opens
// and reads its file inside process calls, and drops it inside the event that
// names a new one.
class Playback {
  public:
    // [control] [constructor] Nothing allocated yet.
    Playback();
    // [control] MOD_CLOSE: frees the buffers and the reader, closing its file.
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // [control] [open] The host's rate and the idle samples tolerated
    // before the idle check (its block size); the window and the pitch
    // table, taken once. False when their memory cannot be had: then every
    // playing call writes silence.
    bool Prepare(float host_rate, std::int32_t idle_limit);

    // [audio-thread, blocking] A new file name: the reader is freed and its
    // file closed at once, the position returns to 0 and the window is
    // emptied. The frame count, the rate ratio, the speed and the inputs last
    // seen stay until the file is opened.
    void ForgetFile();
    // [audio-thread, blocking] Opens `name` (NUL-terminated), allocating its
    // reader, unless a file has been opened or tried since ForgetFile: a file
    // that does not open is not tried again. The Trigger functions' play ends
    // with the old file.
    void OpenFileIfNeeded(const char* name, bool trigger);
    // [audio-thread] Direction changed: the speed's sign follows it (a speed
    // of 0 stays).
    void FollowDirection(std::int16_t direction);

    // [audio-thread, blocking] Samples [first, first + count) for the Gate
    // Mode (Trigger or Off/On) and Repeat of the variant, refilling the
    // window from the file as play moves. True when the idle count passed the
    // limit: the caller installs its idle check.
    template <bool kTrigger, bool kRepeat>
    bool Play(const PlaybackPins& pins, std::int32_t first, std::int32_t count);
    // [audio-thread] Whether the sample after `last`, with the same inputs,
    // repeats its outputs and leaves the state as it is: then the outputs are
    // settled. Runs sample `last` once more on a copy of the state and puts
    // its outputs back; a sample that would refill the window is not a repeat.
    template <bool kTrigger, bool kRepeat>
    bool NextSampleRepeats(const PlaybackPins& pins, std::int32_t last);

    // [any call] Samples since one delivered frames from the file, the state,
    // the window and the pitch table.
    std::int32_t IdleCount() const { return m_state.idle_count; }
    void ResetIdleCount() { m_state.idle_count = 0; }
    const PlaybackState& State() const { return m_state; }
    const FrameWindow& Window() const { return m_window; }
    // kPitchEntries speeds, or null before Prepare.
    const float* PitchTable() const { return m_pitch_table.get(); }

  private:
    // What stays the same over one run of the loop.
    struct RunConstants {
        float last_frame;       // M: scale of Start Adj, End Adj and the File Pos input
        float frames_less_one;  // frame count - 1: the silent File Pos move's scale
        float last_frame_inv;   // scale of the File Pos output
        std::int32_t idle_limit;
        std::int16_t direction;
        bool full_mode;            // Rewind Mode Full
        bool gate_and_pitch_held;  // Gate and Pitch hold their bits over the run
    };

    template <bool kTrigger, bool kRepeat, bool kSteady>
    void RunWithRefills(const PlaybackPins& pins, PlaybackState& state, std::int32_t first,
                        std::int32_t last, bool gate_and_pitch_held, bool& idle_too_long);
    template <bool kTrigger, bool kRepeat, bool kSteady>
    std::int32_t Run(const PlaybackPins& pins, PlaybackState& state, const RunConstants& constants,
                     FrameWindow::Span window, std::int32_t first, std::int32_t last,
                     bool& idle_too_long) const;
    RunConstants Constants(const PlaybackPins& pins, bool gate_and_pitch_held) const;
    // The speed for a Pitch value, or `speed` when Pitch lies outside the table.
    float SpeedFromPitch(float pitch, float speed, std::int16_t direction) const;

    PlaybackState m_state;
    std::unique_ptr<WaveFileReader> m_reader;  // null until the named file is opened
    FrameWindow m_window;                      // reads from m_reader
    std::unique_ptr<float[]> m_pitch_table;    // kPitchEntries speeds
    float m_host_rate = 44100.0f;              // host sample rate taken at open
    float m_rate_ratio = 1.0f;                 // file sample rate / host sample rate
    float m_last_frame = 0.0f;      // frame count - 1, or 0 below 2 frames: scale of the inputs
    std::int32_t m_idle_limit = 0;  // idle samples before the idle check
};
