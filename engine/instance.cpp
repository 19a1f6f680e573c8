#include "engine/instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "engine/plugin_guard.h"

namespace engine {

namespace {

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class T>
void Store(void* address, T value) {
    std::memcpy(address, &value, sizeof value);
}

float GuardSample() {
    float guard;
    std::memcpy(&guard, &kGuardSampleBits, sizeof guard);
    return guard;
}

}  // namespace

Instance::Instance(Engine& host, std::shared_ptr<PluginLibrary> library,
                   const InstanceOptions& options)
    : m_host(host),
      m_slot(host.Instances().size()),
      m_library(std::move(library)),
      m_options(options) {
    if (m_options.label.empty()) m_options.label = m_library->Path();
    {
        const guard::Inside making(m_library->Path().c_str(), "makeModule",
                                   m_options.label.c_str());
        m_record = static_cast<SEModuleRecord*>(
            m_library->makeModule(m_options.module_index, 1, &Instance::HostCallback, this));
    }
    if (m_record == nullptr)
        throw HostError(m_library->Path() + ": makeModule(" +
                        std::to_string(m_options.module_index) + ", 1) made no module");
    try {
        m_is_sdk2 = m_record->magic == SE_MAGIC_SDK2;
        if (m_record->magic != SE_MAGIC_SDK2 && m_record->magic != SE_MAGIC_GEN1)
            Breach(BreachRecord::Kind::RecordMagic, -1, m_record->magic);
        if (m_record->host_ptr != this) Breach(BreachRecord::Kind::HostPointer);
        m_process_function = m_record->process_function;

        Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, se_opt_from_float(host.Options().sample_rate));
        Dispatch(MOD_SET_BLOCK_SIZE, 0, host.BlockSize());
        m_block_size = host.BlockSize();
        ReadPinTable();
        AllocateBuffers(HostKey(), host.BufferCapacity(), host.Options().guard_samples);
        FindPinVariables();
    } catch (...) {
        m_host.ForgetBreaches(*this);
        throw;
    }
}

Instance::~Instance() = default;

std::intptr_t Instance::Dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                 void* ptr, SEOptWord opt) {
    const guard::Inside call(m_library->Path().c_str(), "dispatcher opcode",
                             m_options.label.c_str(), opcode);
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

void Instance::ReadPinTable() {
    const PinDescriptions table = DescribePins(m_record);
    if (!table.ended) Breach(BreachRecord::Kind::EndlessPinTable, -1, kMaxPinDescriptions);
    m_pins = HostPins(table, m_is_sdk2, m_options.pin_count);
    m_state.resize(m_pins.size());
    for (const PinInfo& pin : m_pins) {
        if (!pin.IsInput()) {
            if (pin.IsAudio()) m_audio_outputs.push_back(pin.index);
            continue;
        }
        m_unfed_inputs.push_back(pin.index);
        InputChange initial;
        initial.start = m_host.BlockStartClock();
        switch (pin.datatype) {
            case DT_FSAMPLE:
                initial.kind = InputChange::Kind::Value;
                initial.value = VoltsToSample(std::strtod(pin.default_value.c_str(), nullptr));
                m_filled_inputs.push_back(pin.index);
                break;
            case DT_ENUM:
            case DT_BOOL:
                initial.kind = InputChange::Kind::Choice;
                initial.choice = static_cast<std::int16_t>(std::atoi(pin.default_value.c_str()));
                break;
            default:
                initial.kind = InputChange::Kind::Text;
                initial.text = pin.default_value;
                break;
        }
        m_state[static_cast<std::size_t>(pin.index)].timeline.Reset(std::move(initial));
    }
}

void Instance::AllocateBuffers(HostKey, int capacity, int guard_samples) {
    m_capacity = capacity;
    m_guard_samples = guard_samples;
    const auto guard_count = static_cast<std::size_t>(guard_samples);
    m_audio_pins.clear();
    for (std::size_t i = 0; i < m_pins.size(); ++i) {
        if (!m_pins[i].IsAudio()) continue;
        m_audio_pins.push_back(static_cast<int>(i));
        PinState& state = m_state[i];
        state.storage.assign(guard_count * 2 + static_cast<std::size_t>(capacity), GuardSample());
        state.own_buffer = state.storage.data() + guard_count;
        std::fill(state.own_buffer, state.own_buffer + capacity, 0.0f);
        state.constant_frames = 0;
    }
}

void Instance::SetBlockSize(HostKey, int block_size) {
    m_block_size = block_size;
    // The samples past a shorter block read as guard, so a module that reads
    // past its block sees it.
    for (auto& state : m_state)
        if (state.own_buffer != nullptr)
            std::fill(state.own_buffer + block_size, state.own_buffer + m_capacity, GuardSample());
    if (!m_closed) Dispatch(MOD_SET_BLOCK_SIZE, 0, block_size);
}

int Instance::FindPin(const std::string& name, bool want_output) const {
    for (const PinInfo& pin : m_pins)
        if (pin.name == name && pin.IsInput() != want_output) return pin.index;
    return -1;
}

const PinInfo& Instance::Pin(int pin) const {
    if (pin < 0 || static_cast<std::size_t>(pin) >= m_pins.size())
        throw HostError(Label() + ": no pin " + std::to_string(pin));
    return m_pins[static_cast<std::size_t>(pin)];
}

std::string Instance::PinText(int pin) const { return "\"" + Label() + "." + Pin(pin).name + "\""; }

float* Instance::Buffer(int pin) const {
    const PinState& state = m_state[static_cast<std::size_t>(Pin(pin).index)];
    if (state.source != nullptr)
        return state.source->m_state[static_cast<std::size_t>(state.source_pin)].own_buffer;
    return state.own_buffer;
}

const Instance* Instance::Source(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].source;
}

