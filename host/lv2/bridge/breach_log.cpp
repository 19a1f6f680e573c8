/*
 * Keeps contract breaches in a fixed ring and turns them into text. Push copies a record into the
 * ring, or only counts it when the ring is full, so the producer never waits; Drain takes the
 * records out and words each one with DescribeBreach. What value means depends on kind, so the
 * switch has to match the code that fills the records.
 */
#include "breach_log.h"

namespace lv2 {

void BreachLog::Push(const BreachRecord& record) noexcept {
    const std::uint32_t head = m_head.load(std::memory_order_relaxed);
    // Both counters run on past the capacity and wrap at 2^32, yet their unsigned difference is
    // still the number of waiting records. The acquire pairs with Drain's release of m_tail: a
    // slot is reused only after Drain has finished reading it.
    if (head - m_tail.load(std::memory_order_acquire) >= kCapacity) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_ring[head % kCapacity] = record;
    // Stored after the record, with release, so a drainer that sees the new head also sees the
    // full slot.
    m_head.store(head + 1, std::memory_order_release);
}

bool BreachLog::Empty() const noexcept {
    // Drops not yet reported count as content, so a log whose ring is empty can still need a
    // Drain.
    return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire) &&
           m_dropped.load(std::memory_order_relaxed) == 0;
}

std::string DescribeBreach(const BreachRecord& record) {
    const std::string at = " at clock " + std::to_string(record.clock);
    const std::string pin = "pin " + std::to_string(record.pin);
    switch (record.kind) {
        case BreachKind::UnknownOpcode:
            return "unknown host opcode " + std::to_string(record.value) + at;
        case BreachKind::BadPin:
            return "host opcode " + std::to_string(record.value) + " for " + pin +
                   ", which does not exist or has the wrong type" + at;
        case BreachKind::StatusOnInput:
            return "HOST_SET_PIN_STATUS on input " + pin + at;
        case BreachKind::StatusClockPast:
            return "HOST_SET_PIN_STATUS on " + pin + " for clock " + std::to_string(record.value) +
                   ", before the sample clock" + at;
        case BreachKind::EventClockPast:
            return "HOST_ADD_EVENT for clock " + std::to_string(record.value) +
                   ", before the sample clock" + at;
        case BreachKind::EventQueueFull:
            return "event queue full: an event from the module was dropped" + at;
        case BreachKind::NoBuffer:
            return "host opcode " + std::to_string(record.value) + " with a null pointer" + at;
        case BreachKind::FilePathTooLong:
            return "file name of " + pin + " does not fit in the module's " +
                   std::to_string(record.value) + " bytes; the module got an empty name" + at;
        case BreachKind::PatchPathTooLong:
            return "patch:Set path of " + std::to_string(record.value) +
                   " bytes is too long; ignored" + at;
    }
    return "breach" + at;
}

}  // namespace lv2
