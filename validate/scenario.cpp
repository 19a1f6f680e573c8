#include "validate/scenario.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>

#include "engine/engine.h"
#include "validate/alloc_counter.h"
#include "validate/child_process.h"
#include "validate/fixtures.h"
#include "validate/replay.h"
#include "validate/where.h"

namespace validate {

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kSmallestNormal = std::numeric_limits<float>::min();

// Block sizes a plan may shrink to after open.
constexpr int kSmallerBlocks[] = {1, 2, 3, 7, 16, 31, 64, 127, 256, 509, 1024, 2039};

bool EqualsNoCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "0-10v", "-5 - 5 V", "0 to 10v": a range in volts, if the text holds one.
bool ParseRange(const std::string& text, float& low_volts, float& high_volts) {
    const char* s = text.c_str();
    for (const char* p = s; *p != '\0'; ++p) {
        if (!(std::isdigit(static_cast<unsigned char>(*p)) ||
              (*p == '-' && std::isdigit(static_cast<unsigned char>(p[1])))))
            continue;
        if (p > s && (std::isdigit(static_cast<unsigned char>(p[-1])) || p[-1] == '.')) continue;
        char* end = nullptr;
        const double low = std::strtod(p, &end);
        const char* q = end;
        while (*q == ' ') ++q;
        if (*q == '-') {
            ++q;
        } else if (q[0] == 't' && q[1] == 'o') {
            q += 2;
        } else {
            continue;
        }
        while (*q == ' ') ++q;
        const double high = std::strtod(q, &end);
        if (end == q) continue;
        q = end;
        while (*q == ' ') ++q;
        if ((*q == 'v' || *q == 'V') && high > low) {
            low_volts = static_cast<float>(low);
            high_volts = static_cast<float>(high);
            return true;
        }
    }
    return false;
}

}  // namespace

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool IsSubnormal(float sample) { return sample != 0.0f && std::fabs(sample) < kSmallestNormal; }

Range RangeOf(const engine::PinInfo& pin) {
    Range range;
    float low = 0.0f;
    float high = 0.0f;
    if (ParseRange(pin.name, low, high)) {
        // A named band is where the module says it is stable; its top end is
        // the edge (a resonance of 10 V on a "Res 0-10v" input leaves the
        // filter undamped, and any modulation then grows without bound), so
        // plans stay 1 % of the band inside it.
        range.low = engine::VoltsToSample(low);
        range.high = engine::VoltsToSample(high - 0.01f * (high - low));
    }
    return range;
}

float Stimulus::At(std::uint32_t clock) const {
    switch (kind) {
        case Kind::Value:
            return value;
        case Kind::Noise: {
            const std::uint64_t h =
                SplitMix(seed ^ (static_cast<std::uint64_t>(clock) * 0xD1B54A32D192ED03ull));
            if (hostile != 0 && (h >> 40) % hostile == 0) {
                static constexpr float kHostile[] = {
                    kInfinity, -kInfinity, std::numeric_limits<float>::quiet_NaN(), 1.0e30f};
                return kHostile[h & 3u];
            }
            const double u = static_cast<double>(h >> 11) * 0x1.0p-53;
            const auto sample = static_cast<float>(low + (static_cast<double>(high) - low) * u);
            return std::min(std::max(sample, low), high);
        }
        case Kind::Sine: {
            const double phase =
                2.0 * 3.14159265358979323846 * static_cast<double>(clock % period) / period;
            const double middle = (static_cast<double>(low) + high) / 2.0;
            const double swing = (static_cast<double>(high) - low) / 2.0;
            const auto sample = static_cast<float>(middle + swing * std::sin(phase));
            return std::min(std::max(sample, low), high);
        }
        case Kind::Square:
            return (clock / std::max<std::uint32_t>(period / 2, 1)) % 2 == 0 ? high : low;
        default:
            return 0.0f;
    }
}

