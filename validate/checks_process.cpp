// The processing matrix and the checks that judge it: finite outputs,
// buffer stretches, host callbacks, status clocks, outputs reported as not
// streaming, and outputs after HOST_SLEEP.
#include <algorithm>
#include <cmath>

#include "validate/checks.h"
#include "validate/matrix.h"
#include "validate/scenario.h"

namespace validate {

namespace {

// Runs a module under many sample rates, block sizes, input settings and call boundaries, then
// sorts what went wrong by kind. MatrixPlans lists the plans, RunMatrix executes them one by one,
// and a Judge reads each RunRecord and adds to the findings in one shared MatrixFindings. The
// checks at the end take that result from the context, and each passes one finding to
// ReportFinding. A plan thus serves several checks at once, and a change to the plans changes what
// all of them are based on.
constexpr float kSampleRates[] = {8000.0f,  11025.0f, 16000.0f, 22050.0f,  32000.0f, 44100.0f,
                                  48000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f};
// One, primes and powers of two.
constexpr int kBlockSizes[] = {1,   2,   3,   4,   5,   7,   8,    13,   16,   31,   32,   61,  64,
                               127, 128, 251, 256, 509, 512, 1021, 1024, 2039, 2048, 4093, 4096};
// The counts follow the arrays: 11 rates and 25 block sizes. RatesAndBlocks relies on 25 having no
// factor in common with 7.
constexpr std::size_t kRateCount = sizeof kSampleRates / sizeof kSampleRates[0];
constexpr std::size_t kBlockCount = sizeof kBlockSizes / sizeof kBlockSizes[0];

// An output reported as not streaming holds its value bit for bit (a NaN
// holds as any NaN).
bool Holds(float sample, float held) {
    // The bit comparison makes a change from 0.0 to -0.0 count as a change. NaN needs its own test
    // because different bit patterns can all be NaN.
    return SameBits(sample, held) || (std::isnan(sample) && std::isnan(held));
}

const char* StatusName(std::intptr_t status) {
    switch (status) {
        case ST_STATIC:
            return "ST_STATIC";
        case ST_CHANGED:
            return "ST_CHANGED";
        case ST_STREAMING:
            return "ST_STREAMING";
        default:
            return "an unknown status";
    }
}

// One status report on a pin, with the clock from which it counts. The order settles which of two
// reports for the same clock came later.
struct StatusReport {
    std::uint32_t clock;
    std::intptr_t status;
    std::size_t order;  // as sent
};

// Judges one run and adds what it finds to the shared findings. It keeps references to the
// findings and the run, so both must outlive it; RunMatrix uses it as a temporary within one
// statement.
class Judge {
  public:
    Judge(MatrixFindings& findings, NumberedPlan plan, const RunRecord& run)
        : m_findings(findings),
          m_numbered(std::move(plan)),
          m_plan(*m_numbered.plan),
          m_run(run),
          m_label(m_plan.label) {}

    void All() {
        // A stopped run is reported under three findings, so that each of those checks fails, and
        // nothing else is judged. Returning here also keeps front() below away from a run that may
        // have no instance.
        if (!m_run.error.empty()) {
            const std::string message = m_label + ": the run stopped: " + m_run.error + Inputs();
            for (Finding* finding :
                 {&m_findings.finite, &m_findings.buffers, &m_findings.host_calls})
                finding->Add(At(message));
            return;
        }
        Breaches();
        const InstanceRecord& record = m_run.instances.front();
        if (!record.stretch_writes.empty())
            m_findings.buffers.Add(At(m_label + ": " + record.stretch_writes.front() + Inputs()));
        // Outputs must be finite only when the plan kept its inputs in range; the other judgements
        // apply to every plan.
        if (m_plan.in_range) Finite(record);
        Statuses(record);
        Sleeps(record);
    }

  private:
    std::string Inputs() const { return " [" + m_plan.Describe(m_run.pins) + "]"; }
    Failure At(const std::string& message, long long clock = -1, int pin = -1,
               const std::string& value = {}) const {
        Failure failure = PlanFailure(m_numbered, message);
        failure.clock = clock;
        // The index may come straight from a callback of the module and so be any number. A pin
        // outside the table leaves the name out, as does the default of -1.
        if (pin >= 0 && static_cast<std::size_t>(pin) < m_run.pins.size())
            failure.pin = m_run.pins[static_cast<std::size_t>(pin)].name;
        failure.value = value;
        return failure;
    }
    // Has no range test, unlike At, so it may be given only indexes taken from the pins of the
    // run.
    std::string Output(int pin) const {
        return "output " + Quoted(m_run.pins[static_cast<std::size_t>(pin)].name);
    }

