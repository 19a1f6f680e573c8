/*
 * Runs one module for the host: makes its record, reads its pins, gives them buffers and input
 * timelines, and carries calls both ways. Calls into the module pass under a guard and an FpWatch,
 * which puts the floating-point state back. Calls from the module enter at HostCallback, and
 * OnCallback answers them, posts events through the host or reports a breach. Pin variables are
 * rewritten before the module is opened, processes or gets an event. EndBlock keeps the last
 * sample of each audio output, which the hold methods repeat while the module sleeps.
 */
#include "engine/instance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/fp_control.h"
#include "engine/plugin_guard.h"
#include "engine/signal_units.h"

namespace engine {

namespace {

// Writes exactly sizeof(T) bytes, so the type of the argument decides how much of the module's
// memory changes: two bytes for a choice, one for a bool, a whole pointer for a buffer or text.
template <class T>
void Store(void* address, T value) {
    std::memcpy(address, &value, sizeof value);
}

}  // namespace

// Covers one call into the module by its scope. The destructor does the comparison, so the state
// is also put back when an exception leaves the scope. `call` is kept as a bare pointer and must
// outlive the watch.
class Instance::FpWatch {
  public:
    FpWatch(Instance& instance, const char* call)
        : m_instance(instance), m_call(call), m_before(ReadFpControl()) {}
    ~FpWatch() {
        const FpControl after = ReadFpControl();
        if (!after.SameControl(m_before)) m_instance.FpControlChanged(m_before, after, m_call);
    }
    FpWatch(const FpWatch&) = delete;
    FpWatch& operator=(const FpWatch&) = delete;

  private:
    Instance& m_instance;
    const char* m_call;
    const FpControl m_before;
};

Instance::Instance(InstanceHost& host, std::size_t slot, std::shared_ptr<PluginLibrary> library,
                   const InstanceOptions& options, const InstanceSetup& setup)
    : m_host(host),
      m_slot(slot),
      m_library(std::move(library)),
      m_options(options),
      m_reserved_text_bytes(setup.reserved_text_bytes) {
    // Done before the first guard below, which takes the label's characters.
    if (m_options.label.empty()) m_options.label = m_library->Path();
    {
        const guard::Inside making(m_library->Path().c_str(), "makeModule",
                                   m_options.label.c_str());
        const FpWatch watch(*this, "makeModule");
        m_record = static_cast<SEModuleRecord*>(
            m_library->makeModule(m_options.module_index, 1, &Instance::HostCallback, this));
    }
    if (m_record == nullptr)
        throw EngineError(m_library->Path() + ": makeModule(" +
                          std::to_string(m_options.module_index) + ", 1) made no module");
    try {
        m_is_sdk2 = m_record->magic == SE_MAGIC_SDK2;
        if (m_record->magic != SE_MAGIC_SDK2 && m_record->magic != SE_MAGIC_GEN1)
            Breach(BreachRecord::Kind::RecordMagic, -1, m_record->magic);
        // HostCallback finds its instance through this field alone.
        if (m_record->host_ptr != this) Breach(BreachRecord::Kind::HostPointer);
        m_process_function = m_record->process_function;

        // The module learns rate and block size before its pins are read. The buffers need the pin
        // table to know how many audio pins there are, and FindPinVariables keeps addresses into
        // m_state and the schedule, so it comes after both have their final size.
        Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, se_opt_from_float(setup.sample_rate));
        Dispatch(MOD_SET_BLOCK_SIZE, 0, setup.block_size);
        ReadPinTable(setup);
        AllocateBuffers(setup.buffer_capacity, setup.guard_samples);
        if (setup.block_size < setup.buffer_capacity) m_buffers.SetBlockSize(setup.block_size);
        FindPinVariables();
    } catch (...) {
        // A constructor that throws runs no destructor, and by now a breach may have handed the
        // host a pointer to this instance, so the host must drop it here.
        m_host.Forget(*this);
        throw;
    }
}

// Sends nothing to the module: MOD_CLOSE goes out only through Close().
Instance::~Instance() = default;

