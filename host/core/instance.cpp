/*
 * Makes one module, reads its pins and answers what it asks of the host. The constructor builds
 * the record, the pin table and the guarded buffers in that order, since each step uses the one
 * before. After that m_pins and m_state run in parallel, both indexed by the host's pin number.
 * Input changes go into a sorted timeline per pin, while calls from the module arrive in
 * HostCallback and are answered in OnCallback, which queues events with the host instead of
 * delivering them on the spot. Bad arguments from the module are recorded as breaches; bad
 * arguments from the user of the class throw HostError.
 */
#include "instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host.h"

namespace host {

namespace {

// A module that answers true for ever would hang the host.
constexpr int kMaxDescriptions = 4096;

// A null text becomes an empty one; ReadPinTable keeps the difference for the default value in
// has_default.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Writes exactly sizeof(T) bytes, so the type of the argument must match the width of the module's
// variable. The copy makes no demand on the alignment of the address.
template <class T>
void Store(void* address, T value) {
    std::memcpy(address, &value, sizeof value);
}

}  // namespace

// Empty items are kept, so an item's position stays its choice index: "a,,b" gives three items
// with "b" at index 2. An empty list gives one empty item.
std::vector<std::string> PinInfo::Choices() const {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= datatype_extra.size()) {
        const std::size_t comma = datatype_extra.find(',', start);
        const std::size_t end = comma == std::string::npos ? datatype_extra.size() : comma;
        items.push_back(datatype_extra.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// The module can call back from inside makeModule and the first dispatches, when m_pins is still
// empty; ValidPin then refuses every pin number.
Instance::Instance(Host& host, std::shared_ptr<PluginLibrary> library,
                   const InstanceOptions& options)
    : m_host(host), m_library(std::move(library)), m_options(options) {
    if (m_options.label.empty()) m_options.label = m_library->Path();
    m_record = static_cast<SEModuleRecord*>(
        m_library->makeModule(m_options.module_index, 1, &Instance::HostCallback, this));
    if (m_record == nullptr)
        throw HostError(m_library->Path() + ": makeModule(" +
                        std::to_string(m_options.module_index) + ", 1) made no module");
    // An unknown magic is only recorded. The instance goes on and treats the record as not being
    // SDK2, which matters for the pin filter in ReadPinTable.
    m_is_sdk2 = m_record->magic == SE_MAGIC_SDK2;
    if (m_record->magic != SE_MAGIC_SDK2 && m_record->magic != SE_MAGIC_GEN1)
        Breach("record magic " + std::to_string(m_record->magic) + " is neither generation's");
    if (m_record->host_ptr != this) Breach("record does not hold the host pointer given");
    // This copy is refreshed only when the module sends HOST_PROCESS_FUNCTION_CHANGED.
    m_process_function = m_record->process_function;

    // The sample rate travels in the opt word, the block size in value.
    Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, se_opt_from_float(host.Options().sample_rate));
    Dispatch(MOD_SET_BLOCK_SIZE, 0, host.BlockSize());
    ReadPinTable();
    // Sized by the host's buffer capacity rather than the current block size, and only after the
    // pin table, which tells which pins carry audio.
    AllocateBuffers(host.m_buffer_capacity, host.Options().guard_samples);
}

// Sends no MOD_CLOSE; closing the module is left to the host.
Instance::~Instance() = default;

// The module may call HostCallback before this returns. m_module_call_depth is not raised here, so
// callbacks made during a plain dispatch outside process calls and events do not reach the
// observer.
std::intptr_t Instance::Dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                 void* ptr, SEOptWord opt) {
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

// Asks for descriptions 0, 1, 2 and so on until the module answers 0, then adjusts the table to
// the pin count asked for and gives each input its first segment.
void Instance::ReadPinTable() {
    int description = 0;
    for (; description < kMaxDescriptions; ++description) {
        SEPinProperties properties;
        // Fields the module leaves unset then read as null or 0.
        std::memset(&properties, 0, sizeof properties);
        if (Dispatch(MOD_GET_PIN_PROPERTIES, description, 0, &properties) == 0) break;
        // The se_sdk2 side gives GUI-only pins no audio pin and no pin number.
        if (m_is_sdk2 && (properties.flags & IO_UI_COMMUNICATION) != 0 &&
            (properties.flags & IO_ALSO_AUDIO) == 0)
            continue;
        PinInfo pin;
        // Counts the pins kept, not the descriptions asked for: if description 1 is GUI-only,
        // description 2 becomes pin 1.
        pin.index = static_cast<int>(m_pins.size());
        pin.description = description;
        pin.variable_ptr = properties.variable_ptr;
        pin.direction = properties.direction;
        pin.datatype = properties.datatype;
        pin.name = Text(properties.name);
        pin.has_default = properties.default_value != nullptr;
        pin.default_value = Text(properties.default_value);
        pin.datatype_extra = Text(properties.datatype_extra);
        pin.flags = properties.flags;
        m_pins.push_back(pin);
    }
    if (description == kMaxDescriptions)
        Breach("pin enumeration does not end after " + std::to_string(kMaxDescriptions) + " pins");

    // With three pins described, a pin_count of 5 makes pins 3 and 4 copies of pin 2, and a
    // pin_count of 2 drops pin 2. With no pin to copy the table stays empty.
    if (m_options.pin_count >= 0) {
        const auto count = static_cast<std::size_t>(m_options.pin_count);
        // Further pins repeat the last one without its variable, as the module
        // makes them; fewer pins than described is the test's own choice.
        while (!m_pins.empty() && m_pins.size() < count) {
            PinInfo copy = m_pins.back();
            copy.index = static_cast<int>(m_pins.size());
            // With the variable kept, WritePinVariables would overwrite the original pin's value
            // with that of its copy.
            copy.variable_ptr = nullptr;
            m_pins.push_back(copy);
        }
        if (m_pins.size() > count) m_pins.resize(count);
    }

    m_state.resize(m_pins.size());
    for (const PinInfo& pin : m_pins) {
        if (!pin.IsInput()) continue;
        // Starts at clock 0, so a change set for clock 0 replaces it and an input's timeline is
        // never empty.
        InputSegment initial;
        switch (pin.datatype) {
            case DT_FSAMPLE:
                initial.kind = InputSegment::Kind::Value;
                // The default text is ten times the sample value: "5" gives 0.5.
                initial.value = std::strtof(pin.default_value.c_str(), nullptr) / 10.0f;
                break;
            case DT_ENUM:
            case DT_BOOL:
                initial.kind = InputSegment::Kind::Choice;
                initial.choice = static_cast<std::int16_t>(std::atoi(pin.default_value.c_str()));
                break;
            default:
                initial.kind = InputSegment::Kind::Text;
                initial.text = pin.default_value;
                break;
        }
        m_state[static_cast<std::size_t>(pin.index)].timeline.push_back(initial);
    }
}

// Each audio pin, input or output, gets guard, block, guard in one piece. With 16 guard samples
// and a capacity of 1024 that is 1056 floats, with own_buffer at element 16.
void Instance::AllocateBuffers(int capacity, int guard_samples) {
    float guard;
    std::memcpy(&guard, &kGuardSampleBits, sizeof guard);
    for (std::size_t i = 0; i < m_pins.size(); ++i) {
        if (!m_pins[i].IsAudio()) continue;
        PinState& state = m_state[i];
        const auto guard_count = static_cast<std::size_t>(guard_samples);
        state.storage.assign(guard_count * 2 + static_cast<std::size_t>(capacity), guard);
        // Points into storage, so storage must not be resized or reassigned without setting this
        // again.
        state.own_buffer = state.storage.data() + guard_count;
        std::fill(state.own_buffer, state.own_buffer + capacity, 0.0f);
    }
}

// Only pins of the wanted direction match, so an input and an output may share a name. Among equal
// names the first wins.
int Instance::FindPin(const std::string& name, bool want_output) const {
    for (const PinInfo& pin : m_pins)
        if (pin.name == name && pin.IsInput() != want_output) return pin.index;
    return -1;
}

// The throwing check for pin numbers from the user of the class; numbers from the module go
// through ValidPin.
const PinInfo& Instance::Pin(int pin) const {
    if (pin < 0 || static_cast<std::size_t>(pin) >= m_pins.size())
        throw HostError(Label() + ": no pin " + std::to_string(pin));
    return m_pins[static_cast<std::size_t>(pin)];
}

// A connected input answers with the buffer of the output feeding it, so the address changes once
// a connection is made. A pin that is neither audio nor connected gives null.
float* Instance::Buffer(int pin) const {
    const PinState& state = m_state[static_cast<std::size_t>(Pin(pin).index)];
    if (state.source != nullptr) return state.source->Buffer(state.source_pin);
    return state.own_buffer;
}

void Instance::AddSegment(int pin, InputSegment segment) {
    const PinInfo& info = Pin(pin);
    if (!info.IsInput()) throw HostError(Label() + ": pin \"" + info.name + "\" is an output");
    PinState& state = m_state[static_cast<std::size_t>(pin)];
    if (state.source != nullptr)
        throw HostError(Label() + ": pin \"" + info.name + "\" is fed by a connection");
    // Before the host opens any clock is accepted. Afterwards, with the block start at 2048, a
    // change at 2000 throws and one at 2048 is taken.
    if (m_host.m_open && segment.start < m_host.m_block_start)
        throw HostError(Label() + ": change of pin \"" + info.name + "\" at clock " +
                        std::to_string(segment.start) + " lies before the next block");
    auto& timeline = state.timeline;
    auto at = std::lower_bound(
        timeline.begin(), timeline.end(), segment.start,
        [](const InputSegment& s, std::uint32_t start) { return s.start < start; });
    // One segment per clock: the later call wins.
    if (at != timeline.end() && at->start == segment.start)
        *at = std::move(segment);
    else
        timeline.insert(at, std::move(segment));
}

// Takes the sample as it is, without the division by ten that a default text gets.
void Instance::SetValue(int pin, float sample, std::uint32_t clock) {
    InputSegment segment;
    segment.start = clock;
    segment.kind = InputSegment::Kind::Value;
    segment.value = sample;
    AddSegment(pin, std::move(segment));
}

void Instance::SetStream(int pin, std::function<float(std::uint32_t)> stream, std::uint32_t clock) {
    InputSegment segment;
    segment.start = clock;
    segment.kind = InputSegment::Kind::Stream;
    segment.stream = std::move(stream);
    AddSegment(pin, std::move(segment));
}

void Instance::SetChoice(int pin, int choice, std::uint32_t clock) {
    InputSegment segment;
    segment.start = clock;
    segment.kind = InputSegment::Kind::Choice;
    // Narrowed to 16 bits, the width WritePinVariables stores for a DT_ENUM pin.
    segment.choice = static_cast<std::int16_t>(choice);
    AddSegment(pin, std::move(segment));
}

void Instance::SetText(int pin, const std::string& text, std::uint32_t clock) {
    InputSegment segment;
    segment.start = clock;
    segment.kind = InputSegment::Kind::Text;
    segment.text = text;
    AddSegment(pin, std::move(segment));
}

// Makes HOST_IS_PIN_CONNECTED answer 1 for an output that feeds no other instance.
void Instance::MarkRecorded(int pin) {
    if (Pin(pin).IsInput()) throw HostError(Label() + ": only outputs can be recorded");
    m_state[static_cast<std::size_t>(pin)].recorded = true;
}

// The counters and the last output statuses are kept.
void Instance::ClearLogs() {
    m_status_log.clear();
    m_callback_log.clear();
}

// Gives -1 until the module has reported a status for the pin.
int Instance::LastOutputStatus(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].last_output_status;
}

int Instance::InputStatus(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].status;
}

