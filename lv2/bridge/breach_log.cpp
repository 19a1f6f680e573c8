/*
 * Carries breach records from the audio thread to the thread that logs them. Push fills a ring
 * slot and publishes it through the head index, or counts the entry as dropped when the ring is
 * full; the text is built only when the ring is drained.
 */
#include "lv2/bridge/breach_log.h"

namespace lv2 {

void BreachLog::Push(const BreachEntry& entry) noexcept {
    const std::uint32_t head = m_head.load(std::memory_order_relaxed);
    // Both indices run freely and wrap; the unsigned difference stays right, as head 2 minus tail
    // 4294967290 gives 8 entries.
    if (head - m_tail.load(std::memory_order_acquire) >= kCapacity) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_ring[head % kCapacity] = entry;
    // The release store comes after the copy, so a drainer that sees the new head also sees the
    // whole entry.
    m_head.store(head + 1, std::memory_order_release);
}

bool BreachLog::Empty() const noexcept {
    return m_head.load(std::memory_order_acquire) == m_tail.load(std::memory_order_acquire) &&
           m_dropped.load(std::memory_order_relaxed) == 0;
}

std::string DescribeBreach(const BreachEntry& entry) {
    const std::string at = " (at clock " + std::to_string(entry.clock) + ")";
    switch (entry.kind) {
        case BreachEntry::Kind::Contract:
            return "contract breach: " + engine::BreachText(entry.record).what + at;
        case BreachEntry::Kind::PatchPathTooLong:
            return "patch:Set path of " + std::to_string(entry.bytes) +
                   " bytes is too long; ignored" + at;
        case BreachEntry::Kind::RunFailed:
            return "run() failed; its outputs were silent" + at;
    }
    return "breach" + at;
}

}  // namespace lv2
