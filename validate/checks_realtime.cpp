// Real-time safety: no heap allocation inside process calls or event
// deliveries once the module has been through its inputs once.
#include "validate/alloc_counter.h"
#include "validate/checks.h"
#include "validate/scenario.h"

namespace validate::checks {

// Runs a few plans, each made by Twice so that its inputs come round a second time, and fails the
// module for heap allocations recorded in the second pass. The clock where that pass starts is
// stored in the plan's judged_from and read back as steady_from for the run. If allocations cannot
// be watched, the check leaves a note and does not fail.
void RealtimeAllocations(Context& context) {
    std::string reason;
    if (!alloc::Watch(*context.library, reason)) {
        context.Note("not measured: " + reason);
        return;
    }
    const std::vector<engine::PinInfo> pins = HostPins(context);
    PlanMaker maker(context, pins, context.Seed("realtime.allocations"));
    struct Combo {
        float rate;
        int block;
    };
    static constexpr Combo kCombos[] = {{44100.0f, 64}, {48000.0f, 1},   {96000.0f, 4096},
                                        {8000.0f, 7},   {44100.0f, 509}, {192000.0f, 2048},
                                        {22050.0f, 31}, {44100.0f, 1024}};
    // Strictness 1 takes the first two combos and each two levels add one, up to all eight at 12.
    const int count = std::min(2 + context.Strictness() / 2,
                               static_cast<int>(sizeof kCombos / sizeof kCombos[0]));
    std::vector<Plan> made;
    for (int i = 0; i < count; ++i) {
        const Combo& combo = kCombos[i];
        const std::uint64_t samples =
            std::max<std::uint64_t>(8192, 4u * static_cast<std::uint64_t>(combo.block));
        std::uint64_t steady_from = 0;
        // Twice sets steady_from through its second argument, so judged_from can only be filled in
        // afterwards.
        made.push_back(
            Twice(maker.Random(combo.rate, combo.block, samples, i % 3 == 2, true), steady_from));
        // The second pass, where allocations count, starts here.
        made.back().judged_from = static_cast<std::uint32_t>(steady_from);
    }
    std::uint64_t counted = 0;
    for (const NumberedPlan& plan : PlansOrReplay(context, std::move(made))) {
        const std::uint64_t steady_from = plan.plan->judged_from;
        RunSettings settings;
        settings.count_allocations = true;
        settings.steady_from = steady_from;
        // The host honours sleep here instead of calling a sleeping module on.
        settings.keep_calling = false;
        settings.watch_stretches = false;
        const RunRecord run = Execute(context, *plan.plan, settings);
        if (!run.error.empty()) {
            context.Fail(PlanFailure(plan, plan.plan->label + ": " + run.error));
            continue;
        }
        // Adds only the judged part of runs that completed; steady_from must not exceed
        // run.samples, or the unsigned difference wraps.
        counted += run.samples - steady_from;
        const InstanceRecord& record = run.instances[0];
        if (record.allocations > 0)
            context.Fail(PlanFailure(
                plan, plan.plan->label + ": " + std::to_string(record.allocations) +
                          " heap allocations after clock " + std::to_string(steady_from) +
                          ", the first in the " + record.first_allocation + " [" +
                          plan.plan->Describe(pins) + "]"));
    }
    context.Note(std::to_string(count) + " plans, each run twice over, allocations counted in " +
                 std::to_string(counted) + " samples of the second pass");
}

}  // namespace validate::checks
