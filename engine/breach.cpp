/*
 * Keeps contract breaches as plain records and turns them into sentences later. Add files a record
 * in the reserved vector or, once that is full, in a small array with one slot per kind; Texts
 * passes both through BreachText to Words. A record holds only a pointer to its instance, and the
 * wording reads that instance's label and pin names, so Forget has to run before an instance is
 * destroyed.
 */
#include "engine/breach.h"

#include <algorithm>

#include "engine/fp_control.h"
#include "engine/instance.h"

namespace engine {

namespace {

std::string Words(const BreachRecord& r) {
    const std::string pin = std::to_string(r.pin);
    const std::string a = std::to_string(r.a);
    const std::string b = std::to_string(r.b);
    using Kind = BreachRecord::Kind;
    switch (r.kind) {
        // The one case that reads through r.instance here; the others are worded from the record's
        // own numbers and opcode name.
        case Kind::WroteOutsideBlock:
            return "process call wrote outside the block on pin " + pin + " \"" +
                   r.instance->Pin(r.pin).name + "\"";
        case Kind::LateEvent:
            return "event for clock " + a + " delivered late at " + std::to_string(r.sample_clock);
        case Kind::RecordMagic:
            return "record magic " + a + " is neither generation's";
        case Kind::HostPointer:
            return "record does not hold the host pointer given";
        case Kind::EndlessPinTable:
            return "pin enumeration does not end after " + a + " pins";
        case Kind::CallbackOpt:
            return "host callback with opt " + a;
        case Kind::PinOutOfRange:
            return std::string(r.opcode) + " for pin " + pin + " of " + a;
        case Kind::StatusOnInput:
            return "HOST_SET_PIN_STATUS on input pin " + pin;
        case Kind::StatusBeforeClock:
            return "HOST_SET_PIN_STATUS on pin " + pin + " at clock " + a +
                   ", before the sample clock " + std::to_string(r.sample_clock);
        case Kind::BufferOfNonAudio:
            return "HOST_GET_PIN_BUFFER for pin " + pin + ", which is not an audio pin";
        case Kind::FilePathOfNonText:
            return "HOST_GET_FILE_PATH for pin " + pin + ", which is not a text pin";
        case Kind::FilePathNoBuffer:
            return "HOST_GET_FILE_PATH with no buffer";
        case Kind::FilePathTooLong:
            return "file name of pin " + pin + " (" + a + " bytes) does not fit in " + b + " bytes";
        case Kind::AddEventWithoutEvent:
            return "HOST_ADD_EVENT with no event";
        case Kind::AddEventBeforeClock:
            return "HOST_ADD_EVENT at clock " + a + ", before the sample clock " +
                   std::to_string(r.sample_clock);
        case Kind::FpControlChanged: {
            // Two words share one 64-bit field: 0x0000037F00001F80 gives 0x1F80 at shift 0, where
            // the narrowing drops the upper half, and 0x037F at shift 32.
            const auto word = [](std::int64_t v, int shift) {
                return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> shift);
            };
            const FpControl before{word(r.a, 0), word(r.a, 32)};
            const FpControl after{word(r.b, 0), word(r.b, 32)};
            return std::string(r.opcode) + " returned with the floating-point control changed (" +
                   FpControlChangeText(before, after) +
                   "); the host put it back after the call, as it does after every call";
        }
        case Kind::UnknownOpcode:
            return "unknown host opcode " + a;
    }
    return "breach";
}

}  // namespace

// Reserving here lets Add push up to m_capacity records without the vector growing.
BreachLog::BreachLog(std::size_t capacity) : m_capacity(capacity) { m_records.reserve(capacity); }

// With a capacity of 2, two LateEvent records fill the vector; a third is only counted, a first
// HostPointer goes to m_overflow[0], and a second is counted too. A kind enters m_overflow only
// while its flag is clear, so one slot per kind cannot run out.
void BreachLog::Add(const BreachRecord& record) noexcept {
    bool& seen = m_seen[static_cast<std::size_t>(record.kind)];
    if (m_records.size() < m_capacity)
        m_records.push_back(record);
    else if (!seen)
        m_overflow[m_overflow_count++] = record;
    else
        ++m_dropped;
    seen = true;
}

void BreachLog::Forget(const Instance* instance) {
    auto theirs = [&](const BreachRecord& r) { return r.instance == instance; };
    m_records.erase(std::remove_if(m_records.begin(), m_records.end(), theirs), m_records.end());
    // remove_if packs the kept records to the front in order; its distance from the array's start
    // is the new count, and slots past it are not read.
    m_overflow_count = static_cast<std::size_t>(
        std::remove_if(m_overflow, m_overflow + m_overflow_count, theirs) - m_overflow);
}

Breach BreachText(const BreachRecord& record) {
    return {record.instance->Label(), record.sample_clock, Words(record), record.kind};
}

std::vector<Breach> BreachLog::Texts() const {
    std::vector<Breach> texts;
    for (const BreachRecord& r : m_records) texts.push_back(BreachText(r));
    for (std::size_t i = 0; i < m_overflow_count; ++i) texts.push_back(BreachText(m_overflow[i]));
    return texts;
}

}  // namespace engine
