// Running a plan: one engine, the plan's instances fed as it says, every
// output sample, callback and process call recorded, allocations counted
// and calls timed where the settings ask.
#include "validate/scenario.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include "engine/engine.h"
#include "validate/alloc_counter.h"
#include "validate/child_process.h"
#include "validate/fixtures.h"
#include "validate/replay.h"
#include "validate/where.h"

namespace validate {

namespace {

// Watches every process call and event delivery of the run's instances.
class RunObserver final : public engine::ModuleCallObserver {
  public:
    // The settings are held by reference, so they must outlive the observer.
    explicit RunObserver(const RunSettings& settings) : m_settings(settings) {}

    void Attach(engine::Engine* engine) { m_engine = engine; }
    // Neither pointer is owned. Calls into an instance that has not been registered here are
    // ignored by Enter and Leave.
    void Watch(engine::Instance* instance, InstanceRecord* record) {
        m_watched.push_back({instance, record});
    }

    void Enter(const engine::ModuleCall& call) override {
        m_current = Find(call.instance);
        if (m_current == nullptr) return;
        InstanceRecord& record = *m_current->record;
        if (call.kind == engine::ModuleCall::Kind::Event) {
            if (call.event->event_type == EV_PIN_STATUS)
                record.status_events.push_back(call.event->time_stamp);
        } else {
            // Taken before the call so that Leave can tell from the difference whether this very
            // call asked to sleep.
            m_sleeps_before = call.instance->Counters().sleep_requests;
            if (m_settings.watch_stretches) Snapshot(*call.instance);
        }
        // Judged once here and kept, so the hooks see the same value in Enter and Leave even if
        // the clock has moved between them.
        m_steady = m_engine->SampleClock() >= m_settings.steady_from;
        if (m_settings.hooks != nullptr) m_settings.hooks->Enter(m_steady);
        m_counting = m_settings.count_allocations && m_steady;
        if (m_counting) {
            m_allocations_before = alloc::Count();
            alloc::Arm();
        }
        if (call.kind == engine::ModuleCall::Kind::Process) m_error_offset = ErrorOffset();
        // The clock is read last in Enter and first in Leave, which keeps the observer's own
        // snapshots, counting and text building out of the measured time.
        if (m_settings.time_processing && call.kind == engine::ModuleCall::Kind::Process)
            m_started = std::chrono::steady_clock::now();
    }

    // Bytes written to stderr inside process calls: a write can block, a
    // real-time fault.
    long long ErrorBytes() const { return m_error_bytes; }

    void Leave(const engine::ModuleCall& call) override {
        if (m_current == nullptr) return;
        if (m_settings.time_processing && call.kind == engine::ModuleCall::Kind::Process)
            m_current->record->process_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        InstanceRecord& record = *m_current->record;
        // Counting stops before the text and vectors below are built, as their own allocations
        // would otherwise be charged to the module.
        if (m_counting) {
            alloc::Disarm();
            const std::uint64_t made = alloc::Count() - m_allocations_before;
            // The total is still 0 only until the first allocating call has been added below, so
            // the text describes that call and later ones leave it alone.
            if (made > 0 && record.allocations == 0)
                record.first_allocation =
                    call.kind == engine::ModuleCall::Kind::Process
                        ? "process call at clock " + std::to_string(m_engine->SampleClock()) +
                              " (" + std::to_string(call.frames) + " frames)"
                        : "EV_PIN_STATUS delivery for pin " +
                              std::to_string(
                                  reinterpret_cast<std::intptr_t>(call.event->ptr_value)) +
                              " at clock " + std::to_string(call.event->time_stamp);
            record.allocations += made;
            m_counting = false;
        }
        if (call.kind == engine::ModuleCall::Kind::Process) {
            // A negative offset from Enter adds nothing, and max drops a negative difference, so
            // the total cannot shrink.
            if (m_error_offset >= 0) m_error_bytes += std::max(ErrorOffset() - m_error_offset, 0LL);
            record.calls.push_back({m_engine->SampleClock(), call.frames,
                                    call.instance->Counters().sleep_requests != m_sleeps_before});
            if (m_settings.watch_stretches) Compare(call);
        }
        if (m_settings.hooks != nullptr) m_settings.hooks->Leave(m_steady);
        m_current = nullptr;
    }

