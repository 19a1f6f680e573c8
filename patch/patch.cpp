/*
 * Turns TOML text, plus values given from outside as module.pin=VALUE, into a Patch, and gathers
 * what is wrong with it in a Problems list. ReadPatchFile loads the text and passes it to
 * ReadPatch, which parses the TOML and gives the tree to Parser. Parser reads the keys, lays the
 * overrides on the modules it found, then checks times against the sample rate. Faults in the
 * content are recorded by line while reading goes on, so the returned Patch may be partial until
 * ThrowIfAny has passed. A file that cannot be read throws PatchError at once.
 */
#include "patch/patch.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>

#include "engine/plugin_search.h"

namespace patch {

namespace {

// Sample clocks are 32-bit; stay well inside them.
constexpr double kMaxFrames = 2147483647.0;
constexpr int kMaxBlockSize = 65536;
// ChannelField holds both inputs and outputs to this bound when they name a channel.
constexpr int kMaxChannels = 64;

// toml++ counts lines from 1. A node built in code rather than parsed has no line of its own,
// which is one reason At() can put another in its place.
int Line(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
int Line(const toml::key& key) { return static_cast<int>(key.source().begin.line); }
std::string Name(const toml::key& key) { return std::string(key.str()); }

// Prints with the stream's default six significant digits, so 1.5 gives "1.5 s" and a very short
// time comes out in exponent form.
std::string Seconds(double seconds) {
    std::ostringstream text;
    text << seconds << " s";
    return text.str();
}

// Takes integers and floats alike, so 5 and 5.0 mean the same. Infinity and NaN give false
// although they are TOML floats; callers that want to name that fault ask NumberFault first.
bool AsNumber(const toml::node& node, double& number) {
    if (const auto* integer = node.as_integer()) {
        number = static_cast<double>(integer->get());
        return true;
    }
    if (const auto* floating = node.as_floating_point()) {
        number = floating->get();
        return std::isfinite(number);
    }
    return false;
}

// What keeps a number from being a 32-bit sample, or null when nothing does
// (or the node is no number at all).
const char* NumberFault(const toml::node& node) {
    // An integer always passes both tests below, as the largest 64-bit one is about 9.2e18 and a
    // float reaches about 3.4e38. So only TOML floats can fail: inf, nan, or a value such as 1e39.
    double number = 0.0;
    if (const auto* integer = node.as_integer()) {
        number = static_cast<double>(integer->get());
    } else if (const auto* floating = node.as_floating_point()) {
        number = floating->get();
    } else {
        return nullptr;
    }
    if (!std::isfinite(number)) return "is not a finite number";
    if (std::fabs(number) > std::numeric_limits<float>::max())
        return "is too large for a 32-bit float";
    return nullptr;
}

// A number as messages show it: "1e+300", "inf", "nan".
std::string NumberText(const toml::node& node) {
    std::ostringstream text;
    if (const auto* integer = node.as_integer())
        text << integer->get();
    else if (const auto* floating = node.as_floating_point())
        text << floating->get();
    return text.str();
}

const char* NodeKind(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "a list";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
        case toml::node_type::floating_point:
            return "a number";
        case toml::node_type::boolean:
            return "true or false";
        default:
            return "a date or time";
    }
}

// Sets the kind and the one field that goes with it. Tables, lists, dates and numbers that are not
// finite give false. In that last case value.number has been written but the kind has not, so a
// value is to be used only after true.
bool AsValue(const toml::node& node, Value& value) {
    if (AsNumber(node, value.number)) {
        value.kind = Value::Kind::Number;
        return true;
    }
    if (const auto* text = node.as_string()) {
        value.kind = Value::Kind::Text;
        value.text = text->get();
        return true;
    }
    if (const auto* flag = node.as_boolean()) {
        value.kind = Value::Kind::Flag;
        value.flag = flag->get();
        return true;
    }
    return false;
}

// "module.pin" at the first dot.
bool SplitPinRef(const std::string& text, PinRef& ref) {
    // The first dot decides, so a pin name may hold dots and a module name may not: "lfo.out.left"
    // is module "lfo" and pin "out.left". A text without a dot, or with nothing on one side of it,
    // such as ".out" or "lfo.", gives false and leaves ref untouched.
    const auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return false;
    ref.module = text.substr(0, dot);
    ref.pin = text.substr(dot + 1);
    return true;
}

// Reads one document into the Patch it is given. A method that meets a fault adds a message, drops
// the entry or keeps the value set before, and returns, so one run can name many mistakes. Both
// references belong to the caller and must outlive the parser.
class Parser {
  public:
    Parser(Patch& patch, Problems& problems) : m_patch(patch), m_problems(problems) {}

