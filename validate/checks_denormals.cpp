// Denormals: subnormal inputs cost no more than twice the time of normal
// ones, and nothing subnormal comes out once a loud input falls silent.
#include <algorithm>
#include <cstdio>

#include "validate/checks.h"
#include "validate/denormal_verdict.h"
#include "validate/scenario.h"

namespace validate {

namespace {

// Takes a copy because sorting reorders it. An even count averages the two middle values: 1, 2, 3,
// 10 gives 2.5. An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace

// Medians keep a single disturbed run from deciding the verdict. If both are under kShortestTimed,
// the function returns before it sets ratio or slow, so callers must look at measurable first.
SpeedVerdict JudgeSpeed(std::vector<double> normal, std::vector<double> subnormal, double limit) {
    SpeedVerdict verdict;
    verdict.normal_seconds = Median(std::move(normal));
    verdict.subnormal_seconds = Median(std::move(subnormal));
    if (verdict.normal_seconds < kShortestTimed && verdict.subnormal_seconds < kShortestTimed) {
        verdict.measurable = false;
        return verdict;
    }
    // The floor under the divisor prevents a division by zero and keeps a tiny normal time from
    // inflating the ratio. A ratio equal to the limit is not slow.
    verdict.ratio = verdict.subnormal_seconds / std::max(verdict.normal_seconds, kShortestTimed);
    verdict.slow = verdict.ratio > limit;
    return verdict;
}

namespace checks {

// Times both plans several times, compares the medians through JudgeSpeed, and fails only on a
// measurable ratio above the limit. A run that reports an error ends the check at once.
void DenormalsSpeed(Context& context) {
    const std::vector<engine::PinInfo> pins = HostPins(context);
    PlanMaker maker(context, pins, context.Seed("denormals.speed"));
    // The same plan twice: every audio input streams noise, normal in one,
    // the same noise scaled into the subnormal range in the other.
    Plan normal = maker.Defaults(44100.0f, 256, 2 * 44100);
    for (const engine::PinInfo& pin : pins) {
        if (!pin.IsInput() || pin.datatype != DT_FSAMPLE) continue;
        const Range range = RangeOf(pin);
        InputPlan input;
        input.pin = pin.index;
        // The bound of 0.001 matters for the scaling below: 1e-3 times 1e-35 is 1e-38, just under
        // the smallest normal float of about 1.18e-38. A wider range would leave normal values in
        // the subnormal plan.
        input.segments.push_back(
            maker.Noise(Range{std::max(range.low, -1.0e-3f), std::min(range.high, 1.0e-3f)}));
        normal.inputs.push_back(input);
    }
    // Copied only after the inputs are filled in, so the plans differ in nothing but the noise
    // bounds and their description.
    Plan subnormal = normal;
    for (InputPlan& input : subnormal.inputs) {
        for (Stimulus& s : input.segments) {
            if (s.kind != Stimulus::Kind::Noise) continue;
            s.low *= 1.0e-35f;
            s.high *= 1.0e-35f;
            s.what = "subnormal noise";
        }
    }
    RunSettings settings;
    settings.time_processing = true;
    settings.watch_stretches = false;
    settings.keep_calling = true;
    // Integer division: a strictness of 1 gives 5 runs of each plan, 4 gives 7.
    const int repeats = 5 + context.Strictness() / 2;
    std::vector<double> normal_times;
    std::vector<double> subnormal_times;
    Execute(context, normal, settings);  // warms caches and the library up
    for (int i = 0; i < repeats; ++i) {
        // The two plans alternate within each repeat, so a gradual change in the machine's speed
        // affects both medians alike. The pointer then picks the list the time belongs to.
        for (const Plan* plan : {&normal, &subnormal}) {
            const RunRecord run = Execute(context, *plan, settings);
            if (!run.error.empty()) {
                context.Fail(run.error);
                return;
            }
            (plan == &normal ? normal_times : subnormal_times)
                .push_back(run.instances[0].process_seconds);
        }
    }
    const SpeedVerdict verdict = JudgeSpeed(normal_times, subnormal_times);
    char text[200];
    std::snprintf(
        text, sizeof text,
        "median of %d runs of 2 s at 44100 Hz: %.3f ms normal, %.3f ms subnormal, ratio %.2f",
        repeats, verdict.normal_seconds * 1e3, verdict.subnormal_seconds * 1e3, verdict.ratio);
    // Times too short to measure give a note and not a failure. The failure text spells out the
    // limit as 2, while JudgeSpeed gets no limit here and uses its default, so the two must change
    // together.
    if (!verdict.measurable)
        context.Note(std::string(text) + " (too short to time)");
    else if (verdict.slow)
        context.Fail(std::string(text) + ", above 2 [" + subnormal.Describe(pins) + "]");
    else
        context.Note(text);
}

// Builds four plans for each audio input in turn, runs them, and searches every audio output for a
// subnormal sample after that input has fallen silent.
void DenormalsSilence(Context& context) {
    const std::vector<engine::PinInfo> pins = HostPins(context);
    PlanMaker maker(context, pins, context.Seed("denormals.silence"));
    const float rate = 44100.0f;
    const std::uint32_t loud = 11025;  // a quarter second
    // The silent part lasts whole seconds that grow with strictness: at 3 it is 2 s, for 11025 +
    // 88200 = 99225 samples.
    const std::uint64_t samples =
        loud +
        static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(1 + context.Strictness() / 3);
    std::vector<Plan> made;
    for (const engine::PinInfo& signal : pins) {
        if (!signal.IsInput() || signal.datatype != DT_FSAMPLE) continue;
        for (int variant = 0; variant < 4; ++variant) {
            // Variants 0 to 3 cover each combination: odd ones stream the silence, and 2 and 3
            // feed noise to the other audio inputs, where 0 and 1 hold them at a constant.
            const bool streaming_silence = variant % 2 == 1;
            const bool others_stream = variant >= 2;
            Plan plan = maker.Random(rate, 256, samples, false, true);
            // Replaces the recorded pins with all audio outputs, since those are what the search
            // below reads.
            plan.recorded.clear();
            for (const engine::PinInfo& pin : pins)
                if (!pin.IsInput() && pin.IsAudio()) plan.recorded.push_back(pin.index);
            for (InputPlan& input : plan.inputs) {
                // The pin number serves as an index, which relies on the list being in pin order.
                const engine::PinInfo& pin = pins[static_cast<std::size_t>(input.pin)];
                if (pin.datatype != DT_FSAMPLE) continue;
                const Range range = RangeOf(pin);
                input.segments.clear();
                if (pin.index != signal.index) {
                    if (others_stream) {
                        input.segments.push_back(maker.Noise(range));
                    } else {
                        Stimulus s;
                        s.value = maker.Uniform(range.low, range.high);
                        s.what = VoltsText(s.value);
                        input.segments.push_back(s);
                    }
                    continue;
                }
                input.segments.push_back(maker.Noise(range));
                // Silence is the value in the pin's range nearest to zero: a range of 1 to 5 gives
                // 1, and one that includes zero gives 0.
                const float zero = std::min(std::max(0.0f, range.low), range.high);
                // Noise with equal bounds has only one value to give, so the signal is constant
                // while still being delivered as a stream.
                Stimulus quiet = streaming_silence ? maker.Noise(Range{zero, zero}) : Stimulus{};
                quiet.value = zero;
                quiet.start = loud;
                quiet.what = streaming_silence ? "then a stream of " + VoltsText(zero)
                                               : "then " + VoltsText(zero);
                input.segments.push_back(quiet);
            }
            // Judged from where the loud input falls silent.
            plan.judged_from = loud;
            made.push_back(std::move(plan));
        }
    }
    // A replay can put one plan in place of those made here, so the trial count is taken from the
    // returned list.
    const std::vector<NumberedPlan> plans = PlansOrReplay(context, std::move(made));
    const int trials = static_cast<int>(plans.size());
    for (const NumberedPlan& plan : plans) {
        const RunRecord run = Execute(context, *plan.plan, RunSettings{});
        if (!run.error.empty()) {
            context.Fail(PlanFailure(plan, plan.plan->label + ": " + run.error));
            return;
        }
        // Read from the plan and not from the constant above, so that each plan is judged by its
        // own starting point.
        const std::ptrdiff_t silent_from = plan.plan->judged_from;
        for (const engine::PinInfo& pin : run.pins) {
            if (pin.IsInput() || !pin.IsAudio()) continue;
            const auto& out = run.instances[0].outputs[static_cast<std::size_t>(pin.index)];
            // The start is capped at the output's length, so an output shorter than the loud part
            // gives an empty search and not an iterator past its end.
            auto bad = std::find_if(
                out.begin() + std::min(silent_from, static_cast<std::ptrdiff_t>(out.size())),
                out.end(), [](float x) { return IsSubnormal(x); });
            if (bad == out.end()) continue;
            // Gives the position twice: a sample at clock 11125 with silence from 11025 is
            // reported as 100 samples after.
            Failure failure = PlanFailure(
                plan, plan.plan->label + ": output " + Quoted(pin.name) + " is " +
                          OutputText(*bad) + " at clock " + std::to_string(bad - out.begin()) +
                          ", " + std::to_string(bad - out.begin() - silent_from) +
                          " samples after a loud input fell silent [" + plan.plan->Describe(pins) +
                          "]");
            failure.clock = bad - out.begin();
            failure.pin = pin.name;
            failure.value = SampleText(*bad);
            context.Fail(std::move(failure));
            // Leaves the pin loop only, so a plan reports at most one output and the remaining
            // plans still run.
            break;
        }
    }
    context.Note(std::to_string(trials) + " trials of a loud input falling silent");
}

}  // namespace checks

}  // namespace validate
