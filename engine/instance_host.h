// All an instance asks of the engine that drives it, while its module calls
// back: post an event, report a breach, read the clocks, and whom to tell of
// the traffic. The engine is one; a test may be another.
#pragma once

#include <cstdint>

#include "engine/breach.h"
#include "engine/observer.h"
#include "se_records.h"

namespace engine {

class Instance;

// The sizes an instance is made with.
struct InstanceSetup {
    float sample_rate = 44100.0f;
    int block_size = 1024;
    int buffer_capacity = 1024;  // samples of every buffer: the largest block
    int guard_samples = 16;
    std::uint32_t start_clock = 0;
    std::size_t reserved_input_changes = 4;
    std::size_t reserved_text_bytes = 1024;
};

class InstanceHost {
  public:
    // [audio-thread] An event for `target` at its time stamp (dropped once
    // the target is closed).
    virtual void Post(Instance& target, const SEEvent& event) noexcept = 0;
    // [audio-thread] A breach of the contract, kept without allocating.
    virtual void Report(const BreachRecord& breach) noexcept = 0;
    // [control] The breaches of an instance that is not made after all.
    virtual void Forget(const Instance& instance) = 0;
    // [audio-thread] The clock of the sample being processed or delivered,
    // and of element 0 of every buffer.
    virtual std::uint32_t SampleClock() const noexcept = 0;
    virtual std::uint32_t BlockStartClock() const noexcept = 0;
    // [any call] The observer (or null); `in_module_call` is set while a module's
    // process or event entry runs.
    virtual ModuleCallObserver* Observer(bool& in_module_call) const noexcept = 0;

  protected:
    ~InstanceHost() = default;
};

}  // namespace engine
