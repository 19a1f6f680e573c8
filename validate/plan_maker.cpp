// Making plans: random values, streams and changes for every input, with
// the validator's test files or the author's (--file) for file pins, and
// the plans that put input events on a call's first and last samples.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "validate/fixtures.h"
#include "validate/scenario.h"
#include "validate/split_mix.h"

namespace validate {

namespace {

// Turns a seed into plans, which are lists of timed values for a module's input pins plus the
// audio outputs to record. Random draws come from one running state that PlanMaker advances and
// the helper functions share by taking the maker as an argument, so the same seed, pins and
// arguments give the same plan only while the order of draws stays the same. Random picks the
// outputs and the hostile pin first, then draws each input's segments and puts them in clock
// order. Boundaries builds one steady base plan and copies it for each single change. Defaults
// makes no draws at all.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kSmallestNormal = std::numeric_limits<float>::min();

// Block sizes a plan may shrink to after open.
constexpr int kSmallerBlocks[] = {1, 2, 3, 7, 16, 31, 64, 127, 256, 509, 1024, 2039};

// The lengths are compared first, so the loop can index b without running past its end. The casts
// to unsigned char are needed because tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

PlanMaker::PlanMaker(Context& context, const std::vector<engine::PinInfo>& pins, std::uint64_t seed)
    : m_context(context), m_pins(pins), m_state(seed) {}

// Each call replaces the state with its own result, so every draw depends on all the draws before
// it. Adding, removing or moving a draw changes everything a given seed produces after it.
std::uint64_t PlanMaker::Next() {
    m_state = SplitMix(m_state);
    return m_state;
}

// The top 53 bits of a draw, scaled by 2 to the power -53, give a fraction from 0 up to but not
// including 1. The span is taken in double, and the clamp keeps rounding from leaving the range.
float PlanMaker::Uniform(float low, float high) {
    const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    return std::min(std::max(static_cast<float>(low + (static_cast<double>(high) - low) * u), low),
                    high);
}

// Only a seed is drawn here. Stimulus::At computes each sample from that seed and the clock, so
// the noise comes out the same however the run is cut into blocks.
Stimulus PlanMaker::Noise(const Range& range) {
    Stimulus s;
    s.kind = Stimulus::Kind::Noise;
    s.low = range.low;
    s.high = range.high;
    s.seed = Next();
    s.what = "noise " + VoltsText(s.low) + ".." + VoltsText(s.high);
    return s;
}

namespace {

// An infinity, NaN, a huge value, or noise with all of them in it.
Stimulus HostileAudio(PlanMaker& maker, const Range& range) {
    Stimulus s;
    switch (maker.Below(6)) {
        case 0:
            s.value = kInfinity;
            break;
        case 1:
            s.value = -kInfinity;
            break;
        case 2:
            s.value = std::numeric_limits<float>::quiet_NaN();
            break;
        case 3:
            s.value = 1.0e30f;
            break;
        case 4:
            s.value = -1.0e30f;
            break;
        default:
            s = maker.Noise(range);
            // At swaps about one sample in 64 for an infinity, a NaN or 1e30; the rest stay inside
            // the range.
            s.hostile = 64;
            s.what += " with inf/NaN";
            return s;
    }
    s.what = VoltsText(s.value);
    return s;
}

}  // namespace

Stimulus PlanMaker::RandomAudio(const Range& range, bool hostile) {
    if (hostile) return HostileAudio(*this, range);
    Stimulus s;
    // Zero volts, or the end of the range nearest to it: a range of 0.1 to 0.5 gives 0.1, so this
    // never leaves what the pin allows.
    const float silence = std::min(std::max(0.0f, range.low), range.high);
    switch (Below(10)) {
        case 0:
            s.value = Uniform(range.low, range.high);
            break;
        case 1:
            s.value = range.low;
            break;
        case 2:
            s.value = range.high;
            break;
        case 3:
            s.value = silence;
            break;
        // A range of 0 to 1 gets the positive value, a range of -1 to 0 the negative one, and a
        // range that does not touch zero from either side falls back to its low end.
        case 4:
            // Subnormal samples, where the range reaches them.
            s.value = range.high > 0.0f && range.low <= 0.0f   ? 1.0e-40f
                      : range.low < 0.0f && range.high >= 0.0f ? -3.0e-42f
                                                               : range.low;
            break;
        case 5:
            return Noise(range);
        case 6:
            s.kind = Stimulus::Kind::Sine;
            s.low = range.low;
            s.high = range.high;
            // Powers of two from 8 to 8192 samples per cycle.
            s.period = 8u << Below(11);
            s.what = "sine " + VoltsText(s.low) + ".." + VoltsText(s.high) + " /" +
                     std::to_string(s.period);
            return s;
        case 7:
            s.kind = Stimulus::Kind::Square;
            s.low = range.low;
            s.high = range.high;
            // Powers of two from 2 to 4096 samples. At flips the level every half period, so the
            // shortest one alternates on every sample.
            s.period = 2u << Below(12);
            s.what = "square " + VoltsText(s.low) + "/" + VoltsText(s.high) + " /" +
                     std::to_string(s.period);
            return s;
        case 8:
            // The noise is narrowed to the band between minus and plus the smallest normal float,
            // cut to the pin's range: 0 to 1 becomes 0 to about 1.2e-38. A range without zero in
            // it has no such samples and gets ordinary noise.
            if (range.low <= 0.0f && range.high >= 0.0f) {
                s = Noise(Range{std::max(range.low, -kSmallestNormal),
                                std::min(range.high, kSmallestNormal)});
                s.what = "subnormal noise";
                return s;
            }
            return Noise(range);
        default:
            // Noise with equal ends yields the same number on every sample, yet its kind is still
            // Noise. That sets it apart from the held silence of case 3: the value is constant but
            // sent as a stream.
            s = Noise(Range{silence, silence});
            s.what = "stream of " + VoltsText(silence);
            return s;
    }
    s.what = VoltsText(s.value);
    return s;
}

// Variant 0 is the file a plan starts with, and Random passes 0 to 4 for later changes. The
// fixture name is set only for the validator's own files, the missing one included, and not for
// files given by the author.
Stimulus PlanMaker::FileStimulus(const engine::PinInfo& pin, int variant) const {
    const Fixtures& f = m_context.fixtures;
    Stimulus s;
    s.kind = Stimulus::Kind::Text;
    // Files the author gave: the first one to start with, a change to
    // another of them, to a missing file or to no name.
    if (const std::vector<std::string> given = GivenFiles(m_context.options, pin); !given.empty()) {
        if (variant == 1) {
            s.text = f.missing_file;
            s.fixture = "missing_file";
            s.what = "missing file";
        } else if (variant == 3) {
            s.what = "no file name";
        } else {
            // Variants 0, 2 and 4 map to files 0, 1 and 2, wrapped by the number given: with two
            // files variant 4 comes back to the first, and with one file all three name the same
            // file.
            s.text = given[static_cast<std::size_t>(std::max(variant, 0) / 2) % given.size()];
            s.what = "--file " + std::filesystem::path(s.text).filename().string();
        }
        return s;
    }
    if (EqualsNoCase(pin.datatype_extra, "wav")) {
        // The three arrays are read with the same index, so their entries must stay in the same
        // order. This one is not static because it points into the fixtures of this context.
        const std::string* names[] = {&f.stereo_wave, &f.mono_wave, &f.short_wave, &f.missing_file};
        static const char* const what[] = {"stereo file", "mono file", "short file",
                                           "missing file"};
        static const char* const roles[] = {"stereo_wave", "mono_wave", "short_wave",
                                            "missing_file"};
        if (variant >= 0 && variant < 4) {
            s.text = *names[variant];
            s.fixture = roles[variant];
            s.what = what[variant];
            return s;
        }
    } else if (variant == 0) {
        s.text = f.other_file;
        s.fixture = "other_file";
        s.what = "test file";
        return s;
    } else if (variant == 1) {
        s.text = f.missing_file;
        s.fixture = "missing_file";
        s.what = "missing file";
        return s;
    }
    // Reached by variant 4 of a wave pin and by variants 2 and up of other file pins; the text is
    // left unset.
    s.what = "no file name";
    return s;
}

// Picks the clock of a change, favouring block edges. The block size must be at least 1, as it is
// a divisor. For 640 samples in blocks of 64, the first case gives multiples of 64 starting at 64,
// the second 63, 127 and so on up to 639.
std::uint32_t PlanMaker::EventClock(std::uint64_t samples, int block_size,
                                    const std::vector<std::uint32_t>& used) {
    // Clocks are 32 bits wide, so a longer run has its changes placed within the part that they
    // can reach.
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(samples, 0xFFFFFFF0u));
    const std::uint32_t blocks =
        std::max<std::uint32_t>(limit / static_cast<std::uint32_t>(block_size), 1);
    const auto block = static_cast<std::uint32_t>(block_size);
    switch (Below(4)) {
        case 0:  // the first sample of a block
            return (1 + static_cast<std::uint32_t>(Next() % blocks)) * block;
        case 1:  // the last sample of a block
            return static_cast<std::uint32_t>(Next() % blocks) * block + block - 1;
        case 2:  // where another input changes too
            // The list holds clocks from all inputs drawn so far, this one's included, so a pin
            // can draw the same clock twice; InClockOrder settles that.
            if (!used.empty()) return used[Next() % used.size()];
            [[fallthrough]];
        default:
            return 1 + static_cast<std::uint32_t>(Next() % std::max<std::uint32_t>(limit - 1, 1));
    }
}

namespace {

// Which audio outputs a plan records: none, one, some or all.
std::vector<int> RecordedOutputs(PlanMaker& maker, const std::vector<int>& outputs) {
    std::vector<int> recorded;
    switch (maker.Below(4)) {
        case 0:
            break;
        case 1:
            if (!outputs.empty())
                recorded.push_back(outputs[static_cast<std::size_t>(
                    maker.Below(static_cast<int>(outputs.size())))]);
            break;
        case 2:
            // A coin is tossed for each output, so this case can also end with none or all of
            // them. Pin order is kept.
            for (int pin : outputs)
                if (maker.Below(2) == 0) recorded.push_back(pin);
            break;
        default:
            recorded = outputs;
            break;
    }
    return recorded;
}

// One value for input `pin`: its first (`first`) or a later one of
// `changes`; an audio input's is out of range on the plan's hostile pin, and
// now and then on the others of a hostile plan.
Stimulus DrawnStimulus(PlanMaker& maker, const engine::PinInfo& pin, bool first, int changes,
                       int hostile_pin, bool hostile) {
    Stimulus s;
    switch (pin.datatype) {
        case DT_FSAMPLE: {
            // The hostile pin is sure to get a bad value: every later value is bad, and the first
            // one must be when no changes follow. Other audio inputs of a hostile plan get one on
            // about a quarter of their draws.
            const bool bad = pin.index == hostile_pin
                                 ? !first || maker.Below(2) == 0 || changes == 0
                                 : hostile && maker.Below(4) == 0;
            return maker.RandomAudio(RangeOf(pin), bad);
        }
        case DT_ENUM:
        case DT_BOOL: {
            const std::vector<std::string> items = pin.Choices();
            const int count = pin.datatype == DT_BOOL ? 2 : static_cast<int>(items.size());
            s.kind = Stimulus::Kind::Choice;
            // An enum with an empty list still gets choice 0, labelled by its number, since the
            // limit is never below 1.
            s.choice = maker.Below(std::max(count, 1));
            s.what = pin.datatype == DT_ENUM && s.choice < static_cast<int>(items.size())
                         ? items[static_cast<std::size_t>(s.choice)]
                         : std::to_string(s.choice);
            return s;
        }
        case DT_TEXT:
            if ((pin.flags & IO_FILE_PATH) != 0)
                return maker.FileStimulus(pin, first ? 0 : maker.Below(5));
            s.kind = Stimulus::Kind::Text;
            s.text = first ? pin.default_value : "text " + std::to_string(maker.Below(100));
            s.what = "\"" + s.text + "\"";
            return s;
        default:
            s.kind = Stimulus::Kind::Text;
            return s;
    }
}

// By clock, a clock's segments in the order drawn (std::sort with the draw
// number: stable_sort's buffer is deprecated for clang 22); one change per
// sample on one pin: the last one drawn wins.
void InClockOrder(std::vector<Stimulus>& segments) {
    // The draw number breaks ties between equal clocks. Without it std::sort could leave them in
    // any order, and the loop below could not tell which was drawn last.
    std::vector<std::pair<Stimulus, std::size_t>> drawn;
    for (std::size_t k = 0; k < segments.size(); ++k) drawn.emplace_back(segments[k], k);
    std::sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) {
        return a.first.start != b.first.start ? a.first.start < b.first.start : a.second < b.second;
    });
    for (std::size_t k = 0; k < drawn.size(); ++k) segments[k] = drawn[k].first;
    // Erasing the earlier of two equal clocks keeps the later draw: starts 0, 64, 64 leave 0 and
    // the second 64. Walking from the end means an erase shifts only entries already compared.
    for (std::size_t i = segments.size(); i-- > 1;)
        if (segments[i].start == segments[i - 1].start)
            segments.erase(segments.begin() + static_cast<std::ptrdiff_t>(i - 1));
}

}  // namespace

