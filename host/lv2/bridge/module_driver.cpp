/*
 * Runs one module in fixed blocks, cut into stretches so that queued events reach it between
 * process calls. The Set* calls change a pin's state and, once started, queue a status event; Run
 * delivers what is due, then processes or holds the outputs up to the next event or the end of the
 * request. The module calls back through HostCallback into OnCallback, also from inside those
 * calls, and can there queue events, ask for sleep or change its process function. The current
 * position in time is m_block_start plus m_position.
 */
#include "module_driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lv2 {

namespace {

// Clocks are 32-bit and wrap; compare them by their difference.
bool Before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

// Writes exactly sizeof(T) bytes, so the argument's type has to match the module's variable: a
// choice goes in as two bytes, a flag as one.
template <class T>
void Store(void* address, T value) {
    std::memcpy(address, &value, sizeof value);
}

}  // namespace

// The order matters: the module learns its sample rate and block size first, and its buffers,
// texts and initial values are in its variables before MOD_OPEN. m_started is still false, so the
// Set* calls made here store values and queue nothing.
ModuleDriver::ModuleDriver(std::shared_ptr<host::PluginLibrary> library,
                           const std::vector<host::PinInfo>& pins, float sample_rate,
                           int block_size, BreachLog& breaches)
    : m_library(std::move(library)), m_breaches(breaches), m_block_size(block_size) {
    if (m_block_size <= 0) throw host::HostError("block size must be positive");
    m_record = static_cast<SEModuleRecord*>(
        m_library->makeModule(0, 1, &ModuleDriver::HostCallback, this));
    if (m_record == nullptr)
        throw host::HostError(m_library->Path() + ": makeModule(0, 1) made no module");
    // A cached copy: a module that changes the function in its record must say so with
    // HOST_PROCESS_FUNCTION_CHANGED, or Run goes on calling the old one.
    m_process_function = m_record->process_function;
    Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, se_opt_from_float(sample_rate));
    Dispatch(MOD_SET_BLOCK_SIZE, 0, m_block_size);

    m_pins.resize(pins.size());
    // With descriptions 0, 1, 2, 2 the fourth pin gets no variable, as 2 is not above
    // last_description; WritePinVariables then passes over it.
    int last_description = -1;
    for (std::size_t i = 0; i < pins.size(); ++i) {
        Pin& pin = m_pins[i];
        pin.info = pins[i];
        // The variables are this instance's own: ask for them again. Pins
        // repeated past the described ones have none.
        if (pin.info.description > last_description) {
            SEPinProperties properties;
            std::memset(&properties, 0, sizeof properties);
            Dispatch(MOD_GET_PIN_PROPERTIES, pin.info.description, 0, &properties);
            pin.variable = properties.variable_ptr;
            last_description = pin.info.description;
        }
        // Neither buffer nor text may be resized later, because the module is handed their
        // addresses.
        if (pin.info.IsAudio()) pin.buffer.assign(static_cast<std::size_t>(m_block_size), 0.0f);
        if (pin.info.datatype == DT_TEXT) {
            pin.text.assign(kTextCapacity, '\0');
            SetText(static_cast<int>(i), pin.info.default_value.c_str(),
                    pin.info.default_value.size());
        }
        // The default is in volts and a sample of 1.0 is 10 V, so "5" becomes 0.5. Text that does
        // not start with a number gives 0.
        if (pin.info.IsInput() && pin.info.IsAudio())
            SetValue(static_cast<int>(i),
                     std::strtof(pin.info.default_value.c_str(), nullptr) / 10.0f);
        if (pin.info.datatype == DT_ENUM || pin.info.datatype == DT_BOOL)
            SetChoice(static_cast<int>(i), std::atoi(pin.info.default_value.c_str()));
    }
    WritePinVariables();
    Dispatch(MOD_OPEN);
}

ModuleDriver::~ModuleDriver() {
    if (m_record != nullptr) Dispatch(MOD_CLOSE);
}