    void Document(const toml::table& root, const std::vector<Override>& overrides) {
        // The order matters: overrides look modules up by name, so those must have been read, and
        // the sample checks must see the pins as the overrides left them.
        Entries(root);
        Overrides(overrides);
        // At 48000 Hz the limit is reached after about 44739 seconds, a little over 12 hours. The
        // test multiplies as doubles, so the product cannot wrap round before it is compared.
        if (m_patch.duration_seconds * m_patch.sample_rate > kMaxFrames)
            m_problems.Add(m_duration_line, "duration is too long for a 32-bit sample clock");
        SampleChecks();
    }

  private:
    // The line of a node, or the origin of the value being read from outside
    // the patch.
    int At(const toml::node& node) const { return m_origin_line != 0 ? m_origin_line : Line(node); }

    void Overrides(const std::vector<Override>& overrides) {
        // Lines -n to -1, so their messages sort in the order given.
        int next = -static_cast<int>(overrides.size());
        // Three overrides get lines -3, -2 and -1. These stay clear of the file's own lines, which
        // start at 1, and of 0, which in m_origin_line means that no override is being read.
        for (const Override& override : overrides) {
            const int line = next++;
            // Registered before anything can fail, so that Where() shows the origin for every
            // message on this line instead of the file name with a negative number.
            m_problems.NameOrigin(line, override.origin);
            PinRef ref;
            std::string text;
            if (!SplitAssignment(override.assignment, ref, text)) {
                m_problems.Add(line, "a value is given as module.pin=VALUE");
                continue;
            }
            auto module = std::find_if(m_patch.modules.begin(), m_patch.modules.end(),
                                       [&](const PatchModule& m) { return m.name == ref.module; });
            if (module == m_patch.modules.end()) {
                m_problems.Add(line, "unknown module " + Quoted(ref.module));
                continue;
            }
            // A bare word such as ON is no TOML value: it is the string.
            toml::table parsed;
            // The text is read as the right-hand side of a TOML key, so it follows the rules of
            // the file: 5.0 is a number, true a flag, [[0.0, 5.0]] a breakpoint list. When the
            // parse throws, parsed stays empty and the next test takes the text as a string.
            try {
                parsed = toml::parse("value = " + text);
            } catch (const toml::parse_error&) {
            }
            // The size test also catches text that parses but brings further keys with it, as a
            // line break inside it could; the whole text is then the string value.
            if (parsed.size() != 1 || !parsed.contains("value"))
                parsed = toml::table{{"value", text}};
            std::vector<PinSetting> settings;
            // The nodes of this small document carry lines of their own that mean nothing in the
            // patch file. While this is set, At() reports the override's line instead. It goes
            // back to 0 straight after the call.
            m_origin_line = line;
            Pin(ref.module, ref.pin, line, *parsed.get("value"), settings);
            m_origin_line = 0;
            // The new setting takes the place of the file's setting for the same pin, or of an
            // earlier override's, so the last one given wins: after osc.freq=1 and osc.freq=2 only
            // the 2 is left. It is added at the end, behind the settings that came from the file.
            module->pins.erase(
                std::remove_if(module->pins.begin(), module->pins.end(),
                               [&](const PinSetting& pin) { return pin.pin == ref.pin; }),
                module->pins.end());
            for (PinSetting& setting : settings) module->pins.push_back(std::move(setting));
        }
    }

