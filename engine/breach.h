// Breaches of the contract the host sees while modules run. They are recorded
// as fixed-size records into room reserved beforehand, so the processing path
// allocates nothing ([audio-thread]: Add, TakeRecords), and put into words
// only when asked ([control]: Texts, BreachText, Forget).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class Instance;

struct BreachRecord {
    enum class Kind {
        WroteOutsideBlock,     // pin
        LateEvent,             // a: the event's clock
        RecordMagic,           // a: the magic
        HostPointer,           //
        EndlessPinTable,       // a: the limit
        CallbackOpt,           // a: the opt word
        PinOutOfRange,         // opcode, pin; a: the pin count
        StatusOnInput,         // pin
        StatusBeforeClock,     // pin; a: the clock given
        BufferOfNonAudio,      // pin
        FilePathOfNonText,     // pin
        FilePathNoBuffer,      //
        FilePathTooLong,       // pin; a: the name's length; b: the room
        AddEventWithoutEvent,  //
        AddEventBeforeClock,   // a: the event's clock
        FpControlChanged,      // opcode: the call; a, b: MXCSR | x87 << 32 before, after
        UnknownOpcode,         // a: the opcode
    };
    Kind kind = Kind::UnknownOpcode;
    const Instance* instance = nullptr;
    std::uint32_t sample_clock = 0;
    const char* opcode = "";  // a static name
    std::int32_t pin = -1;
    std::int64_t a = 0;
    std::int64_t b = 0;
};

// A breach in words.
struct Breach {
    std::string instance;
    std::uint32_t sample_clock;
    std::string what;
    BreachRecord::Kind kind;
};

// The record in words; its instance must still exist.
// [control]
Breach BreachText(const BreachRecord& record);

class BreachLog {
  public:
    // [control]
    explicit BreachLog(std::size_t capacity = 1024);
    // [audio-thread] Past the capacity only the first record of each kind is kept, so every
    // kind of breach stays seen; the rest are counted.
    void Add(const BreachRecord& record) noexcept;
    // [control] Drops the records of an instance that is going away.
    void Forget(const Instance* instance);
    // [any call]
    bool Empty() const { return m_records.empty() && m_overflow_count == 0; }
    // [audio-thread] Hands every record kept to `take(record)`, then forgets them, allocating
    // nothing: how a real-time host moves them off its audio thread.
    template <class Take>
    void TakeRecords(Take&& take) noexcept {
        for (const BreachRecord& record : m_records) take(record);
        for (std::size_t i = 0; i < m_overflow_count; ++i) take(m_overflow[i]);
        m_records.clear();
        m_overflow_count = 0;
        for (bool& seen : m_seen) seen = false;
    }
    // [any call] Records not kept.
    std::uint64_t Dropped() const { return m_dropped; }
    // [control]
    std::vector<Breach> Texts() const;

  private:
    static constexpr std::size_t kKinds =
        static_cast<std::size_t>(BreachRecord::Kind::UnknownOpcode) + 1;

    std::vector<BreachRecord> m_records;
    std::size_t m_capacity;
    bool m_seen[kKinds] = {};
    BreachRecord m_overflow[kKinds];  // first of a kind past the capacity
    std::size_t m_overflow_count = 0;
    std::uint64_t m_dropped = 0;
};

}  // namespace engine
