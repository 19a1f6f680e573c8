/*
 * Writes a plug-in's LV2 bundle, and on request a second one whose audio inputs are CV ports. The
 * parsed options serve as a template: the plug-in is located once, the CV variant is copied from
 * the result, and each bundle then goes through the same write, commit and report steps. A bundle
 * is built in a temporary folder and takes its final place only when complete, so a failed write
 * leaves the old folder alone. Port map mistakes are reported here, and other errors pass to the
 * caller.
 */
#include <cstdio>

#include "engine/plugin_search.h"
#include "lv2/bundle_writer.h"
#include "lv2/port_map.h"
#include "se_host/bundle_folder.h"
#include "se_host/commands.h"
#include "se_host/signals.h"

namespace cli {

namespace {

struct Lv2Options {
    lv2::BundleOptions bundle;
    bool cv = false;
    bool force = false;
};

// DIR.lv2 -> DIR-cv.lv2
std::string CvBundleDir(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // With trailing slashes gone, "amp.lv2/" becomes "amp-cv.lv2" and "amp" becomes "amp-cv". A
    // bare ".lv2" has no stem before the suffix and becomes ".lv2-cv".
    const std::string suffix = ".lv2";
    if (dir.size() > suffix.size() &&
        dir.compare(dir.size() - suffix.size(), suffix.size(), suffix) == 0)
        return dir.substr(0, dir.size() - suffix.size()) + "-cv.lv2";
    return dir + "-cv";
}

// Tallies the planned ports by type in one pass; a port of some other type would be in none of the
// three counts.
void Print(const std::string& dir, const lv2::BundleReport& report) {
    int audio = 0, cv = 0, control = 0;
    for (const lv2::PortSpec& port : report.plan.ports) {
        audio += port.type == lv2::PortType::Audio ? 1 : 0;
        cv += port.type == lv2::PortType::CV ? 1 : 0;
        control += port.type == lv2::PortType::Control ? 1 : 0;
    }
    std::printf("%s: <%s>, %d audio, %d CV, %d control ports, %zu file propert%s%s\n", dir.c_str(),
                report.uri.c_str(), audio, cv, control, report.plan.files.size(),
                report.plan.files.size() == 1 ? "y" : "ies",
                report.plan.hard_rt ? ", hard real-time capable" : "");
}

// The bundle written beside DIR, then put in its place.
lv2::BundleReport WriteWhole(lv2::BundleOptions bundle, bool force) {
    // Kept because bundle_dir is about to be pointed at the temporary folder, while the folder and
    // the guard need the name the user gave.
    const std::string dir = bundle.bundle_dir;
    BundleFolder folder(dir, force);
    // Made after the folder, whose paths it needs, and so destroyed before it. If WriteBundle
    // throws, Commit is never reached and the folder's destructor removes what was written.
    const TemporaryFileGuard guard(folder.Removals(), dir);
    bundle.bundle_dir = folder.TemporaryPath();
    const lv2::BundleReport report = lv2::WriteBundle(bundle);
    folder.Commit();
    return report;
}

int RunLv2(const Lv2Options& options) {
    if (options.bundle.bundle_dir == "-") throw UsageError("-o -: a bundle is a folder; name one");
    lv2::BundleOptions bundle = options.bundle;
    bundle.plugin = search::LocatePlugin(options.bundle.plugin);
    // Copied after the plug-in has been located, so both bundles are made from the same library.
    lv2::BundleOptions cv = bundle;
    cv.bundle_dir = CvBundleDir(options.bundle.bundle_dir);
    cv.cv_inputs = true;
    cv.uri_suffix = "-cv";
    try {
        // The first bundle is committed and reported before the second is begun, so a failure in
        // the CV variant leaves the first in place.
        Print(bundle.bundle_dir, WriteWhole(bundle, options.force));
        if (options.cv) Print(cv.bundle_dir, WriteWhole(cv, options.force));
    } catch (const lv2::PortMapError& error) {
        // One line a mistake, as a patch's are.
        std::fprintf(stderr, "%s\n", error.what());
        return kExitFailed;
    }
    return 0;
}

}  // namespace

Command AddLv2Command(CLI::App& app) {
    // Shared with the lambda because parsing writes into these fields only after this function has
    // returned.
    auto options = std::make_shared<Lv2Options>();
    CLI::App* command =
        app.add_subcommand("lv2", "Write an LV2 bundle that presents the plug-in's module");
    command
        ->add_option("plugin", options->bundle.plugin, "Plug-in name (e.g. Module) or library path")
        ->required();
    command->add_option("-o,--output", options->bundle.bundle_dir, "Bundle folder (DIR.lv2)")
        ->required();
    command
        ->add_option("--ports", options->bundle.ports_file,
                     "Port map (TOML): which audio pins are audio, control or CV ports")
        ->check(CLI::ExistingFile);
    command
        ->add_option("--uri-base", options->bundle.uri_base,
                     "The URI is this followed by the module's short name")
        ->capture_default_str();
    command->add_flag("--cv", options->cv,
                      "Also write DIR-cv.lv2 (URI ending -cv) with every audio input a CV port");
    command->add_flag("--force", options->force,
                      "Write into a folder that holds other files (the bundle's own are replaced)");
    return {command, [options] { return RunLv2(*options); }};
}

}  // namespace cli
