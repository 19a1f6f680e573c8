// The wave player module: fourteen pins, its life cycle, the choice of
// process function, and the playback engine (playback.cpp) that plays the
// file through the frame window (frame_window.h).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "SEModule_base.h"
#include "SEPin.h"
#include "wave_player/engine_state.h"
#include "wave_player/frame_window.h"
#include "wave_player/spoolix_pins.h"

class WaveFileReader;

// Capacity of the buffer the host writes the file name into.
inline constexpr int kResolvedNameBytes = 300;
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

  private:
    friend struct SpoolixModuleProbe;  // tests look at the engine's state

    // Gate Mode and Repeat as types, for the one choice of playing function.
    template <bool kTriggerMode, bool kRepeatMode>
    struct Modes {
        static constexpr bool kTrigger = kTriggerMode;
        static constexpr bool kRepeat = kRepeatMode;
    };
    // Calls `use(Modes<...>{})` for the current Gate Mode and Repeat.
    template <class Use>
    decltype(auto) WithModes(Use&& use) const {
        if (m_gate_mode == 1)
            return m_repeat != 0 ? use(Modes<true, true>{}) : use(Modes<true, false>{});
        return m_repeat != 0 ? use(Modes<false, true>{}) : use(Modes<false, false>{});
    }
    SEProcessFunctionRef PlayingFunction() const;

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

    template <bool kTrigger, bool kRepeat>
    void Play(std::int32_t buffer_offset, std::int32_t sample_frames);
    template <bool kTrigger, bool kRepeat, bool kSteady>
    void RunWithRefills(EngineState& state, std::int32_t first, std::int32_t last,
                        bool gate_and_pitch_held, bool& idle_too_long);
    template <bool kTrigger, bool kRepeat, bool kSteady>
    std::int32_t Run(EngineState& state, const RunConstants& constants, FrameWindow::Span window,
                     std::int32_t first, std::int32_t last, bool& idle_too_long);
    RunConstants Constants(bool gate_and_pitch_held) const;
    // Whether the sample after `last`, with the same inputs, repeats its
    // outputs and leaves the state as it is: then the outputs are settled.
    bool NextSampleRepeats(std::int32_t last);
    void OpenFileIfNeeded(bool trigger);
    // The speed for a Pitch value, or `speed` when Pitch lies outside the table.
    float SpeedFromPitch(float pitch, float speed) const;
    bool HasAudioPins() const;
    bool Held(std::initializer_list<int> pins, std::int32_t first, std::int32_t count);
    // The buffer of an audio input pin (Gate, Rewind, File Pos, Start Adj,
    // End Adj, Pitch).
    const float* InputBuffer(int pin) const;

    // Pin variables: the host writes them at the addresses GetPinProperties gives.
    float* m_gate;
    float* m_rewind;
    char* m_file_name;  // the text pin's slot; the name itself comes from the host
    float* m_file_pos_in;
    float* m_start_adj;
    float* m_end_adj;
    float* m_pitch;
    std::int16_t m_direction;  // 0 Fwd, 1 Rev
    std::int16_t m_repeat;     // 0 Off, 1 On
    float* m_output_l;
    float* m_output_r;
    float* m_file_pos_out;
    std::int16_t m_rewind_mode;  // 0 Full, 1 File Pos
    std::int16_t m_gate_mode;    // 0 Off/On, 1 Trigger

    char m_resolved_name[kResolvedNameBytes];  // what the reader opens, NUL-terminated
    WaveFileReader* m_reader;     // owned; null until the next call opens the named file
    FrameWindow m_window;         // reads from m_reader
    float* m_pitch_table;         // kPitchEntries speeds, owned
    float m_host_rate;            // host sample rate taken at open
    float m_rate_ratio;           // file sample rate / host sample rate
    float m_last_frame;           // frame count - 1, or 0 below 2 frames: scale of the inputs
    std::int32_t m_input_status;  // highest status among inputs 0 to 8, at least 1
    std::int32_t m_idle_limit;    // idle samples before ProcessIdleCheck: block size at open
    EngineState m_engine;
};
