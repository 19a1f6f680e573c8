/*
 * Builds a running host from a parsed patch and renders it as interleaved audio. The constructor
 * loads the modules, then applies connections, pin settings and outputs in that order, since each
 * step looks up what earlier ones stored: m_by_name finds the instances and m_fed tells which
 * inputs a connection already feeds. Mistakes are gathered in one Problems list and thrown
 * together before the host is opened. After that, each RenderBlock call runs one block and appends
 * the chosen outputs to the caller's samples.
 */
#include "render.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace patch {

namespace {

// Lists one direction only, for error messages: with outputs true the input pins are skipped, with
// false the output pins.
std::string PinList(const host::Instance& instance, bool outputs) {
    std::string text;
    for (const host::PinInfo& pin : instance.Pins()) {
        if (pin.IsInput() == outputs) continue;
        if (!text.empty()) text += ", ";
        text += pin.name;
    }
    return text;
}

std::string ChoiceList(const host::PinInfo& pin) {
    std::string text;
    for (const std::string& choice : pin.Choices()) {
        if (!text.empty()) text += ", ";
        text += choice;
    }
    return text;
}

// The plug-in as the host core should load it: a bare name as it is, a
// relative path from the patch's folder.
std::string PluginPath(const std::string& plugin, const std::string& directory) {
    if (!host::IsPluginPath(plugin)) return plugin;
    const std::filesystem::path path(plugin);
    if (path.is_absolute() || directory.empty()) return plugin;
    // Normalising works on the text alone and does not touch the disk. With the folder "songs",
    // both "x/a" and "./x/a" become "songs/x/a", so LoadModules finds one library for the two
    // spellings.
    return (std::filesystem::path(directory) / path).lexically_normal().string();
}

}  // namespace

PatchHost::PatchHost(const Patch& patch, const Problems* earlier,
                     host::ModuleCallObserver* observer)
    : m_patch(patch) {
    host::HostOptions options;
    options.observer = observer;
    options.sample_rate = static_cast<float>(m_patch.sample_rate);
    options.block_size = m_patch.block_size;
    m_host = std::make_unique<host::Host>(options);
    m_total_frames = m_patch.TotalFrames();

    // Works on a copy of the earlier problems, so mistakes found while reading the patch are
    // reported along with those found here, and the caller's list stays as it was.
    Problems problems = earlier != nullptr ? *earlier : Problems(m_patch.file);
    LoadModules(problems);
    ApplyConnections(problems);
    ApplyPins(problems);
    ApplyOutputs(problems);
    // Has to come before Open: the steps above carry on after a mistake, so the host may be only
    // partly wired at this point.
    problems.ThrowIfAny();
    m_host->Open();
}

PatchHost::~PatchHost() = default;

// Throws for an unknown name, unlike Find, which adds a problem to the list and returns null so
// that checking can go on.
host::Instance& PatchHost::Module(const std::string& name) const {
    const auto found = m_by_name.find(name);
    if (found != m_by_name.end()) return *found->second;
    throw host::HostError("the patch has no module " + Quoted(name));
}

