// The events waiting for one instance, kept ordered by sample clock (events
// at one clock in the order they came), so the host finds the next one in
// constant time. Events mostly arrive in clock order and are appended.
// Nothing allocates while the events waiting fit the room reserved (a full
// queue is compacted before it grows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "se_records.h"

namespace engine {

struct PendingEvent {
    SEEvent event{};
    // The input whose first status this is: delivering it puts the input's
    // initial value into the pin variable.
    int starts_input = -1;
};

class EventQueue {
  public:
    // [control]
    void Reserve(std::size_t events) { m_events.reserve(events); }
    // [audio-thread] from here on.
    void Push(const PendingEvent& pending);
    bool Empty() const { return m_head == m_events.size(); }
    const PendingEvent& Front() const { return m_events[m_head]; }
    PendingEvent Pop();
    // The events waiting, in order, to amend in place.
    PendingEvent* begin() { return m_events.data() + m_head; }
    PendingEvent* end() { return m_events.data() + m_events.size(); }
    void Clear();
    // Frees the room of events already taken once they are at least as many
    // as those waiting (no allocation; a full queue is compacted before it
    // grows).
    void Compact();

  private:
    void Drop();

    std::vector<PendingEvent> m_events;  // [m_head, end) wait, by clock
    std::size_t m_head = 0;
};

}  // namespace engine