std::intptr_t Instance::Dispatch(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                 void* ptr, SEOptWord opt) {
    const guard::Inside call(m_library->Path().c_str(), "dispatcher opcode",
                             m_options.label.c_str(), opcode);
    const char* name = guard::OpcodeName(opcode);
    const FpWatch watch(*this, name != nullptr ? name : "a dispatcher call");
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

// Sizes m_state and the schedule by the pin table and puts each input on the schedule with its
// default value, in force from the start clock. Outputs get no timeline entry; the audio ones are
// listed for the hold and reset loops.
void Instance::ReadPinTable(const InstanceSetup& setup) {
    const PinDescriptions table = [this] {
        const FpWatch watch(*this, "MOD_GET_PIN_PROPERTIES");
        return DescribePins(m_record);  // MOD_GET_PIN_PROPERTIES, pin by pin
    }();
    if (!table.ended) Breach(BreachRecord::Kind::EndlessPinTable, -1, kMaxPinDescriptions);
    m_pins = HostPins(table, m_is_sdk2, m_options.pin_count);
    m_state.resize(m_pins.size());
    m_schedule.Resize(m_pins.size());
    for (const PinInfo& pin : m_pins) {
        if (!pin.IsInput()) {
            if (pin.IsAudio()) m_audio_outputs.push_back(pin.index);
            continue;
        }
        InputChange initial;
        initial.start = setup.start_clock;
        switch (pin.datatype) {
            case DT_FSAMPLE:
                initial.kind = InputChange::Kind::Value;
                // The default is text in volts; one that does not begin with a number reads as 0.
                initial.value = VoltsToSample(std::strtod(pin.default_value.c_str(), nullptr));
                break;
            case DT_ENUM:
            case DT_BOOL:
                initial.kind = InputChange::Kind::Choice;
                initial.choice = static_cast<std::int16_t>(std::atoi(pin.default_value.c_str()));
                break;
            default:
                initial.kind = InputChange::Kind::Text;
                break;
        }
        // One more than asked, because the change in force takes a place too: room for 8 waiting
        // changes needs 9.
        m_schedule.AddInput(pin.index, std::move(initial), pin.default_value,
                            setup.reserved_input_changes + 1, setup.reserved_text_bytes);
    }
}

// Buffer k belongs to pin m_audio_pins[k], and CheckGuards relies on the same numbering. With pins
// audio, enum, audio, buffers 0 and 1 go to pins 0 and 2.
void Instance::AllocateBuffers(int capacity, int guard_samples) {
    m_audio_pins.clear();
    for (const PinInfo& pin : m_pins)
        if (pin.IsAudio()) m_audio_pins.push_back(pin.index);
    m_buffers.Allocate(m_audio_pins.size(), capacity, guard_samples);
    for (std::size_t k = 0; k < m_audio_pins.size(); ++k) {
        const int pin = m_audio_pins[k];
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        state.own_buffer = m_buffers.Buffer(k);
        state.held_frames = 0;
        if (m_pins[static_cast<std::size_t>(pin)].IsInput())
            m_schedule.SetBuffer(pin, state.own_buffer);
    }
}

void Instance::SetBlockSize(int block_size) {
    m_buffers.SetBlockSize(block_size);
    // Held samples past the new block end no longer count. With 512 held and a block of 128 the
    // count becomes 128, so a later return to 512 makes HoldBlock fill again.
    for (PinState& state : m_state) state.held_frames = std::min(state.held_frames, block_size);
    if (!m_closed) Dispatch(MOD_SET_BLOCK_SIZE, 0, block_size);
}

// The first pin of that name in the wanted direction, so an input and an output may share a name;
// -1 when there is none.
int Instance::FindPin(const std::string& name, bool want_output) const {
    for (const PinInfo& pin : m_pins)
        if (pin.name == name && pin.IsInput() != want_output) return pin.index;
    return -1;
}

// The range check for the methods that index m_state through Pin(pin).index: a bad number throws
// here instead of reaching past the vector.
const PinInfo& Instance::Pin(int pin) const {
    if (pin < 0 || static_cast<std::size_t>(pin) >= m_pins.size())
        throw EngineError(Label() + ": no pin " + std::to_string(pin));
    return m_pins[static_cast<std::size_t>(pin)];
}

std::string Instance::PinText(int pin) const { return "\"" + Label() + "." + Pin(pin).name + "\""; }

// A fed input has no samples of its own in use: it reads the source's output buffer directly, so
// nothing is copied along a connection. A pin out of range gives nullptr.
float* Instance::Buffer(int pin) const {
    if (pin < 0 || static_cast<std::size_t>(pin) >= m_state.size()) return nullptr;
    const PinState& state = m_state[static_cast<std::size_t>(pin)];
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

// Every setter below ends here. A change must not lie before the running block: with the block
// start at 4800, clock 4799 is refused, while 4800 goes on to the schedule, which still refuses a
// clock before the change in force.
bool Instance::AddChange(int pin, InputChange change, std::string_view text) {
    // Before open the block start is the start clock, where every input's
    // initial value stands.
    if (ClockBefore(change.start, m_host.BlockStartClock())) return false;
    return m_schedule.Add(pin, std::move(change), text);
}

bool Instance::SetValue(int pin, float sample, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Value;
    change.value = sample;
    return AddChange(pin, std::move(change));
}

// The end must come after the start, as the span is a divisor when the ramp is filled. The ramp
// does not stop by itself: from 0 to 1 over 4 samples it gives 0, 0.25, 0.5, 0.75, 1 and then
// 1.25, until a later change takes over.
bool Instance::SetRamp(int pin, double from_volts, double to_volts, std::uint32_t start,
                       std::uint32_t end) {
    if (!ClockBefore(start, end)) return false;
    InputChange change;
    change.start = start;
    change.kind = InputChange::Kind::Ramp;
    change.from = VoltsToSampleExact(from_volts);
    change.to = VoltsToSampleExact(to_volts);
    // Unsigned subtraction stays right across a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32
    // samples.
    change.span = static_cast<double>(end - start);
    return AddChange(pin, std::move(change));
}

// `fill` may be called for part of a block, since a stretch ends where the next change starts, so
// it must work from the clock and count it is given.
bool Instance::SetBlockStream(int pin, StreamFill fill, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Stream;
    change.stream = std::move(fill);
    return AddChange(pin, std::move(change));
}

bool Instance::SetExternal(int pin, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::External;
    return AddChange(pin, std::move(change));
}

bool Instance::SetChoice(int pin, int choice, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Choice;
    change.choice = static_cast<std::int16_t>(choice);
    return AddChange(pin, std::move(change));
}

// The text travels beside the change, because an InputChange holds only the number of a storage
// slot, which the timeline assigns.
bool Instance::SetText(int pin, std::string_view text, std::uint32_t clock) {
    InputChange change;
    change.start = clock;
    change.kind = InputChange::Kind::Text;
    return AddChange(pin, std::move(change), text);
}

void Instance::ReserveInputChanges(std::size_t changes, std::size_t text_bytes) {
    // The extra place is for the change in force, and the text room never falls below what the
    // setup asked for.
    m_schedule.Reserve(changes + 1, std::max(text_bytes, m_reserved_text_bytes));
}

// A recorded output counts as connected in HOST_IS_PIN_CONNECTED even when it feeds no input.
void Instance::MarkRecorded(int pin) {
    if (Pin(pin).IsInput()) throw EngineError(Label() + ": only outputs can be recorded");
    m_state[static_cast<std::size_t>(pin)].recorded = true;
}

int Instance::LastOutputStatus(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].last_output_status;
}

int Instance::InputStatus(int pin) const {
    return m_state[static_cast<std::size_t>(Pin(pin).index)].status;
}

// What the source last sent, which can be ahead of InputStatus: the sender's status is noted at
// once, the input's only when the event is delivered. -1 means no connection feeds the input.
int Instance::SourceStatus(int input) const {
    const PinState& state = m_state[static_cast<std::size_t>(Pin(input).index)];
    if (state.source == nullptr) return -1;
    return state.source->m_state[static_cast<std::size_t>(state.source_pin)].last_output_status;
}

// Links both ends by plain pointers, so both instances must stay in place while either is used.
// The source is set before FindPinVariables runs, since that picks the buffer by it, and the
// input's own timeline leaves the schedule.
void Instance::ConnectInput(int input, Instance& from, int output) {
    PinState& state = m_state[static_cast<std::size_t>(Pin(input).index)];
    state.source = &from;
    state.source_pin = output;
    from.m_state[static_cast<std::size_t>(from.Pin(output).index)].feeds.emplace_back(this, input);
    m_schedule.Remove(input);
    FindPinVariables();
}

void Instance::Open() {
    // Written first so the module can read its pin variables while it handles MOD_OPEN.
    WritePinVariables();
    Dispatch(MOD_OPEN);
}

int Instance::StartStatus(int pin) const {
    return m_schedule.Scheduled(pin) ? m_schedule.Timeline(pin).Status() : ST_STATIC;
}

// Takes the choice or text of the change in force into the timeline; the module's variable follows
// at the next WritePinVariables.
void Instance::StartInput(int pin) {
    if (m_schedule.Scheduled(pin)) m_schedule.Timeline(pin).Apply();
}

// Fills part of a block with the sample just before it: at offset 64 that is sample 63, at offset
// 0 the last one of the block before. held_frames goes to 0 because the buffer's start may now
// hold something else.
void Instance::HoldOutputs(int offset, int frames) {
    for (int pin : m_audio_outputs) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        const float value = offset > 0 ? state.own_buffer[offset - 1] : state.held;
        std::fill(state.own_buffer + offset, state.own_buffer + offset + frames, value);
        state.held_frames = 0;
    }
    m_samples_slept += static_cast<std::uint64_t>(frames);
}