    // What needs the sample rate, which may stand anywhere in the file.
    void SampleChecks() {
        // Rounded to the nearest sample, so a positive duration can still come to nothing: 0.00001
        // s at 48000 Hz is 0.48 of a sample and gives 0.
        const std::uint64_t total = m_patch.TotalFrames();
        std::ostringstream rate;
        rate << m_patch.sample_rate << " Hz";
        if (m_patch.duration_seconds > 0.0 && total == 0)
            m_problems.Add(m_duration_line, "duration " + Seconds(m_patch.duration_seconds) +
                                                " is shorter than one sample at " + rate.str());
        for (const PatchModule& module : m_patch.modules) {
            for (const PinSetting& setting : module.pins) {
                // A plain value has a single point and no time to check.
                if (!setting.timed) continue;
                const std::string where = Quoted(module.name + "." + setting.pin);
                for (std::size_t i = 0; i < setting.points.size(); ++i) {
                    const Breakpoint& point = setting.points[i];
                    const std::uint32_t clock = m_patch.Clock(point.seconds);
                    // Pin has made sure that the times rise, so the rounded clocks never fall, and
                    // comparing neighbours finds every clash. At 1000 Hz, points at 0.0101 s and
                    // 0.0102 s both land on sample 10.
                    if (i > 0 && clock == m_patch.Clock(setting.points[i - 1].seconds))
                        m_problems.Add(point.line, "breakpoints of " + where + " at " +
                                                       Seconds(setting.points[i - 1].seconds) +
                                                       " and " + Seconds(point.seconds) +
                                                       " fall on one sample at " + rate.str() +
                                                       ": the earlier would never be heard");
                    // A point exactly at the end passes without a warning. With a total of 0 there
                    // is no end to compare with, and a warning for each point would add nothing.
                    if (total > 0 && clock > total)
                        m_problems.Warn(point.line, "the breakpoint of " + where + " at " +
                                                        Seconds(point.seconds) +
                                                        " lies past the end of the render (" +
                                                        Seconds(m_patch.duration_seconds) + ")");
                }
            }
        }
    }

    void Entries(const toml::table& root) {
        bool has_duration = false;
        bool has_modules = false;
        bool has_outputs = false;
        // toml++ keeps the keys of a table sorted by name, not in file order, so no branch may
        // count on another key having been read already. That is why checks that join two keys
        // wait until this loop is over.
        for (auto&& [key, node] : root) {
            const std::string& name = Name(key);
            if (name == "sample_rate") {
                SampleRate(node);
            } else if (name == "block_size") {
                BlockSize(node);
            } else if (name == "duration") {
                // Set even when the value turns out to be bad. Duration then reports that fault
                // itself, and the message about a missing key does not come on top of it. The
                // flags for modules and outputs work the same way.
                has_duration = true;
                Duration(node);
            } else if (name == "modules") {
                has_modules = true;
                Modules(node);
            } else if (name == "connections") {
                Connections(node);
            } else if (name == "inputs") {
                Inputs(node);
            } else if (name == "outputs") {
                has_outputs = true;
                Outputs(node);
            } else {
                m_problems.Add(Line(key), "unknown key " + Quoted(name) +
                                              " (a patch holds sample_rate, block_size, "
                                              "duration, modules, connections, inputs, "
                                              "outputs)");
            }
        }
        // A key that is absent has no line of its own, so these messages point at the first line
        // of the file.
        if (!has_duration) m_problems.Add(1, "duration (in seconds) is missing");
        if (!has_modules) m_problems.Add(1, "no modules: add a [modules.NAME] table");
        if (!has_outputs) m_problems.Add(1, "nothing to write: add an [[outputs]] entry");
        // Puts the modules back in file order after the walk by name. Modules that share a line,
        // as inline tables can, stay in name order because the sort is stable.
        std::stable_sort(
            m_patch.modules.begin(), m_patch.modules.end(),
            [](const PatchModule& a, const PatchModule& b) { return a.line < b.line; });
    }

    void SampleRate(const toml::node& node) {
        double rate = 0.0;
        // A float is fine if it is whole: 48000.0 passes and 44100.5 does not. On a fault the rate
        // set before stays, so the later checks still have one to work with.
        if (!AsNumber(node, rate) || rate != std::floor(rate) || rate < 1000.0 || rate > 768000.0) {
            m_problems.Add(Line(node),
                           "sample_rate must be a whole number of samples per second from 1000 "
                           "to 768000");
            return;
        }
        m_patch.sample_rate = rate;
    }

    void BlockSize(const toml::node& node) {
        // Only a TOML integer will do here, unlike sample_rate: 256.0 is refused. The range is
        // tested on the 64-bit value, before the cast to int could cut it.
        const auto* size = node.as_integer();
        if (size == nullptr || size->get() < 1 || size->get() > kMaxBlockSize) {
            m_problems.Add(Line(node), "block_size must be a whole number of samples from 1 to " +
                                           std::to_string(kMaxBlockSize));
            return;
        }
        m_patch.block_size = static_cast<int>(size->get());
    }

