// The wave player module: fourteen pins, its life cycle, file name changes
// and the choice of process function. It adapts the host's pins to
// Playback (playback.h), which plays the file.
#pragma once

#include <cstdint>

#include "SEModule_base.h"
#include "SEPin.h"
#include "wave_player/playback.h"
#include "wave_player/spoolix_pins.h"

// Capacity of the buffer the host writes the file name into.
inline constexpr int kResolvedNameBytes = 300;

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

    template <bool kTrigger, bool kRepeat>
    void Play(std::int32_t buffer_offset, std::int32_t sample_frames);
    bool HasAudioPins() const;
    // The pin buffers and choices as Playback takes them.
    PlaybackPins Pins();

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

    char m_resolved_name[kResolvedNameBytes];  // what Playback opens, NUL-terminated
    std::int32_t m_input_status;               // highest status among inputs 0 to 8, at least 1
    Playback m_playback;
};