// True when the module sleeps and no input change falls before `end`. With `end` at 512, a change
// at 511 gives false and one at 512 true, as it belongs to the next block. Waiting events are not
// considered here.
bool Instance::SleepsUntil(std::uint32_t end) {
    if (!Sleeping()) return false;
    std::uint32_t next = 0;
    return !m_schedule.Next(next) || !ClockBefore(next, end);
}

// Only modules write buffers, and one that writes another's output (its own
// input) breaks the contract; so a held output is not filled again.
void Instance::HoldBlock(int frames) {
    for (int pin : m_audio_outputs) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        // held_frames counts the samples at the buffer's start that already equal `held`. After a
        // block of 256, another of 256 writes nothing, while one of 512 fills the whole stretch.
        if (state.held_frames >= frames) continue;
        std::fill(state.own_buffer, state.own_buffer + frames, state.held);
        state.held_frames = frames;
    }
    m_samples_slept += static_cast<std::uint64_t>(frames);
}

void Instance::BeforeProcess() {
    WritePinVariables();
    // Cleared just before the process call, so a HOST_SLEEP made earlier, during an event for
    // instance, does not put the module to sleep after it.
    m_sleep_requested = false;
}

void Instance::CallProcess(int offset, int frames) {
    // The module is about to write its outputs, so HoldBlock may no longer count on their
    // contents.
    for (int pin : m_audio_outputs) m_state[static_cast<std::size_t>(pin)].held_frames = 0;
    {
        const guard::Inside call(m_library->Path().c_str(), "process call",
                                 m_options.label.c_str());
        const FpWatch watch(*this, "process call");
        m_process_function(m_record->object, offset, frames);
    }
    ++m_process_calls;
    m_samples_processed += static_cast<std::uint64_t>(frames);
    // A request made during the call takes effect only once it has returned.
    if (m_sleep_requested) m_asleep = true;
}

