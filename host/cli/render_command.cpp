// se_host render PATCH -o OUT.wav: runs a patch through the host and writes
// the outputs it names to a wave file.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "commands.h"
#include "render.h"
#include "wave_writer.h"

namespace cli {

namespace {

struct RenderOptions {
    std::string patch;
    std::string output;
    std::string format = "float";
    bool normalize = false;
};

// Peak of the file at which --normalize aims: -1 dBFS.
constexpr double kNormalPeak = 0.891250938;

// A progress line on a terminal, only for renders that take a while.
class Progress {
  public:
    // A redirected stderr is no terminal, so logs get no progress text.
    Progress(std::string name, double seconds)
        : m_name(std::move(name)),
          m_seconds(seconds),
          m_enabled(isatty(fileno(stderr)) != 0),
          m_start(Clock::now()),
          m_last(m_start) {}

    void Update(double done_seconds) {
        if (!m_enabled) return;
        const auto now = Clock::now();
        // Nothing shows in the first 500 ms, then at most one update per 100 ms, so short renders
        // stay silent and long ones do not flood the terminal.
        if (now - m_start < std::chrono::milliseconds(500) ||
            now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_shown = true;
        std::fprintf(stderr, "\rrendering %s: %.1f of %.1f s (%.0f%%)", m_name.c_str(),
                     done_seconds, m_seconds, 100.0 * done_seconds / m_seconds);
        std::fflush(stderr);
    }

    // Clears the line, so what follows starts on a clean one.
    void Finish() {
        // Return to column one and erase to the end of the line. With nothing shown, no control
        // codes are sent.
        if (m_shown) std::fprintf(stderr, "\r\033[K");
        m_shown = false;
    }

    // Also covers an exception during the render: unwinding clears the line before the handler
    // prints its message.
    ~Progress() { Finish(); }

  private:
    using Clock = std::chrono::steady_clock;
    std::string m_name;
    double m_seconds;
    bool m_enabled;
    bool m_shown = false;
    // Declared before m_last, which the constructor initializes from it.
    Clock::time_point m_start;
    Clock::time_point m_last;
};

// A peak of 0.5 gives 20 * log10(0.5), shown as "-6.0 dBFS". Zero has no finite logarithm and
// takes the early return, as does NaN.
std::string Decibels(double peak) {
    if (!(peak > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

// Scans from index from onwards, so RunRender can look at just the newest block while earlier ones
// stay in the vector. A NaN sample fails the comparison inside std::max and leaves the peak as it
// was.
double Peak(const std::vector<float>& samples, std::size_t from = 0) {
    double peak = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(samples[i])));
    return peak;
}

// Renders block by block, writing each block at once or, when normalizing, the whole scaled signal
// at the end. Patch errors are printed here and give exit code 1; a HostError, as for an unknown
// format, is left to main.
int RunRender(const RenderOptions& options) {
    patch::SampleFormat format;
    if (!patch::ParseSampleFormat(options.format, format))
        throw host::HostError("unknown format \"" + options.format + "\" (float, pcm16 or pcm24)");
    try {
        const std::unique_ptr<patch::PatchHost> loaded = patch::LoadPatchFile(options.patch);
        patch::PatchHost& host = *loaded;
        const patch::Patch& patch = host.Source();
        const int rate = static_cast<int>(patch.sample_rate);
        const int channels = host.Channels();
        Progress progress(options.patch, patch.duration_seconds);

        patch::WaveWriter writer(options.output, rate, channels, format);
        std::vector<float> frames;
        double peak = 0.0;
        while (!host.Done()) {
            // Kept whole when normalizing: the gain is known only at the end.
            if (!options.normalize) frames.clear();
            // Where the new block begins: 0 after a clear, the end of the earlier blocks when
            // normalizing.
            const std::size_t start = frames.size();
            host.RenderBlock(frames);
            peak = std::max(peak, Peak(frames, start));
            // The vector holds interleaved samples, while the writer counts frames: 128 samples in
            // 2 channels are 64 frames.
            if (!options.normalize) writer.Write(frames.data(), frames.size() / channels);
            progress.Update(static_cast<double>(host.FramesDone()) / patch.sample_rate);
        }
        progress.Finish();
        std::string scaled;
        if (options.normalize) {
            // A peak of 0.5 gives a gain of about 1.78, reported as +5.0 dB. Silence keeps a gain
            // of 1, which avoids dividing by zero.
            const double gain = peak > 0.0 ? kNormalPeak / peak : 1.0;
            for (float& sample : frames) sample = static_cast<float>(sample * gain);
            writer.Write(frames.data(), frames.size() / channels);
            char text[64];
            std::snprintf(text, sizeof text, ", normalized by %+.1f dB", 20.0 * std::log10(gain));
            scaled = text;
        }
        writer.Close();

        const auto& breaches = host.Host().Breaches();
        // At most five breaches are printed in full; with seven, the line after them says 2 more.
        for (std::size_t i = 0; i < breaches.size() && i < 5; ++i)
            std::fprintf(stderr, "se_host: warning: %s at clock %u: %s\n",
                         breaches[i].instance.c_str(), breaches[i].sample_clock,
                         breaches[i].what.c_str());
        if (breaches.size() > 5)
            std::fprintf(stderr, "se_host: warning: %zu more breaches of the contract\n",
                         breaches.size() - 5);

        std::string modules;
        // Per module, the process calls made and the time its outputs were held instead: 24000
        // samples slept at 48000 Hz read as 0.50 s.
        for (const patch::PatchModule& entry : patch.modules) {
            const host::Instance& instance = host.Module(entry.name);
            char text[160];
            std::snprintf(text, sizeof text, "; %s %llu calls, slept %.2f s", entry.name.c_str(),
                          static_cast<unsigned long long>(instance.ProcessCalls()),
                          static_cast<double>(instance.SamplesSlept()) / patch.sample_rate);
            modules += text;
        }
        // The peak is the one measured before any normalizing, so it tells the level the patch
        // produced. At 1.0 = 10 V, a peak of 0.5 reads as 5.00 V.
        std::printf("%s: %.2f s, %d channel%s, %s, peak %.3f (%.2f V, %s)%s%s\n",
                    options.output.c_str(), static_cast<double>(host.FramesDone()) / rate, channels,
                    channels == 1 ? "" : "s", patch::SampleFormatName(format), peak, peak * 10.0,
                    Decibels(peak).c_str(), scaled.c_str(), modules.c_str());
        return 0;
    } catch (const patch::PatchError& error) {
        // One patch can have several errors, each printed on its own line.
        for (const std::string& line : error.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
}

}  // namespace

Command AddRenderCommand(CLI::App& app) {
    // Shared with the run lambda, because the parser fills the struct by reference only after this
    // function has returned.
    auto options = std::make_shared<RenderOptions>();
    CLI::App* command =
        app.add_subcommand("render", "Run a patch through the host and write a wave file");
    command->add_option("patch", options->patch, "Patch file (TOML, see docs/patches.md)")
        ->required();
    command->add_option("-o,--output", options->output, "Wave file to write")->required();
    command->add_option("--format", options->format,
                        "Sample format: float (default, 1.0 = 10 V), pcm16 or pcm24");
    command->add_flag("--normalize", options->normalize,
                      "Scale the file so its peak is at -1 dBFS");
    return {command, [options] { return RunRender(*options); }};
}

}  // namespace cli
