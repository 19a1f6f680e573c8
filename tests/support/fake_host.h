// The smallest host, for tests and benchmarks that call a module's entries
// themselves rather than through the engine: it makes the module, gives
// every pin a buffer, answers HOST_GET_PIN_COUNT, HOST_IS_PIN_CONNECTED (from
// a mask), HOST_GET_PIN_BUFFER and HOST_GET_FILE_PATH (with what the test
// writes), and answers everything else 0, its clock standing at 0.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "se_constants.h"
#include "se_records.h"

namespace support {

class FakeHost {
  public:
    // makeModule, MOD_SET_BLOCK_SIZE of `capacity`, and the pin table read
    // for `pin_count` pins; the module is opened by Open.
    FakeHost(SEMakeModuleFunction make_module, int pin_count, int capacity)
        : m_buffers(static_cast<std::size_t>(pin_count),
                    std::vector<float>(static_cast<std::size_t>(capacity), 0.0f)),
          m_variables(static_cast<std::size_t>(pin_count), nullptr),
          m_datatypes(static_cast<std::size_t>(pin_count), -1) {
        m_record = static_cast<SEModuleRecord*>(make_module(0, 1, &Callback, this));
        if (m_record == nullptr) return;
        Dispatch(MOD_SET_BLOCK_SIZE, 0, capacity);
        for (int pin = 0; pin < pin_count; ++pin) {
            SEPinProperties properties{};
            if (Dispatch(MOD_GET_PIN_PROPERTIES, pin, 0, &properties) == 0) continue;
            m_variables[static_cast<std::size_t>(pin)] = properties.variable_ptr;
            m_datatypes[static_cast<std::size_t>(pin)] = properties.datatype;
        }
    }
    ~FakeHost() { Close(); }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    SEModuleRecord* Record() const { return m_record; }
    std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                           void* ptr = nullptr) {
        return m_record->dispatcher(m_record, opcode, index, value, ptr, 0);
    }
    // MOD_CLOSE now (else at the end), and its answer.
    std::intptr_t Close() {
        if (m_record == nullptr) return 0;
        const std::intptr_t answer = Dispatch(MOD_CLOSE);
        m_record = nullptr;
        return answer;
    }
    // Every audio pin's variable to its buffer, then MOD_OPEN.
    void Open() {
        WriteBufferVariables();
        Dispatch(MOD_OPEN);
    }
    void WriteBufferVariables() {
        for (std::size_t pin = 0; pin < m_buffers.size(); ++pin) {
            if (m_variables[pin] == nullptr || m_datatypes[pin] != DT_FSAMPLE) continue;
            float* buffer = m_buffers[pin].data();
            std::memcpy(m_variables[pin], &buffer, sizeof buffer);
        }
    }
    // A choice pin's variable (DT_ENUM: 16 bits).
    void WriteChoice(int pin, std::int16_t choice) {
        std::memcpy(m_variables[static_cast<std::size_t>(pin)], &choice, sizeof choice);
    }
    // EV_PIN_STATUS for `pin`, at clock 0.
    void Status(int pin, int status) {
        SEEvent e{};
        e.event_type = EV_PIN_STATUS;
        e.int_value = status;
        e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
        m_record->event_function(m_record->object, &e);
    }
    void Process(int offset, int frames) {
        m_record->process_function(m_record->object, offset, frames);
    }
    float* Buffer(int pin) { return m_buffers[static_cast<std::size_t>(pin)].data(); }

    // Bit k: pin k counts as connected.
    std::uint64_t connected = 0;
    // Writes HOST_GET_FILE_PATH's answer into the module's buffer of
    // `capacity` bytes; unset, nothing is written.
    std::function<void(char* buffer, int capacity)> file_path;

  private:
    static std::intptr_t SE_CDECL Callback(SEModuleRecord* record, std::int32_t opcode,
                                           std::int32_t index, std::int32_t value, void* ptr,
                                           SEOptWord) {
        auto* self = static_cast<FakeHost*>(record->host_ptr);
        const bool pin = index >= 0 && static_cast<std::size_t>(index) < self->m_buffers.size();
        switch (opcode) {
            case HOST_GET_PIN_COUNT:
                return static_cast<std::intptr_t>(self->m_buffers.size());
            case HOST_IS_PIN_CONNECTED:
                return pin && index < 64
                           ? static_cast<std::intptr_t>((self->connected >> index) & 1)
                           : 0;
            case HOST_GET_PIN_BUFFER:
                return pin ? reinterpret_cast<std::intptr_t>(self->Buffer(index)) : 0;
            case HOST_GET_FILE_PATH:
                if (self->file_path && ptr != nullptr)
                    self->file_path(static_cast<char*>(ptr), value);
                return 0;
            default:
                return 0;
        }
    }

    SEModuleRecord* m_record = nullptr;
    std::vector<std::vector<float>> m_buffers;
    std::vector<void*> m_variables;
    std::vector<int> m_datatypes;
};

}  // namespace support
