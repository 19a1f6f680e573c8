// One input's changes over time and the single cursor that walks them: the
// host fills the input's buffer from the change in force, announces each
// change to the module when its clock comes, and hands the pin variable its
// choice or text. Allocating only past the room reserved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Writes `count` samples of a stream, the first at sample clock `clock`.
using StreamFill = std::function<void(std::uint32_t clock, float* samples, int count)>;

// What an input does from `start` on.
struct InputChange {
    enum class Kind {
        Value,     // a constant sample
        Ramp,      // from `from` at `ramp_start` to `to` at `ramp_start + span` samples
        Stream,    // samples written by `stream`
        External,  // samples the caller writes into the buffer before each block
        Choice,    // a DT_ENUM or DT_BOOL item
        Text,      // a DT_TEXT value
    };
    std::uint32_t start = 0;
    Kind kind = Kind::Value;
    float value = 0.0f;
    double from = 0.0;  // Ramp: samples, unrounded
    double to = 0.0;
    double span = 1.0;  // Ramp: samples from `start` to the end value
    StreamFill stream;
    std::int16_t choice = 0;
    // Text: the slot of the timeline's text storage holding the value.
    std::uint32_t text = kNoText;
    static constexpr std::uint32_t kNoText = 0xFFFFFFFFu;

    // Whether the input streams (ST_STREAMING) while this change is in force.
    bool Streams() const {
        return kind == Kind::Ramp || kind == Kind::Stream || kind == Kind::External;
    }
};

class InputTimeline {
  public:
    // [control] Starts over with one change in force from `initial.start`, not yet
    // announced; `text` is a Text change's value.
    void Reset(InputChange initial, std::string_view text = {});
    // [audio-thread] Adds a change (a Text change's value is `text`). Returns false when its
    // clock lies before the change in force; a change at the clock of
    // another replaces it. Allocates only when the reserved room is full:
    // that many changes waiting, or a text longer than the room for one.
    bool Add(InputChange change, std::string_view text = {});
    // [control] Room for `changes` changes and, when `text_bytes` is nonzero, for as
    // many texts of up to `text_bytes` bytes.
    void Reserve(std::size_t changes, std::size_t text_bytes = 0);

    // [audio-thread] from here on.
    // The change in force.
    const InputChange& Current() const { return m_changes[m_cursor]; }
    // Whether a later change waits, and its clock.
    bool HasNext() const { return m_cursor + 1 < m_changes.size(); }
    std::uint32_t NextClock() const { return m_changes[m_cursor + 1].start; }
    // Forgets every change after the one in force.
    void DropPending();
    // Moves the cursor to the next change, which is then in force.
    void Advance();
    // The status the change in force gives the input.
    int Status() const;

    // Writes samples [clock, clock + count): the change in force and those
    // after it, each from its clock, without moving the cursor (a module
    // reads an input's sample at an event's clock while the event is
    // delivered). An External change leaves the samples the caller wrote.
    void Fill(std::uint32_t clock, float* samples, int count) const;

    // Frees the room of changes already passed once they are at least as
    // many as those still to come, so a long timeline is not moved over and
    // over (no allocation; a full timeline is compacted before it grows).
    void Compact();

    // The choice and text last announced, for the pin variable.
    std::int16_t Choice() const { return m_choice; }
    const std::string& Text() const { return m_text; }
    // Takes the choice or text of the change in force.
    void Apply();

  private:
    // Erases the changes before the cursor.
    void Drop();
    void Release(const InputChange& change);
    static void FillStretch(const InputChange& change, std::uint32_t clock, float* samples,
                            int count);

    std::vector<InputChange> m_changes;  // by clock; [m_cursor] is in force
    std::size_t m_cursor = 0;
    std::int16_t m_choice = 0;
    std::string m_text;
    // Text values of changes, by slot, each keeping its room when freed.
    std::vector<std::string> m_texts;
    std::vector<std::uint32_t> m_free_texts;
};

}  // namespace engine
