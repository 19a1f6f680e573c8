#include "engine/event_queue.h"

#include <algorithm>

#include "engine/signal_units.h"

namespace engine {

void EventQueue::Push(const PendingEvent& pending) {
    if (m_events.size() == m_events.capacity()) Drop();
    if (Empty() || !ClockBefore(pending.event.time_stamp, m_events.back().event.time_stamp)) {
        m_events.push_back(pending);
        return;
    }
    // After every event at the same clock, so those keep the order they came in.
    const auto at =
        std::upper_bound(m_events.begin() + static_cast<std::ptrdiff_t>(m_head), m_events.end(),
                         pending.event.time_stamp, [](std::uint32_t clock, const PendingEvent& p) {
                             return ClockBefore(clock, p.event.time_stamp);
                         });
    m_events.insert(at, pending);
}

PendingEvent EventQueue::Pop() {
    PendingEvent pending = m_events[m_head++];
    if (Empty()) Clear();
    return pending;
}

void EventQueue::Clear() {
    m_events.clear();
    m_head = 0;
}

void EventQueue::Compact() {
    if (m_head == 0 || m_head < m_events.size() - m_head) return;
    Drop();
}

void EventQueue::Drop() {
    if (m_head == 0) return;
    m_events.erase(m_events.begin(), m_events.begin() + static_cast<std::ptrdiff_t>(m_head));
    m_head = 0;
}

}  // namespace engine