// A steady plan keeps its text and file inputs at their first value and its block size unchanged;
// audio, enum and bool inputs still change. Hostile affects audio inputs only.
Plan PlanMaker::Random(float sample_rate, int block_size, std::uint64_t samples, bool hostile,
                       bool steady) {
    Plan plan;
    plan.sample_rate = sample_rate;
    plan.block_size = block_size;
    plan.samples = samples;
    plan.in_range = !hostile;

    std::vector<int> outputs;
    std::vector<int> audio_inputs;
    for (const engine::PinInfo& pin : m_pins) {
        if (!pin.IsAudio()) continue;
        (pin.IsInput() ? audio_inputs : outputs).push_back(pin.index);
    }
    plan.recorded = RecordedOutputs(*this, outputs);
    // With no audio input, or in a plan that is not hostile, this is -1, which matches no pin.
    const int hostile_pin =
        hostile && !audio_inputs.empty()
            ? audio_inputs[static_cast<std::size_t>(Below(static_cast<int>(audio_inputs.size())))]
            : -1;

    std::vector<std::uint32_t> used;
    for (const engine::PinInfo& pin : m_pins) {
        if (!pin.IsInput()) continue;
        InputPlan input;
        input.pin = pin.index;
        const int roll = Below(10);
        // Four rolls in ten give no change, three give one, and three give two to four.
        const int changes = roll < 4 ? 0 : roll < 7 ? 1 : 2 + Below(3);
        if (pin.datatype != DT_FSAMPLE && pin.datatype != DT_ENUM && pin.datatype != DT_BOOL &&
            pin.datatype != DT_TEXT)
            continue;
        input.segments.push_back(DrawnStimulus(*this, pin, true, changes, hostile_pin, hostile));
        const bool fixed = steady && pin.datatype == DT_TEXT;
        for (int c = 0; c < changes && !fixed; ++c) {
            Stimulus s = DrawnStimulus(*this, pin, false, changes, hostile_pin, hostile);
            s.start = EventClock(samples, block_size, used);
            used.push_back(s.start);
            input.segments.push_back(s);
        }
        InClockOrder(input.segments);
        plan.inputs.push_back(std::move(input));
    }

    // The list of smaller sizes starts at 1, so a block size above 1 leaves at least one to pick
    // from. A run of 9000 samples opened at 512 may drop to 64 at clock 3000 and, half the time,
    // return to 512 at 6000. It never goes above the size it was opened with.
    if (!steady && block_size > 1 && Below(4) == 0) {
        std::vector<int> smaller;
        for (int size : kSmallerBlocks)
            if (size < block_size) smaller.push_back(size);
        const int size = smaller[static_cast<std::size_t>(Below(static_cast<int>(smaller.size())))];
        plan.block_changes.emplace_back(samples / 3, size);
        if (Below(2) == 0) plan.block_changes.emplace_back(2 * samples / 3, block_size);
    }
    return plan;
}