    // Adds at most one buffer failure and one host call failure per run, each with the first
    // breach of its sort. Breaches of the floating-point control are counted one by one instead.
    void Breaches() {
        bool buffers = false;
        bool calls = false;
        for (const engine::Breach& breach : m_run.breaches) {
            if (breach.kind == engine::BreachRecord::Kind::StatusBeforeClock)
                continue;  // judged from the callbacks themselves
            if (FpControlBreach(breach)) {
                // Only the first such breach of the whole matrix gets a message. The rest raise
                // the count, and ReportFinding passes the difference on.
                if (m_findings.fp_control.count == 0)
                    m_findings.fp_control.Add(At(m_label + ": " + breach.what + Inputs()));
                else
                    ++m_findings.fp_control.count;
                continue;
            }
            // Whatever is not a write outside the block, and was not dealt with above, counts as a
            // host call failure.
            const bool guard = breach.kind == engine::BreachRecord::Kind::WroteOutsideBlock;
            bool& seen = guard ? buffers : calls;
            if (seen) continue;
            seen = true;
            (guard ? m_findings.buffers : m_findings.host_calls)
                .Add(At(m_label + ": at clock " + std::to_string(breach.sample_clock) + ", " +
                            breach.what + Inputs(),
                        breach.sample_clock));
        }
    }

    void Finite(const InstanceRecord& record) {
        for (const engine::PinInfo& pin : m_run.pins) {
            const auto& samples = record.outputs[static_cast<std::size_t>(pin.index)];
            auto bad = std::find_if(samples.begin(), samples.end(),
                                    [](float s) { return !std::isfinite(s); });
            // The first bad sample of the first bad output ends the search, so a run adds at most
            // one failure here.
            if (bad == samples.end()) continue;
            m_findings.finite.Add(At(m_label + ": " + Output(pin.index) + " is " +
                                         OutputText(*bad) + " at clock " +
                                         std::to_string(bad - samples.begin()) + Inputs(),
                                     bad - samples.begin(), pin.index, SampleText(*bad)));
            return;
        }
    }

    void Statuses(const InstanceRecord& record) {
        // One list per pin, inputs included, so that the pin index can be used directly.
        std::vector<std::vector<StatusReport>> reports(m_run.pins.size());
        bool clock_seen = false;
        bool value_seen = false;
        for (const engine::CallbackRecord& callback : record.callbacks) {
            if (callback.opcode != HOST_SET_PIN_STATUS) continue;
            // The pointer argument carries a clock, not an address. It is narrowed to 32 bits, the
            // width of the sample clock.
            const auto clock =
                static_cast<std::uint32_t>(static_cast<std::uintptr_t>(callback.ptr));
            // A report for the current clock or a later one is fine; only one for a clock already
            // past is a failure. The first in each run is kept.
            if (clock < callback.sample_clock && !clock_seen) {
                clock_seen = true;
                m_findings.clock.Add(
                    At(m_label + ": HOST_SET_PIN_STATUS " + StatusName(callback.value) +
                           " on pin " + std::to_string(callback.index) + " for clock " +
                           std::to_string(clock) + ", sent at sample clock " +
                           std::to_string(callback.sample_clock) + Inputs(),
                       callback.sample_clock, callback.index, std::to_string(clock)));
            }
            if ((callback.value < ST_STATIC || callback.value > ST_STREAMING) && !value_seen) {
                value_seen = true;
                m_findings.host_calls.Add(At(m_label + ": HOST_SET_PIN_STATUS with status " +
                                                 std::to_string(callback.value) + " on pin " +
                                                 std::to_string(callback.index) + Inputs(),
                                             callback.sample_clock, callback.index,
                                             std::to_string(callback.value)));
            }
            // This test follows the two judgements above, so a bad clock or status is still
            // reported on an unknown pin. Only the lists below need a valid index.
            if (callback.index < 0 || static_cast<std::size_t>(callback.index) >= m_run.pins.size())
                continue;
            // A late report counts from when it was sent: one for clock 100 sent at 128 is stored
            // with 128, because the module could not have announced the change earlier. The list
            // size before the insertion serves as the order.
            reports[static_cast<std::size_t>(callback.index)].push_back(
                {std::max(clock, callback.sample_clock), callback.value,
                 reports[static_cast<std::size_t>(callback.index)].size()});
        }
        for (const engine::PinInfo& pin : m_run.pins) {
            if (pin.IsInput() || !pin.IsAudio()) continue;
            auto& list = reports[static_cast<std::size_t>(pin.index)];
            // A module may announce later clocks first, so the order of sending is not the order
            // of clocks. The second key is needed because std::sort may otherwise swap reports for
            // the same clock.
            std::sort(list.begin(), list.end(), [](const StatusReport& a, const StatusReport& b) {
                return a.clock != b.clock ? a.clock < b.clock : a.order < b.order;
            });
            if (HeldWhileNotStreaming(record.outputs[static_cast<std::size_t>(pin.index)], list,
                                      pin.index))
                return;
        }
    }