// Brings the instance up to date before CallEvent delivers the event. For a pin status, ptr_value
// carries a pin number, not an address. A pin status wakes the module; other events leave it
// asleep.
void Instance::BeforeEvent(const SEEvent& event) {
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

void Instance::CallEvent(SEEvent& event) {
    const guard::Inside call(m_library->Path().c_str(), "event delivery", m_options.label.c_str());
    const FpWatch watch(*this, "event delivery");
    m_record->event_function(m_record->object, &event);
}

// Another module's output must not depend on this one's rounding or flush
// mode, so the state comes back after every call; the first change is
// reported, once per instance.
void Instance::FpControlChanged(const FpControl& before, const FpControl& after, const char* call) {
    // Comes before the report, so the host's own code also runs with the state restored.
    RestoreFpControl(before);
    if (m_fp_reported) return;
    m_fp_reported = true;
    // Each state is packed into 64 bits, MXCSR low and x87 high: 0x1F80 and 0x037F give
    // 0x0000037F00001F80.
    Breach(BreachRecord::Kind::FpControlChanged, -1,
           static_cast<std::int64_t>(before.mxcsr) | static_cast<std::int64_t>(before.x87) << 32,
           static_cast<std::int64_t>(after.mxcsr) | static_cast<std::int64_t>(after.x87) << 32,
           call);
}

// Unless every guard sample is asked for, one check over all buffers ends the call early, and the
// walk over the pins is made only after an edge has changed.
void Instance::CheckGuards(bool every_sample) {
    if (!every_sample && !m_buffers.AnyBlockEdgeChanged()) return;
    for (std::size_t k = 0; k < m_audio_pins.size(); ++k) {
        const int pin = m_audio_pins[k];
        // A fed input's own buffer is never handed out.
        if (m_state[static_cast<std::size_t>(pin)].source != nullptr) continue;
        if (m_buffers.GuardChanged(k, every_sample))
            Breach(BreachRecord::Kind::WroteOutsideBlock, pin);
    }
}

// `frames` must be at least 1, as the last sample of the block is read. It becomes the value an
// output holds if the module sleeps from the next block on.
void Instance::EndBlock(int frames) {
    for (int pin : m_audio_outputs) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        state.held = state.own_buffer[frames - 1];
    }
    m_schedule.EndBlock();
}

