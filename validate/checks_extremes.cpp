// Inputs far outside their range: every audio input in turn held at
// ±100 V and ±100 kV, streaming noise of ±100 V, and given a burst of NaN,
// +inf and -inf, while the other audio inputs stream noise in range. Outputs stay finite while the
// inputs are finite, and are finite again within a few blocks of the burst's end. A non-finite
// output that the same plan shows with that input at its default is another check's fault
// (process.finite), not this one's.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/signal_units.h"
#include "validate/checks.h"
#include "validate/scenario.h"

namespace validate::checks {

namespace {

constexpr std::uint32_t kBurstAt = 2048;
constexpr std::uint32_t kBurstEach = 64;  // samples of NaN, then of +inf, then of -inf

struct Extreme {
    const char* what;
    std::vector<Stimulus> segments;
    bool burst;
};

Stimulus Held(float sample, std::uint32_t start = 0) {
    Stimulus s;
    s.value = sample;
    s.start = start;
    s.what = VoltsText(sample);
    return s;
}

std::vector<Extreme> Extremes(const engine::PinInfo& pin) {
    const float home = engine::VoltsToSample(std::atof(pin.default_value.c_str()));
    Stimulus noise;
    noise.kind = Stimulus::Kind::Noise;
    noise.low = engine::VoltsToSample(-100.0);
    noise.high = engine::VoltsToSample(100.0);
    noise.seed = 0x5EED;
    noise.what = "noise -100 V..100 V";
    const float inf = std::numeric_limits<float>::infinity();
    return {
        {"held at +100 V", {Held(engine::VoltsToSample(100.0))}, false},
        {"held at -100 V", {Held(engine::VoltsToSample(-100.0))}, false},
        {"held at +100 kV", {Held(engine::VoltsToSample(1.0e5))}, false},
        {"held at -100 kV", {Held(engine::VoltsToSample(-1.0e5))}, false},
        {"streaming noise of ±100 V", {noise}, false},
        {"given a burst of NaN, +inf and -inf",
         {Held(std::isfinite(home) ? home : 0.0f),
          Held(std::numeric_limits<float>::quiet_NaN(), kBurstAt), Held(inf, kBurstAt + kBurstEach),
          Held(-inf, kBurstAt + 2 * kBurstEach),
          Held(std::isfinite(home) ? home : 0.0f, kBurstAt + 3 * kBurstEach)},
         true},
    };
}

// The first non-finite output sample from `from` on where `baseline` is
// finite, as (pin, clock); pin -1 when there is none.
std::pair<int, long> FirstNonFinite(const RunRecord& run, const RunRecord& baseline,
                                    std::size_t from) {
    for (const engine::PinInfo& pin : run.pins) {
        if (pin.IsInput() || !pin.IsAudio()) continue;
        const auto& x = run.instances[0].outputs[static_cast<std::size_t>(pin.index)];
        const auto& y = baseline.instances[0].outputs[static_cast<std::size_t>(pin.index)];
        for (std::size_t t = from; t < x.size(); ++t)
            if (!std::isfinite(x[t]) && (t >= y.size() || std::isfinite(y[t])))
                return {pin.index, static_cast<long>(t)};
    }
    return {-1, -1};
}

// The plan `pin`'s extremes are run against: the other audio inputs stream
// noise in their range, so the module has something to work on; the choices
// at their defaults, or with `last_choices` at their last items (a
// module's "on").
Plan Baseline(PlanMaker& maker, const std::vector<engine::PinInfo>& pins,
              const engine::PinInfo& pin, int block, std::uint64_t samples, bool last_choices) {
    Plan baseline = maker.Defaults(44100.0f, block, samples);
    if (last_choices)
        for (const engine::PinInfo& other : pins) {
            if (!other.IsInput() || other.datatype != DT_ENUM) continue;
            InputPlan choice;
            choice.pin = other.index;
            Stimulus last;
            last.kind = Stimulus::Kind::Choice;
            last.choice = std::max(static_cast<int>(other.Choices().size()) - 1, 0);
            last.what = ChoiceText(other, last.choice);
            choice.segments.push_back(last);
            baseline.inputs.push_back(choice);
        }
    for (const engine::PinInfo& other : pins) {
        if (!other.IsInput() || other.datatype != DT_FSAMPLE || other.index == pin.index) continue;
        InputPlan noise;
        noise.pin = other.index;
        noise.segments.push_back(maker.Noise(RangeOf(other)));
        baseline.inputs.push_back(noise);
    }
    return baseline;
}

// Runs `pin` at `extreme` beside its baseline and fails the check on the
// first output that turns non-finite where the baseline's does not.
void RunExtreme(Context& context, const std::vector<engine::PinInfo>& pins,
                const engine::PinInfo& pin, const Extreme& extreme, const Plan& baseline) {
    Plan plan = baseline;
    plan.in_range = false;
    plan.label = Quoted(pin.name) + " " + extreme.what;
    InputPlan input;
    input.pin = pin.index;
    input.segments = extreme.segments;
    plan.inputs.push_back(input);
    const RunRecord run = Execute(context, plan, RunSettings{});
    const RunRecord home = Execute(context, baseline, RunSettings{});
    if (!run.error.empty()) {
        context.Fail(plan.label + ": " + run.error);
        return;
    }
    const int block = plan.block_size;
    // After a burst: a few blocks to clear what it left.
    const std::size_t from =
        extreme.burst ? kBurstAt + 3 * kBurstEach + 4 * static_cast<std::size_t>(block) : 0;
    const auto [bad_pin, t] = FirstNonFinite(run, home, from);
    if (bad_pin < 0) return;
    const float value =
        run.instances[0].outputs[static_cast<std::size_t>(bad_pin)][static_cast<std::size_t>(t)];
    Failure failure;
    failure.message =
        plan.label + " (" + plan.Describe(pins) + "): output " +
        Quoted(pins[static_cast<std::size_t>(bad_pin)].name) + " is " + OutputText(value) +
        " at clock " + std::to_string(t) +
        (extreme.burst ? ", " + std::to_string(t - static_cast<long>(kBurstAt + 3 * kBurstEach)) +
                             " samples after the burst ended"
                       : std::string(", though every input is finite"));
    failure.sample_rate = 44100.0f;
    failure.block_size = block;
    failure.clock = t;
    failure.pin = pins[static_cast<std::size_t>(bad_pin)].name;
    failure.value = SampleText(value);
    context.Fail(std::move(failure));
}

}  // namespace

void ProcessExtremes(Context& context) {
    if (context.Strictness() < 5) {
        context.Skip("runs at strictness 5 and above");
        return;
    }
    const std::vector<engine::PinInfo> pins = HostPins(context);
    PlanMaker maker(context, pins, context.Seed("process.extremes"));
    std::vector<int> blocks = {64, 509};
    if (context.Strictness() >= 8) blocks.push_back(1);
    // Long enough for an unstable recursion fed loud noise to overflow.
    const std::uint64_t samples = context.Strictness() >= 8 ? 88200 : 44100;
    int runs = 0;
    bool any = false;
    const bool choices = std::any_of(pins.begin(), pins.end(), [](const engine::PinInfo& p) {
        return p.IsInput() && p.datatype == DT_ENUM;
    });
    for (const engine::PinInfo& pin : pins) {
        if (!pin.IsInput() || pin.datatype != DT_FSAMPLE) continue;
        any = true;
        for (const Extreme& extreme : Extremes(pin)) {
            for (int run_index = 0; run_index < 2 * static_cast<int>(blocks.size()); ++run_index) {
                const int block = blocks[static_cast<std::size_t>(run_index) / 2];
                const bool last_choices = run_index % 2 == 1;
                if (last_choices && !choices) continue;
                RunExtreme(context, pins, pin, extreme,
                           Baseline(maker, pins, pin, block, samples, last_choices));
                ++runs;
            }
        }
    }
    if (!any) {
        context.Skip("no audio input");
        return;
    }
    context.Note(std::to_string(runs) + " runs with one audio input far outside its range");
}

}  // namespace validate::checks
