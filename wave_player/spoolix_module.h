// The wave player module: fourteen pins, its life cycle, the choice of
// process function, the playback engine (playback.cpp) and the frame window
// (frame_window.cpp / frame_window.h).
#pragma once

#include <cstdint>

#include "SEModule_base.h"
#include "SEPin.h"
#include "spoolix_pins.h"

class WaveFileReader;

// Capacity of the buffer the host writes the file name into.
inline constexpr int kResolvedNameBytes = 300;
// Slots per channel of the frame window; a refill reads one fewer.
inline constexpr int kWindowSlots = 1024;
inline constexpr int kRefillFrames = kWindowSlots - 1;
// Pitch table: entries per unit of Pitch input (10 V), and the table length.
inline constexpr int kPitchSteps = 256;
inline constexpr int kPitchEntries = 2 * kPitchSteps + 1;

class SpoolixModule : public SEModule_base {
  public:
    SpoolixModule(SEHostCallback host_callback, void* host_ptr);
    ~SpoolixModule() override;

    int OnPinStatusChange(SEPin* pin) override;
    void Open() override;
    bool GetPinProperties(int index, SEPinProperties* properties) override;

    void ProcessOffOn(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessOffOnRepeat(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessTrigger(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessTriggerRepeat(std::int32_t buffer_offset, std::int32_t sample_frames);
    void ProcessIdleCheck(std::int32_t buffer_offset, std::int32_t sample_frames);

    // The stereo value at a fractional frame position, interpolated from the
    // window, refilling it from the reader when the position lies outside.
    inline void FetchFrame(double position, float* left, float* right);

  private:
    friend struct SpoolixModuleProbe;  // tests look at the engine's state

    template <bool kTrigger, bool kRepeat>
    void Play(std::int32_t buffer_offset, std::int32_t sample_frames);
    template <bool kTrigger, bool kRepeat, bool kSteady>
    void RunWithRefills(std::int32_t first, std::int32_t last, bool& idle_too_long);
    template <bool kTrigger, bool kRepeat, bool kSteady>
    std::int32_t Run(std::int32_t first, std::int32_t last, bool& idle_too_long);
    void OpenFileIfNeeded(bool trigger);
    // The speed for a Pitch value, or `speed` when Pitch lies outside the table.
    float SpeedFromPitch(float pitch, float speed) const;
    static inline void Interpolate(const float* window_l, const float* window_r, double d,
                                   float* left, float* right);
    // Once per run of up to 1023 frames, between the runs Run plays.
    void RefillAndFetch(double position, float* left, float* right);
    void ReadFailed(std::int32_t frame_count, float* left, float* right);
    // Whether the sample after `last`, with the same inputs, repeats its
    // outputs and leaves the state as it is: then the outputs are settled.
    bool NextSampleRepeats(std::int32_t last);
    template <bool kTrigger, bool kRepeat>
    bool NextSampleRepeats(std::int32_t last);
    SEProcessFunctionRef PlayingFunction() const;
    bool HasAudioPins() const;
    bool SteadyOver(std::int32_t buffer_offset, std::int32_t sample_frames) const;

    // Pin variables, written by the host.
    float* m_gate;
    float m_last_gate;  // Gate of the previous sample (trigger edge)
    float* m_rewind;
    float m_last_rewind;  // Rewind of the previous sample (rewind edge)
    float* m_output_l;
    float* m_output_r;
    float* m_file_pos_in;
    float m_last_file_pos;  // File Pos input last acted on
    float* m_start_adj;
    float* m_end_adj;
    float* m_pitch;
    float m_last_pitch;  // Pitch from which m_speed was last computed
    float* m_file_pos_out;

    float* m_pitch_table;  // kPitchEntries speeds, owned
    double m_position;     // play position in frames from the first frame of the data
    float m_start_frame;   // start point in frames, from Start Adj
    float m_end_frame;     // end point in frames, from End Adj
    float m_speed;         // frames per output sample; negative in reverse
    char* m_file_name;     // the text pin's slot; the name itself comes from the host
    char m_resolved_name[kResolvedNameBytes];  // what the reader opens, NUL-terminated
    WaveFileReader* m_reader;  // owned; null until the next call opens the named file
    float m_host_rate;         // host sample rate taken at open
    float m_rate_ratio;        // file sample rate / host sample rate
    float* m_window_l;         // kWindowSlots frames of the left channel, owned
    float* m_window_r;         // kWindowSlots frames of the right channel, owned
    std::int32_t m_frame_count;
    float m_last_frame;           // frame count - 1, or 0 below 2 frames: scale of the inputs
    float m_last_frame_inv;       // 1 / m_last_frame, or 0: scale of the File Pos output
    std::int32_t m_window_first;  // first frame the window serves
    std::int32_t m_window_end;    // frame after the last one it serves
    std::int32_t m_input_status;  // highest status among inputs 0 to 8, at least 1
    std::int32_t m_idle_count;    // samples since one delivered frames from the file
    std::int32_t m_idle_limit;    // idle samples before ProcessIdleCheck: block size at open
    std::int16_t m_direction;     // 0 Fwd, 1 Rev
    std::int16_t m_repeat;        // 0 Off, 1 On
    std::int16_t m_rewind_mode;   // 0 Full, 1 File Pos
    std::int16_t m_gate_mode;     // 0 Off/On, 1 Trigger
    bool m_triggered;             // a Gate edge started play that has not ended yet
    // Off/On with Rewind Mode Full: +1 after play ran past the end point going
    // forward, -1 past the start point going backward; 0 otherwise. While set
    // the player rests silent instead of replaying the point it is confined to.
    std::int8_t m_passed_side;
};