    void CallbackBegin() override {
        if (m_settings.hooks != nullptr) m_settings.hooks->CallbackBegin();
        // Allocations made by the host while it answers a callback are not the module's, so
        // counting pauses until CallbackEnd. Outside a counted call m_counting is false and
        // nothing is touched.
        if (m_counting) alloc::Disarm();
        if (m_settings.time_processing) m_paused = std::chrono::steady_clock::now();
    }

    void CallbackEnd() override {
        // Moving the start forward by the length of the callback takes it out of the total:
        // started at 10 ms, a callback from 12 to 15 ms makes the start 13 ms, and a return at 20
        // ms counts 7 ms.
        if (m_settings.time_processing) m_started += std::chrono::steady_clock::now() - m_paused;
        if (m_counting) alloc::Arm();
        if (m_settings.hooks != nullptr) m_settings.hooks->CallbackEnd();
    }

    // Only what the checks look at is kept, so long runs stay small.
    void HostCalled(const engine::Instance& instance,
                    const engine::CallbackRecord& callback) override {
        if (callback.opcode != HOST_SET_PIN_STATUS && callback.opcode != HOST_SLEEP &&
            callback.opcode != HOST_GET_PIN_COUNT)
            return;
        for (Watched& w : m_watched)
            if (w.instance == &instance) w.record->callbacks.push_back(callback);
    }

  private:
    struct Watched {
        engine::Instance* instance;
        InstanceRecord* record;
    };

    Watched* Find(engine::Instance* instance) {
        // A linear search is enough for the few instances of a run. The pointer returned stays
        // good only while no further instance is added to the vector.
        for (Watched& w : m_watched)
            if (w.instance == instance) return &w;
        return nullptr;
    }

    // Copies the whole block of the audio pins, inputs included, because a call may cover just a
    // part of the block and Compare has to see writes outside it. Entries of other pins stay
    // empty.
    void Snapshot(engine::Instance& instance) {
        const auto& pins = instance.Pins();
        const auto block = static_cast<std::size_t>(m_engine->BlockSize());
        m_snapshot.resize(pins.size());
        for (std::size_t i = 0; i < pins.size(); ++i) {
            if (!pins[i].IsAudio()) continue;
            const float* buffer = instance.Buffer(static_cast<int>(i));
            m_snapshot[i].assign(buffer, buffer + block);
        }
    }

    void Compare(const engine::ModuleCall& call) {
        InstanceRecord& record = *m_current->record;
        const auto& pins = call.instance->Pins();
        const int block = m_engine->BlockSize();
        for (std::size_t i = 0; i < pins.size(); ++i) {
            if (!pins[i].IsAudio()) continue;
            const float* buffer = call.instance->Buffer(static_cast<int>(i));
            const std::vector<float>& before = m_snapshot[i];
            for (int k = 0; k < block; ++k) {
                // With offset 64 and 32 frames the call owns samples 64 to 95. An output may
                // change there; an input may change nowhere, so inputs are compared over the whole
                // block.
                const bool inside = k >= call.offset && k < call.offset + call.frames;
                if (pins[i].IsAudio() && !pins[i].IsInput() && inside) continue;
                // Bits are compared, not values: an untouched NaN counts as unchanged, while 0
                // overwritten by -0 counts as a write.
                if (std::memcmp(&buffer[k], &before[static_cast<std::size_t>(k)], sizeof(float)) ==
                    0)
                    continue;
                // The list stops at eight entries. A ninth finding overwrites the eighth with "...
                // and more", which leaves seven full messages and that line.
                if (record.stretch_writes.size() < 8)
                    record.stretch_writes.push_back(
                        "the process call for samples " + std::to_string(call.offset) + ".." +
                        std::to_string(call.offset + call.frames - 1) + " of the block at clock " +
                        std::to_string(m_engine->BlockStartClock()) + " wrote sample " +
                        std::to_string(k) + " of " + (pins[i].IsInput() ? "input" : "output") +
                        " \"" + pins[i].name + "\"");
                else
                    record.stretch_writes.back() = "... and more";
                // One changed sample per pin and call is enough; without this a single stray block
                // copy would fill the list.
                break;
            }
        }
    }