    void Duration(const toml::node& node) {
        double seconds = 0.0;
        if (!AsNumber(node, seconds) || !(seconds > 0.0)) {
            m_problems.Add(Line(node), "duration must be a positive number of seconds");
            return;
        }
        m_patch.duration_seconds = seconds;
        // Kept for the checks on length, which run after the whole table has been read and no
        // longer have the node.
        m_duration_line = Line(node);
    }

    void Modules(const toml::node& node) {
        const auto* table = node.as_table();
        if (table == nullptr) {
            m_problems.Add(Line(node), "modules must be a table of [modules.NAME] tables");
            return;
        }
        for (auto&& [key, module_node] : *table) Module(Name(key), module_node);
        if (table->empty()) m_problems.Add(Line(node), "no modules: add a [modules.NAME] table");
    }

    // Only a node that is no table is left out. Any other fault is reported and the module is
    // still recorded, so that an override naming it does not also get an "unknown module" message.
    void Module(const std::string& name, const toml::node& node) {
        const auto* table = node.as_table();
        if (table == nullptr) {
            m_problems.Add(Line(node), "module " + Quoted(name) +
                                           " must be a table with plugin and pins, not " +
                                           NodeKind(node));
            return;
        }
        PatchModule module;
        module.name = name;
        module.line = Line(node);
        // TOML allows a quoted key to be empty or to hold dots. Such a module could not be
        // reached, since SplitPinRef cuts at the first dot: "a.b.out" would look for module "a".
        if (name.empty() || name.find('.') != std::string::npos)
            m_problems.Add(module.line, "module name " + Quoted(name) +
                                            " must be non-empty and hold no dot (pins are "
                                            "named \"module.pin\")");
        bool has_plugin = false;
        for (auto&& [key, field] : *table) {
            if (Name(key) == "plugin") {
                has_plugin = true;
                const auto* plugin = field.as_string();
                if (plugin == nullptr || plugin->get().empty()) {
                    m_problems.Add(Line(field), "plugin of module " + Quoted(name) +
                                                    " must be a plug-in name or path");
                    // Goes on with the other fields, so faults in the pins of the same module are
                    // named in the same run.
                    continue;
                }
                module.plugin = plugin->get();
                module.plugin_line = Line(field);
            } else if (Name(key) == "pins") {
                const auto* pins = field.as_table();
                if (pins == nullptr) {
                    m_problems.Add(Line(field), "pins of module " + Quoted(name) +
                                                    " must be a table of pin names and values");
                    continue;
                }
                for (auto&& [pin_key, value] : *pins)
                    Pin(name, Name(pin_key), Line(pin_key), value, module.pins);
            } else {
                m_problems.Add(Line(key), "unknown key " + Quoted(Name(key)) + " in module " +
                                              Quoted(name) + " (a module holds plugin and pins)");
            }
        }
        if (!has_plugin)
            m_problems.Add(module.line, "module " + Quoted(name) +
                                            " has no plugin (for example plugin = \"Module\")");
        // As with the modules, this turns the name order of the table back into file order.
        std::stable_sort(module.pins.begin(), module.pins.end(),
                         [](const PinSetting& a, const PinSetting& b) { return a.line < b.line; });
        m_patch.modules.push_back(std::move(module));
    }

