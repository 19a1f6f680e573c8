/*
 * Drives plug-in instances in blocks of samples on a shared clock and records where they break the
 * contract. Instances are added and connected first; Open() then sorts them upstream first, opens
 * them and queues a first status for their inputs. RunBlock() queues the input changes that fall
 * in the block and lets each instance alternate between event delivery and process calls, split
 * where its events fall. Events wait in m_pending, ordered by clock and arrival. A sleeping
 * instance normally has its outputs held instead of being called, until a status event wakes it.
 */
#include "host.h"

#include <algorithm>
#include <cstring>

namespace host {

Host::Host(const HostOptions& options)
    : m_options(options), m_block_size(options.block_size), m_buffer_capacity(options.block_size) {
    if (m_block_size <= 0) throw HostError("block size must be positive");
    // Written as a negated comparison so that NaN is refused too.
    if (!(m_options.sample_rate > 0.0f)) throw HostError("sample rate must be positive");
}

Host::~Host() {
    // Closes in the reverse of the order of adding and skips instances already closed.
    for (auto it = m_instances.rbegin(); it != m_instances.rend(); ++it)
        if (!(*it)->m_closed) Close(**it);
}

Instance& Host::AddInstance(std::shared_ptr<PluginLibrary> library,
                            const InstanceOptions& options) {
    if (m_open) throw HostError("instances must be added before the host opens them");
    // Each instance has its own allocation, so the returned reference stays valid when the vector
    // grows.
    m_instances.push_back(std::make_unique<Instance>(*this, std::move(library), options));
    return *m_instances.back();
}

Instance& Host::AddInstance(const std::string& plugin, const InstanceOptions& options) {
    return AddInstance(PluginLibrary::Load(plugin), options);
}

// Feeds an audio input from an audio output of another instance. An input takes one source, while
// an output may feed several inputs. The checks come before the first change, so a refused
// connection leaves both ends as they were.
void Host::Connect(Instance& from, int output_pin, Instance& to, int input_pin) {
    const PinInfo& out = from.Pin(output_pin);
    const PinInfo& in = to.Pin(input_pin);
    const std::string what =
        from.Label() + " \"" + out.name + "\" to " + to.Label() + " \"" + in.name + "\"";
    if (m_open) throw HostError("cannot connect " + what + " after open");
    if (out.IsInput()) throw HostError("cannot connect " + what + ": the first pin is an input");
    if (!in.IsInput()) throw HostError("cannot connect " + what + ": the second pin is an output");
    if (!out.IsAudio() || !in.IsAudio())
        throw HostError("cannot connect " + what + ": only audio pins connect");
    if (&from == &to) throw HostError("cannot connect " + what + ": a module to itself");
    Instance::PinState& target = to.m_state[static_cast<std::size_t>(input_pin)];
    if (target.source != nullptr) throw HostError("cannot connect " + what + ": input already fed");
    target.source = &from;
    target.source_pin = output_pin;
    // The input now follows its source, so values scheduled for it earlier are dropped.
    target.timeline.clear();
    from.m_state[static_cast<std::size_t>(output_pin)].feeds.emplace_back(&to, input_pin);
}

void Host::SortInstances() {
    // Upstream first, so every input's feed has run its block before it is read.
    m_order.clear();
    std::vector<int> marks(m_instances.size(), 0);  // 0 new, 1 visiting, 2 done
    std::vector<Instance*> stack;
    auto index_of = [this](const Instance* instance) {
        for (std::size_t i = 0; i < m_instances.size(); ++i)
            if (m_instances[i].get() == instance) return i;
        return m_instances.size();
    };
    // Depth-first: an instance joins the order after its sources. If B was added before A and A
    // feeds B, visiting B first visits A, and the order becomes A, B. Meeting an instance that is
    // still being visited means the path has led back to it. The lambda takes itself as an
    // argument because it cannot name itself.
    auto visit = [&](auto&& self, std::size_t i) -> void {
        if (marks[i] == 2) return;
        if (marks[i] == 1)
            throw HostError("connections form a loop through " + m_instances[i]->Label());
        marks[i] = 1;
        for (const auto& state : m_instances[i]->m_state)
            if (state.source != nullptr) self(self, index_of(state.source));
        marks[i] = 2;
        m_order.push_back(m_instances[i].get());
    };
    for (std::size_t i = 0; i < m_instances.size(); ++i) visit(visit, i);
}

void Host::Open() {
    if (m_open) return;
    SortInstances();
    m_sample_clock = m_block_start;
    for (Instance* instance : m_order) {
        // The pin variables are written first, so the module finds them set while it handles
        // MOD_OPEN.
        instance->WritePinVariables();
        instance->Dispatch(MOD_OPEN);
    }
    m_open = true;
    // Every input learns its status at clock 0, in pin order.
    for (Instance* instance : m_order) {
        for (std::size_t i = 0; i < instance->m_pins.size(); ++i) {
            if (!instance->m_pins[i].IsInput()) continue;
            auto& state = instance->m_state[i];
            SEEvent e{};
            e.time_stamp = m_block_start;
            e.event_type = EV_PIN_STATUS;
            // A status event carries its pin index in the pointer field; Deliver() reads it back
            // from there.
            e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(i));
            // An input that is fed by another instance, or has nothing scheduled, starts as
            // static.
            if (state.source != nullptr || state.timeline.empty()) {
                e.int_value = ST_STATIC;
                Queue(*instance, e);
                continue;
            }
            const InputSegment& first = state.timeline.front();
            // A first segment that starts later delays the event: with start 480 and the block at
            // 0, it is stamped 480.
            e.time_stamp = std::max(first.start, m_block_start);
            e.int_value = first.kind == InputSegment::Kind::Stream ? ST_STREAMING : ST_STATIC;
            Queue(*instance, e, static_cast<int>(i));
            // Segment 0 has just been announced, so QueueInputChanges() goes on from the second
            // one.
            state.next_segment = 1;
        }
    }
}

