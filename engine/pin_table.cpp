/*
 * Asks a module for its pin descriptions one number at a time, copies the answers into owned
 * strings, and turns that list into the pins a host numbers. DescribePins comes first; HostPins
 * then works from its table alone and does not call the module again. A PinInfo carries both its
 * host number and the module's description number, because the two drift apart once a pin is left
 * out or repeated.
 */
#include "engine/pin_table.h"

#include <cstring>

namespace engine {

PinDescriptions DescribePins(SEModuleRecord* record) {
    PinDescriptions table;
    int number = 0;
    for (; number < kMaxPinDescriptions; ++number) {
        SEPinProperties properties;
        // Cleared on each pass, so a field the module leaves unset reads as null or 0.
        std::memset(&properties, 0, sizeof properties);
        if (record->dispatcher(record, MOD_GET_PIN_PROPERTIES, number, 0, &properties, 0) == 0)
            break;
        PinDescription d;
        d.number = number;
        d.variable_ptr = properties.variable_ptr;
        d.direction = properties.direction;
        d.datatype = properties.datatype;
        // A null text and an empty one both end as an empty string; only the has_ flags tell them
        // apart.
        d.has_name = properties.name != nullptr;
        if (d.has_name) d.name = properties.name;
        d.has_default = properties.default_value != nullptr;
        if (d.has_default) d.default_value = properties.default_value;
        d.has_extra = properties.datatype_extra != nullptr;
        if (d.has_extra) d.datatype_extra = properties.datatype_extra;
        d.flags = properties.flags;
        table.descriptions.push_back(std::move(d));
    }
    // A break at number 5 gives true; running through all 4096 gives false, and the table may then
    // be incomplete.
    table.ended = number < kMaxPinDescriptions;
    return table;
}

std::vector<PinInfo> HostPins(const PinDescriptions& table, bool sdk2, int pin_count) {
    std::vector<PinInfo> pins;
    for (const PinDescription& d : table.descriptions) {
        // Skipped before numbering, so later pins close up: if description 1 of 0, 1, 2 is
        // GUI-only, pins 0 and 1 come from descriptions 0 and 2.
        if (sdk2 && (d.flags & IO_UI_COMMUNICATION) != 0 && (d.flags & IO_ALSO_AUDIO) == 0)
            continue;
        PinInfo pin;
        pin.index = static_cast<int>(pins.size());
        pin.description = d.number;
        pin.variable_ptr = d.variable_ptr;
        pin.direction = d.direction;
        pin.datatype = d.datatype;
        pin.name = d.name;
        pin.has_default = d.has_default;
        pin.default_value = d.default_value;
        pin.datatype_extra = d.datatype_extra;
        pin.flags = d.flags;
        pins.push_back(std::move(pin));
    }
    if (pin_count >= 0) {
        const auto count = static_cast<std::size_t>(pin_count);
        // Three pins and a count of 5 add pins 3 and 4, both copies of pin 2 with its description
        // number. An empty table has nothing to repeat and stays empty.
        while (!pins.empty() && pins.size() < count) {
            PinInfo copy = pins.back();
            copy.index = static_cast<int>(pins.size());
            copy.variable_ptr = nullptr;
            pins.push_back(std::move(copy));
        }
        if (pins.size() > count) pins.resize(count);
    }
    return pins;
}

std::vector<std::string> PinInfo::Choices() const {
    std::vector<std::string> items;
    std::size_t start = 0;
    // With <=, a trailing comma still yields its last, empty item: "a," gives "a" and "". An empty
    // text gives one empty item, not none.
    while (start <= datatype_extra.size()) {
        const std::size_t comma = datatype_extra.find(',', start);
        const std::size_t end = comma == std::string::npos ? datatype_extra.size() : comma;
        items.push_back(datatype_extra.substr(start, end - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

const char* PinInfo::TypeName() const {
    switch (datatype) {
        case DT_FSAMPLE:
            return "an audio pin";
        case DT_ENUM:
            return "a choice";
        case DT_TEXT:
            return "a text pin";
        case DT_BOOL:
            return "an on/off pin";
        default:
            return "a pin of another type";
    }
}

}  // namespace engine