std::intptr_t ModuleDriver::Dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                     void* ptr, SEOptWord opt) {
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

// Has no effect once started, because Start picks ST_STREAMING or ST_STATIC from this flag. From
// here on SetValue ignores the pin and Run does not fill its buffer, so the caller must write the
// samples there before each Run.
void ModuleDriver::SetStreaming(int pin) {
    Pin& state = m_pins[static_cast<std::size_t>(pin)];
    if (!m_started && state.info.IsInput() && state.info.IsAudio()) state.streaming_feed = true;
}

// Run spreads the value over the buffer, and the status queued at the current clock is delivered
// before the next process call, so the module hears of the change before it reads the first new
// sample.
void ModuleDriver::SetValue(int pin, float sample) {
    Pin& state = m_pins[static_cast<std::size_t>(pin)];
    if (state.streaming_feed || sample == state.value) return;
    state.value = sample;
    if (m_started) QueueStatus(pin, ST_CHANGED);
}

void ModuleDriver::SetChoice(int pin, int choice) {
    Pin& state = m_pins[static_cast<std::size_t>(pin)];
    const auto index = static_cast<std::int16_t>(choice);
    // Compared as the 16 bits the module will read; repeating the current choice queues nothing.
    if (index == state.choice) return;
    state.choice = index;
    if (m_started) QueueStatus(pin, ST_CHANGED);
}

bool ModuleDriver::SetText(int pin, const char* text, std::size_t bytes) {
    Pin& state = m_pins[static_cast<std::size_t>(pin)];
    // Empty storage marks a pin that is not DT_TEXT. The NUL needs a place too, so 4096 bytes hold
    // at most 4095 of text.
    if (state.text.empty() || bytes + 1 > state.text.size()) return false;
    std::memcpy(state.text.data(), text, bytes);
    state.text[bytes] = '\0';
    if (m_started) QueueStatus(pin, ST_CHANGED);
    return true;
}

const char* ModuleDriver::Text(int pin) const {
    const Pin& state = m_pins[static_cast<std::size_t>(pin)];
    return state.text.empty() ? "" : state.text.data();
}

void ModuleDriver::Start() {
    if (m_started) return;
    m_started = true;
    for (std::size_t i = 0; i < m_pins.size(); ++i)
        if (m_pins[i].info.IsInput())
            QueueStatus(static_cast<int>(i), m_pins[i].streaming_feed ? ST_STREAMING : ST_STATIC);
}

// The pin index travels in ptr_value as a number, not as an address; Deliver casts it back.
void ModuleDriver::QueueStatus(int pin, int status) {
    SEEvent e{};
    e.time_stamp = m_block_start + static_cast<std::uint32_t>(m_position);
    e.event_type = EV_PIN_STATUS;
    e.int_value = status;
    e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
    Queue(e);
}

// Inserts from the back. With clocks 5, 9, 9 waiting, another 9 goes last and a 7 goes second:
// only strictly later entries move, which keeps ties in arrival order. When the queue is full the
// new event is dropped and recorded as a breach.
void ModuleDriver::Queue(const SEEvent& event) {
    if (m_pending_count == m_pending.size()) {
        Breach(BreachKind::EventQueueFull, -1, event.event_type);
        return;
    }
    std::size_t at = m_pending_count;
    while (at > 0 && Before(event.time_stamp, m_pending[at - 1].clock)) {
        m_pending[at] = m_pending[at - 1];
        --at;
    }
    m_pending[at] = {event.time_stamp, event};
    // Each event is delivered alone, so a link copied from the module's own event must not stay in
    // it.
    m_pending[at].event.next = nullptr;
    ++m_pending_count;
}

// Never crosses a block end: a longer request is cut, and the caller has to call again for the
// rest. Zero frames still starts the module and delivers what is due, without a process call. In a
// block of 64 from clock 0, an event at clock 10 splits Run(64) into frames 0 to 9, the delivery,
// and frames 10 to 63.
void ModuleDriver::Run(int frames) {
    frames = std::clamp(frames, 0, FramesLeftInBlock());
    if (!m_started) Start();
    const int end = m_position + frames;
    for (Pin& pin : m_pins)
        if (pin.info.IsInput() && pin.info.IsAudio() && !pin.streaming_feed)
            std::fill(pin.buffer.begin() + m_position, pin.buffer.begin() + end, pin.value);

    for (;;) {
        const std::uint32_t now = m_block_start + static_cast<std::uint32_t>(m_position);
        // Deliveries may queue more events for now: take them one at a time.
        while (m_pending_count > 0 && !Before(now, m_pending[0].clock)) {
            // Copied out and removed before delivery, because the module may call HOST_ADD_EVENT
            // from inside Deliver and so shift the array.
            SEEvent event = m_pending[0].event;
            std::move(m_pending.begin() + 1, m_pending.begin() + m_pending_count,
                      m_pending.begin());
            --m_pending_count;
            // While processing frames 0 to 63 a module may queue an event for clock 20; it is
            // delivered at 64 and then carries 64.
            event.time_stamp = now;
            Deliver(event);
        }
        if (m_position >= end) break;
        int next = end;
        if (m_pending_count > 0) {
            // All due events are gone, so the first one waiting lies after now and ahead is at
            // least 1, which means every round advances. The unsigned subtraction also holds when
            // the clock wraps.
            const auto ahead = static_cast<std::int64_t>(m_pending[0].clock - now);
            if (ahead < next - m_position) next = m_position + static_cast<int>(ahead);
        }
        if (m_asleep && !AnyInputStreaming())
            HoldOutputs(m_position, next - m_position);
        else
            CallProcess(m_position, next - m_position);
        m_position = next;
    }
    m_sample_clock = m_block_start + static_cast<std::uint32_t>(m_position);
    if (m_position == m_block_size) {
        // The next block overwrites the buffers from index 0, so the last sample of each audio
        // output is saved for HoldOutputs.
        for (Pin& pin : m_pins)
            if (!pin.info.IsInput() && pin.info.IsAudio()) pin.held = pin.buffer.back();
        m_block_start += static_cast<std::uint32_t>(m_block_size);
        m_position = 0;
        m_sample_clock = m_block_start;
    }
}

// A status event updates the status that AnyInputStreaming reads and wakes the module; other
// events leave it asleep. The variables are written before the call so that the module finds the
// value the event announces, and the clock is set so that callbacks made from the event function
// get the event's time.
void ModuleDriver::Deliver(SEEvent& event) {
    if (event.event_type == EV_PIN_STATUS) {
        const auto pin = reinterpret_cast<std::intptr_t>(event.ptr_value);
        if (pin >= 0 && static_cast<std::size_t>(pin) < m_pins.size())
            m_pins[static_cast<std::size_t>(pin)].status = event.int_value;
        m_asleep = false;
    }
    WritePinVariables();
    m_sample_clock = event.time_stamp;
    m_record->event_function(m_record->object, &event);
}

// The request is cleared first, so only a HOST_SLEEP made during this process call puts the module
// to sleep. The sample clock stays at the start of the stretch for the whole call.
void ModuleDriver::CallProcess(int offset, int frames) {
    WritePinVariables();
    m_sample_clock = m_block_start + static_cast<std::uint32_t>(offset);
    m_sleep_requested = false;
    m_process_function(m_record->object, offset, frames);
    ++m_process_calls;
    if (m_sleep_requested) m_asleep = true;
}

// Continues each audio output from the sample before offset, or from held at the start of a block.
// If the module falls asleep after frame 15, frames 16 to 63 repeat sample 15, and the next block
// goes on with the same value through held.
void ModuleDriver::HoldOutputs(int offset, int frames) {
    for (Pin& pin : m_pins) {
        if (pin.info.IsInput() || !pin.info.IsAudio()) continue;
        const float value =
            offset > 0 ? pin.buffer[static_cast<std::size_t>(offset - 1)] : pin.held;
        std::fill(pin.buffer.begin() + offset, pin.buffer.begin() + offset + frames, value);
    }
}

bool ModuleDriver::AnyInputStreaming() const {
    for (const Pin& pin : m_pins)
        if (pin.info.IsInput() && pin.status == ST_STREAMING) return true;
    return false;
}

// Runs before every event and process call, so the module reads current values there. An audio
// variable gets the start of the block buffer, not of the stretch; the offset passed to the
// process function leads to the right sample.
void ModuleDriver::WritePinVariables() {
    for (Pin& pin : m_pins) {
        if (pin.variable == nullptr) continue;
        switch (pin.info.datatype) {
            case DT_FSAMPLE:
                Store(pin.variable, pin.buffer.data());
                break;
            case DT_ENUM:
                Store(pin.variable, pin.choice);
                break;
            case DT_BOOL:
                Store(pin.variable, static_cast<std::uint8_t>(pin.choice != 0));
                break;
            case DT_TEXT:
                Store(pin.variable, static_cast<const char*>(pin.text.data()));
                break;
            default:
                break;
        }
    }
}

void ModuleDriver::Breach(BreachKind kind, std::int32_t pin, std::int64_t value) {
    m_breaches.Push({kind, pin, value, m_sample_clock});
}

// Records the breach itself, so callers only have to return 0.
bool ModuleDriver::ValidPin(std::int32_t index, std::int32_t opcode) {
    if (index >= 0 && static_cast<std::size_t>(index) < m_pins.size()) return true;
    Breach(BreachKind::BadPin, index, opcode);
    return false;
}

// The module can only call a plain function, so the driver is found again through host_ptr, which
// must be the `this` given to makeModule.
std::intptr_t SE_CDECL ModuleDriver::HostCallback(SEModuleRecord* record, std::int32_t opcode,
                                                  std::int32_t index, std::int32_t value, void* ptr,
                                                  SEOptWord) {
    return static_cast<ModuleDriver*>(record->host_ptr)->OnCallback(opcode, index, value, ptr);
}

std::intptr_t ModuleDriver::OnCallback(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                       void* ptr) {
    switch (opcode) {
        case HOST_SET_PIN_STATUS: {
            if (!ValidPin(index, opcode)) return 0;
            if (m_pins[static_cast<std::size_t>(index)].info.IsInput()) {
                Breach(BreachKind::StatusOnInput, index, value);
                return 0;
            }
            // The clock arrives in the pointer argument and is cut to 32 bits. One in the past is
            // recorded and changes nothing else.
            const auto clock = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr));
            if (Before(clock, m_sample_clock)) Breach(BreachKind::StatusClockPast, index, clock);
            return 0;  // an LV2 port has no status to pass on
        }
        case HOST_IS_PIN_CONNECTED: {
            if (!ValidPin(index, opcode)) return 0;
            const Pin& pin = m_pins[static_cast<std::size_t>(index)];
            // Every output port is the host's to use; an input is connected
            // when a port streams into it.
            return !pin.info.IsInput() || pin.streaming_feed ? 1 : 0;
        }
        case HOST_GET_SAMPLE_CLOCK:
            return static_cast<std::intptr_t>(m_sample_clock);
        case HOST_GET_PIN_BUFFER:
            if (!ValidPin(index, opcode)) return 0;
            if (!m_pins[static_cast<std::size_t>(index)].info.IsAudio()) {
                Breach(BreachKind::BadPin, index, opcode);
                return 0;
            }
            return reinterpret_cast<std::intptr_t>(Buffer(index));
        case HOST_GET_BLOCK_START_CLOCK:
            if (!ValidPin(index, opcode)) return 0;
            // All pins share one block, so the index is checked but does not affect the answer.
            return static_cast<std::intptr_t>(m_block_start);
        case HOST_SLEEP:
            m_sleep_requested = true;
            return 0;
        case HOST_GET_PIN_COUNT:
            return static_cast<std::intptr_t>(m_pins.size());
        case HOST_GET_FILE_PATH: {
            if (!ValidPin(index, opcode)) return 0;
            const Pin& pin = m_pins[static_cast<std::size_t>(index)];
            if (pin.info.datatype != DT_TEXT) {
                Breach(BreachKind::BadPin, index, opcode);
                return 0;
            }
            if (ptr == nullptr || value <= 0) {
                Breach(BreachKind::NoBuffer, index, opcode);
                return 0;
            }
            auto* destination = static_cast<char*>(ptr);
            // A NUL is certain to be found: the storage starts as zeros and SetText ends each text
            // with one. A name of 10 bytes needs a value of at least 11.
            const std::size_t bytes = std::strlen(pin.text.data());
            // A cut path would name another file: pass none instead.
            if (bytes + 1 > static_cast<std::size_t>(value)) {
                Breach(BreachKind::FilePathTooLong, index, value);
                destination[0] = '\0';
                return 0;
            }
            std::memcpy(destination, pin.text.data(), bytes + 1);
            return 0;
        }
        case HOST_ADD_EVENT: {
            if (ptr == nullptr) {
                Breach(BreachKind::NoBuffer, -1, opcode);
                return 0;
            }
            // Copied at once, so the queue does not depend on the module's event after this call.
            // A clock in the past is recorded and moved up to the sample clock before the event is
            // sorted in.
            SEEvent e;
            std::memcpy(&e, ptr, sizeof e);
            if (Before(e.time_stamp, m_sample_clock)) {
                Breach(BreachKind::EventClockPast, -1, e.time_stamp);
                e.time_stamp = m_sample_clock;
            }
            Queue(e);
            return 0;
        }
        case HOST_PROCESS_FUNCTION_CHANGED:
            m_process_function = m_record->process_function;
            return 0;
        default:
            Breach(BreachKind::UnknownOpcode, index, opcode);
            return 0;
    }
}

}  // namespace lv2