void Host::Queue(Instance& target, const SEEvent& event, int apply_segment_pin) {
    // The sequence number breaks ties, so events for the same clock are delivered in the order
    // they were queued. With clocks 0, 64 and 64 waiting, another 64 goes after both.
    Pending pending{event.time_stamp, m_sequence++, &target, event, apply_segment_pin};
    auto at = std::upper_bound(
        m_pending.begin(), m_pending.end(), pending, [](const Pending& a, const Pending& b) {
            return a.clock != b.clock ? a.clock < b.clock : a.sequence < b.sequence;
        });
    m_pending.insert(at, pending);
}

// Announces scheduled changes that start before the block ends, each one once, as next_segment
// moves past it. For a block of clocks 0 to 63 and segments at 0, 32 and 64, Open() took the
// first, the one at 32 is queued now, and the one at 64 waits for the next block.
void Host::QueueInputChanges(Instance& instance, std::uint32_t block_end) {
    for (std::size_t i = 0; i < instance.m_pins.size(); ++i) {
        auto& state = instance.m_state[i];
        if (!instance.m_pins[i].IsInput() || state.source != nullptr) continue;
        while (state.next_segment < state.timeline.size() &&
               state.timeline[state.next_segment].start < block_end) {
            const InputSegment& segment = state.timeline[state.next_segment];
            SEEvent e{};
            e.time_stamp = segment.start;
            e.event_type = EV_PIN_STATUS;
            e.int_value = segment.kind == InputSegment::Kind::Stream ? ST_STREAMING : ST_CHANGED;
            e.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(i));
            Queue(instance, e, static_cast<int>(i));
            ++state.next_segment;
        }
    }
}

// Writes the whole block of scheduled audio before the instance's first event or process call in
// it. Inputs with a source or an empty timeline are left alone.
void Host::FillInputs(Instance& instance) {
    for (std::size_t i = 0; i < instance.m_pins.size(); ++i) {
        const PinInfo& pin = instance.m_pins[i];
        auto& state = instance.m_state[i];
        if (!pin.IsInput() || !pin.IsAudio() || state.source != nullptr || state.timeline.empty())
            continue;
        float* buffer = state.own_buffer;
        for (int j = 0; j < m_block_size; ++j) {
            const std::uint32_t clock = m_block_start + static_cast<std::uint32_t>(j);
            // Moves on at the exact sample: in a block starting at 64, a segment at 100 takes over
            // from index 36. fill_segment is kept apart from next_segment, which has already run
            // ahead to the end of the block.
            while (state.fill_segment + 1 < state.timeline.size() &&
                   state.timeline[state.fill_segment + 1].start <= clock)
                ++state.fill_segment;
            const InputSegment& segment = state.timeline[state.fill_segment];
            buffer[j] =
                segment.kind == InputSegment::Kind::Stream ? segment.stream(clock) : segment.value;
        }
    }
}

void Host::RunBlock() {
    if (!m_open) Open();
    const std::uint32_t block_end = m_block_start + static_cast<std::uint32_t>(m_block_size);
    // Done for all instances before the first one runs, so scheduled changes are already waiting
    // when modules are called.
    for (Instance* instance : m_order)
        if (!instance->m_closed) QueueInputChanges(*instance, block_end);
    for (Instance* instance : m_order)
        if (!instance->m_closed) RunInstance(*instance);
    // Keeps the last sample of each output for HoldOutputs() in the next block. The buffer itself
    // cannot serve: shrinking from 64 to 32 samples makes SetBlockSize() overwrite index 63.
    for (Instance* instance : m_order) {
        for (std::size_t i = 0; i < instance->m_pins.size(); ++i)
            if (!instance->m_pins[i].IsInput() && instance->m_pins[i].IsAudio())
                instance->m_state[i].held = instance->m_state[i].own_buffer[m_block_size - 1];
    }
    m_block_start = block_end;
    m_sample_clock = m_block_start;
}

