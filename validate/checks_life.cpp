// Life cycle: many instances, the pins asked for at open, no host callback,
// more pins than the table.
#include <algorithm>
#include <cmath>
#include <set>

#include "engine/engine.h"
#include "engine/plugin_guard.h"
#include "validate/checks.h"
#include "validate/scenario.h"

namespace validate::checks {

namespace {

// Puts a module through four life-cycle situations: many instances, the request for pins at open,
// a missing host callback, and more pins than its table lists. Three of the checks build random
// plans from the pins the host sees and judge the recorded runs, while LifeNoCallback calls the
// module directly through a RawModule. Troubles carries at most one message for each sort of
// problem, an empty string meaning none. LifePinCount depends on that: it compares the Troubles of
// a run with extra pins against those of runs without them, and blames the pin count only for what
// is new.
struct Troubles {
    std::string error;
    std::string guard;
    std::string nonfinite;
};

// What went wrong in a run that the processing checks would not already
// blame on the module whatever its pin count.
Troubles TroublesOf(const RunRecord& run, bool in_range) {
    Troubles t;
    t.error = run.error;
    // The empty test keeps the first write outside the block and lets later ones pass. Breaches of
    // other kinds are ignored here.
    for (const engine::Breach& breach : run.breaches)
        if (t.guard.empty() && breach.kind == engine::BreachRecord::Kind::WroteOutsideBlock)
            t.guard = "at clock " + std::to_string(breach.sample_clock) + ", " + breach.what;
    // A stretch write is used only when no breach has filled the message already, so the two
    // sources share one slot.
    for (const InstanceRecord& instance : run.instances)
        if (t.guard.empty() && !instance.stretch_writes.empty())
            t.guard = instance.stretch_writes.front();
    // Outputs are judged only for a plan whose inputs stay in range. The empty test protects
    // instances[0] below when a run has no instance.
    if (!in_range || run.instances.empty()) return t;
    for (const engine::PinInfo& pin : run.pins) {
        if (pin.IsInput() || !pin.IsAudio()) continue;
        // Outputs are looked up by pin index, not by a count of outputs, so the index of the pin
        // can be used directly.
        const auto& samples = run.instances[0].outputs[static_cast<std::size_t>(pin.index)];
        auto bad =
            std::find_if(samples.begin(), samples.end(), [](float s) { return !std::isfinite(s); });
        if (bad == samples.end()) continue;
        // The distance from the first sample is the clock, since recording starts at clock 0.
        t.nonfinite = "output " + Quoted(pin.name) + " is " + OutputText(*bad) + " at clock " +
                      std::to_string(bad - samples.begin());
        break;
    }
    return t;
}

}  // namespace

void LifeInstances(Context& context) {
    const std::vector<engine::PinInfo> pins = HostPins(context);
    PlanMaker maker(context, pins, context.Seed("life.instances"));
    // Strictness 1 gives 8 instances at once and 4 alone; strictness 3 gives 16 and 8.
    const int count = 4 * context.Strictness() + 4;

    // One after another, each in a host of its own.
    for (int i = 0; i < count / 2 && !context.Failed(); ++i) {
        // The shift gives a block size of 64, 128, 256 or 512. The same maker serves the second
        // half too, so an added or removed draw here changes the choices made there.
        const Plan plan = maker.Random(44100.0f, 64 << maker.Below(4), 2048, false, false);
        const RunRecord run = Execute(context, plan, RunSettings{});
        if (!run.error.empty())
            context.Fail("instance " + std::to_string(i + 1) + " alone: " + run.error);
    }

    // Many at once, opened together, run interleaved and closed one by one
    // in a random order while the others go on.
    engine::EngineOptions options;
    options.block_size = 128;
    engine::Engine engine(options);
    std::vector<engine::Instance*> instances;
    // The instances are all still held by the engine while addresses are collected, so a repeated
    // address means two instances share one object, not that memory was reused after a close.
    std::set<const void*> objects;
    for (int i = 0; i < count; ++i) {
        engine::InstanceOptions instance_options;
        instance_options.label =
            "instance " + std::to_string(i + 1) + " of " + std::to_string(count);
        try {
            engine::Instance& instance = engine.AddInstance(context.library, instance_options);
            instances.push_back(&instance);
            if (!objects.insert(instance.Record()->object).second)
                context.Fail(instance_options.label + " has the object of an earlier instance");
        } catch (const engine::EngineError& error) {
            // The rest of the check needs the full list, so the first instance that cannot be
            // added ends it.
            context.Fail(instance_options.label + ": " + error.what());
            return;
        }
    }
    for (engine::Instance* instance : instances) {
        for (const engine::PinInfo& pin : instance->Pins()) {
            if (!pin.IsInput()) {
                // Only audio outputs draw a random number here, because the test stops at the
                // first false condition. About half of them are marked.
                if (pin.IsAudio() && maker.Below(2) == 0) instance->MarkRecorded(pin.index);
                continue;
            }
            if (pin.datatype == DT_FSAMPLE && maker.Below(2) == 0) {
                const Stimulus noise = maker.Noise(RangeOf(pin));
                // The noise is captured by value because the local variable ends with this pass of
                // the loop, while the function is called later, when the engine runs.
                instance->SetStream(pin.index,
                                    [noise](std::uint32_t clock) { return noise.At(clock); });
            }
            if (pin.datatype == DT_TEXT && (pin.flags & IO_FILE_PATH) != 0)
                instance->SetText(pin.index, maker.FileStimulus(pin, 0).text);
        }
    }
    // Streams, texts and recording marks are all set before this call, so that the instances open
    // with them in place.
    engine.Open();
    std::vector<engine::Instance*> order = instances;
    // Shuffles from the back: with 8 instances, place 7 is swapped with one of places 0 to 7, then
    // place 6 with one of 0 to 6, and so on down to place 1.
    for (std::size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[static_cast<std::size_t>(maker.Below(static_cast<int>(i)))]);
    engine.Run(512);
    for (engine::Instance* instance : order) {
        // A block runs after each close, so the remaining instances must process without the
        // closed one. After the last close the engine runs a block with none left.
        engine.Close(*instance);
        engine.RunBlock();
    }
    context.Note(std::to_string(count / 2) + " instances alone, " + std::to_string(count) +
                 " at once");
}

void LifeOpen(Context& context) {
    const std::vector<engine::PinInfo> pins = HostPins(context);
    if (pins.empty()) {
        context.Note("the module describes no pins");
        return;
    }
    PlanMaker maker(context, pins, context.Seed("life.open"));
    const RunRecord run =
        Execute(context, maker.Random(44100.0f, 64, 1024, false, false), RunSettings{});
    // A stopped run must return here, because front() below needs an instance.
    if (!run.error.empty()) {
        context.Fail("the run stopped: " + run.error);
        return;
    }
    const auto& callbacks = run.instances.front().callbacks;
    // One matching request anywhere in the recorded callbacks is enough.
    const bool asked =
        std::any_of(callbacks.begin(), callbacks.end(),
                    [](const engine::CallbackRecord& c) { return c.opcode == HOST_GET_PIN_COUNT; });
    if (!asked)
        context.Fail(
            "MOD_OPEN never asked the host for its pins (HOST_GET_PIN_COUNT), so the module never "
            "hears its " +
            std::to_string(pins.size()) +
            " pins' values or status and never sleeps: the module's Open must call "
            "SEModule_base::Open() before anything else");
}

// Both pointers given to the module are null, so whatever it does from here on must work without a
// host to ask. A wrong answer is reported but does not end the sequence, so open, process, reset
// and close are each still tried.
void LifeNoCallback(Context& context) {
    RawModule module(context, nullptr, nullptr);
    module.Dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, se_opt_from_float(48000.0f));
    // The block size of 64 is the limit for the process calls below, which cover 64 frames in four
    // parts and then 64 in one.
    module.Dispatch(MOD_SET_BLOCK_SIZE, 0, 64);
    const PinTable& table = context.Table();
    for (const Description& d : table.descriptions) {
        SEPinProperties properties{};
        if (module.Dispatch(MOD_GET_PIN_PROPERTIES, d.number, 0, &properties) != 1)
            context.Fail("with no host callback, " + PinName(d) + " is not described");
    }
    const std::intptr_t opened = module.Dispatch(MOD_OPEN);
    if (opened != 0)
        context.Fail("MOD_OPEN with no host callback answered " + std::to_string(opened));
    // With no pins there are no buffers either; the module must still take
    // process calls and resets without harm.
    SEModuleRecord* record = module.Record();
    {
        // The braces end this guard object before the next Dispatch, so it spans only the direct
        // process calls.
        const engine::guard::Inside call(context.library->Path().c_str(), "process call");
        // The calls start at 0, 16, 32 and 48, which together make exactly one block.
        for (int at = 0; at < 4; ++at) record->process_function(record->object, at * 16, 16);
    }
    module.Dispatch(MOD_RESET, 1);
    {
        const engine::guard::Inside call(context.library->Path().c_str(), "process call");
        record->process_function(record->object, 0, 64);
    }
    const std::intptr_t closed = module.Close();
    // A good close answers 1, whereas a good open answers 0.
    if (closed != 1)
        context.Fail("MOD_CLOSE with no host callback answered " + std::to_string(closed));
}

