// What the bridge logs about a module, collected on the audio thread as fixed
// records in a single-producer ring and turned into text off it (LV2 allows
// only trace logging in run()). Push allocates nothing and takes no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/breach.h"

namespace lv2 {

struct BreachEntry {
    enum class Kind {
        Contract,          // `record`: a breach the engine saw
        PatchPathTooLong,  // a patch:Set path of `bytes` the bridge cannot hold
        RunFailed,         // run() met an error it cannot name; its outputs were silent
    };
    Kind kind = Kind::Contract;
    engine::BreachRecord record;
    std::uint64_t bytes = 0;
    std::uint32_t clock = 0;  // the sample clock when it happened
};

// One line; a Contract entry's instance must still exist.
std::string DescribeBreach(const BreachEntry& entry);

class BreachLog {
  public:
    // Audio thread (or any single producer).
    void Push(const BreachEntry& entry) noexcept;
    bool Empty() const noexcept;

    // Any non-real-time thread; a second drainer at the same time returns at
    // once. `line` gets one text per entry, then one for entries dropped.
    template <class Line>
    void Drain(Line&& line) {
        if (m_draining.test_and_set(std::memory_order_acquire)) return;
        std::uint32_t tail = m_tail.load(std::memory_order_relaxed);
        const std::uint32_t head = m_head.load(std::memory_order_acquire);
        for (; tail != head; ++tail) line(DescribeBreach(m_ring[tail % kCapacity]));
        m_tail.store(tail, std::memory_order_release);
        const std::uint32_t dropped = m_dropped.exchange(0, std::memory_order_relaxed);
        if (dropped != 0)
            line(std::to_string(dropped) + " more breaches not recorded (the log was full)");
        m_draining.clear(std::memory_order_release);
    }

  private:
    static constexpr std::uint32_t kCapacity = 64;
    std::array<BreachEntry, kCapacity> m_ring{};
    std::atomic<std::uint32_t> m_head{0};  // written by the producer
    std::atomic<std::uint32_t> m_tail{0};  // written by the drainer
    std::atomic<std::uint32_t> m_dropped{0};
    std::atomic_flag m_draining = ATOMIC_FLAG_INIT;
};

}  // namespace lv2
