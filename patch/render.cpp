#include "patch/render.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <system_error>

#include "engine/plugin_search.h"

namespace patch {

namespace {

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
    if (!engine::IsPluginPath(plugin)) return plugin;
    const std::filesystem::path path(plugin);
    if (path.is_absolute() || directory.empty()) return plugin;
    return (std::filesystem::path(directory) / path).lexically_normal().string();
}

// A name for the same file that fits a module's buffer: the name as it is or
// relative to the working directory, whichever is shorter; "" when neither
// fits.
std::string FittingFileName(const std::string& name) {
    if (name.size() <= kMaxFileNameBytes) return name;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) return "";
    const std::filesystem::path absolute =
        std::filesystem::absolute(name, error).lexically_normal();
    if (error) return "";
    const std::string relative = absolute.lexically_proximate(here).string();
    return relative.size() <= kMaxFileNameBytes ? relative : "";
}

}  // namespace

PatchHost::PatchHost(const Patch& patch, const Problems* earlier, const LoadOptions& load_options)
    : m_patch(patch) {
    engine::EngineOptions options;
    options.observer = load_options.observer;
    options.sample_rate = static_cast<float>(m_patch.sample_rate);
    options.block_size = m_patch.block_size;
    m_engine = std::make_unique<engine::Engine>(options);
    m_total_frames = m_patch.TotalFrames();

    Problems problems = earlier != nullptr ? *earlier : Problems(m_patch.file);
    LoadModules(problems, load_options);
    ApplyConnections(problems);
    ApplyInputs(problems);
    ApplyPins(problems);
    ApplyOutputs(problems);
    problems.ThrowIfAny();
    m_warnings = problems.Warnings();
    m_live.assign(m_modules.size(), false);
    m_engine->Open();
}

PatchHost::~PatchHost() = default;

engine::Instance& PatchHost::Module(const std::string& name) const {
    const auto found = m_by_name.find(name);
    if (found != m_by_name.end()) return *found->second;
    throw engine::HostError("the patch has no module " + Quoted(name));
}

engine::Instance* PatchHost::Find(const std::string& module, int line, const char* role,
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

std::string PatchHost::PluginFile(const PatchModule& entry, const LoadOptions& options,
                                  Problems& problems) const {
    const std::string where = "module " + Quoted(entry.name) + ": ";
    std::string file;
    if (!engine::IsPluginPath(entry.plugin)) {
        file = search::FindPlugin(entry.plugin);
        if (file.empty()) {
            problems.Add(entry.plugin_line, where + "no plug-in " + Quoted(entry.plugin) +
                                                " (looked in " + search::SearchPathText() + ")");
            return "";
        }
    } else {
        file = PluginPath(entry.plugin, m_patch.directory);
    }
    // Opening a FIFO or a device would hang or read forever.
    if (const std::string what = search::NotARegularFile(file); !what.empty()) {
        problems.Add(entry.plugin_line, where + "plug-in " + file + " " + what);
        return "";
    }
    if (engine::IsPluginPath(entry.plugin) && !options.allow_plugin_path &&
        !search::OnPluginSearchPath(file)) {
        problems.Add(entry.plugin_line,
                     where + "plug-in " + file + " lies outside the plug-in search path (" +
                         search::SearchPathText() +
                         "); loading a library runs its code, so it loads only with "
                         "--allow-plugin-path");
        return "";
    }
    return file;
}

void PatchHost::LoadModules(Problems& problems, const LoadOptions& load_options) {
    std::map<std::string, std::shared_ptr<engine::PluginLibrary>> libraries;
    for (const PatchModule& entry : m_patch.modules) {
        if (entry.plugin.empty()) continue;
        const std::string file = PluginFile(entry, load_options, problems);
        if (file.empty()) continue;
        try {
            auto& library = libraries[file];
            if (library == nullptr) library = engine::PluginLibrary::Load(file);
            engine::InstanceOptions options;
            options.label = entry.name;
            m_modules.push_back({&entry, &m_engine->AddInstance(library, options)});
            m_by_name.emplace(entry.name, m_modules.back().instance);
            m_files_read.push_back({file, "the plug-in of module " + Quoted(entry.name)});
        } catch (const engine::HostError& error) {
            libraries.erase(file);
            problems.Add(entry.plugin_line, "module " + Quoted(entry.name) + ": " + error.what());
        }
    }
}

void PatchHost::ApplyConnections(Problems& problems) {
    for (const Connection& connection : m_patch.connections) {
        const int line = connection.line;
        engine::Instance* from = Find(connection.from.module, line, "connection", problems);
        engine::Instance* to = Find(connection.to.module, line, "connection", problems);
        // A pin named the wrong way round is passed on as it is: the host
        // core refuses it in words that name it.
        int output = -1;
        int input = -1;
        if (from != nullptr) {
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
            m_fed.emplace(std::make_pair(connection.to.module, connection.to.pin), line);
        } catch (const engine::HostError& error) {
            problems.Add(line, error.what());
        }
    }
}

void PatchHost::ApplyPins(Problems& problems) {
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
            ApplySetting(instance, pin, setting, problems);
        }
    }
}