void LifePinCount(Context& context) {
    const std::vector<engine::PinInfo> pins = HostPins(context);
    // Only the last pin is tested for the repeat flag, and the empty test must come first because
    // back() needs an element.
    if (pins.empty() || (pins.back().flags & IO_AUTO_REPEAT) == 0) {
        context.Note("the last pin does not repeat: the host reports exactly the table's pins");
        return;
    }
    std::vector<int> extras = {1, 2, 5};
    if (context.Strictness() >= 5) extras.push_back(16);
    int runs = 0;
    for (int extra : extras) {
        const int count = static_cast<int>(pins.size()) + extra;
        const std::vector<engine::PinInfo> wide_pins = HostPins(context, count);
        // Each number of extra pins has its own seed name, so adding a number to the list leaves
        // the plans of the others as they were.
        PlanMaker maker(context, wide_pins,
                        context.Seed("life.pin_count." + std::to_string(extra)));
        for (int p = 0; p < context.Strictness(); ++p) {
            // The flag is true for p = 2, 5, 8 and so on, so strictness below 3 has no such plan.
            Plan plan = maker.Random(44100.0f, 128, 4096, p % 3 == 2, false);
            plan.pin_count = count;
            // The same plan on the table's pins alone, and again with the
            // repeating pin fed as each extra pin is (so the module computes
            // alike: an extra pin that streams keeps it streaming): what goes
            // wrong there too is not the pin count's doing.
            const int repeating = static_cast<int>(pins.size()) - 1;
            Plan table_only = plan;
            table_only.pin_count = -1;
            // Inputs and recorded pins past the table are removed, since their indexes do not
            // exist in the narrower run.
            table_only.inputs.erase(
                std::remove_if(table_only.inputs.begin(), table_only.inputs.end(),
                               [&](const InputPlan& input) {
                                   return input.pin >= static_cast<int>(pins.size());
                               }),
                table_only.inputs.end());
            table_only.recorded.erase(
                std::remove_if(table_only.recorded.begin(), table_only.recorded.end(),
                               [&](int pin) { return pin >= static_cast<int>(pins.size()); }),
                table_only.recorded.end());
            // The plain baseline comes first, then one for each input past the table. With two
            // extra inputs in the plan, three baselines run.
            std::vector<Plan> baselines = {table_only};
            for (const InputPlan& extra_input : plan.inputs) {
                if (extra_input.pin < static_cast<int>(pins.size())) continue;
                Plan fed = table_only;
                // Only the segments are copied. The pin number stays, so the stimulus of the extra
                // pin arrives at the repeating pin.
                for (InputPlan& input : fed.inputs)
                    if (input.pin == repeating) input.segments = extra_input.segments;
                baselines.push_back(std::move(fed));
            }
            const Troubles wide = TroublesOf(Execute(context, plan, RunSettings{}), plan.in_range);
            Troubles narrow;
            for (const Plan& baseline : baselines) {
                const Troubles seen =
                    TroublesOf(Execute(context, baseline, RunSettings{}), plan.in_range);
                // Each sort of trouble keeps the first message found in any baseline, so one
                // baseline may supply the error and another the guard message.
                if (narrow.error.empty()) narrow.error = seen.error;
                if (narrow.guard.empty()) narrow.guard = seen.guard;
                if (narrow.nonfinite.empty()) narrow.nonfinite = seen.nonfinite;
            }
            ++runs;
            const std::string when =
                "with " + std::to_string(count) + " pins (" + plan.Describe(wide_pins) + ")";
            // A sort of trouble counts against the pin count only when no baseline showed that
            // sort. The texts are not compared: a baseline with a different error still excuses an
            // error here, but not a guard write.
            if (!wide.error.empty() && narrow.error.empty()) context.Fail(when + ": " + wide.error);
            if (!wide.guard.empty() && narrow.guard.empty()) context.Fail(when + ": " + wide.guard);
            if (!wide.nonfinite.empty() && narrow.nonfinite.empty())
                context.Fail(when + ": " + wide.nonfinite + ", finite with the table's " +
                             std::to_string(pins.size()) + " pins");
        }
    }
    // The last element is the largest because the list is kept in rising order.
    context.Note(std::to_string(runs) + " runs with 1 to " + std::to_string(extras.back()) +
                 " pins past the table");
}

}  // namespace validate::checks