// A second call does nothing, and SetBlockSize no longer tells the module once it is closed.
void Instance::Close() {
    if (m_closed) return;
    Dispatch(MOD_CLOSE);
    m_closed = true;
}

// The module is told first, then the host's side follows: waiting input changes are forgotten,
// sleep is ended and the outputs are zeroed, so neither a reader nor a later hold meets samples
// from before. Pin statuses stay as they are.
void Instance::Reset() {
    Dispatch(MOD_RESET, 1);
    m_schedule.Restart();
    m_sleep_requested = false;
    m_asleep = false;
    for (int pin : m_audio_outputs) {
        PinState& state = m_state[static_cast<std::size_t>(pin)];
        state.held = 0.0f;
        state.held_frames = 0;
        std::fill(state.own_buffer, state.own_buffer + m_buffers.BlockSize(), 0.0f);
    }
}

// Run again whenever a connection is made. It keeps the address of the buffer pointer, not the
// pointer itself, so a buffer allocated anew is picked up. These addresses point into m_state,
// here or in the source, and into the schedule: resizing either would leave them dangling.
void Instance::FindPinVariables() {
    m_variables.clear();
    for (std::size_t i = 0; i < m_pins.size(); ++i) {
        if (m_pins[i].variable_ptr == nullptr) continue;
        const PinState& state = m_state[i];
        const PinState& fed_by =
            state.source != nullptr
                ? state.source->m_state[static_cast<std::size_t>(state.source_pin)]
                : state;
        m_variables.push_back({m_pins[i].variable_ptr, m_pins[i].datatype, &fed_by.own_buffer,
                               &m_schedule.Timeline(static_cast<int>(i))});
    }
}

// An audio pin's variable gets a pointer to its buffer, the source's for a fed input. A text
// variable gets a pointer into the timeline's string, which may move when a new text is applied,
// so it has to be stored again before the module runs.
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

// Reports a pin number outside the table, with the number of pins as the detail, and lets the
// caller answer 0.
bool Instance::ValidPin(std::int32_t index, const char* opcode_name) {
    if (index >= 0 && static_cast<std::size_t>(index) < m_pins.size()) return true;
    Breach(BreachRecord::Kind::PinOutOfRange, index, static_cast<std::int64_t>(m_pins.size()), 0,
           opcode_name);
    return false;
}

// The module's way into the host. CallbackBegin and CallbackEnd use the observer and flag read
// once at the top, so they stay paired. A nonzero `opt` is reported, but the call is still
// answered.
std::intptr_t SE_CDECL Instance::HostCallback(SEModuleRecord* record, std::int32_t opcode,
                                              std::int32_t index, std::int32_t value, void* ptr,
                                              SEOptWord opt) {
    auto* instance = static_cast<Instance*>(record->host_ptr);
    bool in_call = false;
    ModuleCallObserver* observer = instance->m_host.Observer(in_call);
    if (observer != nullptr && in_call) observer->CallbackBegin();
    if (opt != 0) instance->Breach(BreachRecord::Kind::CallbackOpt, -1, opt);
    const std::intptr_t answer = instance->OnCallback(opcode, index, value, ptr);
    if (observer != nullptr && in_call) observer->CallbackEnd();
    return answer;
}

