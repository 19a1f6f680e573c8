// Contract breaches seen on the audio thread, kept as fixed records in a
// single-producer ring and turned into text off it (LV2 allows only trace
// logging in run()). Push allocates nothing and takes no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace lv2 {

enum class BreachKind : std::int32_t {
    UnknownOpcode,     // value: the opcode
    BadPin,            // value: the opcode that named the pin
    StatusOnInput,     // HOST_SET_PIN_STATUS on an input pin
    StatusClockPast,   // value: the clock given
    EventClockPast,    // HOST_ADD_EVENT; value: the clock given
    EventQueueFull,    // an event was dropped
    NoBuffer,          // HOST_GET_FILE_PATH or HOST_ADD_EVENT with a null pointer
    FilePathTooLong,   // value: the capacity the module gave
    PatchPathTooLong,  // patch:Set with a path the bridge cannot hold; value: its bytes
};

struct BreachRecord {
    BreachKind kind = BreachKind::UnknownOpcode;
    std::int32_t pin = -1;
    std::int64_t value = 0;
    std::uint32_t clock = 0;  // the module's sample clock when it happened
};

std::string DescribeBreach(const BreachRecord& record);

class BreachLog {
  public:
    // Audio thread (or any single producer).
    void Push(const BreachRecord& record) noexcept;
    bool Empty() const noexcept;

    // Any non-real-time thread; a second drainer at the same time returns at
    // once. `line` gets one text per record, then one for dropped records.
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
    std::array<BreachRecord, kCapacity> m_ring{};
    std::atomic<std::uint32_t> m_head{0};  // written by the producer
    std::atomic<std::uint32_t> m_tail{0};  // written by the drainer
    std::atomic<std::uint32_t> m_dropped{0};
    std::atomic_flag m_draining = ATOMIC_FLAG_INIT;
};

}  // namespace lv2
