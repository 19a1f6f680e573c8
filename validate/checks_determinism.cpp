// Determinism: alike instances and a new instance after MOD_CLOSE give the
// same output bits for the same inputs.
#include <cmath>

#include "validate/checks.h"
#include "validate/scenario.h"

namespace validate::checks {

namespace {

// Empty when the two records agree on every output sample.
std::string Difference(const std::vector<engine::PinInfo>& pins, const InstanceRecord& a,
                       const InstanceRecord& b) {
    // Only audio outputs are compared. Both records are indexed with the same pin.index, so they
    // must come from runs over the same pin list.
    for (const engine::PinInfo& pin : pins) {
        if (pin.IsInput() || !pin.IsAudio()) continue;
        const auto& x = a.outputs[static_cast<std::size_t>(pin.index)];
        const auto& y = b.outputs[static_cast<std::size_t>(pin.index)];
        // Clocks are compared up to the end of the shorter recording.
        for (std::size_t t = 0; t < x.size() && t < y.size(); ++t) {
            // Two NaNs count as agreement whatever their payload bits; a NaN against a number does
            // not.
            if (SameBits(x[t], y[t]) || (std::isnan(x[t]) && std::isnan(y[t]))) continue;
            // Stops at the first difference in pin order, then clock order, so a later pin may
            // have differed at an earlier clock.
            return "output " + Quoted(pin.name) + " is " + OutputText(x[t]) + " in one and " +
                   OutputText(y[t]) + " in the other at clock " + std::to_string(t);
        }
    }
    return std::string();
}

// The salt goes into the seed. The two checks below pass different salts, so each draws its plans
// from a seed of its own.
std::vector<Plan> Plans(Context& context, const std::vector<engine::PinInfo>& pins,
                        const char* salt) {
    PlanMaker maker(context, pins, context.Seed(salt));
    std::vector<Plan> plans;
    // Higher strictness buys more plans: strictness 5 gives 7.
    const int count = 2 + context.Strictness();
    for (int i = 0; i < count; ++i) {
        const int block = 1 << maker.Below(13);
        // At least 8192 samples and at least four whole blocks: a block of 1024 runs 8192 samples,
        // one of 4096 runs 16384.
        const std::uint64_t samples =
            std::max<std::uint64_t>(8192, 4u * static_cast<std::uint64_t>(block));
        // Even plans run at 44100 Hz and odd ones at 96000 Hz, so the flag set for i = 3, 7 and so
        // on only meets 96000 Hz.
        plans.push_back(
            maker.Random(i % 2 == 0 ? 44100.0f : 96000.0f, block, samples, i % 4 == 3, false));
    }
    return plans;
}

}  // namespace

// Both instances live in one run and follow the same plan, so state they share, such as a static
// variable, can show up as a difference between them.
void DeterminismInstances(Context& context) {
    const std::vector<engine::PinInfo> pins = HostPins(context);
    RunSettings settings;
    settings.instances = 2;
    settings.keep_calling = false;
    settings.watch_stretches = false;
    const std::vector<NumberedPlan> plans =
        PlansOrReplay(context, Plans(context, pins, "determinism.instances"));
    for (const NumberedPlan& plan : plans) {
        const RunRecord run = Execute(context, *plan.plan, settings);
        // A run that ended in an error is reported instead of compared, and the remaining plans
        // still run.
        if (!run.error.empty()) {
            context.Fail(PlanFailure(plan, plan.plan->label + ": " + run.error));
            continue;
        }
        const std::string difference = Difference(run.pins, run.instances[0], run.instances[1]);
        if (!difference.empty())
            context.Fail(PlanFailure(plan, plan.plan->label +
                                               ", two instances in one host: " + difference + " [" +
                                               plan.plan->Describe(pins) + "]"));
    }
    context.Note(std::to_string(plans.size()) + " plans, two instances each");
}

// Runs each plan twice, one run after the other, and compares instance 0 of each. State that
// outlives the first instance can make the second differ.
void DeterminismReopen(Context& context) {
    const std::vector<engine::PinInfo> pins = HostPins(context);
    RunSettings settings;
    settings.keep_calling = false;
    settings.watch_stretches = false;
    const std::vector<NumberedPlan> plans =
        PlansOrReplay(context, Plans(context, pins, "determinism.reopen"));
    for (const NumberedPlan& plan : plans) {
        const RunRecord first = Execute(context, *plan.plan, settings);
        const RunRecord second = Execute(context, *plan.plan, settings);
        if (!first.error.empty() || !second.error.empty()) {
            // Either text may be empty, so joining them reports whichever run failed, or both.
            context.Fail(PlanFailure(plan, plan.plan->label + ": " + first.error + second.error));
            continue;
        }
        const std::string difference =
            Difference(first.pins, first.instances[0], second.instances[0]);
        if (!difference.empty())
            context.Fail(PlanFailure(
                plan, plan.plan->label + ", after MOD_CLOSE and a new makeModule: " + difference +
                          " [" + plan.plan->Describe(pins) + "]"));
    }
    context.Note(std::to_string(plans.size()) +
                 " plans, each run by two instances one after the other");
}

}  // namespace validate::checks
