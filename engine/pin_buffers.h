// The sample buffers of one instance's audio pins, in one allocation, so the
// work of a block on them touches few cache lines. Each buffer lies between
// guard samples: a module that writes outside its block changes a guard, and
// one that reads past it reads a plainly wrong sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// A finite value no signal produces, so a module that reads past its block
// sees a plainly wrong sample rather than a NaN that compares false.
inline constexpr std::uint32_t kGuardSampleBits = 0x7E0DEAD0u;

class PinBuffers {
  public:
    // [control] `count` buffers of `capacity` samples, all zero, each between
    // `guard_samples` guards on either side.
    void Allocate(std::size_t count, int capacity, int guard_samples);
    // [control] Blocks of `block_size` (up to the capacity) from now on: the
    // samples past it read as guard.
    void SetBlockSize(int block_size);

    // [audio-thread] Element 0 of buffer `k`.
    float* Buffer(std::size_t k) { return m_storage.data() + Start(k); }
    // [any call]
    std::size_t Count() const { return m_count; }
    int Capacity() const { return m_capacity; }
    int BlockSize() const { return m_block_size; }
    // [audio-thread] Whether a guard of buffer `k` changed, comparing every
    // guard sample or only the one on each side of the block; a changed
    // guard is restored, so the next call is judged on its own.
    bool GuardChanged(std::size_t k, bool every_sample);
    // [audio-thread] Whether the guard next to either end of the block
    // changed in any buffer: one pass, nothing restored.
    bool AnyBlockEdgeChanged() const;

  private:
    std::size_t Start(std::size_t k) const {
        return k * m_stride + static_cast<std::size_t>(m_guard_samples);
    }

    std::vector<float> m_storage;  // guard, buffer, guard, guard, buffer, guard, ...
    std::size_t m_count = 0;
    std::size_t m_stride = 0;  // samples from one buffer's first guard to the next's
    int m_capacity = 0;
    int m_guard_samples = 0;
    int m_block_size = 0;
};

}  // namespace engine
