/*
 * Turns the figures of a finished render into text for the user. PrintSummary writes to stdout,
 * PrintBreaches and WarnIfSilent write to stderr, and NonFiniteText hands its text back so that
 * the caller can put it in its own failure message. They read the bound patch and the channel
 * meters after the frames are done and keep nothing between calls. Whether the render was silent
 * or has failed is for the caller to decide. The small helpers above them keep numbers, formats
 * and sound files worded the same way wherever they appear.
 */
#include "se_host/render_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/signal_units.h"

namespace cli {

namespace {

// The modules the silence warning names before it counts the rest.
constexpr std::size_t kSilentShown = 10;
// The modules the summary names before it counts the rest.
constexpr std::size_t kModulesShown = 8;

// Written as a negated comparison so that NaN takes the "-inf" path along with zero, and log10
// gets a positive number. A peak of 1.0 gives 0.0 dBFS and 0.5 gives -6.0 dBFS.
std::string Decibels(double peak) {
    if (!(peak > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

// 99990 as "99,990".
std::string Grouped(std::size_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so an inserted comma never shifts the positions still to come: 1234567
    // becomes 1234,567 and then 1,234,567. Stopping at three digits or fewer avoids a leading
    // comma.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string SoundFileText(const patch::SoundFileUse& use) {
    const std::string& description = use.format.description;
    return use.role + ": " + use.name + (description.empty() ? "" : ", " + description);
}

std::string FormatText(const patch::OutputFormat& format) {
    std::string text;
    // WAV goes without saying, so the container is named just for the others.
    if (format.container != patch::Container::Wav)
        text = std::string(patch::ContainerName(format.container)) + " ";
    text += patch::EncodingName(format.encoding);
    if (format.past_wav_limit) text += " (past the 4 GiB limit of a WAV file)";
    return text;
}

}  // namespace

void PrintSummary(patch::BoundPatch& bound, const RenderSummary& summary) {
    const patch::Patch& patch = bound.Source();
    const int channels = bound.Channels();
    std::string modules;
    // Modules come in the patch's order, and the cap keeps the summary readable: with 12 modules,
    // eight get their counts and the line ends in "4 more modules".
    for (std::size_t m = 0; m < patch.modules.size() && m < kModulesShown; ++m) {
        const std::string& name = patch.modules[m].name;
        const engine::Instance& instance = bound.Module(name);
        char counts[96];
        // Slept samples become seconds at the patch's rate: 88200 at 44100 Hz reads as 2.00 s.
        std::snprintf(counts, sizeof counts, " %llu calls, slept %.2f s",
                      static_cast<unsigned long long>(instance.Counters().process_calls),
                      static_cast<double>(instance.Counters().samples_slept) / patch.sample_rate);
        modules += "; " + name + counts;
    }
    if (patch.modules.size() > kModulesShown)
        modules += "; " + Grouped(patch.modules.size() - kModulesShown) + " more modules";
    const double peak = summary.peak;
    std::printf("%s: %.2f s, %d channel%s, %s, peak %.3f (%.2f V, %s)%s%s\n", summary.path.c_str(),
                static_cast<double>(bound.FramesDone()) / patch.sample_rate, channels,
                channels == 1 ? "" : "s", FormatText(summary.format).c_str(), peak,
                engine::SampleToVolts(summary.peak), Decibels(peak).c_str(), summary.scaled.c_str(),
                modules.c_str());
    for (const patch::SoundFileUse& use : bound.SoundFiles())
        std::printf("  %s\n", SoundFileText(use).c_str());
    // The pointer is null by default and is followed here without a check, so the caller must set
    // it even when count_clips is false.
    const std::vector<patch::ChannelMeter>& meters = *summary.meters;
    if (!summary.count_clips || std::none_of(meters.begin(), meters.end(),
                                             [](const auto& meter) { return meter.clipped > 0; }))
        return;
    // Once one channel has clipped, each channel is listed, zeros too, as in "3 in channel 1, 0 in
    // channel 2".
    std::string counts;
    for (std::size_t c = 0; c < meters.size(); ++c)
        counts += (c == 0 ? "" : ", ") + std::to_string(meters[c].clipped) + " in channel " +
                  std::to_string(c + 1);
    // Vorbis keeps what is past full scale, but a decoder's PCM cannot.
    const bool decoded = summary.format.encoding == patch::Encoding::Vorbis;
    std::printf("  clipped samples%s: %s\n", decoded ? " (when decoded)" : "", counts.c_str());
}

void PrintBreaches(patch::BoundPatch& bound) {
    const auto& breaches = bound.Engine().Breaches();
    for (std::size_t i = 0; i < breaches.size() && i < 5; ++i)
        std::fprintf(stderr, "se_host: warning: %s at clock %u: %s\n", breaches[i].instance.c_str(),
                     breaches[i].sample_clock, breaches[i].what.c_str());
    // Seven breaches give five lines and then "2 more".
    if (breaches.size() > 5)
        std::fprintf(stderr, "se_host: warning: %zu more breaches of the contract\n",
                     breaches.size() - 5);
}

// Takes the caller's word that the output is silent and does not look at the meters. The module
// list helps the user find where the sound stopped.
void WarnIfSilent(patch::BoundPatch& bound, const std::string& output) {
    std::string text = "se_host: warning: " + output + " is silent from start to end";
    std::string modules;
    const std::vector<std::string> silent = bound.SilentModules();
    for (std::size_t m = 0; m < silent.size() && m < kSilentShown; ++m) {
        const std::string& name = silent[m];
        modules += (modules.empty() ? "" : ", ") + name;
        std::string files;
        // Sound files are matched by module name, so a silent player shows which file it was
        // given.
        for (const patch::SoundFileUse& use : bound.SoundFiles())
            if (use.module == name) files += (files.empty() ? "" : "; ") + SoundFileText(use);
        if (!files.empty()) modules += " (" + files + ")";
    }
    if (silent.size() > kSilentShown)
        modules += " and " + Grouped(silent.size() - kSilentShown) + " more";
    // With no silent module to name, the warning stays at its first clause.
    if (!modules.empty()) text += "; never left zero: " + modules;
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Returns an empty string when no channel has a bad sample. The meters must be in the order of the
// binding's channels, since one index serves both.
std::string NonFiniteText(patch::BoundPatch& bound, const std::vector<patch::ChannelMeter>& meters,
                          const std::string& patch_file) {
    std::string text;
    const std::vector<patch::OutputChannel>& channels = bound.Binding().Channels();
    for (std::size_t c = 0; c < meters.size(); ++c) {
        const patch::ChannelMeter& meter = meters[c];
        if (meter.non_finite == 0) continue;
        const patch::OutputSpec& spec = *channels[c].spec;
        char when[64];
        // Six decimals tell neighbouring samples apart: at 44100 Hz they lie about 0.000023 s
        // apart.
        std::snprintf(when, sizeof when, "%.6f s",
                      static_cast<double>(meter.first_non_finite) / bound.Source().sample_rate);
        text += (text.empty() ? "" : "; ") + patch::Quoted(spec.pin.Text());
        if (!patch_file.empty())
            text += " (" + patch_file + ":" + std::to_string(spec.pin_line) + ")";
        text += " gave " + Grouped(meter.non_finite) +
                (meter.non_finite == 1 ? " sample that is" : " samples that are") +
                " NaN or infinite, the first at " + when;
    }
    return text;
}

}  // namespace cli