    // True when it found a violation (one per run is enough).
    bool HeldWhileNotStreaming(const std::vector<float>& samples,
                               const std::vector<StatusReport>& list, int pin) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            // ST_CHANGED is held to the same rule as ST_STATIC: after the reported clock the value
            // must stay until the next report.
            if (list[i].status == ST_STREAMING) continue;
            ++m_findings.not_streaming_reports;
            const std::size_t from = list[i].clock;
            // A later report of any status announces the next change.
            std::size_t until = samples.size();
            // With reports at clocks 100 and 300, samples 101 to 299 are compared with sample 100.
            // Two reports for the same clock leave the earlier one nothing to check, so the last
            // one sent decides.
            if (i + 1 < list.size()) until = std::min<std::size_t>(until, list[i + 1].clock);
            // A report at or past the end has no sample to hold, and reading samples[from] would
            // go outside the vector. An output with no samples also ends here.
            if (from >= samples.size()) continue;
            const float held = samples[from];
            for (std::size_t t = from + 1; t < until; ++t) {
                if (Holds(samples[t], held)) continue;
                m_findings.not_streaming.Add(
                    At(m_label + ": " + Output(pin) + " reported " + StatusName(list[i].status) +
                           " from clock " + std::to_string(from) + " (value " + OutputText(held) +
                           ") but is " + OutputText(samples[t]) + " at clock " + std::to_string(t) +
                           ", with no report between" + Inputs(),
                       static_cast<long long>(t), pin, SampleText(samples[t])));
                return true;
            }
        }
        return false;
    }

    // After a request for sleep, each audio output must keep the last value of that call until the
    // next input event. The scan assumes that calls and status events are both in rising clock
    // order, since next_event only moves forward.
    void Sleeps(const InstanceRecord& record) {
        std::size_t verified_until = 0;
        std::size_t next_event = 0;
        for (const CallRecord& call : record.calls) {
            if (!call.asked_sleep) continue;
            ++m_findings.sleeps;
            // The first clock after the call. A call at 128 with 64 frames gives 192; if the next
            // event is at 512, samples 192 to 511 must equal sample 191.
            const std::size_t end =
                static_cast<std::size_t>(call.clock) + static_cast<std::size_t>(call.frames);
            // A request that ends inside a stretch already checked adds nothing new. The zero test
            // protects samples[end - 1].
            if (end < verified_until || end == 0) continue;
            // An event exactly at the end of the call is not skipped. The stretch is then empty,
            // as the module is woken at once.
            while (next_event < record.status_events.size() &&
                   record.status_events[next_event] < end)
                ++next_event;
            std::size_t until = next_event < record.status_events.size()
                                    ? record.status_events[next_event]
                                    : static_cast<std::size_t>(m_run.samples);
            for (const engine::PinInfo& pin : m_run.pins) {
                if (pin.IsInput() || !pin.IsAudio()) continue;
                const auto& samples = record.outputs[static_cast<std::size_t>(pin.index)];
                const std::size_t last = std::min(until, samples.size());
                // An output with fewer samples than the call reached has no value to hold.
                if (end > samples.size()) continue;
                const float held = samples[end - 1];
                for (std::size_t t = end; t < last; ++t) {
                    if (SameBits(samples[t], held) || (std::isnan(held) && std::isnan(samples[t])))
                        continue;
                    m_findings.sleep_hold.Add(
                        At(m_label + ": asked for sleep in the call ending at clock " +
                               std::to_string(end) + ", then " + Output(pin.index) + " went from " +
                               OutputText(held) + " to " + OutputText(samples[t]) + " at clock " +
                               std::to_string(t) + " with no input event between" + Inputs(),
                           static_cast<long long>(t), pin.index, SampleText(samples[t])));
                    return;
                }
            }
            // Set only after all outputs held, so later requests within this stretch can be passed
            // over.
            verified_until = until;
        }
    }

