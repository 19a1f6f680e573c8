#include "engine/engine.h"

#include <algorithm>

namespace engine {

Engine::Engine(const EngineOptions& options)
    : m_options(options),
      m_block_size(options.block_size),
      m_buffer_capacity(options.block_size),
      m_block_start(options.start_clock),
      m_sample_clock(options.start_clock),
      m_breaches(options.reserved_breaches) {
    if (m_block_size <= 0) throw HostError("block size must be positive");
    if (!(m_options.sample_rate > 0.0f)) throw HostError("sample rate must be positive");
}

Engine::~Engine() {
    for (auto it = m_instances.rbegin(); it != m_instances.rend(); ++it) Close(**it);
}

Instance& Engine::AddInstance(std::shared_ptr<PluginLibrary> library,
                              const InstanceOptions& options) {
    if (m_open) throw HostError("instances must be added before the host opens them");
    m_queues.emplace_back();
    try {
        m_instances.push_back(std::make_unique<Instance>(*this, std::move(library), options));
    } catch (...) {
        m_queues.pop_back();
        throw;
    }
    m_queues.back().Reserve(m_options.reserved_events);
    return *m_instances.back();
}

Instance& Engine::AddInstance(const std::string& plugin, const InstanceOptions& options) {
    return AddInstance(PluginLibrary::Load(plugin), options);
}

void Engine::Connect(Instance& from, int output_pin, Instance& to, int input_pin) {
    const PinInfo& out = from.Pin(output_pin);
    const PinInfo& in = to.Pin(input_pin);
    const std::string output = from.PinText(output_pin);
    const std::string input = to.PinText(input_pin);
    const char* const way = ": that pin is an %s; a connection runs from an output to an input";
    auto wrong_way = [way](const std::string& start, const char* kind) {
        std::string text = way;
        text.replace(text.find("%s"), 2, kind);
        return start + text;
    };
    if (m_open) throw HostError("cannot connect " + output + " to " + input + " after open");
    if (out.IsInput()) throw HostError(wrong_way("connection from " + output, "input"));
    if (!in.IsInput()) throw HostError(wrong_way("connection to " + input, "output"));
    if (!out.IsAudio())
        throw HostError("only audio pins connect: " + output + " is " + out.TypeName());
    if (!in.IsAudio())
        throw HostError("only audio pins connect: " + input + " is " + in.TypeName());
    if (to.Source(input_pin) != nullptr) throw HostError(input + " is already fed");

    // A loop would leave no instance to run first: look downstream of `to`
    // for `from`, remembering how each instance was reached.
    constexpr std::size_t kUnreached = static_cast<std::size_t>(-1);
    std::vector<std::size_t> reached_from(m_instances.size(), kUnreached);
    std::vector<const Instance*> stack{&to};
    reached_from[to.Slot()] = to.Slot();
    bool loop = &from == &to;
    while (!loop && !stack.empty()) {
        const Instance* at = stack.back();
        stack.pop_back();
        for (int pin : at->AudioOutputs()) {
            for (const auto& feed : at->Feeds(pin)) {
                const Instance* target = feed.first;
                if (reached_from[target->Slot()] != kUnreached) continue;
                reached_from[target->Slot()] = at->Slot();
                if (target == &from) loop = true;
                stack.push_back(target);
            }
        }
    }
    if (loop) {
        std::string path = from.Label() + " -> " + to.Label();
        if (&from != &to)
            for (std::size_t at = reached_from[from.Slot()]; at != to.Slot(); at = reached_from[at])
                path = m_instances[at]->Label() + " -> " + path;
        if (&from != &to) path = to.Label() + " -> " + path;
        throw HostError("connections form a loop: " + path);
    }
    to.ConnectInput(HostKey(), input_pin, from, output_pin);
}

void Engine::SortInstances() {
    // Upstream first, so every input's feed has run its block before it is
    // read. Connect refuses loops, so every instance finds its place.
    m_order.clear();
    std::vector<char> placed(m_instances.size(), 0);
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
            if (visit.next_pin == instance.Pins().size()) {
                m_order.push_back(visit.slot);
                stack.pop_back();
                continue;
            }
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
    for (std::size_t slot : m_order) m_instances[slot]->Open(HostKey());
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
        pending.starts_input = pin.index;
        m_queues[slot].Push(pending);
    }
}

void Engine::Reset() {
    if (!m_open) return;
    m_sample_clock = m_block_start;
    for (std::size_t slot : m_order) {
        m_queues[slot].Clear();
        Instance& instance = *m_instances[slot];
        if (instance.Closed()) continue;
        instance.Reset(HostKey());
        QueueInputStatuses(slot);
        // A connected input goes on receiving what its source last said.
        for (PendingEvent& pending : m_queues[slot]) {
            const int pin = pending.starts_input;
            const Instance* source = instance.Source(pin);
            if (source == nullptr) continue;
            pending.event.int_value =
                std::max(static_cast<int>(ST_STATIC), instance.SourceStatus(pin));
            pending.starts_input = -1;
        }
    }
}

void Engine::Post(Instance& target, const SEEvent& event) {
    if (target.Closed()) return;
    PendingEvent pending;
    pending.event = event;
    m_queues[target.Slot()].Push(pending);
}