const std::vector<std::pair<Instance*, int>>& Instance::Feeds(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].feeds;
}

Instance::PinState& Instance::InputState(int pin) {
    const PinInfo& info = Pin(pin);
    if (!info.IsInput()) throw HostError(Label() + ": pin \"" + info.name + "\" is an output");
    PinState& state = m_state[static_cast<std::size_t>(pin)];
    if (state.source != nullptr)
        throw HostError(Label() + ": pin \"" + info.name + "\" is fed by a connection");
    return state;
}

void Instance::AddChange(int pin, InputChange change) {
    PinState& state = InputState(pin);
    const std::uint32_t clock = change.start;
    const bool late = m_host.IsOpen() && ClockBefore(clock, m_host.BlockStartClock());
    if (late || !state.timeline.Add(std::move(change)))
        throw HostError(Label() + ": change of pin \"" + Pin(pin).name + "\" at clock " +
                        std::to_string(clock) + " lies before the next block");
    m_next_change_found = false;
}

void Instance::SetValue(int pin, float sample, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Value;
    change.value = sample;
    AddChange(pin, std::move(change));
}

void Instance::SetRamp(int pin, double from_volts, double to_volts, std::uint32_t start,
                       std::uint32_t end) {
    if (!ClockBefore(start, end))
        throw HostError(Label() + ": ramp of pin \"" + Pin(pin).name + "\" ends at clock " +
                        std::to_string(end) + ", not after its start " + std::to_string(start));
    InputChange change;
    change.start = start;
    change.kind = InputChange::Kind::Ramp;
    change.from = VoltsToSampleExact(from_volts);
    change.to = VoltsToSampleExact(to_volts);
    change.span = static_cast<double>(end - start);
    AddChange(pin, std::move(change));
}

void Instance::SetBlockStream(int pin, StreamFill fill, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Stream;
    change.stream = std::move(fill);
    AddChange(pin, std::move(change));
}

void Instance::SetExternal(int pin, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::External;
    AddChange(pin, std::move(change));
}

void Instance::SetChoice(int pin, int choice, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Choice;
    change.choice = static_cast<std::int16_t>(choice);
    AddChange(pin, std::move(change));
}

void Instance::SetText(int pin, const std::string& text, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Text;
    change.text = text;
    AddChange(pin, std::move(change));
}

void Instance::ReserveInputChanges(std::size_t changes) {
    for (PinState& state : m_state) state.timeline.Reserve(changes + 1);
}

void Instance::MarkRecorded(int pin) {
    if (Pin(pin).IsInput()) throw HostError(Label() + ": only outputs can be recorded");
    m_state[static_cast<std::size_t>(pin)].recorded = true;
}

void Instance::ClearLogs() {
    m_status_log.clear();
    m_callback_log.clear();
}

int Instance::LastOutputStatus(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].last_output_status;
}

int Instance::InputStatus(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].status;
}

void Instance::ConnectInput(HostKey, int input, Instance& from, int output) {
    PinState& state = m_state[static_cast<std::size_t>(Pin(input).index)];
    state.source = &from;
    state.source_pin = output;
    from.m_state[static_cast<std::size_t>(from.Pin(output).index)].feeds.emplace_back(this, input);
    for (std::vector<int>* inputs : {&m_filled_inputs, &m_unfed_inputs})
        inputs->erase(std::remove(inputs->begin(), inputs->end(), input), inputs->end());
    m_next_change_found = false;
    FindPinVariables();
}