    MatrixFindings& m_findings;
    NumberedPlan m_numbered;
    const Plan& m_plan;
    const RunRecord& m_run;
    const std::string& m_label;  // the plan's
};

// Settings of every choice input (item numbers in pin order): all of them
// when there are at most `most`, else `most` drawn at random.
std::vector<std::vector<int>> ChoiceSettings(const std::vector<engine::PinInfo>& pins,
                                             PlanMaker& maker, int most) {
    std::vector<int> counts;
    for (const engine::PinInfo& pin : pins) {
        if (!pin.IsInput()) continue;
        // A choice pin without items counts as having one. A zero would make the total zero and
        // leave Below with nothing to choose from.
        if (pin.datatype == DT_ENUM)
            counts.push_back(std::max(static_cast<int>(pin.Choices().size()), 1));
        else if (pin.datatype == DT_BOOL)
            counts.push_back(2);
    }
    long total = 1;
    // The exact product matters only when it is small enough to compare with the limit, so it is
    // capped at 1048576. With no choice inputs the total stays 1 and one empty setting results,
    // which still lets MatrixPlans build its held-input plans.
    for (int count : counts) total = std::min<long>(total * count, 1L << 20);
    std::vector<std::vector<int>> settings;
    if (total <= most) {
        for (long n = 0; n < total; ++n) {
            std::vector<int> setting;
            // Reads n as a number whose digits have the item counts as their bases. With counts 3
            // and 2, n = 4 gives 4 % 3 = 1, then 1 % 2 = 1, so the setting is {1, 1}, and n from 0
            // to 5 reaches each pair once.
            long rest = n;
            for (int count : counts) {
                setting.push_back(static_cast<int>(rest % count));
                rest /= count;
            }
            settings.push_back(setting);
        }
        return settings;
    }
    // The settings are drawn independently, so the same one may come up twice.
    for (int n = 0; n < most; ++n) {
        std::vector<int> setting;
        for (int count : counts) setting.push_back(maker.Below(count));
        settings.push_back(setting);
    }
    return settings;
}

}  // namespace

void Finding::Add(Failure failure) {
    ++count;
    // The first six failures are kept whole; later ones only count, which keeps a module that
    // fails every run from filling the report.
    if (first.size() < 6) first.push_back(std::move(failure));
}