bool Engine::RunBlock() { return RunBlock(m_block_size); }

bool Engine::RunBlock(int frames) {
    if (frames < 1 || frames > m_block_size) return false;
    if (!m_open) Open();
    for (std::size_t slot : m_order)
        if (!m_instances[slot]->Closed()) RunInstance(slot, frames);
    for (std::size_t slot : m_order) {
        m_instances[slot]->EndBlock(HostKey(), frames);
        m_queues[slot].Compact();
    }
    m_block_start += static_cast<std::uint32_t>(frames);
    m_sample_clock = m_block_start;
    return true;
}

void Engine::Run(std::uint64_t samples) {
    for (std::uint64_t done = 0; done < samples; done += static_cast<std::uint64_t>(m_block_size))
        RunBlock();
}

void Engine::RunInstance(std::size_t slot, int frames) {
    Instance& instance = *m_instances[slot];
    EventQueue& queue = m_queues[slot];
    instance.FillInputs(HostKey(), m_block_start, frames);
    int position = 0;
    for (;;) {
        const std::uint32_t now = m_block_start + static_cast<std::uint32_t>(position);
        // Events due now, including any that a delivery itself adds for now:
        // the inputs' own changes first (those at the next block's first
        // sample wait for its samples), then the events waiting.
        for (;;) {
            SEEvent change;
            if (position < frames && instance.TakeInputChange(HostKey(), now, change)) {
                Deliver(instance, change);
            } else if (!queue.Empty() && !ClockBefore(now, queue.Front().event.time_stamp)) {
                PendingEvent pending = queue.Pop();
                if (ClockBefore(pending.event.time_stamp, now)) {
                    BreachRecord late;
                    late.kind = BreachRecord::Kind::LateEvent;
                    late.instance = &instance;
                    late.sample_clock = m_sample_clock;
                    late.a = pending.event.time_stamp;
                    late.b = now;
                    Report(late);
                    pending.event.time_stamp = now;
                }
                if (pending.starts_input >= 0) {
                    pending.event.int_value = instance.StartStatus(HostKey(), pending.starts_input);
                    instance.StartInput(HostKey(), pending.starts_input);
                }
                Deliver(instance, pending.event);
            } else {
                break;
            }
            if (instance.Closed()) return;
        }
        if (position >= frames) break;

        std::uint32_t stretch = static_cast<std::uint32_t>(frames - position);
        std::uint32_t next = 0;
        if (instance.NextInputChange(HostKey(), next)) stretch = std::min(stretch, next - now);
        if (!queue.Empty()) stretch = std::min(stretch, queue.Front().event.time_stamp - now);
        const int count = static_cast<int>(stretch);
        if (!m_options.keep_calling_after_sleep && instance.Sleeping(HostKey()))
            instance.HoldOutputs(HostKey(), position, count);
        else
            CallProcess(instance, position, count);
        position += count;
    }
    if (m_options.guard_check == GuardCheck::EachBlock) instance.CheckGuards(HostKey(), false);
}

void Engine::CallProcess(Instance& instance, int offset, int frames) {
    m_sample_clock = m_block_start + static_cast<std::uint32_t>(offset);
    ModuleCall call;
    call.kind = ModuleCall::Kind::Process;
    call.instance = &instance;
    call.offset = offset;
    call.frames = frames;
    instance.BeforeProcess(HostKey());
    if (m_options.observer != nullptr) m_options.observer->Enter(call);
    ++m_module_call_depth;
    instance.CallProcess(HostKey(), offset, frames);
    --m_module_call_depth;
    if (m_options.observer != nullptr) m_options.observer->Leave(call);
    if (m_options.guard_check == GuardCheck::EachCall) instance.CheckGuards(HostKey(), true);
}

void Engine::Deliver(Instance& instance, SEEvent& event) {
    m_sample_clock = event.time_stamp;
    ModuleCall call;
    call.kind = ModuleCall::Kind::Event;
    call.instance = &instance;
    call.event = &event;
    instance.BeforeEvent(HostKey(), event);
    if (m_options.observer != nullptr) m_options.observer->Enter(call);
    ++m_module_call_depth;
    instance.CallEvent(HostKey(), event);
    --m_module_call_depth;
    if (m_options.observer != nullptr) m_options.observer->Leave(call);
}

void Engine::SetBlockSize(int block_size) {
    if (block_size <= 0) throw HostError("block size must be positive");
    if (block_size > m_buffer_capacity && m_open)
        throw HostError("block size " + std::to_string(block_size) +
                        " exceeds the buffers made at open (" + std::to_string(m_buffer_capacity) +
                        ")");
    if (!m_open && block_size > m_buffer_capacity) {
        m_buffer_capacity = block_size;
        for (auto& instance : m_instances)
            instance->AllocateBuffers(HostKey(), m_buffer_capacity, m_options.guard_samples);
    }
    m_block_size = block_size;
    for (auto& instance : m_instances) instance->SetBlockSize(HostKey(), block_size);
}

void Engine::Close(Instance& instance) {
    instance.Close(HostKey());
    m_queues[instance.Slot()].Clear();
}

}  // namespace engine