bool Instance::AnyInputStreaming() const {
    for (std::size_t i = 0; i < m_pins.size(); ++i)
        if (m_pins[i].IsInput() && m_state[i].status == ST_STREAMING) return true;
    return false;
}

// An audio variable receives the address of the buffer, not a sample, and a text variable the
// address of the characters. Both go stale when the pin is connected or its text changes, so the
// variables must be written again after that.
void Instance::WritePinVariables() {
    for (std::size_t i = 0; i < m_pins.size(); ++i) {
        void* variable = m_pins[i].variable_ptr;
        if (variable == nullptr) continue;
        const PinState& state = m_state[i];
        switch (m_pins[i].datatype) {
            case DT_FSAMPLE:
                Store(variable, Buffer(static_cast<int>(i)));
                break;
            case DT_ENUM:
                Store(variable, state.choice);
                break;
            case DT_BOOL:
                Store(variable, state.flag);
                break;
            case DT_TEXT:
                Store(variable, state.text.c_str());
                break;
            default:
                break;
        }
    }
}

void Instance::Breach(const std::string& what) { m_host.Record(*this, what); }

bool Instance::ValidPin(std::int32_t index, const char* opcode_name) {
    if (index >= 0 && static_cast<std::size_t>(index) < m_pins.size()) return true;
    Breach(std::string(opcode_name) + " for pin " + std::to_string(index) + " of " +
           std::to_string(m_pins.size()));
    return false;
}