void Instance::Open(HostKey) {
    WritePinVariables();
    Dispatch(MOD_OPEN);
}

int Instance::StartStatus(HostKey, int pin) const {
    const PinState& state = m_state[static_cast<std::size_t>(pin)];
    return state.source != nullptr ? ST_STATIC : state.timeline.Status();
}

void Instance::StartInput(HostKey, int pin) {
    PinState& state = m_state[static_cast<std::size_t>(pin)];
    if (state.source == nullptr) state.timeline.Apply();
}

bool Instance::TakeInputChange(HostKey, std::uint32_t now, SEEvent& event) {
    if (!m_next_change_found) FindNextInputChange();
    if (!m_has_next_change || ClockBefore(now, m_next_change)) return false;
    m_next_change_found = false;
    for (int pin : m_unfed_inputs) {
        InputTimeline& timeline = m_state[static_cast<std::size_t>(pin)].timeline;
        if (!timeline.HasNext() || ClockBefore(now, timeline.NextClock())) continue;
        timeline.Advance();
        timeline.Apply();
        m_changes_taken = true;
        event = SEEvent{};
        event.time_stamp = now;
        event.event_type = EV_PIN_STATUS;
        event.int_value = timeline.Current().Streams() ? ST_STREAMING : ST_CHANGED;
        event.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
        return true;
    }
    return false;
}

bool Instance::NextInputChange(HostKey, std::uint32_t& clock) {
    if (!m_next_change_found) FindNextInputChange();
    clock = m_next_change;
    return m_has_next_change;
}

void Instance::FindNextInputChange() {
    m_has_next_change = false;
    for (int pin : m_unfed_inputs) {
        const InputTimeline& timeline = m_state[static_cast<std::size_t>(pin)].timeline;
        if (!timeline.HasNext()) continue;
        const std::uint32_t next = timeline.NextClock();
        if (!m_has_next_change || ClockBefore(next, m_next_change)) m_next_change = next;
        m_has_next_change = true;
    }
    m_next_change_found = true;
}

void Instance::FillInputs(HostKey, std::uint32_t block_start, int frames) {
    for (int pin : m_filled_inputs) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        const InputTimeline& timeline = state.timeline;
        const InputChange& change = timeline.Current();
        const bool constant =
            !change.Streams() &&
            (!timeline.HasNext() ||
             !ClockBefore(timeline.NextClock(), block_start + static_cast<std::uint32_t>(frames)));
        // Modules must not write their inputs; the first and last samples
        // still catch one that rewrote its buffer rather than trust it.
        if (constant && frames > 0 && state.constant_frames >= frames &&
            SameBits(state.constant, change.value) && SameBits(state.own_buffer[0], change.value) &&
            SameBits(state.own_buffer[frames - 1], change.value))
            continue;
        timeline.Fill(block_start, state.own_buffer, frames);
        state.constant_frames = constant ? frames : 0;
        state.constant = change.value;
    }
}

bool Instance::Sleeping(HostKey) const { return m_asleep && m_streaming_inputs == 0; }

void Instance::HoldOutputs(HostKey, int offset, int frames) {
    for (int pin : m_audio_outputs) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        const float value = offset > 0 ? state.own_buffer[offset - 1] : state.held;
        std::fill(state.own_buffer + offset, state.own_buffer + offset + frames, value);
    }
    m_samples_slept += static_cast<std::uint64_t>(frames);
}

void Instance::BeforeProcess(HostKey) {
    WritePinVariables();
    m_sleep_requested = false;
}

void Instance::CallProcess(HostKey, int offset, int frames) {
    {
        const guard::Inside call(m_library->Path().c_str(), "process call",
                                 m_options.label.c_str());
        m_process_function(m_record->object, offset, frames);
    }
    ++m_process_calls;
    m_samples_processed += static_cast<std::uint64_t>(frames);
    if (m_sleep_requested) m_asleep = true;
}

void Instance::BeforeEvent(HostKey, const SEEvent& event) {
    if (event.event_type == EV_PIN_STATUS) {
        const auto pin = reinterpret_cast<std::intptr_t>(event.ptr_value);
        if (pin >= 0 && static_cast<std::size_t>(pin) < m_state.size()) {
            PinState& state = m_state[static_cast<std::size_t>(pin)];
            if (m_pins[static_cast<std::size_t>(pin)].IsInput())
                m_streaming_inputs += (event.int_value == ST_STREAMING ? 1 : 0) -
                                      (state.status == ST_STREAMING ? 1 : 0);
            state.status = event.int_value;
        }
        m_asleep = false;
    }
    WritePinVariables();
}

