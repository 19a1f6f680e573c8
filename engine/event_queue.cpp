#include "engine/event_queue.h"

#include <algorithm>

#include "engine/signal_units.h"
#include "se_constants.h"

namespace engine {

namespace {

// The same status for the same pin at the same clock, after nothing else: a
// module told twice learns nothing more, and a chain of modules that each
// pass on every status they get would otherwise double the events at every
// link.
bool Repeats(const PendingEvent& last, const PendingEvent& next) {
    return next.event.event_type == EV_PIN_STATUS && last.event.event_type == EV_PIN_STATUS &&
           next.starts_input < 0 && last.starts_input < 0 &&
           next.event.time_stamp == last.event.time_stamp &&
           next.event.ptr_value == last.event.ptr_value &&
           next.event.int_value == last.event.int_value;
}

}  // namespace

void EventQueue::Push(const PendingEvent& pending) {
    if (!Empty() && Repeats(m_events.back(), pending)) return;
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
