/*
 * Connects the host's plain function calls to an audio module's virtual operations and holds its
 * pins. The host reaches the object through the record the constructor fills: Dispatcher takes
 * control opcodes, HandleEvent takes timed events, and process_function does the audio work. Open
 * has to run before pins are used, because it creates them from the host's count and the module's
 * descriptions. A status event goes to its pin, which calls OnPinStatusChange, where an override
 * may switch the process function. Calls the other way pass through CallHost with the same record
 * in front.
 */
#include "SEModule_base.h"

#include <cstring>
#include <new>

#include "SEPin.h"
#include "se_assert.h"

namespace {

// Stands in until a module installs its own function. It writes no output, so the buffers keep
// what they held.
void SE_CDECL ProcessNothing(void*, std::int32_t, std::int32_t) SE_NONBLOCKING {}

std::intptr_t SE_CDECL DispatcherEntry(SEModuleRecord* record, std::int32_t opcode,
                                       std::int32_t index, std::int32_t value, void* ptr,
                                       SEOptWord opt) {
    return static_cast<SEModule_base*>(record->object)->Dispatcher(opcode, index, value, ptr, opt);
}

// The host passes the object itself here, as it does to process functions, while DispatcherEntry
// gets the record and looks the object up.
void SE_CDECL EventEntry(void* object, SEEvent* e) SE_NONBLOCKING {
    static_cast<SEModule_base*>(object)->HandleEvent(e);
}

#if SE_GENERATION == 2
// MOD_DESCRIBE_PROCESS_FUNCTION's answer: one block per library, shared by
// every instance and rewritten on each request.
std::intptr_t g_process_function_description[4];
#endif

// Whether a description gets an audio-side pin: GUI-only pins do not.
bool GetsPin(const SEPinProperties& properties) {
#if SE_GENERATION == 2
    // IO_UI_COMMUNICATION alone gives no pin; together with IO_ALSO_AUDIO, or when neither flag is
    // set, the description gets one.
    return (properties.flags & IO_UI_COMMUNICATION) == 0 || (properties.flags & IO_ALSO_AUDIO) != 0;
#else
    (void)properties;
    return true;
#endif
}

bool SameFunction(const SEProcessFunctionRef& a, const SEProcessFunctionRef& b) {
#if SE_GENERATION == 1
    // Two references without a function are equal even if their other words differ.
    if (a.function == nullptr && b.function == nullptr) return true;
    return a.function == b.function && a.word1 == b.word1 && a.word2 == b.word2 &&
           a.word3 == b.word3;
#else
    return a.function == b.function && a.word1 == b.word1 && a.word2 == b.word2;
#endif
}

}  // namespace

SEModule_base::SEModule_base(SEHostCallback host_callback, void* host_ptr)
    : m_host_callback(host_callback),
      m_record(),
      m_sample_rate(44100.0f),
      m_block_size(1024),
      m_pins(nullptr),
      m_process_function(),
      m_pin_count(0) {
    // Set here and in the record alike: SetProcessFunction compares with this copy while the host
    // reads the record, so the two must agree from the start.
    m_process_function.function = &ProcessNothing;
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = SE_GENERATION == 2 ? SE_MAGIC_SDK2 : SE_MAGIC_GEN1;
    m_record.process_function = &ProcessNothing;
    m_record.event_function = &EventEntry;
    m_record.dispatcher = &DispatcherEntry;
    m_record.host_ptr = host_ptr;
    m_record.object = this;
    m_record.version = 1;
}

// m_pins is still null if Open never ran or made no pins, and delete[] accepts that.
SEModule_base::~SEModule_base() { delete[] m_pins; }

int SEModule_base::OnPinStatusChange(SEPin*) { return 0; }

void SEModule_base::HandleEvent(SEEvent* e) {
    SE_ASSERT(e->time_stamp == SampleClock(), "e->time_stamp == SampleClock()");
    switch (e->event_type) {
        case EV_PIN_STATUS: {
            // For this event ptr_value carries a pin number, not an address: a value of 3 means
            // pin 3.
            SEPin* pin = GetPin(static_cast<int>(reinterpret_cast<std::intptr_t>(e->ptr_value)));
            // A pin the host counted but no description initialised has no module.
            if (pin != nullptr && pin->m_module != nullptr) pin->SetStatus(e->int_value);
            break;
        }
        case EV_DATA:
            // Keeps the low 16 bits of int_value2: 0x12345 arrives as 0x2345, which is 9029.
            OnEventData(e->time_stamp, e->int_value, static_cast<short>(e->int_value2 & 0xFFFF));
            break;
        case EV_CALL_FUNCTION:
            // Passes the address of the SEModule_base part, the type SECallThunk casts back to
            // before it goes on to the derived class.
            reinterpret_cast<SECallFunction>(e->ptr_value)(this);
            break;
        default:
            break;
    }
}