// Static because the module calls it as a plain function; the instance is found through the
// record's host_ptr.
std::intptr_t SE_CDECL Instance::HostCallback(SEModuleRecord* record, std::int32_t opcode,
                                              std::int32_t index, std::int32_t value, void* ptr,
                                              SEOptWord opt) {
    auto* instance = static_cast<Instance*>(record->host_ptr);
    // The observer is told only while a process call or event delivery is running. It is picked
    // once, so CallbackBegin and CallbackEnd go to the same one.
    ModuleCallObserver* observer =
        instance->m_host.m_module_call_depth > 0 ? instance->m_host.m_options.observer : nullptr;
    if (observer != nullptr) observer->CallbackBegin();
    // A nonzero opt is recorded, but the call is still answered.
    if (opt != 0) instance->Breach("host callback with opt " + std::to_string(opt));
    const std::intptr_t answer = instance->OnCallback(opcode, index, value, ptr);
    if (observer != nullptr) observer->CallbackEnd();
    return answer;
}

std::intptr_t Instance::OnCallback(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                   void* ptr) {
    const std::uint32_t now = m_host.m_sample_clock;
    // Logged before the arguments are checked, so refused calls appear too.
    if (m_options.log_callbacks)
        m_callback_log.push_back({opcode, index, value, reinterpret_cast<std::intptr_t>(ptr), now});

    switch (opcode) {
        case HOST_SET_PIN_STATUS: {
            if (!ValidPin(index, "HOST_SET_PIN_STATUS")) return 0;
            PinState& state = m_state[static_cast<std::size_t>(index)];
            if (m_pins[static_cast<std::size_t>(index)].IsInput()) {
                Breach("HOST_SET_PIN_STATUS on input pin " + std::to_string(index));
                return 0;
            }
            // For this opcode ptr carries the clock itself and is not an address.
            auto clock = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr));
            if (clock < now) {
                Breach("HOST_SET_PIN_STATUS on pin " + std::to_string(index) + " at clock " +
                       std::to_string(clock) + ", before the sample clock " + std::to_string(now));
                // A late status is moved up, not dropped: sent for clock 500 when the sample clock
                // is 512, it is logged and passed on at 512.
                clock = now;
            }
            m_status_log.push_back({index, value, clock, now});
            // Set at once, even when the status applies to a later clock.
            state.last_output_status = value;
            // Each input fed gets its own event, with that input's pin number in ptr_value. The
            // event waits in the host's queue until its clock.
            for (auto& [target, pin] : state.feeds) {
                SEEvent e{};
                e.time_stamp = clock;
                e.event_type = EV_PIN_STATUS;
                e.int_value = value;
                e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
                m_host.Queue(*target, e);
            }
            return 0;
        }
        case HOST_IS_PIN_CONNECTED: {
            if (!ValidPin(index, "HOST_IS_PIN_CONNECTED")) return 0;
            const PinState& state = m_state[static_cast<std::size_t>(index)];
            // An output counts through its feeds or by being recorded, an input only through its
            // source. An input driven by SetValue or SetStream therefore answers 0.
            return (!state.feeds.empty() || state.recorded || state.source != nullptr) ? 1 : 0;
        }
        case HOST_GET_SAMPLE_CLOCK:
            return static_cast<std::intptr_t>(now);
        case HOST_GET_PIN_BUFFER:
            if (!ValidPin(index, "HOST_GET_PIN_BUFFER")) return 0;
            if (!m_pins[static_cast<std::size_t>(index)].IsAudio()) {
                Breach("HOST_GET_PIN_BUFFER for pin " + std::to_string(index) +
                       ", which is not an audio pin");
                return 0;
            }
            return reinterpret_cast<std::intptr_t>(Buffer(index));
        case HOST_GET_BLOCK_START_CLOCK:
            if (!ValidPin(index, "HOST_GET_BLOCK_START_CLOCK")) return 0;
            return static_cast<std::intptr_t>(m_host.m_block_start);
        case HOST_SLEEP:
            // Only a request: the host decides when the instance falls asleep.
            m_sleep_requested = true;
            ++m_sleep_requests;
            return 0;
        case HOST_GET_PIN_COUNT:
            // The count after padding or cutting to pin_count. While the table is still being read
            // it is the number of pins found so far.
            return static_cast<std::intptr_t>(m_pins.size());
        case HOST_GET_FILE_PATH: {
            if (!ValidPin(index, "HOST_GET_FILE_PATH")) return 0;
            if (m_pins[static_cast<std::size_t>(index)].datatype != DT_TEXT) {
                Breach("HOST_GET_FILE_PATH for pin " + std::to_string(index) +
                       ", which is not a text pin");
                return 0;
            }
            if (ptr == nullptr || value <= 0) {
                Breach("HOST_GET_FILE_PATH with no buffer");
                return 0;
            }
            const std::string& text = m_state[static_cast<std::size_t>(index)].text;
            auto* destination = static_cast<char*>(ptr);
            // A cut path would name another file: pass none instead.
            if (text.size() + 1 > static_cast<std::size_t>(value)) {
                Breach("file name of pin " + std::to_string(index) + " does not fit in " +
                       std::to_string(value) + " bytes: " + text);
                destination[0] = '\0';
                return 0;
            }
            std::memcpy(destination, text.c_str(), text.size() + 1);
            return 0;
        }
        case HOST_ADD_EVENT: {
            if (ptr == nullptr) {
                Breach("HOST_ADD_EVENT with no event");
                return 0;
            }
            SEEvent e;
            // Copied, so the module may reuse its event after the call. The event comes back to
            // this same instance, at the sample clock if its own clock has already passed.
            std::memcpy(&e, ptr, sizeof e);
            if (e.time_stamp < now) {
                Breach("HOST_ADD_EVENT at clock " + std::to_string(e.time_stamp) +
                       ", before the sample clock " + std::to_string(now));
                e.time_stamp = now;
            }
            // The link belongs to the module's own list and must not enter the queue.
            e.next = nullptr;
            m_host.Queue(*this, e);
            return 0;
        }
        case HOST_PROCESS_FUNCTION_CHANGED:
            // The module must have put the new function into the record before it sends this.
            m_process_function = m_record->process_function;
            ++m_process_function_changes;
            return 0;
        default:
            Breach("unknown host opcode " + std::to_string(opcode));
            return 0;
    }
}

}  // namespace host
