/*
 * Keeps one pin's status and the address of its value, and carries status both ways between module
 * and host. Init has to come first, since the other methods that reach the host or the module use
 * m_module without a test.
 */
#include "SEPin.h"

#include "SEModule_base.h"
#include "se_assert.h"

void SEPin::Init(SEModule_base* module, int index, int datatype, void* variable) {
    m_module = module;
    m_index = index;
    m_datatype = datatype;
    m_variable = variable;
    m_status = ST_STATIC;
    m_local_value.buffer = nullptr;  // clears every byte of the storage
    m_local_value.word = 0;
    if (variable != nullptr) return;  // the host writes the variable itself

    switch (datatype) {
        case DT_ENUM:
            m_local_value.choice = 0;
            m_variable = &m_local_value;
            break;
        case DT_BOOL:
            m_local_value.flag = 0;
            m_variable = &m_local_value;
            break;
        case DT_FSAMPLE:
            // The only time the pin asks for its buffer.
            m_local_value.buffer =
                reinterpret_cast<float*>(m_module->CallHost(HOST_GET_PIN_BUFFER, m_index));
            m_variable = &m_local_value;
            break;
        case DT_HOST_WORD_6:
            m_local_value.word = 0;
            m_variable = &m_local_value;
            break;
        case DT_HOST_WORD_8:
#if SE_GENERATION == 2
            m_local_value.word = 0;
            m_variable = &m_local_value;
#endif
            break;
        default:
            break;  // DT_TEXT and the unused types get no storage
    }
}

void SEPin::SetStatus(int status) {
    // Stored before the notification, because the module reads the new status from the pin it is
    // handed.
    m_status = status;
    m_module->OnPinStatusChange(this);
    // A single change is visible only during the notification.
    if (status == ST_CHANGED) m_status = ST_STATIC;
}

void SEPin::TransmitStatus(std::uint32_t sampleclock, int status) {
    SE_ASSERT(sampleclock >= m_module->SampleClock(), "sampleclock >= m_module->SampleClock()");
    // The clock itself travels in the pointer argument; it is not an address to read from.
    m_module->CallHost(HOST_SET_PIN_STATUS, m_index, status,
                       reinterpret_cast<void*>(static_cast<std::uintptr_t>(sampleclock)));
}

bool SEPin::IsConnected() { return m_module->CallHost(HOST_IS_PIN_CONNECTED, m_index) != 0; }

float SEPin::GetValue() {
    SE_ASSERT(m_datatype == DT_FSAMPLE, "m_datatype == DT_FSAMPLE");
    const auto start =
        static_cast<std::uint32_t>(m_module->CallHost(HOST_GET_BLOCK_START_CLOCK, m_index));
    const std::uint32_t now = m_module->SampleClock();
    // For a DT_FSAMPLE pin the variable holds a pointer to the buffer, not a sample, hence the
    // extra step.
    const float* buffer = *static_cast<float* const*>(m_variable);
    // A block starting at 1000 with the clock at 1010 reads element 10. Unsigned subtraction keeps
    // this right when the clock wraps: start 4294967290 and now 4 also give 10.
    return buffer[now - start];
}
