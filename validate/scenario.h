// Input plans and their runs: what every input of one instance does over a
// run (static values, single changes, streams, choices, file names, at which
// sample clocks), and what the module did with it (every output sample,
// every callback, every process call).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/instance.h"
#include "validate/context.h"

namespace validate {

// The values an audio input documents, in samples (1.0 = 10 V): from a
// band in its name ("Res 0-10v", up to 1 % below its top end), else -10 V
// to +10 V.
struct Range {
    float low = -1.0f;
    float high = 1.0f;
    bool Contains(float sample) const { return sample >= low && sample <= high; }
};
Range RangeOf(const engine::PinInfo& pin);

// What one input does from `start` on.
struct Stimulus {
    enum class Kind { Value, Noise, Sine, Square, Choice, Text };
    Kind kind = Kind::Value;
    std::uint32_t start = 0;
    float value = 0.0f;         // Value
    float low = 0.0f;           // Noise, Sine, Square: the swing
    float high = 0.0f;          //
    std::uint32_t period = 64;  // Sine, Square: samples per cycle
    std::uint64_t seed = 0;     // Noise
    std::uint32_t hostile = 0;  // Noise: about one sample in this many is inf or NaN
    int choice = 0;             // Choice
    std::string text;           // Text
    std::string fixture;        // Text: a test file by its role ("stereo_wave"), else empty
    std::string what;           // how a message names it ("noise 0 V..10 V")

    bool Streams() const {
        return kind == Kind::Noise || kind == Kind::Sine || kind == Kind::Square;
    }
    float At(std::uint32_t clock) const;
};

struct InputPlan {
    int pin = 0;
    std::vector<Stimulus> segments;  // sorted by start, the first at clock 0
};

struct Plan {
    std::string label;  // names the plan in messages
    float sample_rate = 44100.0f;
    int block_size = 1024;
    std::uint64_t samples = 0;  // at least this many are run, in whole blocks
    int pin_count = -1;         // HOST_GET_PIN_COUNT; -1: the table's
    std::vector<int> recorded;  // outputs that count as connected
    std::vector<InputPlan> inputs;
    // (sample clock, block size): from the first block boundary at or after
    // the clock, blocks have this size (never above block_size).
    std::vector<std::pair<std::uint64_t, int>> block_changes;
    bool in_range = true;  // every input finite and within its range throughout
    // status.wake: the clock of the change it wakes on; realtime.allocations:
    // where the second pass, whose allocations count, starts.
    std::uint32_t judged_from = 0;

    // "44100 Hz, block 509, Cutoff noise 0 V..10 V, Res 10 V, ..."
    std::string Describe(const std::vector<engine::PinInfo>& pins) const;
};

// The plan run twice over: the second half repeats every input's segments
// from the first half's length on, so a module that has once been through
// the plan can be watched going through it again (its steady state).
Plan Twice(const Plan& plan, std::uint64_t& second_half_from);

// Makes random plans for a pin list; the same seed gives the same plans.
class PlanMaker {
  public:
    PlanMaker(Context& context, const std::vector<engine::PinInfo>& pins, std::uint64_t seed);

    // Inputs that are static, change once or several times, or stream;
    // events at random samples, at the first and last sample of a block and
    // several at one sample. `hostile` adds infinities, NaN and huge values.
    // `steady` keeps file names and block size as they start.
    Plan Random(float sample_rate, int block_size, std::uint64_t samples, bool hostile,
                bool steady);
    // Every input static at its default (or first choice, the test file).
    Plan Defaults(float sample_rate, int block_size, std::uint64_t samples);
    // Plans aimed at call boundaries: each input in turn stops streaming on
    // a call's first sample, its last and the one before the last, and each
    // static change lands on a call boundary and one sample after it; the
    // other inputs hold values drawn at random.
    std::vector<Plan> Boundaries(float sample_rate, int block_size);

    Stimulus RandomAudio(const Range& range, bool hostile);
    Stimulus Noise(const Range& range);
    Stimulus FileStimulus(const engine::PinInfo& pin, int variant) const;
    std::uint64_t Next();
    int Below(int n) {
        return n > 0 ? static_cast<int>(Next() % static_cast<std::uint64_t>(n)) : 0;
    }
    float Uniform(float low, float high);

  private:
    std::uint32_t EventClock(std::uint64_t samples, int block_size,
                             const std::vector<std::uint32_t>& used);
    Context& m_context;
    const std::vector<engine::PinInfo>& m_pins;
    std::uint64_t m_state;
};

struct CallRecord {
    std::uint32_t clock = 0;  // sample clock of the call's first sample
    int frames = 0;
    bool asked_sleep = false;
};

struct InstanceRecord {
    std::vector<std::vector<float>> outputs;  // by pin number; empty but for audio outputs
    std::vector<engine::CallbackRecord> callbacks;
    std::vector<CallRecord> calls;
    std::vector<std::uint32_t> status_events;  // clocks of EV_PIN_STATUS deliveries
    std::vector<std::string> stretch_writes;   // process calls that wrote outside their stretch
    std::uint64_t allocations = 0;             // while counting
    std::string first_allocation;              // where the first one happened
    double process_seconds = 0.0;              // inside process calls, host callbacks excluded
};

// Told around the run's process calls and event deliveries (`steady`: the
// call falls at or after RunSettings::steady_from), and around the host's
// callback code inside them.
class RunHooks {
  public:
    virtual void Enter(bool steady) = 0;
    virtual void Leave(bool steady) = 0;
    virtual void CallbackBegin() = 0;
    virtual void CallbackEnd() = 0;

  protected:
    ~RunHooks() = default;
};

struct RunSettings {
    bool keep_calling = true;  // call on after HOST_SLEEP (to see outputs stay)
    int instances = 1;         // alike instances fed the same plan in one host
    bool count_allocations = false;
    std::uint64_t steady_from = 0;  // count allocations from this sample clock on
    bool time_processing = false;
    bool watch_stretches = true;  // compare the buffers around every call
    RunHooks* hooks = nullptr;    // not owned
};

struct RunRecord {
    std::vector<engine::PinInfo> pins;
    std::vector<InstanceRecord> instances;
    std::vector<engine::Breach> breaches;
    std::uint64_t samples = 0;  // samples run
    std::string error;          // set when the host could not run the plan
};

RunRecord Execute(Context& context, const Plan& plan, const RunSettings& settings);

// A test file's path by its role, empty for an unknown role.
std::string FixturePath(const Fixtures& fixtures, const std::string& role);

// The pins the host makes for the module (GUI-only pins left out).
std::vector<engine::PinInfo> HostPins(Context& context, int pin_count = -1);

// Whether two samples have the same bits.
bool SameBits(float a, float b);
bool IsSubnormal(float sample);

}  // namespace validate