    const RunSettings& m_settings;
    engine::Engine* m_engine = nullptr;
    std::vector<Watched> m_watched;
    // Set from Enter to Leave and null outside a watched call. It points into m_watched, so Watch
    // must not be called in between.
    Watched* m_current = nullptr;
    std::vector<std::vector<float>> m_snapshot;
    int m_sleeps_before = 0;
    bool m_counting = false;
    bool m_steady = false;
    std::uint64_t m_allocations_before = 0;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_paused;
    long long m_error_offset = -1;
    long long m_error_bytes = 0;
};

// Schedules the plan's inputs on one instance and marks the outputs to record. Execute calls it
// before the engine opens, so events at clock 0 are in place when the first block runs.
void Apply(engine::Instance& instance, const Plan& plan, const Fixtures& fixtures) {
    for (const InputPlan& input : plan.inputs) {
        instance.Pin(input.pin);  // throws, naming a pin the module lacks
        for (const Stimulus& s : input.segments) {
            switch (s.kind) {
                case Stimulus::Kind::Value:
                    instance.SetValue(input.pin, s.value, s.start);
                    break;
                case Stimulus::Kind::Choice:
                    instance.SetChoice(input.pin, s.choice, s.start);
                    break;
                case Stimulus::Kind::Text:
                    // A fixture role wins over literal text and is turned into a path only here,
                    // so a plan can name a test file whose place differs from run to run.
                    instance.SetText(input.pin,
                                     s.fixture.empty() ? s.text : FixturePath(fixtures, s.fixture),
                                     s.start);
                    break;
                default: {
                    // Noise, sine and square end up here. The lambda holds its own copy of the
                    // stimulus, so it does not depend on the plan staying alive.
                    const Stimulus stream = s;
                    instance.SetStream(
                        input.pin, [stream](std::uint32_t clock) { return stream.At(clock); },
                        s.start);
                    break;
                }
            }
        }
    }
    for (int pin : plan.recorded) instance.MarkRecorded(pin);
}

}  // namespace

std::string FixturePath(const Fixtures& fixtures, const std::string& role) {
    if (role == "stereo_wave") return fixtures.stereo_wave;
    if (role == "mono_wave") return fixtures.mono_wave;
    if (role == "short_wave") return fixtures.short_wave;
    if (role == "missing_file") return fixtures.missing_file;
    if (role == "other_file") return fixtures.other_file;
    return {};
}

std::vector<engine::PinInfo> HostPins(Context& context, int pin_count) {
    engine::Engine engine;
    engine::InstanceOptions options;
    options.label = "pin table";
    options.pin_count = pin_count;
    // The pins are returned by value, so the result is complete before the engine and its instance
    // are destroyed at the end of the function.
    return engine.AddInstance(context.library, options).Pins();
}

namespace {

// Appends the block of `block` samples each instance's audio outputs hold
// now to its record.
void RecordOutputs(const std::vector<engine::Instance*>& instances, std::size_t block,
                   RunRecord& run) {
    // Instances and records share one order, and outputs are indexed by pin number. Execute calls
    // this after each block, because the next block reuses the buffers.
    for (std::size_t i = 0; i < instances.size(); ++i) {
        engine::Instance& instance = *instances[i];
        InstanceRecord& record = run.instances[i];
        for (const engine::PinInfo& pin : instance.Pins()) {
            if (pin.IsInput() || !pin.IsAudio()) continue;
            const float* buffer = instance.Buffer(pin.index);
            auto& samples = record.outputs[static_cast<std::size_t>(pin.index)];
            samples.insert(samples.end(), buffer, buffer + block);
        }
    }
}

}  // namespace

RunRecord Execute(Context& context, const Plan& plan, const RunSettings& settings) {
    // Written before the module is touched, and closed at the end of this scope, so the plan is on
    // disk even if the run takes the process down.
    if (!context.plan_file.empty()) {
        std::ofstream out(context.plan_file, std::ios::trunc);
        out << PlanToJson(plan).dump();
    }
    RunRecord run;
    // Sized once and not resized later, since the observer keeps pointers to these records.
    run.instances.resize(static_cast<std::size_t>(settings.instances));
    // Lives outside the try block so that it outlives the engine, which is given a pointer to it.
    RunObserver observer(settings);
    engine::EngineOptions options;
    options.sample_rate = plan.sample_rate;
    options.block_size = plan.block_size;
    options.keep_calling_after_sleep = settings.keep_calling;
    options.observer = &observer;
    // A breach is judged by the call that made it.
    options.guard_check = engine::GuardCheck::EachCall;
    try {
        engine::Engine engine(options);
        observer.Attach(&engine);
        std::vector<engine::Instance*> instances;
        for (int i = 0; i < settings.instances; ++i) {
            engine::InstanceOptions instance_options;
            instance_options.label = "instance " + std::to_string(i + 1);
            instance_options.pin_count = plan.pin_count;
            engine::Instance& instance = engine.AddInstance(context.library, instance_options);
            Apply(instance, plan, context.fixtures);
            instances.push_back(&instance);
            InstanceRecord& record = run.instances[static_cast<std::size_t>(i)];
            // Registered after Apply, so the records begin with the calls made from here on.
            observer.Watch(&instance, &record);
            // Indexed by pin number, hence a slot for non-audio pins too. The extra 4096 covers
            // the overshoot of the last whole block: 10000 samples in blocks of 4096 run as 12288.
            record.outputs.resize(instance.Pins().size());
            for (const engine::PinInfo& pin : instance.Pins())
                if (!pin.IsInput() && pin.IsAudio())
                    record.outputs[static_cast<std::size_t>(pin.index)].reserve(plan.samples +
                                                                                4096);
        }
        // Needs at least one instance. Alike instances have the same pins, so the first one's list
        // stands for the run.
        run.pins = instances.front()->Pins();
        WhereRecord& where = context.Where();
        SetText(where.plan, (plan.label.empty() ? std::string("a plan") : plan.label) + " (" +
                                plan.Describe(run.pins) + ")");
        where.sample_rate = plan.sample_rate;
        where.block_size = plan.block_size;
        where.clock = 0;
        where.in_plan = 1;
        engine.Open();
        std::size_t next_change = 0;
        while (run.samples < plan.samples) {
            // Changes must be sorted by clock, as the loop stops at the first one not yet due.
            // With blocks of 256, a change at clock 1000 waits until 1024; if several are due
            // together, the last one holds.
            while (next_change < plan.block_changes.size() &&
                   plan.block_changes[next_change].first <= run.samples)
                engine.SetBlockSize(plan.block_changes[next_change++].second);
            where.clock = engine.SampleClock();
            where.block_size = engine.BlockSize();
            // The clock and block size are already in the where record, so if this call does not
            // return they still tell which block it was in.
            engine.RunBlock();
            const auto block = static_cast<std::size_t>(engine.BlockSize());
            RecordOutputs(instances, block, run);
            run.samples += block;
        }
        // Reached only when the whole plan ran. After an exception the record holds the error and
        // the samples recorded so far.
        run.breaches = engine.Breaches();
        context.stderr_in_calls += observer.ErrorBytes();
        where.in_plan = 0;
    } catch (const std::bad_alloc&) {
        // Under a child's memory limit a module's allocation can fail inside
        // its call, rather than the system stopping the process.
        context.Where().in_plan = 0;
        run.error = "out of memory (std::bad_alloc)";
        // A limit of 0 or less means none is set, and the text then ends without it.
        if (const double limit_gib = MemoryLimitGiB(); limit_gib > 0.0) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", limit_gib);
            run.error += std::string("; the limit is ") + limit + " GiB (--memory-limit)";
        }
    } catch (const std::exception& error) {
        context.Where().in_plan = 0;
        run.error = error.what();
    }
    return run;
}

}  // namespace validate
