// Plans as data: input ranges from pin names, a stimulus's sample at a
// clock, a plan in words, and a plan played twice over.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "engine/signal_units.h"
#include "validate/scenario.h"
#include "validate/split_mix.h"

namespace validate {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kSmallestNormal = std::numeric_limits<float>::min();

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

}  // namespace validate
