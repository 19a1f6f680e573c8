/*
 * Loads a patch's plug-ins into an engine and turns its connections, file inputs, pin settings and
 * outputs into calls on the instances. The constructor runs the passes in a fixed order: modules
 * first, since the others look instances up by name, then connections and file inputs, which note
 * the inputs they feed in m_fed and m_file_fed, then pin settings, which are refused on an input
 * noted there, and last the outputs. The passes add their mistakes to one Problems and go on, so a
 * single throw at the end reports them together.
 */
#include "patch/binding.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "engine/plugin_search.h"
#include "wave_player/wave_file_verdict.h"

namespace patch {

namespace {

// IsInput() and `outputs` are opposites for a wanted pin, so a pin where the two are equal is
// skipped. A module with no such pin gives an empty list.
std::string PinList(const engine::Instance& instance, bool outputs) {
    std::string text;
    for (const engine::PinInfo& pin : instance.Pins()) {
        if (pin.IsInput() == outputs) continue;
        if (!text.empty()) text += ", ";
        text += pin.name;
    }
    return text;
}

std::string ChoiceList(const engine::PinInfo& pin) {
    std::string text;
    for (const std::string& choice : pin.Choices()) {
        if (!text.empty()) text += ", ";
        text += choice;
    }
    return text;
}

// The plug-in as the engine should load it: a bare name as it is, a
// relative path from the patch's folder.
std::string PluginPath(const std::string& plugin, const std::string& directory) {
    if (!search::IsPluginPath(plugin)) return plugin;
    const std::filesystem::path path(plugin);
    if (path.is_absolute() || directory.empty()) return plugin;
    // From the folder "patches/a", "../lib/x.so" becomes "patches/lib/x.so". Normalising also lets
    // two spellings of one relative path meet in LoadModules' by_file map.
    return (std::filesystem::path(directory) / path).lexically_normal().string();
}

// A name for the same file that fits a module's buffer: the name as it is or
// relative to the working directory, whichever is shorter; "" when neither
// fits.
std::string FittingFileName(const std::string& name) {
    // The relative form is tried only for a name that is too long: one that fits is returned
    // unchanged, even if a relative one would be shorter.
    if (name.size() <= kMaxFileNameBytes) return name;
    // With the error_code overloads a working directory that cannot be read gives "" and no
    // exception; FileName then reports the name as too long.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) return "";
    const std::filesystem::path absolute =
        std::filesystem::absolute(name, error).lexically_normal();
    if (error) return "";
    // This works on the text alone and gives back the absolute path when no relative one can be
    // made. A 310-byte name below a 50-byte working directory becomes 310 - 50 - 1 = 259 bytes,
    // which fits.
    const std::string relative = absolute.lexically_proximate(here).string();
    return relative.size() <= kMaxFileNameBytes ? relative : "";
}

// The first control character in a file name, as "U+001B", or empty: no
// file name of a user's holds one, and a NUL would cut the name short.
std::string ControlCharacterIn(const std::string& name) {
    for (const char c : name) {
        // Compared as unsigned because bytes of 0x80 and up, as in UTF-8 names, are negative where
        // char is signed and would otherwise count as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) continue;
        // Six characters and the NUL take seven bytes: c is at most 0x7F here, so four hex digits
        // are enough.
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        return code;
    }
    return {};
}

}  // namespace

// m_patch is the binding's own copy, and the passes work from it, not from the argument. m_modules
// and m_channels keep pointers to its entries, so its lists must not change once the passes have
// run.
PatchBinding::PatchBinding(const Patch& patch, const Problems* earlier,
                           const LoadOptions& load_options)
    : m_patch(patch) {
    engine::EngineOptions options;
    options.observer = load_options.observer;
    options.sample_rate = static_cast<float>(m_patch.sample_rate);
    options.block_size = m_patch.block_size;
    m_engine = std::make_unique<engine::Engine>(options);

    // Starting from the mistakes found in reading the patch puts them in the same report as those
    // found here.
    Problems problems = earlier != nullptr ? *earlier : Problems(m_patch.file);
    // Connections and inputs do not look at the pin settings, so with ApplyPins any earlier a pin
    // could take a value and a feed with no message. In the same way ApplyConnections does not
    // look at m_file_fed, so it must come before ApplyInputs.
    LoadModules(problems, load_options);
    ApplyConnections(problems);
    ApplyInputs(problems);
    ApplyPins(problems);
    ApplyOutputs(problems);
    problems.ThrowIfAny();
    m_warnings = problems.Warnings();
}

PatchBinding::~PatchBinding() = default;

// For use once the patch is bound. The passes use Find, which reports an unknown name and lets
// them go on where this throws.
engine::Instance& PatchBinding::Module(const std::string& name) const {
    const auto found = m_by_name.find(name);
    if (found != m_by_name.end()) return *found->second;
    throw engine::EngineError("the patch has no module " + Quoted(name));
}

// Callers skip the entry on null, whatever the reason for it, and need no message of their own.
// `role` opens the message, as in "connection names unknown module".
engine::Instance* PatchBinding::Find(const std::string& module, int line, const char* role,
                                     Problems& problems) const {
    const auto found = m_by_name.find(module);
    if (found != m_by_name.end()) return found->second;
    // A module whose plug-in failed to load has its own message already.
    if (m_patch.FindModule(module) != nullptr) return nullptr;
    std::string names;
    for (const PatchModule& entry : m_patch.modules)
        names += (names.empty() ? "" : ", ") + entry.name;
    problems.Add(line, std::string(role) + " names unknown module " + Quoted(module) +
                           " (modules: " + names + ")");
    return nullptr;
}

// Three checks in turn: the file is found, it is a regular file, and, for a text that is a path,
// it lies where loading is allowed. The reason in `problem` names no module; LoadModules puts the
// name in front, since several modules may share one text.
std::string PatchBinding::PluginFile(const std::string& plugin, const LoadOptions& options,
                                     std::string& problem) const {
    std::string file;
    if (!search::IsPluginPath(plugin)) {
        file = search::FindPlugin(plugin);
        if (file.empty()) {
            problem =
                "no plug-in " + Quoted(plugin) + " (looked in " + search::SearchPathText() + ")";
            return "";
        }
    } else {
        file = PluginPath(plugin, m_patch.directory);
    }
    // Opening a FIFO or a device would hang or read forever.
    if (const std::string what = search::NotARegularFile(file); !what.empty()) {
        problem = "plug-in " + file + " " + what;
        return "";
    }
    // A bare name skips this check because FindPlugin has taken it from the search path already. A
    // path is judged by where its file lies, so one that points into the search path loads without
    // the option.
    if (search::IsPluginPath(plugin) && !options.allow_plugin_path &&
        !search::OnPluginSearchPath(file)) {
        problem = "plug-in " + file + " lies outside the plug-in search path (" +
                  search::SearchPathText() +
                  "); loading a library runs its code, so it loads only with "
                  "--allow-plugin-path";
        return "";
    }
    return file;
}

// Three modules with the text "Module" and one with "./Module.so" make two Library entries; if
// both texts lead to the same file name, there is one load for the four instances.
void PatchBinding::LoadModules(Problems& problems, const LoadOptions& load_options) {
    // Each plug-in named is found and loaded once, however many modules it
    // makes; what went wrong is told of every module that names it.
    struct Library {
        std::string file;
        std::string problem;
        std::shared_ptr<engine::PluginLibrary> loaded;
    };
    std::map<std::string, Library> libraries;  // by the patch's `plugin` text
    // Two texts may name one file ("Module", "./Module.so"): loaded once.
    std::map<std::string, std::shared_ptr<engine::PluginLibrary>> by_file;
    for (const PatchModule& entry : m_patch.modules) {
        if (entry.plugin.empty()) continue;
        const std::string where = "module " + Quoted(entry.name) + ": ";
        // try_emplace leaves an existing entry alone, so the search and the load run for the first
        // module with this text, and later ones reuse the outcome, good or bad.
        auto [found, is_new] = libraries.try_emplace(entry.plugin);
        Library& library = found->second;
        if (is_new) {
            library.file = PluginFile(entry.plugin, load_options, library.problem);
            if (!library.file.empty()) {
                // Taking the reference creates the entry, so a load that throws leaves a null
                // pointer in it. Another text for the same file then tries again and gets its own
                // reason.
                std::shared_ptr<engine::PluginLibrary>& loaded = by_file[library.file];
                try {
                    if (loaded == nullptr) {
                        loaded = engine::PluginLibrary::Load(library.file);
                        // Recorded only after the load succeeded, under the first module that
                        // needed the file; later users of it add no second entry.
                        m_files_read.push_back(
                            {library.file, "the plug-in of module " + Quoted(entry.name)});
                    }
                    library.loaded = loaded;
                } catch (const engine::EngineError& error) {
                    library.problem = error.what();
                }
            }
        }
        // A null library comes with its reason: either PluginFile or the catch above has filled in
        // `problem`.
        if (library.loaded == nullptr) {
            problems.Add(entry.plugin_line, where + library.problem);
            continue;
        }
        try {
            engine::InstanceOptions options;
            // CheckSetting and FileName take the module's name for their messages from this label,
            // so it has to be the name the patch uses.
            options.label = entry.name;
            // When AddInstance throws, the module enters neither m_modules nor m_by_name.
            // ApplyPins then passes over its settings, and Find returns null for it without a
            // second message.
            m_modules.push_back({&entry, &m_engine->AddInstance(library.loaded, options)});
            m_by_name.emplace(entry.name, m_modules.back().instance);
        } catch (const engine::EngineError& error) {
            problems.Add(entry.plugin_line, where + error.what());
        }
    }
}

// Both ends are looked up before either is judged, so one connection can report a mistake at its
// source and another at its target. An index of -1 marks an end that failed, whether the module or
// the pin was missing, and the connection is made only when both ends have one.
void PatchBinding::ApplyConnections(Problems& problems) {
    for (const Connection& connection : m_patch.connections) {
        const int line = connection.line;
        engine::Instance* from = Find(connection.from.module, line, "connection", problems);
        engine::Instance* to = Find(connection.to.module, line, "connection", problems);
        // A pin named the wrong way round is passed on as it is: the engine
        // refuses it in words that name it.
        int output = -1;
        int input = -1;
        if (from != nullptr) {
            // FindPin looks among the outputs when its flag is true and among the inputs when it
            // is false; a result below 0 means no such pin.
            output = from->FindPin(connection.from.pin, true);
            if (output < 0) output = from->FindPin(connection.from.pin, false);
            if (output < 0)
                problems.Add(line, "connection from unknown output " +
                                       Quoted(connection.from.Text()) +
                                       " (outputs: " + PinList(*from, true) + ")");
        }
        if (to != nullptr) {
            input = to->FindPin(connection.to.pin, false);
            if (input < 0) input = to->FindPin(connection.to.pin, true);
            if (input < 0)
                problems.Add(line, "connection to unknown input " + Quoted(connection.to.Text()) +
                                       " (inputs: " + PinList(*to, false) + ")");
        }
        if (output < 0 || input < 0) continue;
        const auto fed = m_fed.find({connection.to.module, connection.to.pin});
        if (fed != m_fed.end()) {
            problems.Add(line, Quoted(connection.to.Text()) +
                                   " is already fed by the connection on line " +
                                   std::to_string(fed->second));
            continue;
        }
        try {
            m_engine->Connect(*from, output, *to, input);
            // Noted only once Connect has accepted the connection. A refusal throws past this
            // line, so a later connection to the same input is not called a duplicate.
            m_fed.emplace(std::make_pair(connection.to.module, connection.to.pin), line);
        } catch (const engine::EngineError& error) {
            problems.Add(line, error.what());
        }
    }
}

// A setting passes four gates in turn: an input of that name, no connection to it, no file feeding
// it, and values that suit it. The first gate that fails ends the setting, and only one that gets
// through them all is scheduled.
void PatchBinding::ApplyPins(Problems& problems) {
    for (const Loaded& loaded : m_modules) {
        engine::Instance& instance = *loaded.instance;
        for (const PinSetting& setting : loaded.entry->pins) {
            const std::string where = Quoted(loaded.entry->name + "." + setting.pin);
            const int pin = instance.FindPin(setting.pin, false);
            if (pin < 0) {
                if (instance.FindPin(setting.pin, true) >= 0)
                    problems.Add(setting.line,
                                 where +
                                     " is an output: only inputs take values (write it with "
                                     "[[outputs]] or connect it)");
                else
                    problems.Add(setting.line, "unknown input " + where +
                                                   " (inputs: " + PinList(instance, false) + ")");
                continue;
            }
            const auto fed = m_fed.find({loaded.entry->name, setting.pin});
            if (fed != m_fed.end()) {
                problems.Add(setting.line, where +
                                               " takes a value here and is fed by the "
                                               "connection on line " +
                                               std::to_string(fed->second) + ": choose one");
                continue;
            }
            const auto streamed = m_file_fed.find({loaded.entry->name, setting.pin});
            if (streamed != m_file_fed.end()) {
                problems.Add(setting.line, where +
                                               " takes a value here and a file's samples on "
                                               "line " +
                                               std::to_string(streamed->second) + ": choose one");
                continue;
            }
            std::vector<PinValue> values;
            if (CheckSetting(instance, pin, setting, values, problems))
                ScheduleSetting(instance, pin, setting, values);
        }
    }
}

// Every breakpoint checked against the pin before any is scheduled, so a bad
// one leaves the pin untouched.
bool PatchBinding::CheckSetting(engine::Instance& instance, int pin, const PinSetting& setting,
                                std::vector<PinValue>& values, Problems& problems) {
    const engine::PinInfo& info = instance.Pin(pin);
    const std::string where = Quoted(instance.Label() + "." + setting.pin);
    // A choice and a text are both written as strings in the patch, so both want Kind::Text. Data
    // types that fall through to Text without being either are refused below, before the loop uses
    // this.
    const Value::Kind wanted = info.datatype == DT_FSAMPLE ? Value::Kind::Number
                               : info.datatype == DT_BOOL  ? Value::Kind::Flag
                                                           : Value::Kind::Text;
    // Null stands for a choice pin, whose message is built from the pin's own list when it is
    // needed.
    const char* wanted_text = info.datatype == DT_FSAMPLE ? "volts (a number)"
                              : info.datatype == DT_ENUM  ? nullptr
                              : info.datatype == DT_BOOL  ? "true or false"
                                                          : "a string";
    if (info.datatype != DT_FSAMPLE && info.datatype != DT_ENUM && info.datatype != DT_BOOL &&
        info.datatype != DT_TEXT) {
        problems.Add(setting.line, where + " is of data type " + std::to_string(info.datatype) +
                                       ", which a patch cannot set");
        return false;
    }

    // A bad breakpoint clears this and the loop goes on, so one pass reports the mistakes of the
    // whole setting.
    bool good = true;
    // One slot for each breakpoint, at the same index. Choices, flags and texts are filled in
    // below; a number's slot stays empty, since ScheduleSetting reads the number from the
    // breakpoint itself.
    values.assign(setting.points.size(), PinValue{});
    for (std::size_t i = 0; i < setting.points.size(); ++i) {
        const Breakpoint& point = setting.points[i];
        if (point.value.kind != wanted) {
            const std::string expected =
                wanted_text != nullptr ? wanted_text : "a choice (" + ChoiceList(info) + ")";
            problems.Add(point.line,
                         where + " takes " + expected + ", not " + KindName(point.value.kind));
            good = false;
            continue;
        }
        // Between two choices, flags or texts there are no values to pass through, so only a
        // number can ramp.
        if (point.shape == Shape::Ramp && info.datatype != DT_FSAMPLE) {
            problems.Add(point.line,
                         where + " is " + info.TypeName() + ": it steps, it cannot ramp");
            good = false;
            continue;
        }
        if (info.datatype == DT_ENUM) {
            const auto list = info.Choices();
            // The match is exact, and the item's place in the list, counted from 0, is the value:
            // "High" in Off, Low, High gives 2. The list is a local so that both iterators belong
            // to the same one.
            const auto at = std::find(list.begin(), list.end(), point.value.text);
            if (at == list.end()) {
                problems.Add(point.line, where + " has no choice " + Quoted(point.value.text) +
                                             " (choices: " + ChoiceList(info) + ")");
                good = false;
                continue;
            }
            values[i].choice = static_cast<int>(at - list.begin());
        }
        if (info.datatype == DT_BOOL) values[i].choice = point.value.flag ? 1 : 0;
        if (info.datatype == DT_TEXT) {
            values[i].text = point.value.text;
            // An empty name skips FileName and goes to the pin as empty text. For any other,
            // FileName checks the file and also replaces values[i].text with the name the module
            // is to get.
            if ((info.flags & IO_FILE_PATH) != 0 && !values[i].text.empty() &&
                !FileName(instance, info, setting, point, values[i].text, problems))
                good = false;
        }
    }
    return good;
}

// Checks nothing itself: `values` must come from a CheckSetting call that returned true for the
// same setting, so that the indexes match and each value suits the pin.
void PatchBinding::ScheduleSetting(engine::Instance& instance, int pin, const PinSetting& setting,
                                   const std::vector<PinValue>& values) {
    const int datatype = instance.Pin(pin).datatype;
    for (std::size_t i = 0; i < setting.points.size(); ++i) {
        const Breakpoint& point = setting.points[i];
        const std::uint32_t clock = m_patch.Clock(point.seconds);
        if (datatype == DT_FSAMPLE) {
            // A ramp starts at the breakpoint before it, so the first breakpoint must not be one.
            // With 1 V at clock 0 and a ramp to 5 V at clock 1000, SetRamp covers 0 to 1000 and
            // the step below sets 5 V at 1000.
            if (point.shape == Shape::Ramp) {
                const Breakpoint& previous = setting.points[i - 1];
                const std::uint32_t start = m_patch.Clock(previous.seconds);
                // Two breakpoints that fall on the same clock leave no length to ramp over; the
                // step below then does the work alone.
                if (clock > start)
                    instance.SetRamp(pin, previous.value.number, point.value.number, start, clock);
            }
            // The end of a ramp is a step to its end value, so the input
            // stops streaming there.
            instance.SetValue(pin, engine::VoltsToSample(point.value.number), clock);
        } else if (datatype == DT_TEXT) {
            instance.SetText(pin, values[i].text, clock);
        } else {
            instance.SetChoice(pin, values[i].choice, clock);
        }
    }
}

// A file pin's name as the module gets it: from the patch's folder (from the
// working folder when given on the command line, as every path there is),
// checked now to be a file that opens, whatever its kind, and short enough
// for the module's buffer. The wave player's files are judged by its own
// reader, so a file it does not play is no mystery.
bool PatchBinding::FileName(engine::Instance& instance, const engine::PinInfo& info,
                            const PinSetting& setting, const Breakpoint& point, std::string& name,
                            Problems& problems) {
    // A refusal adds one message at the breakpoint's line and returns false. The lists of files
    // are added to only after the last check, so they hold no file that was refused.
    const std::string role = instance.Label() + "." + setting.pin;
    // The module takes the name as C text: a NUL would cut it short.
    if (const std::string code = ControlCharacterIn(point.value.text); !code.empty()) {
        problems.Add(point.line, Quoted(role) + " names a file with the control character " + code +
                                     " in its name, which no file name holds");
        return false;
    }
    std::filesystem::path path(point.value.text);
    // A value from the command line has no line in the patch, so its line is below 1. With the
    // patch in "songs", "kick.wav" written in the patch becomes "songs/kick.wav", while on the
    // command line it stays "kick.wav".
    const bool from_command_line = point.line < 1;
    if (path.is_relative() && !m_patch.directory.empty() && !from_command_line)
        path = (std::filesystem::path(m_patch.directory) / path).lexically_normal();
    const std::string full = path.string();
    SoundFormat format;
    // An empty `why` means no objection, here and in the verdict below.
    std::string why = search::WhyFileDoesNotOpen(full);
    // The order of the && matters: the pin is asked about only for a file that opens, so
    // JudgeWaveFile is not called on one that does not.
    const bool players_file =
        why.empty() &&
        IsWavePlayerFilePin(search::ModuleShortName(*instance.Library()), info.datatype_extra);
    if (players_file) {
        const WaveFileVerdict verdict = JudgeWaveFile(full);
        why = verdict.why_not;
        format.frames = static_cast<std::uint64_t>(verdict.frames);
        format.channels = verdict.channels;
        format.sample_rate = verdict.sample_rate;
        format.description = verdict.description;
    } else {
        // A size that cannot be read only leaves the description empty; it is not a mistake in the
        // patch.
        std::error_code error;
        const std::uintmax_t bytes = std::filesystem::file_size(path, error);
        if (!error) format.description = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    if (!why.empty()) {
        problems.Add(point.line, Quoted(role) + " names " + Quoted(point.value.text) + ", which " +
                                     why + " (looked for " + full + ")");
        return false;
    }
    // The module gets the fitted name, while the lists below keep `full`, the path the checks were
    // made on.
    name = FittingFileName(full);
    if (name.empty()) {
        problems.Add(point.line, Quoted(role) + " names a file of " + std::to_string(full.size()) +
                                     " bytes: the module takes " +
                                     std::to_string(kMaxFileNameBytes) +
                                     " at most, and no shorter name from the working directory "
                                     "fits (" +
                                     full + ")");
        return false;
    }
    m_files_read.push_back({full, "the file of " + Quoted(role)});
    m_sound_files.push_back({instance.Label(), role, point.value.text, format, full, players_file});
    return true;
}

void PatchBinding::ApplyInputs(Problems& problems) {
    // Readers by path, for this pass only: two entries that take the left and right channel of one
    // file share a SoundSource.
    std::map<std::string, std::shared_ptr<SoundSource>> opened;
    for (const InputSpec& input : m_patch.inputs) {
        const int line = input.line;
        engine::Instance* instance = Find(input.pin.module, line, "input", problems);
        if (instance == nullptr) continue;
        const std::string where = Quoted(input.pin.Text());
        const int pin = instance->FindPin(input.pin.pin, false);
        if (pin < 0) {
            if (instance->FindPin(input.pin.pin, true) >= 0)
                problems.Add(line, where + " is an output: a file feeds an input");
            else
                problems.Add(line, "unknown input " + where +
                                       " (inputs: " + PinList(*instance, false) + ")");
            continue;
        }
        if (!instance->Pin(pin).IsAudio()) {
            problems.Add(line, "only audio inputs take a file's samples: " + where + " is " +
                                   instance->Pin(pin).TypeName());
            continue;
        }
        // The same key is looked up in both maps and stored in m_file_fed at the end, so an input
        // has at most one feed, and the message names the line that came first.
        const std::pair<std::string, std::string> key{input.pin.module, input.pin.pin};
        if (const auto fed = m_fed.find(key); fed != m_fed.end()) {
            problems.Add(line, where + " is already fed by the connection on line " +
                                   std::to_string(fed->second));
            continue;
        }
        if (const auto fed = m_file_fed.find(key); fed != m_file_fed.end()) {
            problems.Add(line, where + " is already fed by the input on line " +
                                   std::to_string(fed->second));
            continue;
        }
        if (const std::string code = ControlCharacterIn(input.file); !code.empty()) {
            problems.Add(line, where + " is fed a file with the control character " + code +
                                   " in its name, which no file name holds");
            continue;
        }
        std::filesystem::path path(input.file);
        if (path.is_relative() && !m_patch.directory.empty())
            path = (std::filesystem::path(m_patch.directory) / path).lexically_normal();
        const std::string file = path.string();
        SoundFormat format;
        // This also fills `format`, which the rate and channel checks below read, so it has to
        // come before them.
        if (const std::string why = ProbeSoundFile(file, format); !why.empty()) {
            problems.Add(line, "the input file " + Quoted(input.file) + " " + why +
                                   " (looked for " + file + ")");
            continue;
        }
        // The stream takes the samples clock by clock without converting the rate, so a 44100 Hz
        // file in a 48000 Hz patch is refused. The patch's rate is cut to whole hertz for the
        // comparison.
        if (format.sample_rate != static_cast<int>(m_patch.sample_rate)) {
            problems.Add(line, Quoted(input.file) + " runs at " +
                                   std::to_string(format.sample_rate) + " Hz, the patch at " +
                                   std::to_string(static_cast<int>(m_patch.sample_rate)) + " Hz");
            continue;
        }
        // The patch counts channels from 1 and FeedFromFile from 0: channel 2 of a stereo file
        // passes and is handed on as 1, channel 3 is refused.
        if (input.channel > format.channels) {
            problems.Add(line, Quoted(input.file) + " has no channel " +
                                   std::to_string(input.channel) + " (it has " +
                                   std::to_string(format.channels) + ")");
            continue;
        }
        // A new entry starts out null, which tells the first use of a file from a repeat.
        auto& source = opened[file];
        try {
            if (source == nullptr) source = std::make_shared<SoundSource>(file);
        } catch (const engine::EngineError& error) {
            // `source` refers into the map and is gone after this, so the entry must be left
            // without touching it again.
            opened.erase(file);
            problems.Add(line, error.what());
            continue;
        }
        m_file_fed.emplace(key, line);
        FeedFromFile(*instance, pin, source, input.channel - 1);
        m_files_read.push_back({file, "the input file of " + where});
        // The values stop before players_file, which keeps its default of false: the host reads
        // these files, not the player module.
        m_sound_files.push_back(
            {instance->Label(), input.pin.Text(),
             input.file + (format.channels > 1 ? " channel " + std::to_string(input.channel) : ""),
             format, file});
    }
}

// The input streams the file's samples from clock 0, silence past its end.
void PatchBinding::FeedFromFile(engine::Instance& instance, int pin,
                                const std::shared_ptr<SoundSource>& source, int channel) {
    // The stream below holds a bare pointer, so m_sources must own the reader for as long as the
    // engine may ask for samples. A reader shared by two inputs is pushed twice, which only adds
    // an owner.
    m_sources.push_back(source);
    instance.SetStream(
        pin,
        [file = source.get(), channel](std::uint32_t now) { return file->Sample(now, channel); },
        0);
}

void PatchBinding::ApplyOutputs(Problems& problems) {
    int channels = 0;
    // Channels count from 1, so the highest one named is also their number. Outputs on 1 and 4
    // give four entries, of which 2 and 3 keep a null instance; a patch without outputs gives
    // none.
    for (const OutputSpec& output : m_patch.outputs) channels = std::max(channels, output.channel);
    m_channels.assign(static_cast<std::size_t>(channels), OutputChannel{});
    for (const OutputSpec& output : m_patch.outputs) {
        const int line = output.pin_line;
        engine::Instance* instance = Find(output.pin.module, line, "output", problems);
        if (instance == nullptr) continue;
        const int pin = instance->FindPin(output.pin.pin, true);
        if (pin < 0) {
            if (instance->FindPin(output.pin.pin, false) >= 0)
                problems.Add(
                    line, Quoted(output.pin.Text()) + " is an input: only outputs can be written");
            else
                problems.Add(line, "unknown output " + Quoted(output.pin.Text()) +
                                       " (outputs: " + PinList(*instance, true) + ")");
            continue;
        }
        if (!instance->Pin(pin).IsAudio()) {
            problems.Add(line, "only audio outputs can be written: " + Quoted(output.pin.Text()) +
                                   " is " + instance->Pin(pin).TypeName());
            continue;
        }
        instance->MarkRecorded(pin);
        // The channel must be at least 1, or the index would wrap to a huge number. When two
        // entries name one channel, the later one takes it.
        m_channels[static_cast<std::size_t>(output.channel - 1)] = {
            instance, pin, static_cast<float>(output.gain), &output};
    }
}

}  // namespace patch