void PatchHost::ApplySetting(engine::Instance& instance, int pin, const PinSetting& setting,
                             Problems& problems) {
    const engine::PinInfo& info = instance.Pin(pin);
    const std::string where = Quoted(instance.Label() + "." + setting.pin);
    const Value::Kind wanted = info.datatype == DT_FSAMPLE ? Value::Kind::Number
                               : info.datatype == DT_BOOL  ? Value::Kind::Flag
                                                           : Value::Kind::Text;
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
            choices[i] = static_cast<int>(at - list.begin());
        }
        if (info.datatype == DT_TEXT) {
            texts[i] = point.value.text;
            if ((info.flags & IO_FILE_PATH) != 0 && !texts[i].empty() &&
                !FileName(instance, setting, point, texts[i], problems))
                good = false;
        }
    }
    if (!good) return;

    for (std::size_t i = 0; i < setting.points.size(); ++i) {
        const Breakpoint& point = setting.points[i];
        const std::uint32_t clock = m_patch.Clock(point.seconds);
        switch (info.datatype) {
            case DT_FSAMPLE: {
                if (point.shape == Shape::Ramp) {
                    const Breakpoint& previous = setting.points[i - 1];
                    const std::uint32_t start = m_patch.Clock(previous.seconds);
                    if (clock > start)
                        instance.SetRamp(pin, previous.value.number, point.value.number, start,
                                         clock);
                }
                // The end of a ramp is a step to its end value, so the input
                // stops streaming there.
                instance.SetValue(pin, engine::VoltsToSample(point.value.number), clock);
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

// A file pin's name as the module gets it: from the patch's folder, opened
// and described now so that a file the module cannot play is no mystery,
// and short enough for the module's buffer.
bool PatchHost::FileName(engine::Instance& instance, const PinSetting& setting,
                         const Breakpoint& point, std::string& name, Problems& problems) {
    const std::string role = instance.Label() + "." + setting.pin;
    std::filesystem::path path(point.value.text);
    if (path.is_relative() && !m_patch.directory.empty())
        path = (std::filesystem::path(m_patch.directory) / path).lexically_normal();
    const std::string full = path.string();
    SoundFormat format;
    if (const std::string why = ProbeSoundFile(full, format); !why.empty()) {
        problems.Add(point.line, Quoted(role) + " names " + Quoted(point.value.text) + ", which " +
                                     why + " (looked for " + full + ")");
        return false;
    }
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
    m_sound_files.push_back({instance.Label(), role, point.value.text, format});
    return true;
}

void PatchHost::ApplyInputs(Problems& problems) {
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
        std::filesystem::path path(input.file);
        if (path.is_relative() && !m_patch.directory.empty())
            path = (std::filesystem::path(m_patch.directory) / path).lexically_normal();
        const std::string file = path.string();
        SoundFormat format;
        if (const std::string why = ProbeSoundFile(file, format); !why.empty()) {
            problems.Add(line, "the input file " + Quoted(input.file) + " " + why +
                                   " (looked for " + file + ")");
            continue;
        }
        if (format.sample_rate != static_cast<int>(m_patch.sample_rate)) {
            problems.Add(line, Quoted(input.file) + " runs at " +
                                   std::to_string(format.sample_rate) + " Hz, the patch at " +
                                   std::to_string(static_cast<int>(m_patch.sample_rate)) + " Hz");
            continue;
        }
        if (input.channel > format.channels) {
            problems.Add(line, Quoted(input.file) + " has no channel " +
                                   std::to_string(input.channel) + " (it has " +
                                   std::to_string(format.channels) + ")");
            continue;
        }
        auto& source = opened[file];
        try {
            if (source == nullptr) source = std::make_shared<SoundSource>(file);
        } catch (const engine::HostError& error) {
            opened.erase(file);
            problems.Add(line, error.what());
            continue;
        }
        m_file_fed.emplace(key, line);
        FeedFromFile(*instance, pin, source, input.channel - 1);
        m_files_read.push_back({file, "the input file of " + where});
        m_sound_files.push_back(
            {instance->Label(), input.pin.Text(),
             input.file + (format.channels > 1 ? " channel " + std::to_string(input.channel) : ""),
             format});
    }
}

// The input streams the file's samples from clock 0, silence past its end.
void PatchHost::FeedFromFile(engine::Instance& instance, int pin,
                             const std::shared_ptr<SoundSource>& source, int channel) {
    m_sources.push_back(source);
    instance.SetStream(
        pin,
        [file = source.get(), channel](std::uint32_t now) { return file->Sample(now, channel); },
        0);
}

void PatchHost::ApplyOutputs(Problems& problems) {
    int channels = 0;
    for (const OutputSpec& output : m_patch.outputs) channels = std::max(channels, output.channel);
    m_channels.assign(static_cast<std::size_t>(channels), Channel{});
    for (const OutputSpec& output : m_patch.outputs) {
        engine::Instance* instance = Find(output.pin.module, output.line, "output", problems);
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

const std::vector<float>& PatchHost::RenderBlock() {
    if (Done()) {
        m_block.clear();
        return m_block;
    }
    m_engine->RunBlock();
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(m_engine->BlockSize()), m_total_frames - m_frames_done));
    NoteLiveOutputs(frames);
    const std::size_t count = m_channels.size();
    m_block.resize(frames * count);  // the same size every block but the last
    float* out = m_block.data();
    if (count == 2 && m_channels[0].instance != nullptr && m_channels[1].instance != nullptr) {
        // Stereo in one pass, which the compiler vectorizes.
        const float* left = m_channels[0].instance->Buffer(m_channels[0].pin);
        const float* right = m_channels[1].instance->Buffer(m_channels[1].pin);
        const float left_gain = m_channels[0].gain;
        const float right_gain = m_channels[1].gain;
        for (std::size_t f = 0; f < frames; ++f) {
            out[2 * f] = left[f] * left_gain;
            out[2 * f + 1] = right[f] * right_gain;
        }
    } else {
        for (std::size_t c = 0; c < count; ++c) {
            const Channel& channel = m_channels[c];
            if (channel.instance == nullptr) continue;
            const float* samples = channel.instance->Buffer(channel.pin);
            for (std::size_t f = 0; f < frames; ++f) out[f * count + c] = samples[f] * channel.gain;
        }
    }
    m_frames_done += frames;
    return m_block;
}

std::size_t PatchHost::RenderBlock(std::vector<float>& interleaved) {
    const std::uint64_t before = m_frames_done;
    const std::vector<float>& block = RenderBlock();
    interleaved.insert(interleaved.end(), block.begin(), block.end());
    return static_cast<std::size_t>(m_frames_done - before);
}

void PatchHost::NoteLiveOutputs(std::size_t frames) {
    for (std::size_t m = 0; m < m_modules.size(); ++m) {
        if (m_live[m]) continue;
        const engine::Instance& instance = *m_modules[m].instance;
        for (const int pin : instance.AudioOutputs()) {
            const float* samples = instance.Buffer(pin);
            if (std::any_of(samples, samples + frames,
                            [](float s) { return std::fabs(s) >= kSilence; })) {
                m_live[m] = true;
                break;
            }
        }
    }
}

std::vector<std::string> PatchHost::SilentModules() const {
    std::vector<std::string> names;
    for (std::size_t m = 0; m < m_modules.size(); ++m)
        if (!m_live[m]) names.push_back(m_modules[m].entry->name);
    return names;
}

std::unique_ptr<PatchHost> LoadPatchFile(const std::string& path, const LoadOptions& options) {
    Problems problems(path);
    const Patch patch = ReadPatchFile(path, problems, options.overrides);
    return std::make_unique<PatchHost>(patch, &problems, options);
}

std::unique_ptr<PatchHost> LoadPatch(std::string_view text, const std::string& file,
                                     const std::string& directory, const LoadOptions& options) {
    Problems problems(file);
    const Patch patch = ReadPatch(text, file, directory, problems, options.overrides);
    return std::make_unique<PatchHost>(patch, &problems, options);
}

}  // namespace patch