std::string Plan::Describe(const std::vector<engine::PinInfo>& pins) const {
    // A replayed plan may name a pin this module does not have.
    const auto name = [&pins](int pin) {
        return pin >= 0 && static_cast<std::size_t>(pin) < pins.size()
                   ? "\"" + pins[static_cast<std::size_t>(pin)].name + "\""
                   : "pin " + std::to_string(pin);
    };
    std::string text =
        std::to_string(static_cast<int>(sample_rate)) + " Hz, block " + std::to_string(block_size);
    for (const auto& [clock, size] : block_changes)
        text += ", block " + std::to_string(size) + " from " + std::to_string(clock);
    if (pin_count >= 0) text += ", " + std::to_string(pin_count) + " pins";
    text += "; outputs connected:";
    if (recorded.empty()) text += " none";
    for (int pin : recorded) text += " " + name(pin);
    for (const InputPlan& input : inputs) {
        text += "; " + name(input.pin);
        for (const Stimulus& segment : input.segments) {
            text += " " + segment.what;
            if (segment.start != 0) text += " @" + std::to_string(segment.start);
        }
    }
    return text;
}

Plan Twice(const Plan& plan, std::uint64_t& second_half_from) {
    const auto block = static_cast<std::uint64_t>(plan.block_size);
    const std::uint64_t half = (plan.samples + block - 1) / block * block;
    second_half_from = half;
    Plan twice = plan;
    twice.samples = 2 * half;
    for (InputPlan& input : twice.inputs) {
        const std::size_t count = input.segments.size();
        for (std::size_t i = 0; i < count; ++i) {
            // A file name given again would be a new file to open.
            if (input.segments[i].kind == Stimulus::Kind::Text) continue;
            Stimulus again = input.segments[i];
            again.start += static_cast<std::uint32_t>(half);
            input.segments.push_back(again);
        }
    }
    twice.block_changes.clear();
    return twice;
}

PlanMaker::PlanMaker(Context& context, const std::vector<engine::PinInfo>& pins, std::uint64_t seed)
    : m_context(context), m_pins(pins), m_state(seed) {}

std::uint64_t PlanMaker::Next() {
    m_state = SplitMix(m_state);
    return m_state;
}

float PlanMaker::Uniform(float low, float high) {
    const double u = static_cast<double>(Next() >> 11) * 0x1.0p-53;
    return std::min(std::max(static_cast<float>(low + (static_cast<double>(high) - low) * u), low),
                    high);
}

Stimulus PlanMaker::Noise(const Range& range) {
    Stimulus s;
    s.kind = Stimulus::Kind::Noise;
    s.low = range.low;
    s.high = range.high;
    s.seed = Next();
    s.what = "noise " + VoltsText(s.low) + ".." + VoltsText(s.high);
    return s;
}

Stimulus PlanMaker::RandomAudio(const Range& range, bool hostile) {
    Stimulus s;
    const float silence = std::min(std::max(0.0f, range.low), range.high);
    if (hostile) {
        switch (Below(6)) {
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
                s = Noise(range);
                s.hostile = 64;
                s.what += " with inf/NaN";
                return s;
        }
        s.what = VoltsText(s.value);
        return s;
    }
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
            s.period = 8u << Below(11);
            s.what = "sine " + VoltsText(s.low) + ".." + VoltsText(s.high) + " /" +
                     std::to_string(s.period);
            return s;
        case 7:
            s.kind = Stimulus::Kind::Square;
            s.low = range.low;
            s.high = range.high;
            s.period = 2u << Below(12);
            s.what = "square " + VoltsText(s.low) + "/" + VoltsText(s.high) + " /" +
                     std::to_string(s.period);
            return s;
        case 8:
            if (range.low <= 0.0f && range.high >= 0.0f) {
                s = Noise(Range{std::max(range.low, -kSmallestNormal),
                                std::min(range.high, kSmallestNormal)});
                s.what = "subnormal noise";
                return s;
            }
            return Noise(range);
        default:
            s = Noise(Range{silence, silence});
            s.what = "stream of " + VoltsText(silence);
            return s;
    }
    s.what = VoltsText(s.value);
    return s;
}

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
            s.text = given[static_cast<std::size_t>(std::max(variant, 0) / 2) % given.size()];
            s.what = "--file " + std::filesystem::path(s.text).filename().string();
        }
        return s;
    }
    if (EqualsNoCase(pin.datatype_extra, "wav")) {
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
    s.what = "no file name";
    return s;
}

