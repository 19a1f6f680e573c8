/*
 * Picks the next change due among the inputs in the schedule, turns it into a pin status event,
 * and writes the audio inputs' samples from their timelines. The earliest waiting clock is cached,
 * so code that adds, takes or drops a change must clear m_next_found. Fill starts from the change
 * in force, so it has to run before Take moves a cursor past the block start. EndBlock comes last
 * and frees what Take has spent.
 */
#include "engine/input_schedule.h"

#include <algorithm>
#include <cstring>

#include "engine/signal_units.h"
#include "se_constants.h"

namespace engine {

namespace {

// Compares bits, not values: 0.0f and -0.0f differ, and a NaN matches itself.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void Erase(std::vector<int>& pins, int pin) {
    pins.erase(std::remove(pins.begin(), pins.end(), pin), pins.end());
}

}  // namespace

void InputSchedule::AddInput(int pin, InputChange initial, std::string_view text,
                             std::size_t changes, std::size_t text_bytes) {
    Slot& slot = m_slots[static_cast<std::size_t>(pin)];
    slot.scheduled = true;
    slot.text = initial.kind == InputChange::Kind::Text;
    // Room comes first, so the initial change that Reset adds already lands in it.
    slot.timeline.Reserve(changes, slot.text ? text_bytes : 0);
    slot.timeline.Reset(std::move(initial), text);
    m_scheduled.push_back(pin);
    m_next_found = false;
}

void InputSchedule::SetBuffer(int pin, float* buffer) {
    Slot& slot = m_slots[static_cast<std::size_t>(pin)];
    const bool was_filled = slot.buffer != nullptr;
    slot.buffer = buffer;
    // The new memory does not hold the old constant yet, so the next Fill must write it.
    slot.constant_frames = 0;
    // Only the first buffer enters the pin; a later reallocation just swaps the pointer. An input
    // already removed stays out.
    if (slot.scheduled && !was_filled) m_filled.push_back(pin);
}

void InputSchedule::Remove(int pin) {
    m_slots[static_cast<std::size_t>(pin)].scheduled = false;
    Erase(m_scheduled, pin);
    Erase(m_filled, pin);
    m_next_found = false;
}

void InputSchedule::Reserve(std::size_t changes, std::size_t text_bytes) {
    for (Slot& slot : m_slots) slot.timeline.Reserve(changes, slot.text ? text_bytes : 0);
}

bool InputSchedule::Add(int pin, InputChange change, std::string_view text) {
    if (!Scheduled(pin)) return false;
    if (!Timeline(pin).Add(std::move(change), text)) return false;
    // An accepted change may be earlier than the cached one; a refused one leaves the cache valid.
    m_next_found = false;
    return true;
}

// Hands out one change per call, so the caller repeats until it returns false. When several are
// due, the pin scheduled first wins, whatever their clocks, and the event is stamped `now`.
bool InputSchedule::Take(std::uint32_t now, SEEvent& event) {
    if (!m_next_found) FindNext();
    if (!m_has_next || ClockBefore(now, m_next)) return false;
    m_next_found = false;
    for (int pin : m_scheduled) {
        InputTimeline& timeline = Timeline(pin);
        if (!timeline.HasNext() || ClockBefore(now, timeline.NextClock())) continue;
        timeline.Advance();
        timeline.Apply();
        m_taken = true;
        event = SEEvent{};
        event.time_stamp = now;
        event.event_type = EV_PIN_STATUS;
        event.int_value = timeline.Current().Streams() ? ST_STREAMING : ST_CHANGED;
        event.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
        return true;
    }
    return false;
}

bool InputSchedule::Next(std::uint32_t& clock) {
    if (!m_next_found) FindNext();
    clock = m_next;
    return m_has_next;
}

void InputSchedule::FindNext() {
    m_has_next = false;
    for (int pin : m_scheduled) {
        const InputTimeline& timeline = Timeline(pin);
        if (!timeline.HasNext()) continue;
        const std::uint32_t next = timeline.NextClock();
        if (!m_has_next || ClockBefore(next, m_next)) m_next = next;
        m_has_next = true;
    }
    m_next_found = true;
}

void InputSchedule::Fill(std::uint32_t block_start, int frames) {
    for (int pin : m_filled) {
        Slot& slot = m_slots[static_cast<std::size_t>(pin)];
        const InputTimeline& timeline = slot.timeline;
        const InputChange& change = timeline.Current();
        // A change at the block's end belongs to the next block: from 100 with 64 frames, a next
        // clock of 164 leaves this block constant, and 163 does not.
        const bool constant =
            !change.Streams() &&
            (!timeline.HasNext() ||
             !ClockBefore(timeline.NextClock(), block_start + static_cast<std::uint32_t>(frames)));
        // Modules must not write their inputs; the first and last samples
        // still catch one that rewrote its buffer rather than trust it.
        if (constant && frames > 0 && slot.constant_frames >= frames &&
            SameBits(slot.constant, change.value) && SameBits(slot.buffer[0], change.value) &&
            SameBits(slot.buffer[frames - 1], change.value))
            continue;
        timeline.Fill(block_start, slot.buffer, frames);
        slot.constant_frames = constant ? frames : 0;
        slot.constant = change.value;
    }
}

void InputSchedule::EndBlock() {
    if (!m_taken) return;
    for (int pin : m_scheduled) Timeline(pin).Compact();
    m_taken = false;
}

void InputSchedule::Restart() {
    for (int pin : m_scheduled) Timeline(pin).DropPending();
    for (int pin : m_filled) m_slots[static_cast<std::size_t>(pin)].constant_frames = 0;
    m_next_found = false;
}

}  // namespace engine
