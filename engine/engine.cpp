/*
 * Runs a graph of connected plug-in instances block by block, cutting each block into stretches
 * wherever an event falls due. AddInstance and Connect build the graph, Open sorts it upstream
 * first and queues the first input statuses, and RunBlock then walks that order. RunInstance
 * alternates Deliver and CallProcess, and what modules post in return comes through Link into the
 * queues it is reading. An instance's slot indexes m_instances, m_queues and both mark vectors
 * alike, so these grow together. m_sample_clock is set before every process call and delivery,
 * because modules can ask for it from inside.
 */
#include "engine/engine.h"

#include <algorithm>

#include "engine/plugin_search.h"

namespace engine {

Engine::Engine(const EngineOptions& options)
    : m_options(options),
      m_block_size(options.block_size),
      m_buffer_capacity(options.block_size),
      m_block_start(options.start_clock),
      m_sample_clock(options.start_clock),
      m_breaches(options.reserved_breaches) {
    if (m_block_size <= 0) throw EngineError("block size must be positive");
    // Written as a negated comparison so that NaN is refused too.
    if (!(m_options.sample_rate > 0.0f)) throw EngineError("sample rate must be positive");
}

Engine::~Engine() {
    // Closing here, before the members are destroyed, leaves the queues and the breach log in
    // place for whatever a module does while it closes.
    for (auto it = m_instances.rbegin(); it != m_instances.rend(); ++it) Close(**it);
}

Instance& Engine::AddInstance(std::shared_ptr<PluginLibrary> library,
                              const InstanceOptions& options) {
    if (m_open) throw EngineError("instances must be added before the host opens them");
    // The queue comes before the instance, so that its slot already exists if the module posts
    // during construction.
    m_queues.emplace_back();
    try {
        // Its constructor is the engine's alone.
        m_instances.emplace_back(
            new Instance(m_link, m_instances.size(), std::move(library), options, Setup()));
    } catch (...) {
        // Keeps m_queues as long as m_instances; a leftover queue would shift the slot of every
        // later instance.
        m_queues.pop_back();
        throw;
    }
    m_queues.back().Reserve(m_options.reserved_events);
    // A fresh mark has stamp 0, which counts as unreached, since LoopThrough's stamps begin at 1.
    m_marks_down.emplace_back();
    m_marks_up.emplace_back();
    return *m_instances.back();
}

Instance& Engine::AddInstance(const std::string& plugin, const InstanceOptions& options) {
    return AddInstance(PluginLibrary::Load(search::LocatePlugin(plugin)), options);
}

void Engine::Connect(Instance& from, int output_pin, Instance& to, int input_pin) {
    const PinInfo& out = from.Pin(output_pin);
    const PinInfo& in = to.Pin(input_pin);
    const std::string output = from.PinText(output_pin);
    const std::string input = to.PinText(input_pin);
    const char* const way = ": that pin is an %s; a connection runs from an output to an input";
    // `kind` is what the pin really is: an input given as the source reads "connection from ...:
    // that pin is an input; a connection runs from an output to an input".
    auto wrong_way = [way](const std::string& start, const char* kind) {
        std::string text = way;
        text.replace(text.find("%s"), 2, kind);
        return start + text;
    };
    // The running order is fixed in Open, so a later connection could leave a source running after
    // its reader. Every check, the loop search last, comes before ConnectInput, and a refused
    // connection leaves the graph as it was.
    if (m_open) throw EngineError("cannot connect " + output + " to " + input + " after open");
    if (out.IsInput()) throw EngineError(wrong_way("connection from " + output, "input"));
    if (!in.IsInput()) throw EngineError(wrong_way("connection to " + input, "output"));
    if (!out.IsAudio())
        throw EngineError("only audio pins connect: " + output + " is " + out.TypeName());
    if (!in.IsAudio())
        throw EngineError("only audio pins connect: " + input + " is " + in.TypeName());
    if (to.Source(input_pin) != nullptr) throw EngineError(input + " is already fed");

    const std::string loop = LoopThrough(from, to);
    if (!loop.empty()) throw EngineError("connections form a loop: " + loop);
    to.ConnectInput(input_pin, from, output_pin);
}

// A loop would leave no instance to run first. A search downstream of `to`
// and one upstream of `from` take a step in turn; the connection closes a
// loop when they meet, and the search ends when either runs out, so a patch
// connected in any order along its chains costs a few steps a connection.
std::string Engine::LoopThrough(const Instance& from, const Instance& to) {
    // Handled apart because the search tests for a meeting only at newly reached instances, never
    // at its two starting points.
    if (&from == &to) return from.Label() + " -> " + to.Label();
    // A new stamp makes all marks of earlier searches stale at once, with no clearing.
    ++m_search_stamp;
    auto& down = m_search_down;
    auto& up = m_search_up;
    down.clear();
    up.clear();
    auto reach = [this](std::vector<SearchMark>& marks, std::size_t slot, std::size_t parent) {
        marks[slot] = {m_search_stamp, parent};
    };
    reach(m_marks_down, to.Slot(), to.Slot());
    reach(m_marks_up, from.Slot(), from.Slot());
    down.push_back(to.Slot());
    up.push_back(from.Slot());
    const auto reached = [this](const std::vector<SearchMark>& marks, std::size_t slot) {
        return marks[slot].stamp == m_search_stamp;
    };
    // One past the last slot stands for "not met yet".
    std::size_t meeting = m_instances.size();
    while (meeting == m_instances.size() && !down.empty() && !up.empty()) {
        const Instance& below = *m_instances[down.back()];
        down.pop_back();
        for (int pin : below.AudioOutputs()) {
            for (const auto& feed : below.Feeds(pin)) {
                const std::size_t target = feed.first->Slot();
                if (reached(m_marks_down, target)) continue;
                reach(m_marks_down, target, below.Slot());
                // Both ends were marked before the first step, so a direct feed from `to` into
                // `from` already counts as a meeting.
                if (reached(m_marks_up, target)) meeting = target;
                down.push_back(target);
            }
        }
        if (meeting != m_instances.size()) break;
        const Instance& above = *m_instances[up.back()];
        up.pop_back();
        for (std::size_t pin = 0; pin < above.Pins().size(); ++pin) {
            const Instance* source = above.Source(static_cast<int>(pin));
            if (source == nullptr || reached(m_marks_up, source->Slot())) continue;
            reach(m_marks_up, source->Slot(), above.Slot());
            if (reached(m_marks_down, source->Slot())) meeting = source->Slot();
            up.push_back(source->Slot());
        }
    }
    // One side ran out without touching the other, so nothing downstream of `to` leads to `from`.
    if (meeting == m_instances.size()) return "";
    // to -> ... -> meeting, along the downstream search's steps back...
    std::vector<std::size_t> path;
    // With a -> b -> c in place and c -> a asked for, the search down from a marks b, and the
    // search up from c meets it there. This loop collects b, then a is added and the reversal
    // gives a, b; the next loop adds c, and the text becomes "a -> b -> c -> a".
    for (std::size_t at = meeting; at != to.Slot(); at = m_marks_down[at].parent)
        path.push_back(at);
    path.push_back(to.Slot());
    std::reverse(path.begin(), path.end());
    // ...then meeting -> ... -> from, along the upstream search's.
    for (std::size_t at = meeting; at != from.Slot();) {
        at = m_marks_up[at].parent;
        path.push_back(at);
    }
    std::string text;
    for (std::size_t slot : path) text += m_instances[slot]->Label() + " -> ";
    return text + to.Label();
}

void Engine::SortInstances() {
    // Upstream first, so every input's feed has run its block before it is
    // read. Connect refuses loops, so every instance finds its place.
    m_order.clear();
    std::vector<char> placed(m_instances.size(), 0);
    // A depth-first walk towards the sources, with its own stack: next_pin is where to go on once
    // the source just visited is finished. If slot 0 is fed by 1 and 1 by 2, the order comes out
    // as 2, 1, 0.
    struct Visit {
        std::size_t slot;
        std::size_t next_pin;
    };
    std::vector<Visit> stack;
    for (std::size_t root = 0; root < m_instances.size(); ++root) {
        if (placed[root] != 0) continue;
        stack.push_back({root, 0});
        placed[root] = 1;
        while (!stack.empty()) {
            Visit& visit = stack.back();
            const Instance& instance = *m_instances[visit.slot];
            // All pins have been looked at, so every source of this instance is already in
            // m_order.
            if (visit.next_pin == instance.Pins().size()) {
                m_order.push_back(visit.slot);
                stack.pop_back();
                continue;
            }
            // The pin is advanced before the push below, which may move the stack's storage and
            // leave `visit` dangling.
            const Instance* source = instance.Source(static_cast<int>(visit.next_pin++));
            if (source == nullptr || placed[source->Slot()] != 0) continue;
            placed[source->Slot()] = 1;
            stack.push_back({source->Slot(), 0});
        }
    }
}

void Engine::Open() {
    if (m_open) return;
    SortInstances();
    m_sample_clock = m_block_start;
    for (std::size_t slot : m_order) m_instances[slot]->Open();
    // Lets RunBlock list the instances it ran without allocating.
    m_ran.reserve(m_instances.size());
    m_open = true;
    // Every input learns its status at the start clock, in pin order; the
    // status is taken at delivery, since a change set after open at the start
    // clock replaces the one in force.
    for (std::size_t slot : m_order) QueueInputStatuses(slot);
}

void Engine::QueueInputStatuses(std::size_t slot) {
    for (const PinInfo& pin : m_instances[slot]->Pins()) {
        if (!pin.IsInput()) continue;
        PendingEvent pending;
        pending.event.time_stamp = m_block_start;
        pending.event.event_type = EV_PIN_STATUS;
        pending.event.ptr_value = reinterpret_cast<void*>(static_cast<std::intptr_t>(pin.index));
        // Marks the status as unsettled: int_value is filled in by RunInstance at delivery, or by
        // Reset for a connected input.
        pending.starts_input = pin.index;
        m_queues[slot].Push(pending);
    }
}

void Engine::Reset() {
    if (!m_open) return;
    m_sample_clock = m_block_start;
    // Cleared first: what a module posts while it resets stays.
    for (EventQueue& queue : m_queues) queue.Clear();
    for (std::size_t slot : m_order) {
        Instance& instance = *m_instances[slot];
        if (instance.Closed()) continue;
        instance.Reset();
        QueueInputStatuses(slot);
        // A connected input goes on receiving what its source last said.
        for (PendingEvent& pending : m_queues[slot]) {
            const int pin = pending.starts_input;
            if (pin < 0 || instance.Source(pin) == nullptr) continue;
            // A source status below ST_STATIC is raised to it. Clearing starts_input then makes
            // RunInstance deliver this value as it stands, without asking StartStatus or calling
            // StartInput.
            pending.event.int_value =
                std::max(static_cast<int>(ST_STATIC), instance.SourceStatus(pin));
            pending.starts_input = -1;
        }
    }
}

InstanceSetup Engine::Setup() const {
    InstanceSetup setup;
    setup.sample_rate = m_options.sample_rate;
    // Taken from the members, not from m_options, because SetBlockSize may have changed them since
    // construction.
    setup.block_size = m_block_size;
    setup.buffer_capacity = m_buffer_capacity;
    setup.guard_samples = m_options.guard_samples;
    setup.start_clock = m_block_start;
    setup.reserved_input_changes = m_options.reserved_input_changes;
    setup.reserved_text_bytes = m_options.reserved_text_bytes;
    return setup;
}

void Engine::Link::Post(Instance& target, const SEEvent& event) noexcept {
    if (target.Closed()) return;
    PendingEvent pending;
    pending.event = event;
    m_engine.m_queues[target.Slot()].Push(pending);
}

bool Engine::RunBlock() { return RunBlock(m_block_size); }

bool Engine::RunBlock(int frames) {
    // Checked before anything else, so a refused length neither opens the engine nor moves the
    // clock.
    if (frames < 1 || frames > m_block_size) return false;
    if (!m_open) Open();
    m_ran.clear();
    // Each instance's block ends as soon as it has run: what comes after
    // only reads its outputs.
    for (std::size_t slot : m_order) {
        Instance& instance = *m_instances[slot];
        if (!instance.Closed() && SleepsThrough(slot, frames)) {
            instance.HoldBlock(frames);
            continue;
        }
        if (!instance.Closed()) {
            RunInstance(slot, frames);
            m_ran.push_back(slot);
        }
        instance.EndBlock(frames);
        m_queues[slot].Compact();
    }
    m_block_start += static_cast<std::uint32_t>(frames);
    m_sample_clock = m_block_start;
    return true;
}

void Engine::Run(std::uint64_t samples) {
    // Rounds up to whole blocks: 3000 samples at a block size of 1024 run three blocks, 3072
    // samples; 0 runs none.
    for (std::uint64_t done = 0; done < samples; done += static_cast<std::uint64_t>(m_block_size))
        RunBlock();
}

bool Engine::SleepsThrough(std::size_t slot, int frames) {
    if (m_options.keep_calling_after_sleep) return false;
    // `end` is the next block's first sample. For 64 frames from clock 1000, an event at 1063
    // keeps the instance from being skipped, while one at 1064 can wait for the next block.
    const std::uint32_t end = m_block_start + static_cast<std::uint32_t>(frames);
    const EventQueue& queue = m_queues[slot];
    return m_instances[slot]->SleepsUntil(end) &&
           (queue.Empty() || !ClockBefore(queue.Front().event.time_stamp, end));
}

void Engine::RunInstance(std::size_t slot, int frames) {
    Instance& instance = *m_instances[slot];
    EventQueue& queue = m_queues[slot];
    instance.FillInputs(m_block_start, frames);
    int position = 0;
    for (;;) {
        const std::uint32_t now = m_block_start + static_cast<std::uint32_t>(position);
        // Events due now, including any that a delivery itself adds for now:
        // the inputs' own changes first (those at the next block's first
        // sample wait for its samples), then the events waiting.
        for (;;) {
            SEEvent change;
            if (position < frames && instance.TakeInputChange(now, change)) {
                Deliver(instance, change);
            } else if (!queue.Empty() && !ClockBefore(now, queue.Front().event.time_stamp)) {
                PendingEvent pending = queue.Pop();
                // The breach keeps the event's own clock in `a`; the event is then moved to `now`,
                // so that Deliver does not set the sample clock back.
                if (ClockBefore(pending.event.time_stamp, now)) {
                    BreachRecord late;
                    late.kind = BreachRecord::Kind::LateEvent;
                    late.instance = &instance;
                    late.sample_clock = m_sample_clock;
                    late.a = pending.event.time_stamp;
                    late.b = now;
                    m_breaches.Add(late);
                    pending.event.time_stamp = now;
                }
                if (pending.starts_input >= 0) {
                    pending.event.int_value = instance.StartStatus(pending.starts_input);
                    instance.StartInput(pending.starts_input);
                }
                Deliver(instance, pending.event);
            } else {
                break;
            }
            // A closed instance gets no further events or process calls, and its guard check for
            // this block is left out.
            if (instance.Closed()) return;
        }
        // Tested after the deliveries, so a queued event stamped at the next block's first sample
        // is delivered at the end of this block, following the last process call.
        if (position >= frames) break;

        std::uint32_t stretch = static_cast<std::uint32_t>(frames - position);
        std::uint32_t next = 0;
        // Process only up to the next change or event: 64 frames with an event at sample 10 become
        // stretches of 10 and 54. The unsigned differences stay right when the clock wraps: from
        // 4294967290 to 4 is 10. Events due at `now` have left the queue by here, so its distance
        // is at least 1 and the loop advances.
        if (instance.NextInputChange(next)) stretch = std::min(stretch, next - now);
        if (!queue.Empty()) stretch = std::min(stretch, queue.Front().event.time_stamp - now);
        const int count = static_cast<int>(stretch);
        if (!m_options.keep_calling_after_sleep && instance.Sleeping())
            instance.HoldOutputs(position, count);
        else
            CallProcess(instance, position, count);
        position += count;
    }
    if (m_options.guard_check == GuardCheck::EachBlock) instance.CheckGuards(false);
}

void Engine::CallProcess(Instance& instance, int offset, int frames) {
    m_sample_clock = m_block_start + static_cast<std::uint32_t>(offset);
    ModuleCall call;
    call.kind = ModuleCall::Kind::Process;
    call.instance = &instance;
    call.offset = offset;
    call.frames = frames;
    instance.BeforeProcess();
    if (m_options.observer != nullptr) m_options.observer->Enter(call);
    // Raised only around the module's own code, so Link::Observer reports no module call while the
    // observer's Enter and Leave run.
    ++m_module_call_depth;
    instance.CallProcess(offset, frames);
    --m_module_call_depth;
    if (m_options.observer != nullptr) m_options.observer->Leave(call);
    if (m_options.guard_check == GuardCheck::EachCall) instance.CheckGuards(true);
}

void Engine::Deliver(Instance& instance, SEEvent& event) {
    m_sample_clock = event.time_stamp;
    ModuleCall call;
    call.kind = ModuleCall::Kind::Event;
    call.instance = &instance;
    call.event = &event;
    instance.BeforeEvent(event);
    if (m_options.observer != nullptr) m_options.observer->Enter(call);
    ++m_module_call_depth;
    instance.CallEvent(event);
    --m_module_call_depth;
    if (m_options.observer != nullptr) m_options.observer->Leave(call);
}

void Engine::SetBlockSize(int block_size) {
    if (block_size <= 0) throw EngineError("block size must be positive");
    // After open the buffers stay as they are, so only lengths up to the capacity are taken. The
    // capacity never shrinks: from 1024 one may go to 256 and back, but not to 2048.
    if (block_size > m_buffer_capacity && m_open)
        throw EngineError("block size " + std::to_string(block_size) +
                          " exceeds the buffers made at open (" +
                          std::to_string(m_buffer_capacity) + ")");
    if (!m_open && block_size > m_buffer_capacity) {
        m_buffer_capacity = block_size;
        for (auto& instance : m_instances)
            instance->AllocateBuffers(m_buffer_capacity, m_options.guard_samples);
    }
    m_block_size = block_size;
    for (auto& instance : m_instances) instance->SetBlockSize(block_size);
}

void Engine::Close(Instance& instance) {
    instance.Close();
    // Cleared after the close, so that anything posted while the module was closing goes too. The
    // instance keeps its slot, and RunBlock passes over it.
    m_queues[instance.Slot()].Clear();
}

}  // namespace engine
