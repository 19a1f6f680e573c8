// The inputs of one instance that no connection feeds, each with its
// timeline: what fills their buffers block by block, which change comes next
// and when, and the choice and text their pin variables hold. An input that
// a connection feeds leaves the schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/input_timeline.h"
#include "se_records.h"

namespace engine {

class InputSchedule {
  public:
    // [control] Room for `pins` pins, none scheduled.
    void Resize(std::size_t pins) { m_slots.resize(pins); }
    // [control] Input `pin` starts with `initial` (a text input's value
    // `text`), with room for `changes` changes waiting and, on a text input,
    // for as many texts of `text_bytes`.
    void AddInput(int pin, InputChange initial, std::string_view text, std::size_t changes,
                  std::size_t text_bytes);
    // [control] The buffer an audio input's samples are written into.
    void SetBuffer(int pin, float* buffer);
    // [control] Fed by a connection from now on.
    void Remove(int pin);
    // [control] At least this much room on every input (texts on text inputs).
    void Reserve(std::size_t changes, std::size_t text_bytes);

    // [any call] Whether the input is on the schedule, and its timeline.
    bool Scheduled(int pin) const {
        return pin >= 0 && static_cast<std::size_t>(pin) < m_slots.size() &&
               m_slots[static_cast<std::size_t>(pin)].scheduled;
    }
    const InputTimeline& Timeline(int pin) const {
        return m_slots[static_cast<std::size_t>(pin)].timeline;
    }
    InputTimeline& Timeline(int pin) { return m_slots[static_cast<std::size_t>(pin)].timeline; }

    // [audio-thread] A change of a scheduled input; false as
    // InputTimeline::Add says.
    bool Add(int pin, InputChange change, std::string_view text);
    // [audio-thread] The next change due at or before `now`, moved into force
    // and made into its EV_PIN_STATUS; false when none is due.
    bool Take(std::uint32_t now, SEEvent& event);
    // [audio-thread] The clock of the next change waiting, if any.
    bool Next(std::uint32_t& clock);
    // [audio-thread] The block's samples of every audio input.
    void Fill(std::uint32_t block_start, int frames);
    // [audio-thread] After the block: the room of spent changes freed.
    void EndBlock();
    // [audio-thread] Every change after the one in force forgotten, and the
    // buffers filled anew at the next block.
    void Restart();

  private:
    struct Slot {
        InputTimeline timeline;
        float* buffer = nullptr;  // an audio input's
        bool scheduled = false;
        bool text = false;
        // Samples at the start of `buffer` last filled with one constant,
        // `constant`: refilling them would write the same bits.
        int constant_frames = 0;
        float constant = 0.0f;
    };
    void FindNext();

    std::vector<Slot> m_slots;     // by pin
    std::vector<int> m_scheduled;  // pins, in order
    std::vector<int> m_filled;     // of those, the audio inputs
    // The earliest change waiting on any input, found again only after a
    // change is added or taken, so a block without one costs no walk.
    bool m_next_found = false;
    bool m_has_next = false;
    std::uint32_t m_next = 0;
    bool m_taken = false;  // a change taken since the spent ones were last freed
};

}  // namespace engine