    // Reads one pin's value, from the file or from an override, and appends at most one setting: a
    // plain value becomes a single untimed point, a list becomes timed breakpoints. On a fault
    // nothing is appended. The line given is that of the pin's name, while messages about values
    // use At().
    void Pin(const std::string& module, const std::string& pin, int line, const toml::node& node,
             std::vector<PinSetting>& settings) {
        const std::string where = Quoted(module + "." + pin);
        PinSetting setting;
        setting.pin = pin;
        setting.line = line;
        const auto* list = node.as_array();
        if (list == nullptr) {
            Breakpoint point;
            point.line = At(node);
            // Comes before AsValue, which would turn inf away as well, but then with a message
            // that the pin takes a number and was given a number.
            if (const char* fault = NumberFault(node)) {
                m_problems.Add(point.line, where + ": " + NumberText(node) + " " + fault);
                return;
            }
            if (!AsValue(node, point.value)) {
                m_problems.Add(point.line, where +
                                               " takes a number, a string, true or false, or "
                                               "a list of breakpoints, not " +
                                               NodeKind(node));
                return;
            }
            setting.points.push_back(point);
            settings.push_back(std::move(setting));
            return;
        }
        setting.timed = true;
        if (list->empty()) {
            m_problems.Add(At(node), where + " has an empty list of breakpoints");
            return;
        }
        // A lone [seconds, value] without the outer list is the commonest slip.
        if (std::none_of(list->begin(), list->end(),
                         [](const toml::node& element) { return element.is_array(); })) {
            m_problems.Add(At(node), "breakpoints of " + where +
                                         " are a list of [seconds, value] lists, as "
                                         "[[0.0, 5.0]]");
            return;
        }
        // Faults do not end the loop, so each bad breakpoint gets its own message. The setting is
        // kept only if all of them were good.
        bool good = true;
        for (const toml::node& element : *list) {
            Breakpoint point;
            if (!ParseBreakpoint(where, element, point)) {
                good = false;
                continue;
            }
            // A point that goes back in time is still stored below, so the next one is measured
            // against it. Times 0, 2, 1, 3 give one message, for the 1, and none for the 3. Equal
            // times are refused too.
            if (!setting.points.empty() && !(point.seconds > setting.points.back().seconds)) {
                m_problems.Add(point.line, "breakpoints of " + where +
                                               " must go forward in "
                                               "time: " +
                                               Seconds(point.seconds) + " follows " +
                                               Seconds(setting.points.back().seconds));
                good = false;
            }
            // A ramp runs from the breakpoint before it, and the first one has none.
            if (setting.points.empty() && point.shape == Shape::Ramp) {
                m_problems.Add(point.line, "the first breakpoint of " + where +
                                               " is a ramp: a ramp needs a breakpoint to start "
                                               "from");
                good = false;
            }
            setting.points.push_back(std::move(point));
        }
        if (good) settings.push_back(std::move(setting));
    }

    // Reads one [seconds, value] or [seconds, value, shape] list. It stops at the first fault with
    // a single message and returns false, and the point may then be half filled. That the times
    // rise is the caller's check, as this method sees one breakpoint alone.
    bool ParseBreakpoint(const std::string& where, const toml::node& node, Breakpoint& point) {
        point.line = At(node);
        const auto* fields = node.as_array();
        const std::string shape_text = "a breakpoint of " + where +
                                       " is [seconds, value] or [seconds, value, \"step\" or "
                                       "\"ramp\"]";
        // The size test also guards what follows: with two or three fields, get(0) and get(1)
        // cannot be null.
        if (fields == nullptr || fields->size() < 2 || fields->size() > 3) {
            m_problems.Add(point.line, shape_text);
            return false;
        }
        if (!AsNumber(*fields->get(0), point.seconds)) {
            m_problems.Add(point.line, shape_text + ": its time must be a number of seconds");
            return false;
        }
        // Patch::Clock turns seconds into an unsigned number, so a negative time must not get
        // through.
        if (point.seconds < 0.0) {
            m_problems.Add(point.line, "a breakpoint of " + where + " lies before 0 s");
            return false;
        }
        if (const char* fault = NumberFault(*fields->get(1))) {
            m_problems.Add(point.line, "a breakpoint of " + where + ": " +
                                           NumberText(*fields->get(1)) + " " + fault);
            return false;
        }
        if (!AsValue(*fields->get(1), point.value)) {
            m_problems.Add(point.line, shape_text +
                                           ": its value must be a number, a string, "
                                           "true or false");
            return false;
        }
        // With only two fields the shape stays as Breakpoint sets it. A third field that is no
        // string gives a null pointer here and ends in the same message as an unknown word.
        if (fields->size() == 3) {
            const auto* shape = fields->get(2)->as_string();
            if (shape != nullptr && shape->get() == "step") {
                point.shape = Shape::Step;
            } else if (shape != nullptr && shape->get() == "ramp") {
                point.shape = Shape::Ramp;
            } else {
                m_problems.Add(point.line, shape_text);
                return false;
            }
        }
        return true;
    }

    // Gives null after reporting the fault. A list that is returned holds tables only, which is
    // why the callers use as_table() on its elements without testing for null.
    const toml::array* TableList(const toml::node& node, const char* name) {
        const auto* list = node.as_array();
        if (list == nullptr || !list->is_array_of_tables()) {
            m_problems.Add(Line(node), std::string(name) +
                                           " must be a list of tables: write "
                                           "[[" +
                                           name + "]] entries");
            return nullptr;
        }
        return list;
    }