void Instance::CallEvent(HostKey, SEEvent& event) {
    const guard::Inside call(m_library->Path().c_str(), "event delivery", m_options.label.c_str());
    m_record->event_function(m_record->object, &event);
}

namespace {

// Whether any of `count` samples from `samples` differs from the guard.
inline bool GuardDamaged(const float* samples, std::size_t count) {
    std::uint32_t differ = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + k, sizeof bits);
        differ |= bits ^ kGuardSampleBits;
    }
    return differ != 0;
}

}  // namespace

void Instance::CheckGuards(HostKey, bool every_sample) {
    const auto head = static_cast<std::size_t>(m_guard_samples);
    if (head == 0) return;
    const std::size_t tail = head + static_cast<std::size_t>(m_block_size);
    for (int pin : m_audio_pins) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        if (state.source != nullptr) continue;  // its own buffer is never handed out
        std::vector<float>& storage = state.storage;
        const bool damaged = every_sample
                                 ? GuardDamaged(storage.data(), head) ||
                                       GuardDamaged(storage.data() + tail, storage.size() - tail)
                                 : GuardDamaged(storage.data() + head - 1, 1) ||
                                       GuardDamaged(storage.data() + tail, 1);
        if (!damaged) continue;
        std::fill(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(head),
                  GuardSample());
        std::fill(storage.begin() + static_cast<std::ptrdiff_t>(tail), storage.end(),
                  GuardSample());
        Breach(BreachRecord::Kind::WroteOutsideBlock, pin);
    }
}

void Instance::EndBlock(HostKey, int frames) {
    for (int pin : m_audio_outputs) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        state.held = state.own_buffer[frames - 1];
    }
    if (!m_changes_taken) return;
    for (int pin : m_unfed_inputs) m_state[static_cast<std::size_t>(pin)].timeline.Compact();
    m_changes_taken = false;
}

void Instance::Close(HostKey) {
    if (m_closed) return;
    Dispatch(MOD_CLOSE);
    m_closed = true;
}

void Instance::FindPinVariables() {
    m_variables.clear();
    for (std::size_t i = 0; i < m_pins.size(); ++i) {
        if (m_pins[i].variable_ptr == nullptr) continue;
        const PinState& state = m_state[i];
        const PinState& fed_by =
            state.source != nullptr
                ? state.source->m_state[static_cast<std::size_t>(state.source_pin)]
                : state;
        m_variables.push_back(
            {m_pins[i].variable_ptr, m_pins[i].datatype, &fed_by.own_buffer, &state.timeline});
    }
}

void Instance::WritePinVariables() {
    for (const PinVariable& variable : m_variables) {
        switch (variable.datatype) {
            case DT_FSAMPLE:
                Store(variable.address, *variable.buffer);
                break;
            case DT_ENUM:
                Store(variable.address, variable.timeline->Choice());
                break;
            case DT_BOOL:
                Store(variable.address,
                      static_cast<std::uint8_t>(variable.timeline->Choice() != 0));
                break;
            case DT_TEXT:
                Store(variable.address, variable.timeline->Text().c_str());
                break;
            default:
                break;
        }
    }
}

void Instance::Breach(BreachRecord::Kind kind, std::int32_t pin, std::int64_t a, std::int64_t b,
                      const char* opcode) {
    BreachRecord record;
    record.kind = kind;
    record.instance = this;
    record.sample_clock = m_host.SampleClock();
    record.opcode = opcode;
    record.pin = pin;
    record.a = a;
    record.b = b;
    m_host.Report(record);
}

bool Instance::ValidPin(std::int32_t index, const char* opcode_name) {
    if (index >= 0 && static_cast<std::size_t>(index) < m_pins.size()) return true;
    Breach(BreachRecord::Kind::PinOutOfRange, index, static_cast<std::int64_t>(m_pins.size()), 0,
           opcode_name);
    return false;
}

std::intptr_t SE_CDECL Instance::HostCallback(SEModuleRecord* record, std::int32_t opcode,
                                              std::int32_t index, std::int32_t value, void* ptr,
                                              SEOptWord opt) {
    auto* instance = static_cast<Instance*>(record->host_ptr);
    ModuleCallObserver* observer = instance->m_host.ObserverInCall();
    if (observer != nullptr) observer->CallbackBegin();
    if (opt != 0) instance->Breach(BreachRecord::Kind::CallbackOpt, -1, opt);
    const std::intptr_t answer = instance->OnCallback(opcode, index, value, ptr);
    if (observer != nullptr) observer->CallbackEnd();
    return answer;
}

