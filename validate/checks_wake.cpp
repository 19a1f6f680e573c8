// A sleeping module wakes on its next input event as if it had never slept:
// from the change on, a host that let it sleep sees what a host that kept
// calling it sees. Only that difference is judged, so a module's own answer
// to a change (say a lasting 1-ulp limit cycle) is never taken for a fault.
#include <algorithm>
#include <cmath>
#include <memory>

#include "validate/checks.h"
#include "validate/scenario.h"

namespace validate::checks {

namespace {

// The first sample in [from, until) where some output of the two runs
// differs, or -1.
long FirstDifference(const RunRecord& a, const RunRecord& b, std::size_t from, std::size_t until,
                     int& pin) {
    for (const engine::PinInfo& info : a.pins) {
        if (info.IsInput() || !info.IsAudio()) continue;
        const auto& x = a.instances[0].outputs[static_cast<std::size_t>(info.index)];
        const auto& y = b.instances[0].outputs[static_cast<std::size_t>(info.index)];
        const std::size_t end = std::min({until, x.size(), y.size()});
        for (std::size_t t = from; t < end; ++t) {
            if (SameBits(x[t], y[t]) || (std::isnan(x[t]) && std::isnan(y[t]))) continue;
            pin = info.index;
            return static_cast<long>(t);
        }
    }
    return -1;
}

void Change(Plan& plan, int pin, const Stimulus& change) {
    for (InputPlan& input : plan.inputs)
        if (input.pin == pin) input.segments.push_back(change);
}

// The woken plan run by a host that honours sleep and by one that keeps
// calling: from the change on, the two must see the same outputs. Returns
// false when it failed the module.
bool SameForBothHosts(Context& context, const std::shared_ptr<const Plan>& woken, int trial) {
    RunSettings sleeping;
    sleeping.keep_calling = false;
    sleeping.watch_stretches = false;
    RunSettings calling = sleeping;
    calling.keep_calling = true;
    const RunRecord slept = Execute(context, *woken, sleeping);
    const RunRecord called = Execute(context, *woken, calling);
    if (!slept.error.empty() || !called.error.empty()) {
        context.Fail("trial " + std::to_string(trial) + ": " + slept.error + called.error);
        return false;
    }
    int pin = -1;
    const long t = FirstDifference(slept, called, woken->judged_from,
                                   static_cast<std::size_t>(woken->samples), pin);
    if (t < 0) return true;
    const std::vector<engine::PinInfo>& pins = slept.pins;
    const float a =
        slept.instances[0].outputs[static_cast<std::size_t>(pin)][static_cast<std::size_t>(t)];
    const float b =
        called.instances[0].outputs[static_cast<std::size_t>(pin)][static_cast<std::size_t>(t)];
    Failure failure = PlanFailure(
        NumberedPlan{trial, woken},
        woken->label + ": after the change at clock " + std::to_string(woken->judged_from) +
            " that wakes it, output " + Quoted(pins[static_cast<std::size_t>(pin)].name) + " is " +
            SampleText(a) + " at clock " + std::to_string(t) +
            " with a host that let it sleep, and " + SampleText(b) +
            " with a host that kept calling it [" + woken->Describe(pins) + "]");
    failure.clock = t;
    failure.pin = pins[static_cast<std::size_t>(pin)].name;
    failure.value = SampleText(a);
    context.Fail(std::move(failure));
    return false;
}

}  // namespace

void StatusWake(Context& context) {
    if (context.options.replay) {
        SameForBothHosts(context, context.options.replay, context.options.replay_index);
        return;
    }
    const std::vector<engine::PinInfo> pins = HostPins(context);
    PlanMaker maker(context, pins, context.Seed("status.wake"));
    std::vector<int> targets;
    for (const engine::PinInfo& pin : pins)
        if (pin.IsInput() &&
            (pin.datatype == DT_FSAMPLE || pin.datatype == DT_ENUM || pin.datatype == DT_BOOL))
            targets.push_back(pin.index);
    if (targets.empty()) {
        context.Skip("no input whose change could wake the module");
        return;
    }
    RunSettings sleeping;
    sleeping.keep_calling = false;
    sleeping.watch_stretches = false;

    const int trials = 4 + 3 * context.Strictness();
    int slept = 0;
    bool repeatable_known = false;
    for (int trial = 0; trial < trials; ++trial) {
        const int block = 32 << maker.Below(6);
        // Every input static, so the module can settle and sleep.
        Plan base = maker.Random(44100.0f, block, 0, false, true);
        for (InputPlan& input : base.inputs) {
            const engine::PinInfo& pin = pins[static_cast<std::size_t>(input.pin)];
            input.segments.resize(1);
            if (pin.datatype == DT_FSAMPLE && input.segments[0].Streams()) {
                const Range range = RangeOf(pin);
                input.segments[0] = Stimulus{};
                input.segments[0].value = maker.Uniform(range.low, range.high);
                input.segments[0].what = VoltsText(input.segments[0].value);
            }
        }
        base.samples = 64u * static_cast<std::uint64_t>(block) + 16384u;
        const RunRecord probe = Execute(context, base, sleeping);
        if (!probe.error.empty()) {
            context.Fail("trial " + std::to_string(trial + 1) + ": " + probe.error);
            return;
        }
        const auto& calls = probe.instances[0].calls;
        auto first_sleep = std::find_if(calls.begin(), calls.end(),
                                        [](const CallRecord& c) { return c.asked_sleep; });
        if (first_sleep == calls.end()) continue;
        ++slept;
        // Both hosts are compared across instances, which only means
        // something for a module that repeats itself.
        if (!repeatable_known) {
            const RunRecord again = Execute(context, base, sleeping);
            repeatable_known = true;
            int pin_seen = -1;
            if (FirstDifference(probe, again, 0, static_cast<std::size_t>(base.samples),
                                pin_seen) >= 0) {
                context.Note(
                    "not judged: two instances fed the same inputs differ (see "
                    "determinism.reopen)");
                return;
            }
        }

        const std::uint32_t asleep_from =
            first_sleep->clock + static_cast<std::uint32_t>(first_sleep->frames);
        const std::uint32_t asleep_at = asleep_from + 2u * static_cast<std::uint32_t>(block) +
                                        static_cast<std::uint32_t>(maker.Below(block));
        const int target =
            targets[static_cast<std::size_t>(maker.Below(static_cast<int>(targets.size())))];
        const engine::PinInfo& pin = pins[static_cast<std::size_t>(target)];
        Stimulus change;
        change.start = asleep_at;
        if (pin.datatype == DT_FSAMPLE) {
            const Range range = RangeOf(pin);
            change.value = maker.Uniform(range.low, range.high);
            change.what = VoltsText(change.value);
        } else {
            const int items = pin.datatype == DT_BOOL ? 2 : static_cast<int>(pin.Choices().size());
            change.kind = Stimulus::Kind::Choice;
            change.choice = maker.Below(std::max(items, 1));
            change.what = "item " + std::to_string(change.choice);
        }
        auto woken = std::make_shared<Plan>(base);
        woken->samples = asleep_at + 8u * static_cast<std::uint64_t>(block) + 4096u;
        woken->judged_from = asleep_at;
        woken->label = "trial " + std::to_string(trial + 1) + ", " + Quoted(pin.name) + " to " +
                       change.what + " while asleep";
        Change(*woken, target, change);
        SameForBothHosts(context, woken, trial + 1);
    }
    context.Note(std::to_string(trials) + " trials, " + std::to_string(slept) +
                 " slept and were woken by a change");
}

}  // namespace validate::checks