std::uint32_t PlanMaker::EventClock(std::uint64_t samples, int block_size,
                                    const std::vector<std::uint32_t>& used) {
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
            if (!used.empty()) return used[Next() % used.size()];
            [[fallthrough]];
        default:
            return 1 + static_cast<std::uint32_t>(Next() % std::max<std::uint32_t>(limit - 1, 1));
    }
}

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
    switch (Below(4)) {
        case 0:
            break;
        case 1:
            if (!outputs.empty())
                plan.recorded.push_back(
                    outputs[static_cast<std::size_t>(Below(static_cast<int>(outputs.size())))]);
            break;
        case 2:
            for (int pin : outputs)
                if (Below(2) == 0) plan.recorded.push_back(pin);
            break;
        default:
            plan.recorded = outputs;
            break;
    }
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
        const int changes = roll < 4 ? 0 : roll < 7 ? 1 : 2 + Below(3);
        std::vector<std::string> items = pin.Choices();
        auto make = [&](bool first) -> Stimulus {
            Stimulus s;
            switch (pin.datatype) {
                case DT_FSAMPLE: {
                    const bool bad = pin.index == hostile_pin
                                         ? !first || Below(2) == 0 || changes == 0
                                         : hostile && Below(4) == 0;
                    return RandomAudio(RangeOf(pin), bad);
                }
                case DT_ENUM:
                case DT_BOOL: {
                    const int count = pin.datatype == DT_BOOL ? 2 : static_cast<int>(items.size());
                    s.kind = Stimulus::Kind::Choice;
                    s.choice = Below(std::max(count, 1));
                    s.what = pin.datatype == DT_ENUM && s.choice < static_cast<int>(items.size())
                                 ? items[static_cast<std::size_t>(s.choice)]
                                 : std::to_string(s.choice);
                    return s;
                }
                case DT_TEXT:
                    if ((pin.flags & IO_FILE_PATH) != 0)
                        return FileStimulus(pin, first ? 0 : Below(5));
                    s.kind = Stimulus::Kind::Text;
                    s.text = first ? pin.default_value : "text " + std::to_string(Below(100));
                    s.what = "\"" + s.text + "\"";
                    return s;
                default:
                    s.kind = Stimulus::Kind::Text;
                    return s;
            }
        };
        if (pin.datatype != DT_FSAMPLE && pin.datatype != DT_ENUM && pin.datatype != DT_BOOL &&
            pin.datatype != DT_TEXT)
            continue;
        input.segments.push_back(make(true));
        const bool fixed = steady && pin.datatype == DT_TEXT;
        for (int c = 0; c < changes && !fixed; ++c) {
            Stimulus s = make(false);
            s.start = EventClock(samples, block_size, used);
            used.push_back(s.start);
            input.segments.push_back(s);
        }
        // By clock, a clock's segments in the order drawn (std::sort with
        // the draw number: stable_sort's buffer is deprecated for clang 22).
        std::vector<std::pair<Stimulus, std::size_t>> drawn;
        for (std::size_t k = 0; k < input.segments.size(); ++k)
            drawn.emplace_back(input.segments[k], k);
        std::sort(drawn.begin(), drawn.end(), [](const auto& a, const auto& b) {
            return a.first.start != b.first.start ? a.first.start < b.first.start
                                                  : a.second < b.second;
        });
        for (std::size_t k = 0; k < drawn.size(); ++k) input.segments[k] = drawn[k].first;
        // One change per sample on one pin: the last one drawn wins.
        for (std::size_t i = input.segments.size(); i-- > 1;)
            if (input.segments[i].start == input.segments[i - 1].start)
                input.segments.erase(input.segments.begin() + static_cast<std::ptrdiff_t>(i - 1));
        plan.inputs.push_back(std::move(input));
    }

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
    auto add = [&](std::size_t input, Stimulus first, Stimulus then, std::uint32_t offset,
                   const std::string& what) {
        Plan plan = base;
        then.start = at + offset;
        plan.inputs[input].segments = {std::move(first), std::move(then)};
        plan.label = "boundary plan (" + what + " " + std::to_string(offset) + " of a call)";
        plans.push_back(std::move(plan));
    };
    for (std::size_t i = 0; i < base.inputs.size(); ++i) {
        const engine::PinInfo& pin = m_pins[static_cast<std::size_t>(base.inputs[i].pin)];
        const Stimulus held = base.inputs[i].segments.front();
        if (pin.datatype == DT_FSAMPLE) {
            const Range range = RangeOf(pin);
            for (std::uint32_t offset : {0u, block - 1, block - 2}) {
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
                change.value = Uniform(range.low, range.high);
                change.what = VoltsText(change.value);
            } else {
                const int count =
                    pin.datatype == DT_BOOL ? 2 : static_cast<int>(pin.Choices().size());
                change.choice = (held.choice + 1) % std::max(count, 1);
                change.what = ChoiceText(pin, change.choice);
            }
            add(i, held, change, offset, "\"" + pin.name + "\" changes on sample");
        }
    }
    return plans;
}