// Runs whole blocks: 100 samples with a block size of 64 take two blocks, 128 samples.
void Host::Run(std::uint64_t samples) {
    for (std::uint64_t done = 0; done < samples; done += static_cast<std::uint64_t>(m_block_size))
        RunBlock();
}

void Host::RunInstance(Instance& instance) {
    FillInputs(instance);
    const std::uint32_t block_end = m_block_start + static_cast<std::uint32_t>(m_block_size);
    int position = 0;
    for (;;) {
        const std::uint32_t now = m_block_start + static_cast<std::uint32_t>(position);
        // Events due now, including any that a delivery itself adds for now.
        for (;;) {
            auto due = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
                return p.target == &instance && p.clock <= now;
            });
            if (due == m_pending.end() || due->clock > now) break;
            // Copied out before the erase, because the delivery may queue further events and so
            // change m_pending.
            Pending pending = *due;
            m_pending.erase(due);
            if (pending.clock < now) {
                Record(instance, "event for clock " + std::to_string(pending.clock) +
                                     " delivered late at " + std::to_string(now));
                // The module is given the current clock rather than a past one, and Deliver() sets
                // the host's clock from this stamp.
                pending.event.time_stamp = now;
            }
            Deliver(pending);
            // The delivery may have closed the instance, which must then get no further call.
            if (instance.m_closed) return;
        }
        // Tested after the deliveries, so an event already waiting for the clock just past the
        // block is delivered now.
        if (position >= m_block_size) break;

        // Ends the stretch at the next event. In a block of 64 from clock 0, events at 20 and 50
        // give calls of 20, 30 and 14 frames. Events at or before now are already delivered, so a
        // stretch has at least one frame.
        std::uint32_t next = block_end;
        for (const Pending& p : m_pending)
            if (p.target == &instance && p.clock > now && p.clock < next) next = p.clock;
        const int frames = static_cast<int>(next - now);
        // Sleep is overridden by a streaming input or by the option to keep calling; the instance
        // then gets its process call as usual.
        if (instance.m_asleep && !m_options.keep_calling_after_sleep &&
            !instance.AnyInputStreaming())
            HoldOutputs(instance, position, frames);
        else
            CallProcess(instance, position, frames);
        position += frames;
    }
}

void Host::CallProcess(Instance& instance, int offset, int frames) {
    instance.WritePinVariables();
    m_sample_clock = m_block_start + static_cast<std::uint32_t>(offset);
    // Cleared first, so that only a request made during this call can put the instance to sleep.
    instance.m_sleep_requested = false;
    ModuleCall call;
    call.kind = ModuleCall::Kind::Process;
    call.instance = &instance;
    call.offset = offset;
    call.frames = frames;
    if (m_options.observer != nullptr) m_options.observer->Enter(call);
    ++m_module_call_depth;
    instance.m_process_function(instance.m_record->object, offset, frames);
    --m_module_call_depth;
    if (m_options.observer != nullptr) m_options.observer->Leave(call);
    ++instance.m_process_calls;
    instance.m_samples_processed += static_cast<std::uint64_t>(frames);
    // Checked after each process call, while m_sample_clock still points at its start, so a breach
    // carries the clock of the call that caused it.
    CheckGuards(instance);
    if (instance.m_sleep_requested) instance.m_asleep = true;
}

// Repeats the last output value over the stretch. At offset 20 that is sample 19 of this block; at
// offset 0 it is the value kept from the block before.
void Host::HoldOutputs(Instance& instance, int offset, int frames) {
    for (std::size_t i = 0; i < instance.m_pins.size(); ++i) {
        if (instance.m_pins[i].IsInput() || !instance.m_pins[i].IsAudio()) continue;
        auto& state = instance.m_state[i];
        const float value = offset > 0 ? state.own_buffer[offset - 1] : state.held;
        std::fill(state.own_buffer + offset, state.own_buffer + offset + frames, value);
    }
    instance.m_samples_slept += static_cast<std::uint64_t>(frames);
}