    // A channel number, 1 to kMaxChannels; false after naming the problem.
    bool ChannelField(const toml::node& field, int& channel) {
        const auto* number = field.as_integer();
        if (number == nullptr || number->get() < 1 || number->get() > kMaxChannels) {
            m_problems.Add(Line(field), "channel must be a whole number from 1 to " +
                                            std::to_string(kMaxChannels));
            return false;
        }
        channel = static_cast<int>(number->get());
        return true;
    }

    // Checks the form alone; whether such a module or pin exists is not looked at here. ref is
    // left as it was when the text does not fit.
    bool PinRefField(const toml::node& node, const char* field, PinRef& ref) {
        const auto* text = node.as_string();
        if (text == nullptr || !SplitPinRef(text->get(), ref)) {
            m_problems.Add(Line(node),
                           std::string(field) + " must be \"module.pin\", not " +
                               (text != nullptr ? Quoted(text->get()) : NodeKind(node)));
            return false;
        }
        return true;
    }

    void Connections(const toml::node& node) {
        const toml::array* list = TableList(node, "connections");
        if (list == nullptr) return;
        for (const toml::node& element : *list) {
            const toml::table& table = *element.as_table();
            Connection connection;
            connection.line = Line(element);
            bool good = true;
            bool has_from = false;
            bool has_to = false;
            for (auto&& [key, field] : table) {
                if (Name(key) == "from") {
                    // Set before the field is checked, so a malformed "from" brings one message
                    // and not also the one about a missing "from".
                    has_from = true;
                    // The call stands to the left of && so that it runs even when an earlier field
                    // was bad; the other way round, the second fault would go unreported.
                    good = PinRefField(field, "from", connection.from) && good;
                } else if (Name(key) == "to") {
                    has_to = true;
                    good = PinRefField(field, "to", connection.to) && good;
                } else {
                    m_problems.Add(Line(key), "unknown key " + Quoted(Name(key)) +
                                                  " in a connection (it holds from and to)");
                    good = false;
                }
            }
            if (!has_from || !has_to) {
                m_problems.Add(connection.line, std::string("a connection needs ") +
                                                    (!has_from && !has_to ? "from and to"
                                                     : !has_from          ? "from"
                                                                          : "to") +
                                                    " (\"module.pin\")");
                good = false;
            }
            // Only a connection with both ends well formed is kept, so later code never meets an
            // empty reference from here.
            if (good) m_patch.connections.push_back(connection);
        }
    }

    void Inputs(const toml::node& node) {
        const toml::array* list = TableList(node, "inputs");
        if (list == nullptr) return;
        for (const toml::node& element : *list) {
            InputSpec input;
            input.line = Line(element);
            bool good = true;
            bool has_file = false;
            bool has_pin = false;
            for (auto&& [key, field] : *element.as_table()) {
                if (Name(key) == "file") {
                    has_file = true;
                    const auto* file = field.as_string();
                    if (file == nullptr || file->get().empty()) {
                        m_problems.Add(Line(field), "file must be the name of a sound file");
                        good = false;
                    } else {
                        input.file = file->get();
                    }
                } else if (Name(key) == "channel") {
                    // The call comes first here too, so a bad channel is named even after another
                    // fault in the same entry.
                    good = ChannelField(field, input.channel) && good;
                } else if (Name(key) == "pin") {
                    has_pin = true;
                    good = PinRefField(field, "pin", input.pin) && good;
                } else {
                    m_problems.Add(Line(key), "unknown key " + Quoted(Name(key)) +
                                                  " in an input (it holds file, channel, pin)");
                    good = false;
                }
            }
            if (!has_file || !has_pin) {
                m_problems.Add(input.line, std::string("an input needs ") +
                                               (!has_file && !has_pin ? "file and pin"
                                                : !has_file           ? "file"
                                                                      : "pin (\"module.pin\")"));
                good = false;
            }
            if (good) m_patch.inputs.push_back(input);
        }
    }