namespace {

// Every rate and every block size at least once, then more pairs.
std::vector<std::pair<float, int>> RatesAndBlocks(PlanMaker& maker, int s) {
    std::vector<std::pair<float, int>> combos;
    // The loop takes 25 steps, the longer of the two lists. Rates repeat after 11, while stepping
    // by 7 through 25 block sizes visits each once. Step 1 pairs 11025 with entry 7, block size
    // 13, and step 4 pairs 32000 with entry 28 % 25 = 3, block size 4. A list length divisible by
    // 7 would miss sizes.
    for (std::size_t i = 0; i < std::max(kRateCount, kBlockCount); ++i)
        combos.emplace_back(kSampleRates[i % kRateCount], kBlockSizes[(i * 7) % kBlockCount]);
    // Strictness 1 adds no pairs and strictness 3 adds 20.
    for (int extra = 0; extra < 10 * (s - 1); ++extra)
        combos.emplace_back(kSampleRates[maker.Below(static_cast<int>(kRateCount))],
                            kBlockSizes[maker.Below(static_cast<int>(kBlockCount))]);
    return combos;
}

// A random plan with audio input `pin` held at the low (`end` 0) or the high
// end of its range, the other audio inputs streaming noise, and the choice
// inputs at `choices`.
Plan HeldAtAnEnd(PlanMaker& maker, const std::vector<engine::PinInfo>& pins,
                 const engine::PinInfo& pin, int end, const std::vector<int>& choices,
                 std::uint64_t samples) {
    // The low end runs with blocks of 64 and the high end with blocks of 256. The plan supplies
    // the frame of the run; most of its input segments are replaced below.
    Plan plan = maker.Random(44100.0f, 64 << (2 * end), samples, false, true);
    // The choices are taken in the order ChoiceSettings stored them, by pin. The plan's inputs
    // must therefore list the choice pins in that same order, or a pin would get the item number
    // of another.
    std::size_t next_choice = 0;
    for (InputPlan& input : plan.inputs) {
        const engine::PinInfo& other = pins[static_cast<std::size_t>(input.pin)];
        if (other.datatype == DT_ENUM || other.datatype == DT_BOOL) {
            Stimulus choice;
            choice.kind = Stimulus::Kind::Choice;
            choice.choice = choices[next_choice++];
            choice.what = ChoiceText(other, choice.choice);
            // One segment replaces whatever the random plan had, so the choice stays put for the
            // whole run.
            input.segments.assign(1, choice);
            continue;
        }
        // Inputs that are neither choices nor audio keep their random segments.
        if (other.datatype != DT_FSAMPLE) continue;
        const Range range = RangeOf(other);
        input.segments.assign(1, maker.Noise(range));
        if (other.index == pin.index) {
            // The noise just assigned is replaced by a fresh Stimulus, so no noise setting remains
            // beside the fixed value.
            input.segments[0] = Stimulus{};
            input.segments[0].value = end == 0 ? range.low : range.high;
            input.segments[0].what = VoltsText(input.segments[0].value);
        }
    }
    return plan;
}

// The matrix's plans at strictness `s`, in the order they run.
std::vector<Plan> MatrixPlans(PlanMaker& maker, const std::vector<engine::PinInfo>& pins, int s) {
    const std::vector<std::pair<float, int>> combos = RatesAndBlocks(maker, s);
    // Integer division raises the length at every second level: 4096 samples at strictness 1,
    // 12288 at 4.
    const std::uint64_t target = 4096u * static_cast<std::uint64_t>(1 + s / 2);
    std::vector<Plan> plans;
    for (std::size_t i = 0; i < combos.size(); ++i) {
        const auto [rate, block] = combos[i];
        // Large blocks get a longer run so that at least 8 blocks fit: a block of 4096 gives 32768
        // samples at strictness 1.
        const std::uint64_t samples =
            std::max<std::uint64_t>(target, 8u * static_cast<std::uint64_t>(block));
        plans.push_back(maker.Random(rate, block, samples, false, false));
        if (s >= 4) plans.push_back(maker.Random(rate, block, samples, false, false));
        // At strictness 1 only every second pair gets this further plan; from 2 on each does. With
        // the extra plan from 4 on, a pair then has three.
        if (s >= 2 || i % 2 == 0) plans.push_back(maker.Random(rate, block, samples, true, false));
    }
    // Each audio input held at either end of its range while the others
    // stream, under a few settings of the choice inputs (all of them when
    // there are few).
    const std::uint64_t long_run = s >= 6 ? 65536u * static_cast<std::uint64_t>(s - 5) : target;
    // Asks for 2 settings below strictness 6, then 3 at 6 and 4 at 9.
    const std::vector<std::vector<int>> settings =
        ChoiceSettings(pins, maker, s < 6 ? 2 : 1 + s / 3);
    for (const engine::PinInfo& pin : pins) {
        if (!pin.IsInput() || pin.datatype != DT_FSAMPLE) continue;
        // The plans multiply: 2 audio inputs, 2 ends and 2 settings make 8 runs of the long
        // length, so the limit on settings controls much of the total time.
        for (int end = 0; end < 2; ++end)
            for (const std::vector<int>& choices : settings)
                plans.push_back(HeldAtAnEnd(maker, pins, pin, end, choices, long_run));
    }
    if (s >= 6)
        for (int i = 0; i < 2; ++i)
            plans.push_back(maker.Random(48000.0f, 512, long_run, false, true));
    // At every strictness and seed: the call boundaries, at a power of two
    // and a prime block size.
    for (int block : {64, 61})
        for (Plan& plan : maker.Boundaries(44100.0f, block)) plans.push_back(std::move(plan));
    return plans;
}

}  // namespace

