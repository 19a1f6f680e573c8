// The pin table as the module describes it.
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "validate/checks.h"
#include "validate/fixtures.h"

namespace validate::checks {

namespace {

// Judges the pin table a module describes: whether it ends and stays the same when asked again,
// then its names, defaults, choice lists, stored pins and file pins. The checks walk the
// descriptions held by the context and report to it, going on to the next pin after a failure so
// that one pass shows problems on several pins. PinsEnumeration alone questions the module again,
// through a RawModule, and it gives up early when the table has no end. The small parsers turn
// default texts into numbers and split choice lists, and the checks set the limits on what they
// return.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A whole-string parse, blanks around allowed.
bool ParseNumber(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // Leading blanks are skipped by strtod itself, so " 5 " passes and "5 V" fails at the V. It
    // also accepts "inf" and "nan", so a caller that needs a finite value must test for that
    // separately.
    value = std::strtod(begin, &end);
    // No digits were read, as for an empty text.
    if (end == begin) return false;
    while (*end != '\0' && IsBlank(*end)) ++end;
    return *end == '\0';
}

bool ParseInteger(const std::string& text, long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // Base 10 is fixed, so "010" is ten and "0x10" is refused at the x. "1.5" is refused at the
    // point. A number too large for a long comes back as the largest long, which the range tests
    // of the callers then reject.
    value = std::strtol(begin, &end, 10);
    if (end == begin) return false;
    while (*end != '\0' && IsBlank(*end)) ++end;
    return *end == '\0';
}

// Keeps empty items and does not trim blanks, so that callers can report them. "a,b," gives "a",
// "b" and an empty item, and an empty text gives one empty item, not none.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        items.push_back(
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return items;
        start = comma + 1;
    }
}

// An unknown direction gives "?" instead of null, so the result can be joined to a message.
const char* DirectionText(int direction) {
    return direction == DR_IN        ? "DR_IN"
           : direction == DR_OUT     ? "DR_OUT"
           : direction == DR_SETTING ? "DR_SETTING"
                                     : "?";
}

}  // namespace

void PinsEnumeration(Context& context) {
    const PinTable& table = context.Table();
    // Without an end there is no number known to lie outside the table, so the tests below would
    // mean nothing.
    if (!table.ended) {
        context.Fail("MOD_GET_PIN_PROPERTIES answers 1 for every pin number up to " +
                     std::to_string(engine::kMaxPinDescriptions) + ": the table never ends");
        return;
    }
    const int count = static_cast<int>(table.descriptions.size());
    context.Note(std::to_string(count) + " pins described");

    RawModule module(context, &QuietHost, nullptr);
    // A table of 5 pins is asked for -1, 5, 6 and the two extremes of int. The number equal to the
    // count is the one that catches a bound that is off by one.
    for (std::int32_t number : {-1, count, count + 1, INT_MAX, INT_MIN}) {
        SEPinProperties properties;
        // The whole record is zeroed by memset, padding included, because the comparison below
        // goes byte by byte.
        std::memset(&properties, 0, sizeof properties);
        const std::intptr_t answer =
            module.Dispatch(MOD_GET_PIN_PROPERTIES, number, 0, &properties);
        SEPinProperties zero;
        std::memset(&zero, 0, sizeof zero);
        // A wrong answer is reported alone; the record is compared only when the module answered
        // 0, so each number gives at most one failure.
        if (answer != 0)
            context.Fail("pin " + std::to_string(number) + ", outside the table, answered " +
                         std::to_string(answer));
        else if (std::memcmp(&properties, &zero, sizeof zero) != 0)
            context.Fail("pin " + std::to_string(number) +
                         ", outside the table, wrote into the record");
    }
    // The same question gets the same answer.
    for (const Description& d : table.descriptions) {
        SEPinProperties properties;
        std::memset(&properties, 0, sizeof properties);
        module.Dispatch(MOD_GET_PIN_PROPERTIES, d.number, 0, &properties);
        // Names are compared by their text, so the module may return another pointer. A missing
        // name differs from an empty one, and the null test comes before the text is read.
        const bool same = properties.direction == d.direction &&
                          properties.datatype == d.datatype && properties.flags == d.flags &&
                          (properties.name != nullptr) == d.has_name &&
                          (properties.name == nullptr || d.name == properties.name);
        if (!same) context.Fail(PinName(d) + " is described differently when asked again");
    }
    for (const Description& d : table.descriptions) {
        if (d.direction != DR_IN && d.direction != DR_OUT && d.direction != DR_SETTING)
            context.Fail(PinName(d) + " has direction " + std::to_string(d.direction) +
                         ", not DR_IN, DR_OUT or DR_SETTING");
        if (d.datatype < 0 || d.datatype > 8)
            context.Fail(PinName(d) + " has data type " + std::to_string(d.datatype) +
                         ", which no host knows");
        // Pins past the table repeat the last one, so the flag has a meaning only there. In a
        // table of 5 pins that is number 4.
        if ((d.flags & IO_AUTO_REPEAT) != 0 && d.number != count - 1)
            context.Fail(PinName(d) + " is IO_AUTO_REPEAT but is not the last pin");
    }
}