std::intptr_t Instance::OnCallback(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                   void* ptr) {
    const std::uint32_t now = m_host.SampleClock();
    if (m_options.log_callbacks)
        m_callback_log.push_back({opcode, index, value, reinterpret_cast<std::intptr_t>(ptr), now});

    switch (opcode) {
        case HOST_SET_PIN_STATUS: {
            if (!ValidPin(index, "HOST_SET_PIN_STATUS")) return 0;
            PinState& state = m_state[static_cast<std::size_t>(index)];
            if (m_pins[static_cast<std::size_t>(index)].IsInput()) {
                Breach(BreachRecord::Kind::StatusOnInput, index);
                return 0;
            }
            auto clock = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr));
            if (ClockBefore(clock, now)) {
                Breach(BreachRecord::Kind::StatusBeforeClock, index, clock);
                clock = now;
            }
            if (m_options.log_status) m_status_log.push_back({index, value, clock, now});
            state.last_output_status = value;
            for (auto& [target, pin] : state.feeds) {
                SEEvent e{};
                e.time_stamp = clock;
                e.event_type = EV_PIN_STATUS;
                e.int_value = value;
                e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin));
                m_host.Post(*target, e);
            }
            return 0;
        }
        case HOST_IS_PIN_CONNECTED: {
            if (!ValidPin(index, "HOST_IS_PIN_CONNECTED")) return 0;
            const PinState& state = m_state[static_cast<std::size_t>(index)];
            // An External input streams what the real-time host's caller
            // writes: connected, as much as one fed by another module.
            const bool external = m_pins[static_cast<std::size_t>(index)].IsInput() &&
                                  state.source == nullptr &&
                                  state.timeline.Current().kind == InputChange::Kind::External;
            return (!state.feeds.empty() || state.recorded || state.source != nullptr || external)
                       ? 1
                       : 0;
        }
        case HOST_GET_SAMPLE_CLOCK:
            return static_cast<std::intptr_t>(now);
        case HOST_GET_PIN_BUFFER:
            if (!ValidPin(index, "HOST_GET_PIN_BUFFER")) return 0;
            if (!m_pins[static_cast<std::size_t>(index)].IsAudio()) {
                Breach(BreachRecord::Kind::BufferOfNonAudio, index);
                return 0;
            }
            return reinterpret_cast<std::intptr_t>(Buffer(index));
        case HOST_GET_BLOCK_START_CLOCK:
            if (!ValidPin(index, "HOST_GET_BLOCK_START_CLOCK")) return 0;
            return static_cast<std::intptr_t>(m_host.BlockStartClock());
        case HOST_SLEEP:
            m_sleep_requested = true;
            ++m_sleep_requests;
            return 0;
        case HOST_GET_PIN_COUNT:
            return static_cast<std::intptr_t>(m_pins.size());
        case HOST_GET_FILE_PATH: {
            if (!ValidPin(index, "HOST_GET_FILE_PATH")) return 0;
            if (m_pins[static_cast<std::size_t>(index)].datatype != DT_TEXT) {
                Breach(BreachRecord::Kind::FilePathOfNonText, index);
                return 0;
            }
            if (ptr == nullptr || value <= 0) {
                Breach(BreachRecord::Kind::FilePathNoBuffer);
                return 0;
            }
            const std::string& text = m_state[static_cast<std::size_t>(index)].timeline.Text();
            auto* destination = static_cast<char*>(ptr);
            // A cut path would name another file: pass none instead.
            if (text.size() + 1 > static_cast<std::size_t>(value)) {
                Breach(BreachRecord::Kind::FilePathTooLong, index,
                       static_cast<std::int64_t>(text.size()), value);
                destination[0] = '\0';
                return 0;
            }
            std::memcpy(destination, text.c_str(), text.size() + 1);
            return 0;
        }
        case HOST_ADD_EVENT: {
            if (ptr == nullptr) {
                Breach(BreachRecord::Kind::AddEventWithoutEvent);
                return 0;
            }
            SEEvent e;
            std::memcpy(&e, ptr, sizeof e);
            if (ClockBefore(e.time_stamp, now)) {
                Breach(BreachRecord::Kind::AddEventBeforeClock, -1, e.time_stamp);
                e.time_stamp = now;
            }
            e.next = nullptr;
            m_host.Post(*this, e);
            return 0;
        }
        case HOST_PROCESS_FUNCTION_CHANGED:
            m_process_function = m_record->process_function;
            ++m_process_function_changes;
            return 0;
        default:
            Breach(BreachRecord::Kind::UnknownOpcode, -1, opcode);
            return 0;
    }
}

}  // namespace engine