std::intptr_t SEModule_base::Dispatcher(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                        void* ptr, SEOptWord opt) {
    switch (static_cast<std::uint32_t>(opcode)) {
        case MOD_OPEN:
            Open();
            return 0;
        case MOD_CLOSE:
            // Close runs while the derived part still exists; called from the base destructor, it
            // would no longer reach an override.
            Close();
            delete this;
            return 1;
        case MOD_SET_SAMPLE_RATE:
            SetSampleRate(se_float_from_opt(opt));
            return 0;
        case MOD_SET_BLOCK_SIZE:
            SetBlockSize(value);
            return 0;
        case MOD_GET_PIN_PROPERTIES: {
            auto* properties = static_cast<SEPinProperties*>(ptr);
            const bool exists = GetPinProperties(index, properties);
            // Checked after the module has filled the record. The record is read even when the pin
            // does not exist; left zeroed, it passes, since IO_PATCH_STORE is not set.
            SE_ASSERT((properties->flags & IO_PATCH_STORE) == 0 ||
                          (properties->flags & IO_PRIVATE) != 0 ||
                          properties->direction == DR_OUT ||
                          (properties->flags & IO_UI_COMMUNICATION) != 0,
                      "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || "
                      "(((SEPinProperties*)ptr)->flags & IO_PRIVATE) != 0 || "
                      "((SEPinProperties*)ptr)->direction == DR_OUT || "
                      "( ( (SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0");
            return exists ? 1 : 0;
        }
        case GUI_OPCODE_7:
        case GUI_OPCODE_10:
            // Opcodes of the GUI side; they must never reach an audio module.
            SE_ASSERT(false, "false");
            return 0;
        case MOD_RESET:
            OnReset();
#if SE_GENERATION == 2
            // Index 0 runs OnReset alone; index 3 runs OnReset and then ResetState(3).
            if (index > 0) ResetState(index);
#endif
            return 0;
        case MOD_NOTIFY:
#if SE_GENERATION == 2
            OnNotify(value, index, ptr);
#else
            OnNotify(index, ptr);
#endif
            return 0;
#if SE_GENERATION == 2
        case MOD_DESCRIBE_PROCESS_FUNCTION:
            g_process_function_description[0] = 1;
            g_process_function_description[1] = sizeof(SEProcessFunctionRef);
            // Points at this module's field, not at a copy: a later read through it gives the
            // function current at that moment, and the address ends with the module.
            g_process_function_description[2] =
                reinterpret_cast<std::intptr_t>(&m_process_function);
            g_process_function_description[3] = 0;
            return reinterpret_cast<std::intptr_t>(g_process_function_description);
#endif
        default:
            return 0;
    }
}

void SEModule_base::Open() {
    const std::intptr_t host_count = CallHost(HOST_GET_PIN_COUNT);
    // Capped before narrowing, since a larger count would lose its upper bits.
    int n = host_count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(host_count);
    if (n > 0) {
        // Value-initialised, so a pin no description reaches reads as unbound.
        m_pins = new (std::nothrow) SEPin[static_cast<std::size_t>(n)]();
        // With n at 0 the loop below stops before it touches the null array.
        if (m_pins == nullptr) n = 0;
    }
    m_pin_count = n > 0 ? n : 0;

    SEPinProperties properties;
    // d counts descriptions and p counts pins. Say the host reports 5 pins and the descriptions
    // are audio, GUI-only, and auto-repeating audio: description 0 fills pin 0, 1 is skipped, 2
    // fills pin 1, and 3 does not exist. Description 2 then also fills pins 2 to 4.
    int d = 0;
    int p = 0;
    for (;;) {
        // Cleared for each description, so that a flag or variable address from the one before
        // cannot carry over.
        std::memset(&properties, 0, sizeof properties);
        // Ends with the descriptions or the host's pins, whichever run out first; without the test
        // on p, surplus descriptions would write past the array.
        if (!GetPinProperties(d, &properties) || p >= n) break;
        if (GetsPin(properties)) {
            // Numbered by p, so the index GetPin takes skips GUI-only descriptions.
            m_pins[p].Init(this, p, properties.datatype, properties.variable_ptr);
            ++p;
        }
        ++d;
    }

    // An auto-repeating last pin stands for every further pin the host reports;
    // the copies keep their values in the pin's own storage.
    std::memset(&properties, 0, sizeof properties);
    // Asks again for the last accepted description, as the loop ended on a cleared or surplus one.
    // With no descriptions this asks for -1, and the record stays zeroed, so nothing repeats.
    GetPinProperties(d - 1, &properties);
    if (GetsPin(properties) && (properties.flags & IO_AUTO_REPEAT) != 0 && p < n) {
        for (; p < n; ++p) m_pins[p].Init(this, p, properties.datatype, nullptr);
    }
}

