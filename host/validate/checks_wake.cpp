// A sleeping module wakes on its next input event: a change that moves the
// outputs of an awake module moves them after it slept too, and once woken
// it gives what a host that never stopped calling it sees.
#include <algorithm>
#include <cmath>

#include "checks.h"
#include "scenario.h"

namespace validate::checks {

namespace {

// The first sample in [from, until) where some output of the two runs
// differs, or -1.
long FirstDifference(const RunRecord& a, const RunRecord& b, std::size_t from, std::size_t until,
                     int& pin) {
    // Audio outputs of the first instance are compared. Pins are searched in table order, so the
    // result is the first difference on the first pin that differs, and a later pin may differ
    // sooner; pin is set only when a difference is found.
    for (const host::PinInfo& info : a.pins) {
        if (info.IsInput() || !info.IsAudio()) continue;
        const auto& x = a.instances[0].outputs[static_cast<std::size_t>(info.index)];
        const auto& y = b.instances[0].outputs[static_cast<std::size_t>(info.index)];
        // The shorter recording sets the limit, so samples that only one run holds are never taken
        // as a difference.
        const std::size_t end = std::min({until, x.size(), y.size()});
        for (std::size_t t = from; t < end; ++t) {
            // Two NaNs count as equal, whatever their bits.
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

}  // namespace

// Each trial first probes a random static plan for the moment the module asks to sleep. From that
// it builds three plans that agree but for one input: never changed, changed before the sleep, and
// changed after it. The first two show whether the change matters at all; only then is the third
// held against the unchanged run, to see that the module woke, and against a host that kept
// calling, to see that it woke with the right samples.
void StatusWake(Context& context) {
    const std::vector<host::PinInfo> pins = HostPins(context);
    PlanMaker maker(context, pins, context.Seed("status.wake"));
    std::vector<int> targets;
    for (const host::PinInfo& pin : pins)
        if (pin.IsInput() &&
            (pin.datatype == DT_FSAMPLE || pin.datatype == DT_ENUM || pin.datatype == DT_BOOL))
            targets.push_back(pin.index);
    if (targets.empty()) {
        context.Note("no input to change");
        return;
    }
    RunSettings sleeping;
    sleeping.keep_calling = false;
    sleeping.watch_stretches = false;
    // The two settings differ in one flag: whether the host goes on calling a module that has
    // asked to sleep.
    RunSettings calling = sleeping;
    calling.keep_calling = true;

    // Strictness 1 gives 7 trials and strictness 10 gives 34.
    const int trials = 4 + 3 * context.Strictness();
    int slept = 0;
    int conclusive = 0;
    bool repeatable_known = false;
    for (int trial = 0; trial < trials; ++trial) {
        // Below(6) picks 0 to 5, so blocks are powers of two from 32 to 1024 frames.
        const int block = 32 << maker.Below(6);
        // Every input static, so the module can settle and sleep.
        Plan base = maker.Random(44100.0f, block, 0, false, true);
        for (InputPlan& input : base.inputs) {
            const host::PinInfo& pin = pins[static_cast<std::size_t>(input.pin)];
            // Dropping the later segments removes planned changes; a sample input that still
            // streams is then replaced by a constant within its range.
            input.segments.resize(1);
            if (pin.datatype == DT_FSAMPLE && input.segments[0].Streams()) {
                const Range range = RangeOf(pin);
                input.segments[0] = Stimulus{};
                input.segments[0].value = maker.Uniform(range.low, range.high);
                input.segments[0].what = VoltsText(input.segments[0].value);
            }
        }
        // A block of 32 gives 18432 samples to settle in, a block of 1024 gives 81920.
        base.samples = 64u * static_cast<std::uint64_t>(block) + 16384u;
        const RunRecord probe = Execute(context, base, sleeping);
        if (!probe.error.empty()) {
            context.Fail("trial " + std::to_string(trial + 1) + ": " + probe.error);
            return;
        }
        const auto& calls = probe.instances[0].calls;
        auto first_sleep = std::find_if(calls.begin(), calls.end(),
                                        [](const CallRecord& c) { return c.asked_sleep; });
        // A module that did not ask to sleep in this time says nothing about waking.
        if (first_sleep == calls.end()) continue;
        ++slept;

        // Sleep is counted from the end of the call that asked for it. With a block of 64, a
        // request in a 64-frame call at clock 640 gives asleep_from 704, awake_at 320 and
        // asleep_at between 832 and 895.
        const std::uint32_t asleep_from =
            first_sleep->clock + static_cast<std::uint32_t>(first_sleep->frames);
        // The floor of 1 keeps the change off sample 0 even when the very first call asks to
        // sleep.
        const std::uint32_t awake_at = std::max<std::uint32_t>(1, first_sleep->clock / 2);
        const std::uint32_t asleep_at = asleep_from + 2u * static_cast<std::uint32_t>(block) +
                                        static_cast<std::uint32_t>(maker.Below(block));
        const std::uint64_t window = 8u * static_cast<std::uint64_t>(block) + 4096u;

        const int target =
            targets[static_cast<std::size_t>(maker.Below(static_cast<int>(targets.size())))];
        const host::PinInfo& pin = pins[static_cast<std::size_t>(target)];
        Stimulus change;
        if (pin.datatype == DT_FSAMPLE) {
            const Range range = RangeOf(pin);
            change.value = maker.Uniform(range.low, range.high);
            change.what = VoltsText(change.value);
        } else {
            const int items = pin.datatype == DT_BOOL ? 2 : static_cast<int>(pin.Choices().size());
            change.kind = Stimulus::Kind::Choice;
            // An empty choice list still draws from one item, so Below is not asked to pick out of
            // none.
            change.choice = maker.Below(std::max(items, 1));
            change.what = "item " + std::to_string(change.choice);
        }

        Plan quiet = base;
        // All three plans end a full window after the later change, so either change has at least
        // that long to show.
        quiet.samples = asleep_at + window;
        Plan awake = quiet;
        change.start = awake_at;
        Change(awake, target, change);
        Plan woken = quiet;
        change.start = asleep_at;
        Change(woken, target, change);

        const RunRecord run_quiet = Execute(context, quiet, sleeping);
        const RunRecord run_awake = Execute(context, awake, sleeping);
        if (!run_quiet.error.empty() || !run_awake.error.empty()) {
            context.Fail("trial " + std::to_string(trial + 1) + ": " + run_quiet.error +
                         run_awake.error);
            return;
        }
        int pin_seen = -1;
        // The runs are compared across instances, which only means something
        // for a module that repeats itself.
        if (!repeatable_known) {
            const RunRecord run_again = Execute(context, quiet, sleeping);
            repeatable_known = true;
            if (FirstDifference(run_quiet, run_again, 0, quiet.samples, pin_seen) >= 0) {
                context.Note(
                    "not judged: two instances fed the same inputs differ (see "
                    "determinism.reopen)");
                return;
            }
        }
        // This also drops a draw that equals the value the input already had.
        if (FirstDifference(run_quiet, run_awake, awake_at, awake_at + window, pin_seen) < 0)
            continue;
        // Whether the change leads the outputs somewhere else for good, or
        // only shapes a transient: at the end of the run the awake module has
        // long taken the change in.
        const std::size_t end = static_cast<std::size_t>(quiet.samples);
        // Compares the last sample alone: a click that has died away by then leaves the runs equal
        // there, and the trial is skipped.
        const bool lasting = FirstDifference(run_quiet, run_awake, end - 1, end, pin_seen) >= 0;
        if (!lasting) continue;
        ++conclusive;

        const RunRecord run_woken = Execute(context, woken, sleeping);
        const std::string what = Quoted(pin.name) + " to " + change.what;
        // Matching the unchanged run over the whole window means the change was missed, since the
        // awake run showed that it alters the outputs to the end.
        if (FirstDifference(run_quiet, run_woken, asleep_at, asleep_at + window, pin_seen) < 0) {
            context.Fail("the module asked to sleep at clock " + std::to_string(asleep_from) +
                         " and then ignored the change of " + what + " at clock " +
                         std::to_string(asleep_at) +
                         ", which changes its outputs for good when it " + "comes at clock " +
                         std::to_string(awake_at) + ", before it slept [" + woken.Describe(pins) +
                         "]");
            continue;
        }
        // Woken, it gives what a host that never stopped calling sees, on
        // every sample the sleeping host had it compute.
        const RunRecord run_called = Execute(context, woken, calling);
        std::vector<std::pair<std::size_t, std::size_t>> computed;
        // Stretches in which the module was not called hold nothing it computed, so just the calls
        // from the change onward are compared.
        for (const CallRecord& call : run_woken.instances[0].calls)
            if (call.clock >= asleep_at)
                computed.emplace_back(call.clock,
                                      call.clock + static_cast<std::uint32_t>(call.frames));
        for (const auto& [from, until] : computed) {
            const long t = FirstDifference(run_woken, run_called, from, until, pin_seen);
            if (t < 0) continue;
            const float a =
                run_woken.instances[0]
                    .outputs[static_cast<std::size_t>(pin_seen)][static_cast<std::size_t>(t)];
            const float b =
                run_called.instances[0]
                    .outputs[static_cast<std::size_t>(pin_seen)][static_cast<std::size_t>(t)];
            context.Fail("woken by the change of " + what + " at clock " +
                         std::to_string(asleep_at) + ", output " +
                         Quoted(pins[static_cast<std::size_t>(pin_seen)].name) + " is " +
                         SampleText(a) + " at clock " + std::to_string(t) +
                         " where a host that never let it sleep sees " + SampleText(b) + " [" +
                         woken.Describe(pins) + "]");
            // The first call that differs is reported, and the trial ends there.
            break;
        }
    }
    // With 0 conclusive trials the check passes without having judged a single wake; the counts
    // make that visible.
    context.Note(std::to_string(trials) + " trials, " + std::to_string(slept) + " slept, " +
                 std::to_string(conclusive) +
                 " with a change that moves the outputs for good while awake");
}

}  // namespace validate::checks