MatrixFindings RunMatrix(Context& context) {
    MatrixFindings findings;
    std::vector<engine::PinInfo> pins;
    // A failure to get the pins is stored instead of thrown on, so that every check which reads
    // this matrix can report it by itself.
    try {
        pins = HostPins(context);
    } catch (const std::exception& error) {
        findings.error = error.what();
        return findings;
    }
    // The plans are all drawn from this maker before the first run, so the result of a run cannot
    // change the plans after it.
    PlanMaker maker(context, pins, context.Seed("matrix"));
    std::vector<float> rates_seen;
    std::vector<int> blocks_seen;
    for (const NumberedPlan& numbered :
         PlansOrReplay(context, MatrixPlans(maker, pins, context.Strictness()))) {
        const Plan& plan = *numbered.plan;
        const RunRecord run = Execute(context, plan, RunSettings{});
        ++findings.runs;
        findings.samples += run.samples;
        // Rates and block sizes are counted from the plans that ran, not from the tables above, so
        // the note tells what was really covered.
        if (std::find(rates_seen.begin(), rates_seen.end(), plan.sample_rate) == rates_seen.end())
            rates_seen.push_back(plan.sample_rate);
        if (std::find(blocks_seen.begin(), blocks_seen.end(), plan.block_size) == blocks_seen.end())
            blocks_seen.push_back(plan.block_size);
        Judge(findings, numbered, run).All();
    }
    findings.rates = static_cast<int>(rates_seen.size());
    findings.block_sizes = static_cast<int>(blocks_seen.size());
    return findings;
}

void ReportFinding(Context& context, const MatrixFindings& matrix, const Finding& finding) {
    // With this error there were no runs, and an empty finding would look like a pass. Each check
    // therefore fails with the error.
    if (!matrix.error.empty()) {
        context.Fail(matrix.error);
        return;
    }
    for (const Failure& failure : finding.first) context.Fail(failure);
    // Adds the failures that were counted but not kept: with 10 counted and 6 kept, 4 more.
    context.CountMore(finding.count - static_cast<int>(finding.first.size()));
    context.Note(std::to_string(matrix.runs) + " runs, " + std::to_string(matrix.samples) +
                 " samples, " + std::to_string(matrix.rates) + " sample rates, " +
                 std::to_string(matrix.block_sizes) + " block sizes");
}

namespace checks {

// Like the checks below it, this one runs no plan of its own and only chooses which finding of the
// matrix to report.
void ProcessFinite(Context& context) {
    const MatrixFindings& matrix = context.Matrix();
    ReportFinding(context, matrix, matrix.finite);
}

void ProcessBuffers(Context& context) {
    const MatrixFindings& matrix = context.Matrix();
    ReportFinding(context, matrix, matrix.buffers);
}

void ProcessHostCalls(Context& context) {
    const MatrixFindings& matrix = context.Matrix();
    ReportFinding(context, matrix, matrix.host_calls);
}

void StatusClock(Context& context) {
    const MatrixFindings& matrix = context.Matrix();
    ReportFinding(context, matrix, matrix.clock);
}

void StatusNotStreaming(Context& context) {
    const MatrixFindings& matrix = context.Matrix();
    ReportFinding(context, matrix, matrix.not_streaming);
    // Shows how much evidence there was: with 0 reports the check passes because nothing was
    // claimed, not because an output held its value.
    context.Note(std::to_string(matrix.not_streaming_reports) +
                 " reports of an output not streaming");
}

void ProcessFpControl(Context& context) {
    const MatrixFindings& matrix = context.Matrix();
    ReportFinding(context, matrix, matrix.fp_control);
}

void StatusSleepHold(Context& context) {
    const MatrixFindings& matrix = context.Matrix();
    ReportFinding(context, matrix, matrix.sleep_hold);
    // A module that never asks for sleep passes with 0 here, which tells that result apart from
    // requests that were checked.
    context.Note(std::to_string(matrix.sleeps) + " sleep requests");
}

}  // namespace checks

}  // namespace validate