Plan PlanMaker::Defaults(float sample_rate, int block_size, std::uint64_t samples) {
    Plan plan;
    plan.sample_rate = sample_rate;
    plan.block_size = block_size;
    plan.samples = samples;
    for (const engine::PinInfo& pin : m_pins) {
        if (!pin.IsInput() && pin.IsAudio()) plan.recorded.push_back(pin.index);
        // Inputs other than file pins get no entry in the plan. A file pin does, so that the
        // module has a file to work with.
        if (pin.IsInput() && pin.datatype == DT_TEXT && (pin.flags & IO_FILE_PATH) != 0) {
            InputPlan input;
            input.pin = pin.index;
            input.segments.push_back(FileStimulus(pin, 0));
            plan.inputs.push_back(std::move(input));
        }
    }
    return plan;
}

std::vector<Plan> PlanMaker::Boundaries(float sample_rate, int block_size) {
    const auto block = static_cast<std::uint32_t>(block_size);
    // A call boundary well after open, and room after it to settle and sleep.
    const std::uint32_t at = 4 * block;
    // Every plan starts as a copy of this one, with each input held at one value. For blocks of 64
    // the change falls around clock 256, the first sample of the fifth call, and the run lasts
    // 3328 samples.
    Plan base;
    base.sample_rate = sample_rate;
    base.block_size = block_size;
    base.samples = at + 16u * block + 2048u;
    for (const engine::PinInfo& pin : m_pins) {
        if (!pin.IsInput() && pin.IsAudio()) base.recorded.push_back(pin.index);
        if (!pin.IsInput()) continue;
        InputPlan input;
        input.pin = pin.index;
        Stimulus s;
        if (pin.datatype == DT_FSAMPLE) {
            // The upper half of the range, where gates are open and
            // modules have something to do.
            const Range range = RangeOf(pin);
            // A range of 0 to 0.8 is held somewhere between 0.4 and 0.8.
            s.value = Uniform(range.low + (range.high - range.low) / 2, range.high);
            s.what = VoltsText(s.value);
        } else if (pin.datatype == DT_ENUM || pin.datatype == DT_BOOL) {
            const int count = pin.datatype == DT_BOOL ? 2 : static_cast<int>(pin.Choices().size());
            s.kind = Stimulus::Kind::Choice;
            s.choice = Below(std::max(count, 1));
            s.what = ChoiceText(pin, s.choice);
        } else if (pin.datatype == DT_TEXT && (pin.flags & IO_FILE_PATH) != 0) {
            s = FileStimulus(pin, 0);
        } else {
            continue;
        }
        input.segments.push_back(s);
        base.inputs.push_back(std::move(input));
    }

    std::vector<Plan> plans;
    // Replaces the segments of one input and leaves the others as they are in the base, so
    // whatever a plan shows can be traced to a single change. The second segment's start is set
    // here, whatever the caller left in it.
    auto add = [&](std::size_t input, Stimulus first, Stimulus then, std::uint32_t offset,
                   const std::string& what) {
        Plan plan = base;
        then.start = at + offset;
        plan.inputs[input].segments = {std::move(first), std::move(then)};
        plan.label = "boundary plan (" + what + " " + std::to_string(offset) + " of a call)";
        plans.push_back(std::move(plan));
    };
    // With blocks of three samples or more an audio input yields five plans, three where a stream
    // stops and two where a held value changes. An enum or bool input yields two, and a file input
    // none.
    for (std::size_t i = 0; i < base.inputs.size(); ++i) {
        // This lookup needs each pin's index to equal its position in the pin list.
        const engine::PinInfo& pin = m_pins[static_cast<std::size_t>(base.inputs[i].pin)];
        const Stimulus held = base.inputs[i].segments.front();
        if (pin.datatype == DT_FSAMPLE) {
            const Range range = RangeOf(pin);
            for (std::uint32_t offset : {0u, block - 1, block - 2}) {
                // Blocks of 64 use offsets 0, 63 and 62. For a block of 2 the last offset would
                // repeat 0 and is dropped; for a block of 1 it wraps round to a huge unsigned
                // number, which the first test rejects.
                if (offset >= block || (offset == block - 2 && block < 3)) continue;
                Stimulus value;
                value.value = Uniform(range.low, range.high);
                value.what = VoltsText(value.value);
                add(i, Noise(range), value, offset,
                    "\"" + pin.name + "\" stops streaming on sample");
            }
        }
        if (pin.datatype == DT_TEXT) continue;
        for (std::uint32_t offset : {0u, 1u}) {
            if (offset >= block) continue;
            Stimulus change = held;
            if (pin.datatype == DT_FSAMPLE) {
                const Range range = RangeOf(pin);
                // Drawn from the whole range, unlike the held value, so the change can go down
                // into the lower half.
                change.value = Uniform(range.low, range.high);
                change.what = VoltsText(change.value);
            } else {
                const int count =
                    pin.datatype == DT_BOOL ? 2 : static_cast<int>(pin.Choices().size());
                // Moves to the next choice and wraps: with three choices, 2 goes to 0. Two or more
                // choices therefore always give a real change, while a single one stays at 0.
                change.choice = (held.choice + 1) % std::max(count, 1);
                change.what = ChoiceText(pin, change.choice);
            }
            add(i, held, change, offset, "\"" + pin.name + "\" changes on sample");
        }
    }
    return plans;
}

}  // namespace validate