void PinsNames(Context& context) {
    for (const Description& d : context.Table().descriptions) {
        if (!d.has_name) {
            context.Fail(PinName(d) + " has no name (null)");
            continue;
        }
        // Starting from true makes a name of length zero count as blank, just like one made of
        // spaces.
        bool blank = true;
        bool control = false;
        for (char c : d.name) {
            blank = blank && IsBlank(c);
            // The cast is needed because iscntrl has no defined result for a negative char. A name
            // that is only a tab is both blank and control, and gets both reports.
            control = control || std::iscntrl(static_cast<unsigned char>(c)) != 0;
        }
        if (blank) context.Fail(PinName(d) + " has an empty name");
        if (control) context.Fail(PinName(d) + " has a control character in its name");
    }
}

void PinsDefaults(Context& context) {
    int checked = 0;
    for (const Description& d : context.Table().descriptions) {
        // Settings are checked as well as inputs; only outputs and pins without a default are
        // passed over.
        if (d.direction == DR_OUT || !d.has_default) continue;
        ++checked;
        const std::string what = PinName(d) + " default " + Quoted(d.default_value);
        switch (d.datatype) {
            case DT_FSAMPLE: {
                double volts = 0.0;
                if (!ParseNumber(d.default_value, volts))
                    context.Fail(what + " is not a number of volts");
                else if (!std::isfinite(volts))
                    context.Fail(what + " is not finite");
                break;
            }
            case DT_ENUM: {
                long index = 0;
                // A choice pin without a list has 0 items, so every item number fails for it.
                const std::size_t items = d.has_extra ? Split(d.datatype_extra).size() : 0;
                if (!ParseInteger(d.default_value, index))
                    context.Fail(what + " is not an item number");
                else if (index < 0 || static_cast<std::size_t>(index) >= items)
                    context.Fail(what + " is not an item of the " + std::to_string(items) +
                                 " in its choice list");
                break;
            }
            case DT_BOOL: {
                long value = 0;
                // Words such as "true" do not parse and are refused along with numbers other than
                // 0 and 1.
                if (!ParseInteger(d.default_value, value) || (value != 0 && value != 1))
                    context.Fail(what + " is neither 0 nor 1");
                break;
            }
            default:
                break;  // text: any
        }
    }
    context.Note(std::to_string(checked) + " defaults");
}