    void Outputs(const toml::node& node) {
        const toml::array* list = TableList(node, "outputs");
        if (list == nullptr) return;
        // Maps a channel to the entry that took it. The pointers lead into the vector below, so
        // they may be stored only once it has stopped growing; that is why the outputs are
        // collected first and checked for clashes in a second loop.
        std::map<int, const OutputSpec*> channels;
        std::vector<OutputSpec> outputs;
        int position = 0;
        for (const toml::node& element : *list) {
            // Counts every entry, even one that is dropped later, so a fault in the second entry
            // does not move the third to another channel.
            ++position;
            const toml::table& table = *element.as_table();
            OutputSpec output;
            output.line = Line(element);
            // The default is the place in the list, and an explicit channel does not shift those
            // after it. If the first entry asks for channel 2 and the second names none, both want
            // 2, and the second is reported.
            output.channel = position;
            bool good = true;
            bool has_pin = false;
            for (auto&& [key, field] : table) {
                if (Name(key) == "pin") {
                    has_pin = true;
                    output.pin_line = Line(field);
                    good = PinRefField(field, "pin", output.pin) && good;
                } else if (Name(key) == "channel") {
                    good = ChannelField(field, output.channel) && good;
                } else if (Name(key) == "gain") {
                    // Asked before AsNumber, so inf or 1e300 is named as such, and only a node of
                    // another type gets "must be a number".
                    if (const char* fault = NumberFault(field)) {
                        m_problems.Add(Line(field), "gain " + NumberText(field) + " " + fault);
                        good = false;
                    } else if (!AsNumber(field, output.gain)) {
                        m_problems.Add(Line(field), "gain must be a number");
                        good = false;
                    }
                } else {
                    m_problems.Add(Line(key), "unknown key " + Quoted(Name(key)) +
                                                  " in an output (it holds pin, channel, gain)");
                    good = false;
                }
            }
            if (!has_pin) {
                m_problems.Add(output.line, "an output needs pin (\"module.pin\")");
                good = false;
            }
            if (good) outputs.push_back(output);
        }
        for (const OutputSpec& output : outputs) {
            // emplace leaves the map alone when the channel is taken and returns the entry that
            // holds it. So the first output keeps the channel, and the message on the later one
            // can name the first one's pin and line.
            auto [at, fresh] = channels.emplace(output.channel, &output);
            if (!fresh) {
                m_problems.Add(output.line, "channel " + std::to_string(output.channel) +
                                                " is already written by " +
                                                Quoted(at->second->pin.Text()) + " (line " +
                                                std::to_string(at->second->line) + ")");
                continue;
            }
            m_patch.outputs.push_back(output);
        }
    }

    Patch& m_patch;
    Problems& m_problems;
    // Stays 1 when no duration could be read, so the length checks still have a line to point at.
    int m_duration_line = 1;
    int m_origin_line = 0;  // nonzero while reading a value from outside the patch
};

}  // namespace

const char* KindName(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::Number:
            return "a number";
        case Value::Kind::Text:
            return "a string";
        case Value::Kind::Flag:
            return "true or false";
    }
    // Reached only with a value that is none of the enumerators, which a cast could make.
    return "?";
}

// Searches in order and returns the first match, or null. The pointer leads into the modules
// vector and is good only until that vector changes.
const PatchModule* Patch::FindModule(const std::string& name) const {
    for (const PatchModule& module : modules)
        if (module.name == name) return &module;
    return nullptr;
}

std::uint64_t Patch::TotalFrames() const {
    // Rounds to the nearest frame instead of cutting off, so a product that falls just below a
    // whole number through binary rounding does not lose a frame.
    return static_cast<std::uint64_t>(std::llround(duration_seconds * sample_rate));
}

std::uint32_t Patch::Clock(double seconds) const {
    // Rounds halves away from zero as llround does in TotalFrames, so a breakpoint at the very
    // time of the duration lands exactly on the total: 2 s at 48000 Hz is 96000 in both.
    const double clock = std::round(seconds * sample_rate);
    // The comparison is made on the double, because converting one that is too large for the
    // integer type is undefined. Later times all get the limit itself, 2147483647.
    return clock >= kMaxFrames ? static_cast<std::uint32_t>(kMaxFrames)
                               : static_cast<std::uint32_t>(clock);
}

namespace {

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += "\n";
        text += line;
    }
    return text;
}

}  // namespace

// The base class is initialised before m_lines, so JoinLines reads the lines while they are still
// there and the move comes after. The exception thus carries both one joined text and the separate
// lines.
PatchError::PatchError(std::vector<std::string> lines)
    : engine::EngineError(JoinLines(lines)), m_lines(std::move(lines)) {}

