// se_host apply PLUGIN -i IN -o OUT: one module over a sound file. The
// command is a patch written for the user (IN's channels feeding the chosen
// inputs, every audio output a channel of OUT), rendered as render renders
// it, so both give the same bits and keep the same safety rules.
#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "engine/plugin_search.h"
#include "patch/render.h"
#include "patch/sound_file.h"
#include "se_host/commands.h"
#include "se_host/render_output.h"

namespace cli {

namespace {

// Filled by the parser only after AddApplyCommand has returned, then read by RunApply; nothing
// else changes it.
struct ApplyOptions {
    std::string plugin;
    std::string input;
    OutputRequest output;
    std::vector<std::string> pins;  // --input, in the order of IN's channels
    std::vector<std::string> sets;  // PIN=VALUE
};

// Text as a TOML string, with its quotes, so that a path or pin name holding a space, quote or
// backslash cannot break the patch text built in RunApply.
std::string Quote(const std::string& text) {
    std::ostringstream out;
    out << toml::value<std::string>(text);
    return out.str();
}

// The names of the audio pins on one side, as "A, B" for an error message; empty when there are
// none.
std::string AudioPins(const engine::Instance& instance, bool inputs) {
    std::string text;
    for (const engine::PinInfo& pin : instance.Pins())
        if (pin.IsAudio() && pin.IsInput() == inputs) text += (text.empty() ? "" : ", ") + pin.name;
    return text;
}

// Checks that need only the command line come first, then those that need the library and the
// sound file, and only then is the patch text built. Returns the exit code of WriteRender, or
// kExitFailed for a PatchError; UsageError and EngineError go up to the caller.
int RunApply(const ApplyOptions& options) {
    CheckOutput(options.output, {{options.input, "the input file"}});
    // Only the "=" is looked for here. Whether the value suits the pin is left to LoadPatch, which
    // gets the text as an override.
    for (const std::string& set : options.sets)
        if (set.find('=') == std::string::npos)
            throw UsageError("--set " + set + ": give a value as PIN=VALUE");
    // Each name is searched for among those before it, so the first is compared with nothing and a
    // repeat is reported at its second place.
    for (auto pin = options.pins.begin(); pin != options.pins.end(); ++pin)
        if (std::find(options.pins.begin(), pin, *pin) != pin)
            throw UsageError("--input \"" + *pin + "\" is given twice: a channel feeds one input");

    const std::string library = search::LocatePlugin(options.plugin);
    patch::SoundFormat format;
    // An empty answer means the file can be read and `format` is filled in; otherwise it is the
    // reason, worded to follow the file's name.
    if (const std::string why = patch::ProbeSoundFile(options.input, format); !why.empty())
        throw engine::EngineError(options.input + " " + why);

    // The pin table decides which inputs the file feeds and which outputs are written.
    std::vector<std::string> inputs = options.pins;
    std::vector<std::string> outputs;
    {
        // Lives only in this block: LoadPatch loads the module anew for the render. The instance
        // belongs to the engine, so just copies of the pin names leave the block.
        engine::Engine probe;
        const engine::Instance& instance = probe.AddInstance(engine::PluginLibrary::Load(library));
        for (const std::string& name : inputs) {
            const int pin = instance.FindPin(name, false);
            if (pin < 0 || !instance.Pin(pin).IsAudio())
                throw UsageError(
                    "--input \"" + name + "\": " + library +
                    " has no such audio input (audio inputs: " + AudioPins(instance, true) + ")");
        }
        for (const engine::PinInfo& pin : instance.Pins()) {
            if (!pin.IsAudio()) continue;
            // Without --input only the first audio input is fed: for pins In1, In2, Out this
            // leaves inputs = {In1} and outputs = {Out}. With --input the user's list stands
            // unchanged.
            if (pin.IsInput() && options.pins.empty() && inputs.empty()) inputs.push_back(pin.name);
            if (!pin.IsInput()) outputs.push_back(pin.name);
        }
        // Reached only without --input, since a list the user gave is not empty here.
        if (inputs.empty()) throw engine::EngineError(library + " has no audio input");
        if (outputs.empty()) throw engine::EngineError(library + " has no audio output");
    }
    // Has to wait until the pin table is read, because the input chosen by default counts as fed
    // too. The name ends at the first "=", so "Gain=a=b" is about the pin Gain.
    for (const std::string& set : options.sets) {
        const std::string pin = set.substr(0, set.find('='));
        if (std::find(inputs.begin(), inputs.end(), pin) != inputs.end())
            throw UsageError("--set " + set + ": \"" + pin + "\" is fed by " + options.input +
                             "; choose one");
    }
    // Too few channels is an error, too many is not: a stereo file with one input feeds its
    // channel 1 and leaves channel 2 unused.
    if (static_cast<int>(inputs.size()) > format.channels)
        throw engine::EngineError(options.input + " has " + std::to_string(format.channels) +
                                  " channel" + (format.channels == 1 ? "" : "s") + " for " +
                                  std::to_string(inputs.size()) + " inputs");
    if (format.frames == 0) throw engine::EngineError(options.input + " holds no frames");

    // The patch names a pin as "module.pin", so a dot inside the module's own name would be
    // ambiguous: a library My.Filter.so becomes the module My_Filter.
    std::string module = std::filesystem::path(library).stem().string();
    for (char& c : module)
        if (c == '.') c = '_';
    // 17 significant digits bring back exactly the same double when the text is parsed, so the
    // length in frames does not drift on the way through the patch. 66150 frames at 44100 Hz give
    // "1.5".
    char duration[64];
    std::snprintf(duration, sizeof duration, "%.17g",
                  static_cast<double>(format.frames) / format.sample_rate);
    // The order matters in TOML: sample_rate and duration must precede the first table header, or
    // they would become keys of that table.
    std::ostringstream text;
    text << "sample_rate = " << format.sample_rate << "\nduration = " << duration << "\n"
         << "[modules." << Quote(module) << "]\nplugin = " << Quote(library) << "\n";
    // Channels count from 1 in the patch: "--input A --input B" connects A to channel 1 and B to
    // channel 2.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        text << "[[inputs]]\nfile = " << Quote(options.input) << "\nchannel = " << i + 1
             << "\npin = " << Quote(module + "." + inputs[i]) << "\n";
    // Outputs keep the order of the pin table, whatever order the inputs were given in.
    for (const std::string& name : outputs)
        text << "[[outputs]]\npin = " << Quote(module + "." + name) << "\n";

    patch::LoadOptions load;
    load.allow_plugin_path = true;  // the user named the library
    // "Gain=2" becomes "module.Gain=2", with the module's name from above; the option as the user
    // typed it goes along with it.
    for (const std::string& set : options.sets)
        load.overrides.push_back({module + "." + set, "--set " + set});
    const std::string label = "apply " + options.plugin;
    // The bound patch must stay alive until WriteRender returns. A PatchError can carry several
    // lines, and all of them are printed.
    try {
        const std::unique_ptr<patch::BoundPatch> bound =
            patch::LoadPatch(text.str(), label, "", load);
        return WriteRender(*bound, label, "", options.output, {});
    } catch (const patch::PatchError& error) {
        for (const std::string& line : error.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
        return kExitFailed;
    }
}

}  // namespace

// The parser keeps references into the options and fills them after this function has returned.
// The returned function shares their ownership, so the Command must be kept until parsing and the
// run are over.
Command AddApplyCommand(CLI::App& app) {
    auto options = std::make_shared<ApplyOptions>();
    CLI::App* command = app.add_subcommand(
        "apply",
        "Run one plug-in over a sound file: its channels feed inputs, every audio "
        "output becomes a channel of the file written");
    command->add_option("plugin", options->plugin, "Plug-in name (e.g. Module) or library path")
        ->required();
    command->add_option("-i,--input-file", options->input, "Sound file to read")->required();
    command
        ->add_option("-o,--output", options->output.path,
                     "Sound file to write (-: standard output, as a stream); its extension "
                     "picks the container (.wav, .flac, .ogg, .w64, .rf64; none: WAV)")
        ->required();
    command->add_option("--type", options->output.type,
                        "Container in place of the extension: wav, flac, ogg, w64 or rf64 (a "
                        "stream takes wav or ogg)");
    // A vector collects its values in the order given, which is what ties each pin to a channel in
    // RunApply.
    command->add_option("--input", options->pins,
                        "An audio input fed by the next channel of the file (default: the "
                        "first audio input)");
    command->add_option("--set", options->sets, "PIN=VALUE for another input");
    command->add_option("--format", options->output.encoding,
                        "Sample encoding: float (1.0 = 10 V), pcm16, pcm24 or vorbis; default "
                        "float, pcm24 for FLAC, vorbis for Ogg");
    command->add_flag("--normalize", options->output.normalize,
                      "Scale the file so its peak is at -1 dBFS");
    command->add_flag("--force", options->output.force,
                      "Write an OUT that has other hard links in place, keeping the links");
    return {command, [options] { return RunApply(*options); }};
}

}  // namespace cli