namespace {

// Watches every process call and event delivery of the run's instances.
class RunObserver final : public engine::ModuleCallObserver {
  public:
    explicit RunObserver(const RunSettings& settings) : m_settings(settings) {}

    void Attach(engine::Engine* engine) { m_engine = engine; }
    void Watch(engine::Instance* instance, InstanceRecord* record) {
        m_watched.push_back({instance, record});
    }

    void Enter(const engine::ModuleCall& call) override {
        m_current = Find(call.instance);
        if (m_current == nullptr) return;
        InstanceRecord& record = *m_current->record;
        if (call.kind == engine::ModuleCall::Kind::Event) {
            if (call.event->event_type == EV_PIN_STATUS)
                record.status_events.push_back(call.event->time_stamp);
        } else {
            m_sleeps_before = call.instance->SleepRequests();
            if (m_settings.watch_stretches) Snapshot(*call.instance);
        }
        m_steady = m_engine->SampleClock() >= m_settings.steady_from;
        if (m_settings.hooks != nullptr) m_settings.hooks->Enter(m_steady);
        m_counting = m_settings.count_allocations && m_steady;
        if (m_counting) {
            m_allocations_before = alloc::Count();
            alloc::Arm();
        }
        if (call.kind == engine::ModuleCall::Kind::Process) m_error_offset = ErrorOffset();
        if (m_settings.time_processing && call.kind == engine::ModuleCall::Kind::Process)
            m_started = std::chrono::steady_clock::now();
    }

    // Bytes written to stderr inside process calls: a write can block, a
    // real-time fault.
    long long ErrorBytes() const { return m_error_bytes; }

    void Leave(const engine::ModuleCall& call) override {
        if (m_current == nullptr) return;
        if (m_settings.time_processing && call.kind == engine::ModuleCall::Kind::Process)
            m_current->record->process_seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        InstanceRecord& record = *m_current->record;
        if (m_counting) {
            alloc::Disarm();
            const std::uint64_t made = alloc::Count() - m_allocations_before;
            if (made > 0 && record.allocations == 0)
                record.first_allocation =
                    call.kind == engine::ModuleCall::Kind::Process
                        ? "process call at clock " + std::to_string(m_engine->SampleClock()) +
                              " (" + std::to_string(call.frames) + " frames)"
                        : "EV_PIN_STATUS delivery for pin " +
                              std::to_string(
                                  reinterpret_cast<std::intptr_t>(call.event->ptr_value)) +
                              " at clock " + std::to_string(call.event->time_stamp);
            record.allocations += made;
            m_counting = false;
        }
        if (call.kind == engine::ModuleCall::Kind::Process) {
            if (m_error_offset >= 0) m_error_bytes += std::max(ErrorOffset() - m_error_offset, 0LL);
            record.calls.push_back({m_engine->SampleClock(), call.frames,
                                    call.instance->SleepRequests() != m_sleeps_before});
            if (m_settings.watch_stretches) Compare(call);
        }
        if (m_settings.hooks != nullptr) m_settings.hooks->Leave(m_steady);
        m_current = nullptr;
    }

    void CallbackBegin() override {
        if (m_settings.hooks != nullptr) m_settings.hooks->CallbackBegin();
        if (m_counting) alloc::Disarm();
        if (m_settings.time_processing) m_paused = std::chrono::steady_clock::now();
    }

    void CallbackEnd() override {
        if (m_settings.time_processing) m_started += std::chrono::steady_clock::now() - m_paused;
        if (m_counting) alloc::Arm();
        if (m_settings.hooks != nullptr) m_settings.hooks->CallbackEnd();
    }