// Only records; nothing is thrown until ThrowIfAny is called.
void Problems::Add(int line, const std::string& message) { m_items.emplace_back(line, message); }

// Kept apart from the errors, so that a warning alone never makes ThrowIfAny throw.
void Problems::Warn(int line, const std::string& message) {
    m_warnings.emplace_back(line, message);
}

void Problems::NameOrigin(int line, const std::string& origin) {
    m_origins.emplace_back(line, origin);
}

// A line with a registered origin shows that origin alone. Any other is shown as the file name and
// the number, such as "song.toml:12".
std::string Problems::Where(int line) const {
    for (const auto& [at, origin] : m_origins)
        if (at == line) return origin;
    return m_file + ":" + std::to_string(line);
}

namespace {

// Works on a copy, so the const methods that call it leave their own lists as they were. The
// stable sort keeps messages on one line in the order they were added.
std::vector<std::pair<int, std::string>> ByLine(std::vector<std::pair<int, std::string>> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return items;
}

}  // namespace

// Throws one PatchError holding every error found, sorted by line, with those of the overrides
// first because their lines are negative. Does nothing when there are only warnings.
void Problems::ThrowIfAny() const {
    if (m_items.empty()) return;
    std::vector<std::string> lines;
    for (const auto& [line, message] : ByLine(m_items))
        lines.push_back(Where(line) + ": " + message);
    throw PatchError(std::move(lines));
}

std::vector<std::string> Problems::Warnings() const {
    std::vector<std::string> lines;
    for (const auto& [line, message] : ByLine(m_warnings))
        lines.push_back(Where(line) + ": warning: " + message);
    return lines;
}

bool SplitAssignment(const std::string& assignment, PinRef& pin, std::string& value) {
    // The first equals sign ends the pin, so the value may hold more of them: "osc.name=a=b" gives
    // the value "a=b". Nothing is trimmed, so a space before the sign becomes part of the pin's
    // name.
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || !SplitPinRef(assignment.substr(0, equals), pin))
        return false;
    value = assignment.substr(equals + 1);
    return true;
}

// Reports through problems and does not throw for faults in the text, so a caller must look there
// before using the result. The names of file and directory are stored as given and nothing is
// opened.
Patch ReadPatch(std::string_view text, const std::string& file, const std::string& directory,
                Problems& problems, const std::vector<Override>& overrides) {
    Patch patch;
    patch.file = file;
    patch.directory = directory;
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(file));
    } catch (const toml::parse_error& error) {
        // Nothing past the first syntax error can be read.
        problems.Add(static_cast<int>(error.source().begin.line), std::string(error.description()));
        // The patch holds only its file and directory here, and the overrides have not been looked
        // at.
        return patch;
    }
    Parser parser(patch, problems);
    parser.Document(root, overrides);
    return patch;
}

// Two kinds of failure leave by different ways: a file that cannot be read throws PatchError here,
// while faults in its content go to problems, where the caller finds them.
Patch ReadPatchFile(const std::string& path, Problems& problems,
                    const std::vector<Override>& overrides) {
    // Empty for a bare file name, and "songs" for "songs/a.toml".
    const std::string directory = std::filesystem::path(path).parent_path().string();
    // A FIFO would block the read; a folder opens but reads as nothing.
    std::error_code error;
    // A path that does not exist skips this test and fails at the open below, whose message gives
    // the system's reason. With the error code passed in, exists() reports failure there and does
    // not throw.
    if (std::filesystem::exists(path, error))
        if (const std::string what = search::NotARegularFile(path); !what.empty())
            throw PatchError({path + ": cannot read the patch: it " + what});
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PatchError({path + ": cannot read the patch: " + std::strerror(errno)});
    std::ostringstream text;
    // An empty file leaves the text empty. That is valid TOML with no keys, so it is reported
    // through the messages about missing duration, modules and outputs.
    text << in.rdbuf();
    return ReadPatch(text.str(), path, directory, problems, overrides);
}

// The strict form, for text without overrides: the caller gets a patch without errors or a
// PatchError. Warnings go away with the local Problems, so a caller who wants to show them uses
// ReadPatch with a list of its own.
Patch ParsePatch(std::string_view text, const std::string& file, const std::string& directory) {
    Problems problems(file);
    Patch patch = ReadPatch(text, file, directory, problems);
    problems.ThrowIfAny();
    return patch;
}

}  // namespace patch
