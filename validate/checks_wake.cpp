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

bool SameSample(float x, float y) { return SameBits(x, y) || (std::isnan(x) && std::isnan(y)); }

// Within 2e-3 of full scale (20 mV), or 2e-3 of the value. Computing a
// constant input sample by sample may round otherwise than holding it, and a
// module may count its calls; a line that lost what it held differs by far
// more.
bool NearSample(float x, float y) {
    return std::fabs(x - y) <= 2.0e-3f * std::max(1.0f, std::fabs(y)) || SameSample(x, y);
}

// The first sample in [from, until) where some output of the two runs is
// not `same`, or -1.
long FirstDifference(const RunRecord& a, const RunRecord& b, std::size_t from, std::size_t until,
                     int& pin, bool (*same)(float, float) = &SameSample) {
    for (const engine::PinInfo& info : a.pins) {
        if (info.IsInput() || !info.IsAudio()) continue;
        const auto& x = a.instances[0].outputs[static_cast<std::size_t>(info.index)];
        const auto& y = b.instances[0].outputs[static_cast<std::size_t>(info.index)];
        const std::size_t end = std::min({until, x.size(), y.size()});
        for (std::size_t t = from; t < end; ++t) {
            if (same(x[t], y[t])) continue;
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

// A host that honours sleep or one that keeps calling; what the module
// writes past its stretches is another check's.
RunSettings WakeHost(bool keep_calling) {
    RunSettings settings;
    settings.keep_calling = keep_calling;
    settings.watch_stretches = false;
    return settings;
}

// The woken plan run by a host that honours sleep and by one that keeps
// calling: from the change on, the two must see the same outputs. Returns
// false when it failed the module.
bool SameForBothHosts(Context& context, const std::shared_ptr<const Plan>& woken, int trial) {
    const RunSettings sleeping = WakeHost(false);
    const RunSettings calling = WakeHost(true);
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
            OutputText(a) + " at clock " + std::to_string(t) +
            " with a host that let it sleep, and " + OutputText(b) +
            " with a host that kept calling it [" + woken->Describe(pins) + "]");
    failure.clock = t;
    failure.pin = pins[static_cast<std::size_t>(pin)].name;
    failure.value = SampleText(a);
    context.Fail(std::move(failure));
    return false;
}

// A random plan with every input static (a stream becomes a value in its
// range), so the module can settle and sleep.
Plan StaticPlan(PlanMaker& maker, const std::vector<engine::PinInfo>& pins, float rate, int block) {
    Plan base = maker.Random(rate, block, 0, false, true);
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
    return base;
}

// A random value (or choice item) for `pin` from `at` on.
Stimulus RandomChange(PlanMaker& maker, const engine::PinInfo& pin, std::uint32_t at) {
    Stimulus change;
    change.start = at;
    if (pin.datatype == DT_FSAMPLE) {
        const Range range = RangeOf(pin);
        change.value = maker.Uniform(range.low, range.high);
        change.what = VoltsText(change.value);
    } else {
        const int items = pin.datatype == DT_BOOL ? 2 : static_cast<int>(pin.Choices().size());
        change.kind = Stimulus::Kind::Choice;
        change.choice = maker.Below(std::max(items, 1));
        change.what = ChoiceText(pin, change.choice);
    }
    return change;
}

// The plan with every audio input's values streamed instead of held: the
// module sees inputs that stream and never sleeps, though every sample is
// the same.
Plan NeverSleeping(const Plan& plan, const std::vector<engine::PinInfo>& pins) {
    Plan never = plan;
    for (InputPlan& input : never.inputs) {
        if (input.pin < 0 || static_cast<std::size_t>(input.pin) >= pins.size() ||
            pins[static_cast<std::size_t>(input.pin)].datatype != DT_FSAMPLE)
            continue;
        for (Stimulus& segment : input.segments) {
            if (segment.kind != Stimulus::Kind::Value) continue;
            segment.kind = Stimulus::Kind::Square;
            segment.low = segment.value;
            segment.high = segment.value;
        }
    }
    return never;
}

// The woken plan run three ways: by a host that honours sleep, by one that
// keeps calling, and with its audio inputs streaming so that the module
// never sleeps. From the change on, all three must agree. Sleep is blamed
// only when the sleeping run alone differs; when the run with held inputs
// differs from the streaming one whatever the host does, the message says
// so. Returns false when it failed the module.
bool SameAsNeverSleeping(Context& context, const std::shared_ptr<const Plan>& woken, int trial) {
    const RunSettings sleeping = WakeHost(false);
    const RunSettings calling = WakeHost(true);
    const RunRecord slept_run = Execute(context, *woken, sleeping);
    const RunRecord kept_run = Execute(context, *woken, calling);
    const RunRecord never_run = Execute(context, NeverSleeping(*woken, slept_run.pins), calling);
    if (!slept_run.error.empty() || !kept_run.error.empty() || !never_run.error.empty()) {
        context.Fail(woken->label + ": " + slept_run.error + kept_run.error + never_run.error);
        return false;
    }
    // A module's own answer to a change may differ while it settles (a
    // streamed control smoothed, a static one set at once): judged from
    // 2048 samples after the change, where only memory differs.
    constexpr std::size_t kSettle = 2048;
    const std::size_t from = woken->judged_from + kSettle;
    const auto until = static_cast<std::size_t>(woken->samples);
    int apart_pin = -1;
    const long t = FirstDifference(slept_run, never_run, from, until, apart_pin, &NearSample);
    int held_pin = -1;
    const long held_t = FirstDifference(kept_run, never_run, from, until, held_pin, &NearSample);
    if (t < 0 && held_t < 0) return true;
    const std::vector<engine::PinInfo>& pins = slept_run.pins;
    const auto sample = [](const RunRecord& run, int pin, long at) {
        return run.instances[0]
            .outputs[static_cast<std::size_t>(pin)][static_cast<std::size_t>(at)];
    };
    // Where the sleeping run asked to sleep last before the judged stretch.
    std::string asked;
    for (const CallRecord& call : slept_run.instances[0].calls)
        if (call.asked_sleep && call.clock < from)
            asked = " (it asked to sleep at clock " + std::to_string(call.clock) + ")";
    std::string message;
    int pin = apart_pin;
    long at = t;
    const std::string streamed =
        " when its audio inputs stream the same values and it never sleeps";
    if (held_t < 0) {
        message = woken->label + ": output " + Quoted(pins[static_cast<std::size_t>(pin)].name) +
                  " is " + OutputText(sample(slept_run, pin, at)) + " at clock " +
                  std::to_string(at) + " with a host that let it sleep" + asked + ", and " +
                  OutputText(sample(never_run, pin, at)) + " with a host that kept calling it and" +
                  streamed +
                  ": the sleeping run alone differs, so what it remembers was lost "
                  "while it slept";
    } else {
        pin = held_pin;
        at = held_t;
        int sleep_pin = -1;
        const long sleep_t =
            FirstDifference(slept_run, kept_run, from, until, sleep_pin, &NearSample);
        message = woken->label + ": output " + Quoted(pins[static_cast<std::size_t>(pin)].name) +
                  " is " + OutputText(sample(kept_run, pin, at)) + " at clock " +
                  std::to_string(at) + " with its audio inputs held" + asked + ", and " +
                  OutputText(sample(never_run, pin, at)) + streamed +
                  (sleep_t < 0 ? ", whether the host let it sleep or kept calling it: the "
                                 "module computes otherwise from held inputs than from the same "
                                 "values streaming (what it holds once it goes quiet, or its "
                                 "streaming path)"
                               : "; a host that let it sleep also differs from one that kept "
                                 "calling it, from clock " +
                                     std::to_string(sleep_t));
    }
    Failure failure =
        PlanFailure(NumberedPlan{trial, woken}, message + " [" + woken->Describe(pins) + "]");
    failure.clock = at;
    failure.pin = pins[static_cast<std::size_t>(pin)].name;
    failure.value = SampleText(sample(held_t < 0 ? slept_run : kept_run, pin, at));
    context.Fail(std::move(failure));
    return false;
}

// Memory across sleep (a delay line, a slew): an audio input steps, the
// module may sleep, and a while later a change wakes it. From then on, for
// two seconds, it must give what it gives when it never sleeps: a module
// that sleeps while its memory still holds the past, and forgets what that
// memory would have played, differs. Returns the trials whose module slept.
int MemoryTrials(Context& context, PlanMaker& maker, const std::vector<engine::PinInfo>& pins,
                 const std::vector<int>& targets) {
    std::vector<int> audio;
    for (int pin : targets)
        if (pins[static_cast<std::size_t>(pin)].datatype == DT_FSAMPLE) audio.push_back(pin);
    if (audio.empty()) return 0;
    RunSettings sleeping;
    sleeping.keep_calling = false;
    sleeping.watch_stretches = false;
    const std::uint32_t rate = 44100;
    const int trials = 2 + context.Strictness() / 3;
    int slept = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const int block = 32 << maker.Below(6);
        Plan base = StaticPlan(maker, pins, static_cast<float>(rate), block);
        // The step, a few blocks in.
        const int stepped =
            audio[static_cast<std::size_t>(maker.Below(static_cast<int>(audio.size())))];
        const engine::PinInfo& step_pin = pins[static_cast<std::size_t>(stepped)];
        const Range step_range = RangeOf(step_pin);
        Stimulus step;
        step.start = static_cast<std::uint32_t>((4 + maker.Below(4)) * block + maker.Below(block));
        step.value = maker.Uniform(step_range.low, step_range.high);
        step.what = VoltsText(step.value);
        Change(base, stepped, step);
        base.samples = step.start + 3u * rate;
        const RunRecord probe = Execute(context, base, sleeping);
        if (!probe.error.empty()) {
            context.Fail("memory trial " + std::to_string(trial + 1) + ": " + probe.error);
            return slept;
        }
        const auto& calls = probe.instances[0].calls;
        const auto asleep = std::find_if(calls.begin(), calls.end(), [&](const CallRecord& c) {
            return c.asked_sleep && c.clock >= step.start;
        });
        if (asleep == calls.end()) continue;
        ++slept;
        const std::uint32_t asleep_from =
            asleep->clock + static_cast<std::uint32_t>(asleep->frames);
        // Asleep for two blocks up to half a second.
        const std::uint32_t asleep_at =
            asleep_from + 2u * static_cast<std::uint32_t>(block) +
            static_cast<std::uint32_t>(maker.Below(static_cast<int>(rate / 2)));
        const int target =
            targets[static_cast<std::size_t>(maker.Below(static_cast<int>(targets.size())))];
        const engine::PinInfo& pin = pins[static_cast<std::size_t>(target)];
        const Stimulus change = RandomChange(maker, pin, asleep_at);
        auto woken = std::make_shared<Plan>(base);
        woken->samples = asleep_at + 2u * rate;
        woken->judged_from = asleep_at;
        woken->label = "memory trial " + std::to_string(trial + 1) + ", " + Quoted(step_pin.name) +
                       " steps to " + step.what + " at clock " + std::to_string(step.start) +
                       ", asleep from " + std::to_string(asleep_from) + ", then " +
                       Quoted(pin.name) + " to " + change.what;
        Change(*woken, target, change);
        SameAsNeverSleeping(context, woken, trial + 1);
    }
    return slept;
}

}  // namespace

void StatusWake(Context& context) {
    if (context.options.replay) {
        if (context.options.replay->label.compare(0, 12, "memory trial") == 0)
            SameAsNeverSleeping(context, context.options.replay, context.options.replay_index);
        else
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
        Plan base = StaticPlan(maker, pins, 44100.0f, block);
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
        const Stimulus change = RandomChange(maker, pin, asleep_at);
        auto woken = std::make_shared<Plan>(base);
        woken->samples = asleep_at + 8u * static_cast<std::uint64_t>(block) + 4096u;
        woken->judged_from = asleep_at;
        woken->label = "trial " + std::to_string(trial + 1) + ", " + Quoted(pin.name) + " to " +
                       change.what + " while asleep";
        Change(*woken, target, change);
        SameForBothHosts(context, woken, trial + 1);
    }
    const int memory_slept = MemoryTrials(context, maker, pins, targets);
    context.Note(std::to_string(trials) + " trials, " + std::to_string(slept) +
                 " slept and were woken by a change; " + std::to_string(memory_slept) +
                 " memory trials slept after a step");
}

}  // namespace validate::checks
