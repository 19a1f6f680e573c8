/*
 * Writes a plan as the TOML text of a patch, or gives it up as a whole. PlanAsPatch turns each
 * input's segments into points of seconds and value under the pin's name, then numbers the
 * recorded outputs as channels. Whatever does not fit returns an empty PlanPatch at once, not a
 * partial one, so a caller need only look at `text`.
 */
#include "validate/plan_patch.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/signal_units.h"
#include "se_constants.h"
#include "validate/fixtures.h"

namespace validate {

namespace {

// Matches the pin's own index, not its place in the list. The pointer leads into `pins` and is
// null when no pin has that index.
const engine::PinInfo* PinAt(const std::vector<engine::PinInfo>& pins, int index) {
    for (const engine::PinInfo& pin : pins)
        if (pin.index == index) return &pin;
    return nullptr;
}

}  // namespace

PlanPatch PlanAsPatch(const Plan& plan, const std::vector<engine::PinInfo>& pins,
                      const std::string& plugin, const std::string& heading) {
    PlanPatch patch;
    const double rate = plan.sample_rate;
    // A rate of 44100.5 is refused because the patch holds it as an integer. NaN fails the first
    // test too, as it is unequal even to itself.
    if (rate != std::floor(rate) || rate < 1000.0 || rate > 768000.0) return {};
    if (plan.block_size < 1 || plan.block_size > 65536 || !plan.block_changes.empty() ||
        plan.pin_count != -1 || plan.recorded.empty())
        return {};

    toml::table values;
    for (const InputPlan& input : plan.inputs) {
        const engine::PinInfo* pin = PinAt(pins, input.pin);
        if (pin == nullptr || !pin->IsInput()) return {};
        toml::array points;
        std::uint32_t last = 0;
        for (const Stimulus& s : input.segments) {
            // Starts must rise strictly: 0 then 480 fits, 480 twice does not. The test for empty
            // points lets the first segment start at clock 0.
            if (!points.empty() && s.start <= last) return {};  // two changes at one clock
            last = s.start;
            toml::array point;
            // Clocks become seconds: clock 24000 at a rate of 48000 is 0.5.
            point.push_back(static_cast<double>(s.start) / rate);
            switch (s.kind) {
                case Stimulus::Kind::Value:
                    if (!pin->IsAudio() || !std::isfinite(s.value)) return {};
                    point.push_back(engine::SampleToVolts(s.value));
                    break;
                case Stimulus::Kind::Choice: {
                    // Written as a TOML boolean, so a choice other than 0 or 1 has no form here.
                    if (pin->datatype == DT_BOOL) {
                        if (s.choice != 0 && s.choice != 1) return {};
                        point.push_back(s.choice == 1);
                        break;
                    }
                    // An enum is written as the text of its choice, so the number must lie inside
                    // the pin's list.
                    const std::vector<std::string> choices = pin->Choices();
                    if (pin->datatype != DT_ENUM || s.choice < 0 ||
                        s.choice >= static_cast<int>(choices.size()))
                        return {};
                    point.push_back(choices[static_cast<std::size_t>(s.choice)]);
                    break;
                }
                case Stimulus::Kind::Text: {
                    if (pin->datatype != DT_TEXT) return {};
                    if (s.fixture.empty()) {
                        // A patch names only files that exist.
                        if ((pin->flags & IO_FILE_PATH) != 0 && !s.text.empty()) return {};
                        point.push_back(s.text);
                        break;
                    }
                    const std::string name = TestFileName(s.fixture);
                    if (name.empty()) return {};
                    // A role is listed once, however many segments use its file.
                    if (std::find(patch.test_files.begin(), patch.test_files.end(), s.fixture) ==
                        patch.test_files.end())
                        patch.test_files.push_back(s.fixture);
                    point.push_back(name);
                    break;
                }
                default:
                    return {};  // streams: a patch only ramps
            }
            points.push_back(std::move(point));
        }
        // A pin without segments gets no entry.
        if (!points.empty()) values.insert(pin->name, std::move(points));
    }

    toml::array outputs;
    int channel = 0;
    for (int index : plan.recorded) {
        const engine::PinInfo* pin = PinAt(pins, index);
        if (pin == nullptr || pin->IsInput() || !pin->IsAudio()) return {};
        // Channels count from 1 in the order of plan.recorded: outputs 3 and 5 become channels 1
        // and 2.
        outputs.push_back(toml::table{{"pin", "module." + pin->name}, {"channel", ++channel}});
    }

    toml::table module{{"plugin", plugin}, {"pins", std::move(values)}};
    // The duration is in seconds too: 96000 samples at 48000 give 2.0.
    toml::table root{{"sample_rate", static_cast<std::int64_t>(rate)},
                     {"block_size", plan.block_size},
                     {"duration", static_cast<double>(plan.samples) / rate},
                     {"modules", toml::table{{"module", std::move(module)}}},
                     {"outputs", std::move(outputs)}};
    std::ostringstream text;
    text << heading << root << "\n";
    patch.text = text.str();
    return patch;
}

}  // namespace validate