void PinsChoices(Context& context) {
    int lists = 0;
    for (const Description& d : context.Table().descriptions) {
        if (d.datatype != DT_ENUM) continue;
        ++lists;
        // This case is caught before Split, which would turn an empty list into one empty item and
        // hide the real reason.
        if (!d.has_extra || d.datatype_extra.empty()) {
            context.Fail(PinName(d) + " is a choice pin with no choice list");
            continue;
        }
        const std::vector<std::string> items = Split(d.datatype_extra);
        const std::string what = PinName(d) + " choice list " + Quoted(d.datatype_extra);
        if (items.size() > 32767)
            context.Fail(what + " has more items than a 16-bit index reaches");
        // The set is new for each pin, so two pins may share item names. Comparison is exact:
        // "Sine" and "sine" are different items.
        std::set<std::string> seen;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string& item = items[i];
            // An empty item must leave the loop here, because front() and back() below need a
            // character.
            if (item.empty()) {
                context.Fail(what + " has an empty item " + std::to_string(i));
                continue;
            }
            if (IsBlank(item.front()) || IsBlank(item.back()))
                context.Fail(what + " has blanks around item " + Quoted(item));
            if (!seen.insert(item).second)
                context.Fail(what + " has the item " + Quoted(item) + " twice");
        }
    }
    context.Note(std::to_string(lists) + " choice lists");
}

void PinsPatchStore(Context& context) {
    for (const Description& d : context.Table().descriptions) {
        if ((d.flags & IO_PATCH_STORE) == 0) continue;
        // An output passes whatever its other flags, and so does a pin that is private or marked
        // for the user interface. What remains to fail is an input or setting with neither flag.
        if ((d.flags & IO_PRIVATE) == 0 && d.direction != DR_OUT &&
            (d.flags & IO_UI_COMMUNICATION) == 0)
            context.Fail(PinName(d) + " is IO_PATCH_STORE but " + DirectionText(d.direction) +
                         " and neither IO_PRIVATE nor IO_UI_COMMUNICATION");
    }
}

void PinsFilePath(Context& context) {
    int files = 0;
    for (const Description& d : context.Table().descriptions) {
        if ((d.flags & IO_FILE_PATH) == 0) continue;
        ++files;
        // A wrong data type does not end the test of this pin; its extension is still looked at.
        if (d.datatype != DT_TEXT)
            context.Fail(PinName(d) + " is IO_FILE_PATH but of data type " +
                         std::to_string(d.datatype) + ", not DT_TEXT");
        if (!d.has_extra || d.datatype_extra.empty()) {
            context.Fail(PinName(d) + " is IO_FILE_PATH with no file extension");
            continue;
        }
        for (char c : d.datatype_extra) {
            // Both ".wav" and "*.wav" fail on their first character. The loop ends at the first
            // bad character, so a pin gets one report however many it has.
            if (c == '.' || c == '/' || c == '\\' || c == '*' || IsBlank(c)) {
                context.Fail(PinName(d) + " file extension " + Quoted(d.datatype_extra) +
                             " is not a bare extension such as \"wav\"");
                break;
            }
        }
    }
    // Every --file names a file pin of this module.
    for (const std::string& option : context.options.files) {
        std::string pin;
        std::string path;
        SplitFileOption(option, pin, path);
        bool found = false;
        std::string file_pins;
        // The scan goes on after a match, so that the message can list the file pins by name.
        for (const Description& d : context.Table().descriptions) {
            if ((d.flags & IO_FILE_PATH) == 0 || !d.has_name) continue;
            file_pins += (file_pins.empty() ? "" : ", ") + Quoted(d.name);
            // The option may give either the name or the number of the pin, so "3" matches pin 3
            // as well as a pin named "3".
            found = found || pin == d.name || pin == std::to_string(d.number);
        }
        if (!found)
            context.Fail("--file " + option + " names pin " + Quoted(pin) +
                         ", which is not a file pin of this module (its file pins: " +
                         (file_pins.empty() ? std::string("none") : file_pins) + ")");
    }
    // The check counts as skipped only when there was nothing to look at: a --file option on a
    // module without file pins has already failed above.
    if (files == 0 && context.options.files.empty())
        context.Skip("no file pin");
    else
        context.Note(std::to_string(files) + " file pins, " +
                     std::to_string(context.options.files.size()) + " files given by --file");
}

}  // namespace validate::checks
