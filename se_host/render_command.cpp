// se_host render PATCH -o OUT: runs a patch through the host and writes the
// outputs it names to a sound file.
#include <cstdio>
#include <string>

#include "patch/render.h"
#include "se_host/commands.h"
#include "se_host/render_output.h"

namespace cli {

namespace {

// Carries a render from command line to sound file in two stages. AddRenderCommand binds the
// parser to a shared RenderOptions, which stays at its defaults until main parses; main then calls
// the returned function, and RunRender reads the filled fields. It checks the output, gathers the
// --set overrides, loads the patch and hands it to WriteRender, whose result becomes the exit
// code.
struct RenderOptions {
    std::string patch;
    OutputRequest output;
    std::vector<std::string> sets;
    bool allow_plugin_path = false;
};

int RunRender(const RenderOptions& options) {
    const std::vector<patch::FileRead> patch_file = {{options.patch, "the patch"}};
    // Comes before the load, so an unusable OUT, or one that is the patch itself, is refused
    // early. WriteRender repeats the overwrite check once the bound patch can name the other files
    // it reads.
    CheckOutput(options.output, patch_file);
    patch::LoadOptions load;
    load.allow_plugin_path = options.allow_plugin_path;
    for (const std::string& set : options.sets) {
        patch::PinRef pin;
        std::string value;
        if (!patch::SplitAssignment(set, pin, value))
            throw UsageError("--set " + set + ": give a value as module.pin=VALUE");
        // The split only tests the form; pin and value are dropped and the whole text goes on. For
        // osc.pitch=5 the pair is "osc.pitch=5" and "--set osc.pitch=5".
        load.overrides.push_back({set, "--set " + set});
    }
    try {
        const std::unique_ptr<patch::BoundPatch> bound = patch::LoadPatchFile(options.patch, load);
        return WriteRender(*bound, options.patch, options.patch, options.output, patch_file);
    } catch (const patch::PatchError& error) {
        // Caught here because a PatchError can hold several lines; other exceptions pass to main,
        // which prints one.
        for (const std::string& line : error.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
        return kExitFailed;
    }
}

}  // namespace

Command AddRenderCommand(CLI::App& app) {
    // Shared because the parser writes through these references after this function has returned;
    // the lambda's copy keeps the options alive until the run.
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command =
        app.add_subcommand("render", "Run a patch through the host and write a sound file");
    command->add_option("patch", options->patch, "Patch file (TOML, see docs/patches.md)")
        ->required();
    command
        ->add_option("-o,--output", options->output.path,
                     "Sound file to write (-: standard output, as a stream); its extension "
                     "picks the container (.wav, .flac, .ogg, .w64, .rf64; none: WAV)")
        ->required();
    command->add_option("--type", options->output.type,
                        "Container in place of the extension: wav, flac, ogg, w64 or rf64 (a "
                        "stream takes wav or ogg)");
    command->add_option("--format", options->output.encoding,
                        "Sample encoding: float (1.0 = 10 V), pcm16, pcm24 or vorbis; default "
                        "float, pcm24 for FLAC, vorbis for Ogg");
    command->add_flag("--normalize", options->output.normalize,
                      "Scale the file so its peak is at -1 dBFS");
    command->add_option("--set", options->sets,
                        "module.pin=VALUE: replaces the patch's value of an input");
    command->add_flag("--force", options->output.force,
                      "Write an OUT that has other hard links in place, keeping the links");
    command->add_flag("--allow-plugin-path", options->allow_plugin_path,
                      "Let the patch load plug-in libraries from outside the search path");
    return {command, [options] { return RunRender(*options); }};
}

}  // namespace cli
