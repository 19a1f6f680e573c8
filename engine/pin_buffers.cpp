/*
 * Lays every buffer out as guard, samples, guard at one fixed stride in a single vector, and
 * detects stray writes by comparing guard bits with kGuardSampleBits. Allocate comes first, since
 * the other calls step by the stride it sets; SetBlockSize then widens the tail guard into unused
 * capacity. AnyBlockEdgeChanged only reads, across all buffers, while GuardChanged examines one
 * buffer and repairs it.
 */
#include "engine/pin_buffers.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

float GuardSample() {
    float guard;
    std::memcpy(&guard, &kGuardSampleBits, sizeof guard);
    return guard;
}

// Whether any of `count` samples from `samples` differs from the guard.
bool Differs(const float* samples, std::size_t count) {
    std::uint32_t differ = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + k, sizeof bits);
        // Comparing bits, not floats, also catches a NaN; any differing bit stays set in the sum.
        differ |= bits ^ kGuardSampleBits;
    }
    return differ != 0;
}

}  // namespace

void PinBuffers::Allocate(std::size_t count, int capacity, int guard_samples) {
    m_count = count;
    m_capacity = capacity;
    m_block_size = capacity;
    m_guard_samples = guard_samples;
    // Capacity 1024 with 16 guards gives a stride of 1056, so buffer 0 starts at 16 and buffer 1
    // at 1072.
    m_stride = static_cast<std::size_t>(capacity) + 2 * static_cast<std::size_t>(guard_samples);
    m_storage.assign(m_stride * count, GuardSample());
    for (std::size_t k = 0; k < count; ++k) std::fill(Buffer(k), Buffer(k) + capacity, 0.0f);
}

void PinBuffers::SetBlockSize(int block_size) {
    m_block_size = block_size;
    for (std::size_t k = 0; k < m_count; ++k)
        std::fill(Buffer(k) + block_size, Buffer(k) + m_capacity, GuardSample());
}

bool PinBuffers::AnyBlockEdgeChanged() const {
    // Without guards, head would point before the storage.
    if (m_guard_samples == 0 || m_count == 0) return false;
    const float* head = m_storage.data() + m_guard_samples - 1;
    const float* tail = head + 1 + m_block_size;
    std::uint32_t differ = 0;
    for (std::size_t k = 0; k < m_count; ++k, head += m_stride, tail += m_stride) {
        std::uint32_t before, after;
        std::memcpy(&before, head, sizeof before);
        std::memcpy(&after, tail, sizeof after);
        differ |= (before ^ kGuardSampleBits) | (after ^ kGuardSampleBits);
    }
    return differ != 0;
}

bool PinBuffers::GuardChanged(std::size_t k, bool every_sample) {
    if (m_guard_samples == 0) return false;
    const auto guards = static_cast<std::size_t>(m_guard_samples);
    float* const head = Buffer(k) - guards;
    float* const tail = Buffer(k) + m_block_size;
    // Unused capacity counts as guard: stride 1056, 16 guards and block 512 leave 528.
    const std::size_t tail_count = m_stride - guards - static_cast<std::size_t>(m_block_size);
    const bool changed = every_sample ? Differs(head, guards) || Differs(tail, tail_count)
                                      : Differs(head + guards - 1, 1) || Differs(tail, 1);
    if (!changed) return false;
    // Both guards are rewritten whole, even after an edge-only comparison.
    std::fill(head, head + guards, GuardSample());
    std::fill(tail, tail + tail_count, GuardSample());
    return true;
}

}  // namespace engine