void Host::Deliver(Pending& pending) {
    Instance& instance = *pending.target;
    SEEvent& e = pending.event;
    // Brings the pin's choice, flag and text up to the event's clock before the variables are
    // written, so the module sees the new value when the event arrives. The walk stops at the
    // first later segment, so the timeline must be in order of start. With choice 1 from 0 and
    // choice 3 from 100, an event at 100 ends with 3.
    if (pending.apply_segment_pin >= 0) {
        auto& state = instance.m_state[static_cast<std::size_t>(pending.apply_segment_pin)];
        for (const InputSegment& segment : state.timeline) {
            if (segment.start > e.time_stamp) break;
            state.choice = segment.choice;
            state.flag = static_cast<std::uint8_t>(segment.choice != 0);
            if (segment.kind == InputSegment::Kind::Text) state.text = segment.text;
        }
    }
    // Any status event wakes the instance. An index outside the pins changes no stored status, but
    // the event is still delivered.
    if (e.event_type == EV_PIN_STATUS) {
        const auto pin = reinterpret_cast<std::intptr_t>(e.ptr_value);
        if (pin >= 0 && static_cast<std::size_t>(pin) < instance.m_state.size())
            instance.m_state[static_cast<std::size_t>(pin)].status = e.int_value;
        instance.m_asleep = false;
    }
    instance.WritePinVariables();
    m_sample_clock = e.time_stamp;
    ModuleCall call;
    call.kind = ModuleCall::Kind::Event;
    call.instance = &instance;
    call.event = &e;
    if (m_options.observer != nullptr) m_options.observer->Enter(call);
    ++m_module_call_depth;
    instance.m_record->event_function(instance.m_record->object, &e);
    --m_module_call_depth;
    if (m_options.observer != nullptr) m_options.observer->Leave(call);
}

// Looks for writes outside the current block in each pin's storage. With 8 guard samples and a
// block of 64, indices 8 to 71 are free to change and all others must still hold the guard.
void Host::CheckGuards(Instance& instance) {
    float guard;
    std::memcpy(&guard, &kGuardSampleBits, sizeof guard);
    const auto guard_count = static_cast<std::size_t>(m_options.guard_samples);
    for (std::size_t i = 0; i < instance.m_pins.size(); ++i) {
        auto& state = instance.m_state[i];
        if (state.storage.empty()) continue;
        const std::size_t block_end = guard_count + static_cast<std::size_t>(m_block_size);
        bool damaged = false;
        for (std::size_t k = 0; k < state.storage.size(); ++k) {
            if (k >= guard_count && k < block_end) continue;
            // Compared as bits, since float equality would treat 0 and -0 as the same and NaN as
            // unequal to itself.
            if (std::memcmp(&state.storage[k], &guard, sizeof guard) != 0) {
                damaged = true;
                // Restored, so that the same damage is not reported again after the next call.
                state.storage[k] = guard;
            }
        }
        if (damaged)
            Record(instance, "process call wrote outside the block on pin " + std::to_string(i) +
                                 " \"" + instance.m_pins[i].name + "\"");
    }
}

void Host::SetBlockSize(int block_size) {
    if (block_size <= 0) throw HostError("block size must be positive");
    // Buffers can grow only before the host opens. Made for 64 and then opened, they still allow a
    // block of 32, but 128 is refused.
    if (block_size > m_buffer_capacity && m_open)
        throw HostError("block size " + std::to_string(block_size) +
                        " exceeds the buffers made at open (" + std::to_string(m_buffer_capacity) +
                        ")");
    if (!m_open && block_size > m_buffer_capacity) {
        m_buffer_capacity = block_size;
        for (auto& instance : m_instances)
            instance->AllocateBuffers(m_buffer_capacity, m_options.guard_samples);
    }
    m_block_size = block_size;
    // The samples past a shorter block read as guard, so a module that reads
    // past its block sees it.
    float guard;
    std::memcpy(&guard, &kGuardSampleBits, sizeof guard);
    for (auto& instance : m_instances) {
        // Applies to inputs and outputs alike. CheckGuards() counts these samples as outside the
        // block, so they must hold the guard before the next process call.
        for (auto& state : instance->m_state)
            if (state.own_buffer != nullptr)
                std::fill(state.own_buffer + block_size, state.own_buffer + m_buffer_capacity,
                          guard);
        if (!instance->m_closed) instance->Dispatch(MOD_SET_BLOCK_SIZE, 0, block_size);
    }
}

void Host::Close(Instance& instance) {
    if (instance.m_closed) return;
    instance.Dispatch(MOD_CLOSE);
    instance.m_closed = true;
    // Dropped after the module has handled MOD_CLOSE, so events queued during that call go as
    // well.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const Pending& p) { return p.target == &instance; }),
                    m_pending.end());
}

void Host::Record(Instance& instance, const std::string& what) {
    // Stamped with m_sample_clock, which follows the latest process call or event and is the clock
    // the render command prints.
    m_breaches.push_back({instance.Label(), m_sample_clock, what});
}

}  // namespace host