    // Only what the checks look at is kept, so long runs stay small.
    void HostCalled(const engine::Instance& instance,
                    const engine::CallbackRecord& callback) override {
        if (callback.opcode != HOST_SET_PIN_STATUS && callback.opcode != HOST_SLEEP &&
            callback.opcode != HOST_GET_PIN_COUNT)
            return;
        for (Watched& w : m_watched)
            if (w.instance == &instance) w.record->callbacks.push_back(callback);
    }

  private:
    struct Watched {
        engine::Instance* instance;
        InstanceRecord* record;
    };

    Watched* Find(engine::Instance* instance) {
        for (Watched& w : m_watched)
            if (w.instance == instance) return &w;
        return nullptr;
    }

    void Snapshot(engine::Instance& instance) {
        const auto& pins = instance.Pins();
        const auto block = static_cast<std::size_t>(m_engine->BlockSize());
        m_snapshot.resize(pins.size());
        for (std::size_t i = 0; i < pins.size(); ++i) {
            if (!pins[i].IsAudio()) continue;
            const float* buffer = instance.Buffer(static_cast<int>(i));
            m_snapshot[i].assign(buffer, buffer + block);
        }
    }

    void Compare(const engine::ModuleCall& call) {
        InstanceRecord& record = *m_current->record;
        const auto& pins = call.instance->Pins();
        const int block = m_engine->BlockSize();
        for (std::size_t i = 0; i < pins.size(); ++i) {
            if (!pins[i].IsAudio()) continue;
            const float* buffer = call.instance->Buffer(static_cast<int>(i));
            const std::vector<float>& before = m_snapshot[i];
            for (int k = 0; k < block; ++k) {
                const bool inside = k >= call.offset && k < call.offset + call.frames;
                if (pins[i].IsAudio() && !pins[i].IsInput() && inside) continue;
                if (std::memcmp(&buffer[k], &before[static_cast<std::size_t>(k)], sizeof(float)) ==
                    0)
                    continue;
                if (record.stretch_writes.size() < 8)
                    record.stretch_writes.push_back(
                        "the process call for samples " + std::to_string(call.offset) + ".." +
                        std::to_string(call.offset + call.frames - 1) + " of the block at clock " +
                        std::to_string(m_engine->BlockStartClock()) + " wrote sample " +
                        std::to_string(k) + " of " + (pins[i].IsInput() ? "input" : "output") +
                        " \"" + pins[i].name + "\"");
                else
                    record.stretch_writes.back() = "... and more";
                break;
            }
        }
    }

    const RunSettings& m_settings;
    engine::Engine* m_engine = nullptr;
    std::vector<Watched> m_watched;
    Watched* m_current = nullptr;
    std::vector<std::vector<float>> m_snapshot;
    int m_sleeps_before = 0;
    bool m_counting = false;
    bool m_steady = false;
    std::uint64_t m_allocations_before = 0;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_paused;
    long long m_error_offset = -1;
    long long m_error_bytes = 0;
};

void Apply(engine::Instance& instance, const Plan& plan, const Fixtures& fixtures) {
    for (const InputPlan& input : plan.inputs) {
        instance.Pin(input.pin);  // throws, naming a pin the module lacks
        for (const Stimulus& s : input.segments) {
            switch (s.kind) {
                case Stimulus::Kind::Value:
                    instance.SetValue(input.pin, s.value, s.start);
                    break;
                case Stimulus::Kind::Choice:
                    instance.SetChoice(input.pin, s.choice, s.start);
                    break;
                case Stimulus::Kind::Text:
                    instance.SetText(input.pin,
                                     s.fixture.empty() ? s.text : FixturePath(fixtures, s.fixture),
                                     s.start);
                    break;
                default: {
                    const Stimulus stream = s;
                    instance.SetStream(
                        input.pin, [stream](std::uint32_t clock) { return stream.At(clock); },
                        s.start);
                    break;
                }
            }
        }
    }
    for (int pin : plan.recorded) instance.MarkRecorded(pin);
}

}  // namespace

