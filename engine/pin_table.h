// A module's pin table: its descriptions as MOD_GET_PIN_PROPERTIES answers
// them, and the pins a host makes from them. Read here for the engine and
// for the validator alike. [control] throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "se_constants.h"
#include "se_records.h"

namespace engine {

// One description as the module gave it, texts copied.
struct PinDescription {
    int number = 0;  // the description number asked for
    void* variable_ptr = nullptr;
    int direction = 0;
    int datatype = 0;
    bool has_name = false;
    std::string name;
    bool has_default = false;
    std::string default_value;
    bool has_extra = false;
    std::string datatype_extra;
    std::int32_t flags = 0;
};

// A module that answers true for ever would hang the host.
inline constexpr int kMaxPinDescriptions = 4096;

struct PinDescriptions {
    std::vector<PinDescription> descriptions;
    bool ended = true;  // the module answered 0 within kMaxPinDescriptions
};

// Asks MOD_GET_PIN_PROPERTIES for 0, 1, ... until the module answers 0.
PinDescriptions DescribePins(SEModuleRecord* record);

// A pin as the host numbers it.
struct PinInfo {
    int index = 0;        // the host's pin number
    int description = 0;  // the module's description number it came from
    void* variable_ptr = nullptr;
    int direction = DR_IN;
    int datatype = DT_FSAMPLE;
    std::string name;
    std::string default_value;
    std::string datatype_extra;
    bool has_default = false;
    std::int32_t flags = 0;

    // [any call]
    bool IsInput() const { return direction != DR_OUT; }
    bool IsAudio() const { return datatype == DT_FSAMPLE; }
    // [control] The choice list of a DT_ENUM pin, split at commas.
    std::vector<std::string> Choices() const;
    // [any call] "an audio pin", "a choice", "a text pin", "an on/off pin".
    const char* TypeName() const;
};

// The host's pins: the se_sdk2 generation gives GUI-only pins no audio pin
// and no number. `pin_count` >= 0 is HOST_GET_PIN_COUNT's answer: further
// pins repeat the last one without its variable, as the module makes them;
// fewer cut the table.
std::vector<PinInfo> HostPins(const PinDescriptions& table, bool sdk2, int pin_count = -1);

}  // namespace engine