// A null result means the caller should skip this end without a message of its own. The role, such
// as "connection" or "output", opens the message.
host::Instance* PatchHost::Find(const std::string& module, int line, const char* role,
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

void PatchHost::LoadModules(Problems& problems) {
    // Modules that name the same plug-in path share one library; the key is the path after
    // PluginPath, not the text in the patch.
    std::map<std::string, std::shared_ptr<host::PluginLibrary>> libraries;
    for (const PatchModule& entry : m_patch.modules) {
        // An entry without a plug-in gets no instance and no message here; later references to it
        // get null from Find, also without a message.
        if (entry.plugin.empty()) continue;
        const std::string path = PluginPath(entry.plugin, m_patch.directory);
        const std::string file = host::ResolvePluginPath(path);
        // With an error code, exists does not throw: a path that cannot be examined counts as not
        // there and is reported like a lost file.
        std::error_code missing;
        if (!std::filesystem::exists(file, missing)) {
            problems.Add(entry.plugin_line, "module " + Quoted(entry.name) + ": no plug-in " +
                                                Quoted(entry.plugin) + " (looked for " + file +
                                                ")");
            continue;
        }
        try {
            auto& library = libraries[path];
            if (library == nullptr) library = host::PluginLibrary::Load(path);
            host::InstanceOptions options;
            options.label = entry.name;
            // The stored entry pointer leads into m_patch.modules, and ApplyPins reads its
            // settings through it, so that list must not change in between.
            m_modules.push_back({&entry, &m_host->AddInstance(library, options)});
            m_by_name.emplace(entry.name, m_modules.back().instance);
        } catch (const host::HostError& error) {
            // If Load throws, the lookup has already left a null entry under this path; if
            // AddInstance throws, a loaded library is there. Both are removed, and the next module
            // with the same path loads it anew.
            libraries.erase(path);
            problems.Add(entry.plugin_line, "module " + Quoted(entry.name) + ": " + error.what());
        }
    }
}

void PatchHost::ApplyConnections(Problems& problems) {
    for (const Connection& connection : m_patch.connections) {
        const int line = connection.line;
        host::Instance* from = Find(connection.from.module, line, "connection", problems);
        // Both ends are looked up before either is judged, so one line with two wrong names gives
        // two messages.
        host::Instance* to = Find(connection.to.module, line, "connection", problems);
        // A pin named the wrong way round is passed on as it is: the host
        // core refuses it in words that name it.
        int output = -1;
        int input = -1;
        if (from != nullptr) {
            // The second argument of FindPin picks the direction: true searches the outputs, false
            // the inputs. A negative result means there is no such pin.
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
            m_host->Connect(*from, output, *to, input);
            // Noted only after Connect has succeeded, so a refused connection neither blocks a
            // later one to the same input nor clashes with a value in ApplyPins.
            m_fed.emplace(std::make_pair(connection.to.module, connection.to.pin), line);
        } catch (const host::HostError& error) {
            problems.Add(line, error.what());
        }
    }
}

// Goes through the loaded modules only, so the settings of a module that failed to load cause no
// further messages. It needs m_fed complete, because an input may have either a connection or a
// value, not both.
void PatchHost::ApplyPins(Problems& problems) {
    for (const Loaded& loaded : m_modules) {
        host::Instance& instance = *loaded.instance;
        for (const PinSetting& setting : loaded.entry->pins) {
            const std::string where = Quoted(loaded.entry->name + "." + setting.pin);
            const int pin = instance.FindPin(setting.pin, false);
            if (pin < 0) {
                // Looks among the outputs only to choose the message: a pin used in the wrong
                // direction is told apart from a name that does not exist.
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
            ApplySetting(instance, pin, setting, problems);
        }
    }
}

// Works in two passes: the first checks and converts all breakpoints, the second sends them to the
// instance with their clocks. A wrong breakpoint does not end the first pass, so one run reports
// the mistakes of all of them.
void PatchHost::ApplySetting(host::Instance& instance, int pin, const PinSetting& setting,
                             Problems& problems) {
    const host::PinInfo& info = instance.Pin(pin);
    const std::string where = Quoted(instance.Label() + "." + setting.pin);
    // A choice is written by its name, so DT_ENUM expects text just as DT_TEXT does.
    const Value::Kind wanted = info.datatype == DT_FSAMPLE ? Value::Kind::Number
                               : info.datatype == DT_BOOL  ? Value::Kind::Flag
                                                           : Value::Kind::Text;
    // Null for DT_ENUM, because its message lists the pin's own choices instead of a fixed phrase.
    const char* wanted_text = info.datatype == DT_FSAMPLE ? "volts (a number)"
                              : info.datatype == DT_ENUM  ? nullptr
                              : info.datatype == DT_BOOL  ? "true or false"
                                                          : "a string";
    if (info.datatype != DT_FSAMPLE && info.datatype != DT_ENUM && info.datatype != DT_BOOL &&
        info.datatype != DT_TEXT) {
        problems.Add(setting.line, where + " is of data type " + std::to_string(info.datatype) +
                                       ", which a patch cannot set");
        return;
    }

    // Check every breakpoint first, so a bad one leaves the pin untouched.
    bool good = true;
    // Both lists run parallel to setting.points, so the second pass can use the converted value at
    // the same index.
    std::vector<int> choices(setting.points.size(), 0);
    std::vector<std::string> texts(setting.points.size());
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
        if (point.shape == Shape::Ramp && info.datatype != DT_FSAMPLE) {
            problems.Add(point.line,
                         where + " is " + info.TypeName() + ": it steps, it cannot ramp");
            good = false;
            continue;
        }
        if (info.datatype == DT_ENUM) {
            const auto list = info.Choices();
            const auto at = std::find(list.begin(), list.end(), point.value.text);
            if (at == list.end()) {
                problems.Add(point.line, where + " has no choice " + Quoted(point.value.text) +
                                             " (choices: " + ChoiceList(info) + ")");
                good = false;
                continue;
            }
            // The instance takes the position in the list, counted from 0: with the choices Sine,
            // Saw and Pulse, "Saw" becomes 1.
            choices[i] = static_cast<int>(at - list.begin());
        }
        if (info.datatype == DT_TEXT) {
            texts[i] = point.value.text;
            // Only a file pin has its text treated as a path; other text is passed on unchanged.
            // An empty name is let through unchecked and means no file is looked for.
            if ((info.flags & IO_FILE_PATH) != 0 && !texts[i].empty()) {
                std::filesystem::path path(texts[i]);
                // A relative name counts from the patch's folder, not from the folder the program
                // was started in. With no folder given it stays as written.
                if (path.is_relative() && !m_patch.directory.empty())
                    path = (std::filesystem::path(m_patch.directory) / path).lexically_normal();
                texts[i] = path.string();
                std::error_code error;
                if (!std::filesystem::is_regular_file(path, error)) {
                    problems.Add(point.line, where + " names " + Quoted(point.value.text) +
                                                 ", which does not exist (looked for " + texts[i] +
                                                 ")");
                    good = false;
                }
            }
        }
    }
    // One bad breakpoint drops the whole setting; the problem already recorded makes the
    // constructor throw later.
    if (!good) return;

    for (std::size_t i = 0; i < setting.points.size(); ++i) {
        const Breakpoint& point = setting.points[i];
        const std::uint32_t clock = m_patch.Clock(point.seconds);
        switch (info.datatype) {
            case DT_FSAMPLE: {
                if (point.shape == Shape::Ramp) {
                    // A ramp runs from the breakpoint before it to its own, so the first
                    // breakpoint of a setting must not be a ramp.
                    const Breakpoint& previous = setting.points[i - 1];
                    const std::uint32_t start = m_patch.Clock(previous.seconds);
                    // Two times that fall on the same clock leave no room for a ramp; only the
                    // step to the end value remains.
                    if (clock > start)
                        instance.SetRamp(pin, previous.value.number, point.value.number, start,
                                         clock);
                }
                // The end of a ramp is a step to its end value, so the input
                // stops streaming there.
                instance.SetValue(pin, host::VoltsToSample(point.value.number), clock);
                break;
            }
            case DT_ENUM:
                instance.SetChoice(pin, choices[i], clock);
                break;
            case DT_BOOL:
                instance.SetChoice(pin, point.value.flag ? 1 : 0, clock);
                break;
            default:
                instance.SetText(pin, texts[i], clock);
                break;
        }
    }
}

// Channels count from 1 in the patch and from 0 in m_channels. Each accepted output is marked as
// recorded and stored with its gain, ready for RenderBlock.
void PatchHost::ApplyOutputs(Problems& problems) {
    int channels = 0;
    // The highest channel number sets the width: outputs on channels 1 and 3 make three channels,
    // and channel 2 stays empty.
    for (const OutputSpec& output : m_patch.outputs) channels = std::max(channels, output.channel);
    m_channels.assign(static_cast<std::size_t>(channels), Channel{});
    for (const OutputSpec& output : m_patch.outputs) {
        host::Instance* instance = Find(output.pin.module, output.line, "output", problems);
        if (instance == nullptr) continue;
        const int pin = instance->FindPin(output.pin.pin, true);
        if (pin < 0) {
            if (instance->FindPin(output.pin.pin, false) >= 0)
                problems.Add(output.line, Quoted(output.pin.Text()) +
                                              " is an input: only outputs can be written");
            else
                problems.Add(output.line, "unknown output " + Quoted(output.pin.Text()) +
                                              " (outputs: " + PinList(*instance, true) + ")");
            continue;
        }
        if (!instance->Pin(pin).IsAudio()) {
            problems.Add(output.line,
                         "only audio outputs can be written: " + Quoted(output.pin.Text()) +
                             " is " + instance->Pin(pin).TypeName());
            continue;
        }
        instance->MarkRecorded(pin);
        m_channels[static_cast<std::size_t>(output.channel - 1)] = {
            instance, pin, static_cast<float>(output.gain)};
    }
}

// Appends to the vector instead of replacing its content, so a caller that wants just the newest
// block has to clear it first. Returns the number of frames added, counted per channel, or 0 when
// the render is done.
std::size_t PatchHost::RenderBlock(std::vector<float>& interleaved) {
    if (Done()) return 0;
    m_host->RunBlock();
    // The host runs whole blocks, but the last one is cut to the patch's length: 1000 frames in
    // blocks of 256 give 256, 256, 256 and 232. As frames never exceeds what is left, the unsigned
    // subtraction cannot go below zero.
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(m_host->BlockSize()), m_total_frames - m_frames_done));
    const std::size_t start = interleaved.size();
    // New samples start as zero, which is what makes a channel without an output silent.
    interleaved.resize(start + frames * m_channels.size(), 0.0f);
    for (std::size_t c = 0; c < m_channels.size(); ++c) {
        const Channel& channel = m_channels[c];
        if (channel.instance == nullptr) continue;
        const float* samples = channel.instance->Buffer(channel.pin);
        // The samples of one frame lie side by side. With two channels and start 0, frame 3 of the
        // second channel goes to index 0 + 3 * 2 + 1 = 7.
        for (std::size_t f = 0; f < frames; ++f)
            interleaved[start + f * m_channels.size() + c] = samples[f] * channel.gain;
    }
    m_frames_done += frames;
    return frames;
}

// Problems met while reading are not thrown here but handed on, so the constructor can add its own
// and report them in one go.
std::unique_ptr<PatchHost> LoadPatchFile(const std::string& path) {
    Problems problems(path);
    const Patch patch = ReadPatchFile(path, problems);
    return std::make_unique<PatchHost>(patch, &problems);
}

// Does the same for text already in memory. The directory is the base for relative plug-in and
// file paths, and file is the name the problem list is created with.
std::unique_ptr<PatchHost> LoadPatch(std::string_view text, const std::string& file,
                                     const std::string& directory,
                                     host::ModuleCallObserver* observer) {
    Problems problems(file);
    const Patch patch = ReadPatch(text, file, directory, problems);
    return std::make_unique<PatchHost>(patch, &problems, observer);
}

}  // namespace patch