void SEModule_base::Close() {}
#if SE_GENERATION == 1
void SEModule_base::Reserved1(std::int32_t, std::int32_t) {}
bool SEModule_base::Reserved2(std::int32_t) { return false; }
bool SEModule_base::Reserved3(std::int32_t) { return false; }
#else
void SEModule_base::Reserved1() {}
bool SEModule_base::Reserved2() { return false; }
bool SEModule_base::Reserved3() { return false; }
#endif
void SEModule_base::SetSampleRate(float rate) { m_sample_rate = rate; }
void SEModule_base::SetBlockSize(int size) { m_block_size = size; }
float SEModule_base::SampleRate() { return m_sample_rate; }
int SEModule_base::BlockSize() { return m_block_size; }
bool SEModule_base::GetPinProperties(int, SEPinProperties*) { return false; }
void SEModule_base::OnReset() {}
#if SE_GENERATION == 2
void SEModule_base::ResetState(int) {}
#endif
void SEModule_base::OnEventData(unsigned, int, short) {}
#if SE_GENERATION == 2
void SEModule_base::OnNotify(int, int, void*) {}
#else
void SEModule_base::OnNotify(int, void*) {}
#endif

std::uint32_t SEModule_base::SampleClock() {
    // Cut to 32 bits, so an answer of -1 reads as 4294967295.
    return static_cast<std::uint32_t>(CallHost(HOST_GET_SAMPLE_CLOCK));
}

std::intptr_t SEModule_base::CallHost(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                      void* ptr, SEOptWord opt) {
    // Without a callback, Open therefore counts no pins and SampleClock reads 0.
    if (m_host_callback == nullptr) return 0;
    return m_host_callback(&m_record, opcode, index, value, ptr, opt);
}

SEPin* SEModule_base::GetPin(int index) {
    SE_ASSERT(m_pins != 0, "m_pins != 0");
    if (index < 0 || index >= m_pin_count) return nullptr;
    return &m_pins[index];
}

void SEModule_base::SetProcessFunction(const SEProcessFunctionRef& ref) {
    if (SameFunction(ref, m_process_function)) return;
    m_process_function = ref;
    // Written before the host is told, so that a host reading the record during the call finds the
    // new function.
    m_record.process_function = ref.function;
    CallHost(HOST_PROCESS_FUNCTION_CHANGED);
}

std::intptr_t SEModule_base::AddEvent(std::uint32_t p_time_stamp, std::int32_t event_type,
                                      std::int32_t int_value, std::int32_t int_value2,
                                      void* ptr_value) {
    SE_ASSERT(p_time_stamp >= SampleClock(), "p_time_stamp >= SampleClock()");
    SEEvent e{};
    e.time_stamp = p_time_stamp;
    e.event_type = event_type;
    e.int_value = int_value;
    e.int_value2 = int_value2;
    e.ptr_value = ptr_value;
    e.next = nullptr;
    return CallHost(HOST_ADD_EVENT, 0, 0, &e);
}

#if SE_GENERATION == 1
std::intptr_t SEModule_base::AddCallFunctionEvent(std::uint32_t p_time_stamp,
                                                  SECallFunction function) {
    // HandleEvent casts ptr_value back and calls it; the two integers go unused.
    return AddEvent(p_time_stamp, EV_CALL_FUNCTION, 0, 0, reinterpret_cast<void*>(function));
}
#endif