std::intptr_t Instance::OnCallback(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                   void* ptr) {
    const std::uint32_t now = m_host.SampleClock();
    bool in_call = false;
    ModuleCallObserver* const observer = m_host.Observer(in_call);
    // The observer hears of each call before it is checked, so refused and unknown ones are seen
    // too.
    if (observer != nullptr)
        observer->HostCalled(*this,
                             {opcode, index, value, reinterpret_cast<std::intptr_t>(ptr), now});

    switch (opcode) {
        case HOST_SET_PIN_STATUS:
            return SetPinStatus(index, value, ptr, now, observer);
        case HOST_IS_PIN_CONNECTED: {
            if (!ValidPin(index, "HOST_IS_PIN_CONNECTED")) return 0;
            const PinState& state = m_state[static_cast<std::size_t>(index)];
            // An External input streams what the real-time host's caller
            // writes: connected, as much as one fed by another module.
            const bool external =
                m_schedule.Scheduled(index) &&
                m_schedule.Timeline(index).Current().kind == InputChange::Kind::External;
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
            // Only noted here; CallProcess decides after the process call has returned.
            m_sleep_requested = true;
            ++m_sleep_requests;
            return 0;
        case HOST_GET_PIN_COUNT:
            return static_cast<std::intptr_t>(m_pins.size());
        case HOST_GET_FILE_PATH:
            return GetFilePath(index, value, ptr);
        case HOST_ADD_EVENT:
            return AddEvent(ptr, now);
        case HOST_PROCESS_FUNCTION_CHANGED:
            // The function pointer is cached, so a module that swaps it must say so. A swap made
            // during a process call counts from the next one.
            m_process_function = m_record->process_function;
            ++m_process_function_changes;
            return 0;
        default:
            Breach(BreachRecord::Kind::UnknownOpcode, -1, opcode);
            return 0;
    }
}

// Sends an output's status on to every input it feeds, as one event each, posted through the host
// and not delivered here. A status on an input is reported and dropped.
std::intptr_t Instance::SetPinStatus(std::int32_t pin, std::int32_t status, void* ptr,
                                     std::uint32_t now, ModuleCallObserver* observer) {
    if (!ValidPin(pin, "HOST_SET_PIN_STATUS")) return 0;
    PinState& state = m_state[static_cast<std::size_t>(pin)];
    if (m_pins[static_cast<std::size_t>(pin)].IsInput()) {
        Breach(BreachRecord::Kind::StatusOnInput, pin);
        return 0;
    }
    // The clock travels in the pointer argument, as a number. One in the past is reported and
    // moved up: sent at 1000 for 990, the events carry 1000.
    auto clock = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ptr));
    if (ClockBefore(clock, now)) {
        Breach(BreachRecord::Kind::StatusBeforeClock, pin, clock);
        clock = now;
    }
    if (observer != nullptr) observer->StatusSent(*this, {pin, status, clock, now});
    state.last_output_status = status;
    for (auto& [target, target_pin] : state.feeds) {
        SEEvent e{};
        e.time_stamp = clock;
        e.event_type = EV_PIN_STATUS;
        e.int_value = status;
        e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(target_pin));
        m_host.Post(*target, e);
    }
    return 0;
}

// Copies a text pin's current text, with its closing zero, into the module's buffer. The answer is
// 0 on success and failure alike.
std::intptr_t Instance::GetFilePath(std::int32_t pin, std::int32_t capacity, void* ptr) {
    if (!ValidPin(pin, "HOST_GET_FILE_PATH")) return 0;
    if (m_pins[static_cast<std::size_t>(pin)].datatype != DT_TEXT) {
        Breach(BreachRecord::Kind::FilePathOfNonText, pin);
        return 0;
    }
    if (ptr == nullptr || capacity <= 0) {
        Breach(BreachRecord::Kind::FilePathNoBuffer);
        return 0;
    }
    const std::string& text = m_schedule.Timeline(pin).Text();
    auto* destination = static_cast<char*>(ptr);
    // A cut path would name another file: pass none instead.
    if (text.size() + 1 > static_cast<std::size_t>(capacity)) {
        Breach(BreachRecord::Kind::FilePathTooLong, pin, static_cast<std::int64_t>(text.size()),
               capacity);
        destination[0] = '\0';
        return 0;
    }
    std::memcpy(destination, text.c_str(), text.size() + 1);
    return 0;
}

// Queues an event the module addresses to itself. It is copied, so the module may reuse its own
// record afterwards; a clock in the past is reported and becomes `now`.
std::intptr_t Instance::AddEvent(void* ptr, std::uint32_t now) {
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
    // The module's link would lead into its own memory, so the copy carries none.
    e.next = nullptr;
    m_host.Post(*this, e);
    return 0;
}

}  // namespace engine