std::string FixturePath(const Fixtures& fixtures, const std::string& role) {
    if (role == "stereo_wave") return fixtures.stereo_wave;
    if (role == "mono_wave") return fixtures.mono_wave;
    if (role == "short_wave") return fixtures.short_wave;
    if (role == "missing_file") return fixtures.missing_file;
    if (role == "other_file") return fixtures.other_file;
    return {};
}

std::vector<engine::PinInfo> HostPins(Context& context, int pin_count) {
    engine::Engine engine;
    engine::InstanceOptions options;
    options.label = "pin table";
    options.pin_count = pin_count;
    return engine.AddInstance(context.library, options).Pins();
}

RunRecord Execute(Context& context, const Plan& plan, const RunSettings& settings) {
    if (!context.plan_file.empty()) {
        std::ofstream out(context.plan_file, std::ios::trunc);
        out << PlanToJson(plan).dump();
    }
    RunRecord run;
    run.instances.resize(static_cast<std::size_t>(settings.instances));
    RunObserver observer(settings);
    engine::EngineOptions options;
    options.sample_rate = plan.sample_rate;
    options.block_size = plan.block_size;
    options.keep_calling_after_sleep = settings.keep_calling;
    options.observer = &observer;
    // A breach is judged by the call that made it.
    options.guard_check = engine::GuardCheck::EachCall;
    try {
        engine::Engine engine(options);
        observer.Attach(&engine);
        std::vector<engine::Instance*> instances;
        for (int i = 0; i < settings.instances; ++i) {
            engine::InstanceOptions instance_options;
            instance_options.label = "instance " + std::to_string(i + 1);
            instance_options.pin_count = plan.pin_count;
            engine::Instance& instance = engine.AddInstance(context.library, instance_options);
            Apply(instance, plan, context.fixtures);
            instances.push_back(&instance);
            InstanceRecord& record = run.instances[static_cast<std::size_t>(i)];
            observer.Watch(&instance, &record);
            record.outputs.resize(instance.Pins().size());
            for (const engine::PinInfo& pin : instance.Pins())
                if (!pin.IsInput() && pin.IsAudio())
                    record.outputs[static_cast<std::size_t>(pin.index)].reserve(plan.samples +
                                                                                4096);
        }
        run.pins = instances.front()->Pins();
        WhereRecord& where = context.Where();
        SetText(where.plan, (plan.label.empty() ? std::string("a plan") : plan.label) + " (" +
                                plan.Describe(run.pins) + ")");
        where.sample_rate = plan.sample_rate;
        where.block_size = plan.block_size;
        where.clock = 0;
        where.in_plan = 1;
        engine.Open();
        std::size_t next_change = 0;
        while (run.samples < plan.samples) {
            while (next_change < plan.block_changes.size() &&
                   plan.block_changes[next_change].first <= run.samples)
                engine.SetBlockSize(plan.block_changes[next_change++].second);
            where.clock = engine.SampleClock();
            where.block_size = engine.BlockSize();
            engine.RunBlock();
            const auto block = static_cast<std::size_t>(engine.BlockSize());
            for (std::size_t i = 0; i < instances.size(); ++i) {
                engine::Instance& instance = *instances[i];
                InstanceRecord& record = run.instances[i];
                for (const engine::PinInfo& pin : instance.Pins()) {
                    if (pin.IsInput() || !pin.IsAudio()) continue;
                    const float* buffer = instance.Buffer(pin.index);
                    auto& samples = record.outputs[static_cast<std::size_t>(pin.index)];
                    samples.insert(samples.end(), buffer, buffer + block);
                }
            }
            run.samples += block;
        }
        run.breaches = engine.Breaches();
        context.stderr_in_calls += observer.ErrorBytes();
        where.in_plan = 0;
    } catch (const std::bad_alloc&) {
        // Under a child's memory limit a module's allocation can fail inside
        // its call, rather than the system stopping the process.
        context.Where().in_plan = 0;
        run.error = "out of memory (std::bad_alloc)";
        if (const double limit_gib = MemoryLimitGiB(); limit_gib > 0.0) {
            char limit[32];
            std::snprintf(limit, sizeof limit, "%g", limit_gib);
            run.error += std::string("; the limit is ") + limit + " GiB (--memory-limit)";
        }
    } catch (const std::exception& error) {
        context.Where().in_plan = 0;
        run.error = error.what();
    }
    return run;
}

}  // namespace validate
