#include "se_host/render_output.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "se_host/commands.h"
#include "se_host/signals.h"

namespace cli {

namespace {

// Peak of the file at which --normalize aims: -1 dBFS.
constexpr double kNormalPeak = 0.891250938;

// A progress line on a terminal, only for renders that take a while.
class Progress {
  public:
    Progress(std::string name, double seconds)
        : m_name(std::move(name)),
          m_seconds(seconds),
          m_enabled(isatty(fileno(stderr)) != 0),
          m_start(Clock::now()),
          m_last(m_start) {}

    void Update(double done_seconds) {
        if (!m_enabled) return;
        const auto now = Clock::now();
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
        if (m_shown) std::fprintf(stderr, "\r\033[K");
        m_shown = false;
    }

    ~Progress() { Finish(); }

  private:
    using Clock = std::chrono::steady_clock;
    std::string m_name;
    double m_seconds;
    bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_start;
    Clock::time_point m_last;
};

// The render stopped by SIGINT or SIGTERM.
struct Interrupted {
    int signal_number;
};

std::string Decibels(double peak) {
    if (!(peak > 0.0)) return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

// A render's unscaled samples while --normalize waits for the peak: a float
// file that the system removes however the process ends.
class Scratch {
  public:
    Scratch() : m_file(std::tmpfile()) {
        if (m_file == nullptr)
            throw engine::HostError(std::string("cannot make a temporary file for --normalize: ") +
                                    std::strerror(errno));
    }
    ~Scratch() { std::fclose(m_file); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void Append(const std::vector<float>& samples) {
        if (std::fwrite(samples.data(), sizeof(float), samples.size(), m_file) != samples.size())
            throw engine::HostError(
                std::string("cannot write the temporary file for --normalize: ") +
                std::strerror(errno));
    }
    // Reads everything back block by block, scaled.
    void CopyScaled(patch::SoundWriter& writer, double gain, int channels) {
        std::rewind(m_file);
        std::vector<float> block(static_cast<std::size_t>(channels) * 65536);
        std::size_t got;
        while ((got = std::fread(block.data(), sizeof(float), block.size(), m_file)) > 0) {
            for (std::size_t i = 0; i < got; ++i) block[i] = static_cast<float>(block[i] * gain);
            writer.Write(block.data(), got / static_cast<std::size_t>(channels));
        }
        if (std::ferror(m_file))
            throw engine::HostError(
                std::string("cannot read the temporary file for --normalize: ") +
                std::strerror(errno));
    }

  private:
    std::FILE* m_file;
};

void CheckNotOverwriting(const std::string& output, const std::vector<patch::FileRead>& reads) {
    for (const patch::FileRead& read : reads) {
        std::error_code error;
        if (std::filesystem::equivalent(output, read.path, error))
            throw engine::HostError("refusing to write " + output + ": it is " + read.path + ", " +
                                    read.what + ", which the render reads");
    }
}

std::string SoundFileText(const patch::SoundFileUse& use) {
    return use.role + ": " + use.name + ", " + use.format.description;
}

void WarnIfSilent(patch::PatchHost& host, const std::string& output) {
    std::string text = "se_host: warning: " + output + " is silent from start to end";
    std::string modules;
    for (const std::string& name : host.SilentModules()) {
        modules += (modules.empty() ? "" : ", ") + name;
        std::string files;
        for (const patch::SoundFileUse& use : host.SoundFiles())
            if (use.module == name) files += (files.empty() ? "" : "; ") + SoundFileText(use);
        if (!files.empty()) modules += " (" + files + ")";
    }
    if (!modules.empty()) text += "; never left zero: " + modules;
    std::fprintf(stderr, "%s\n", text.c_str());
}

void PrintBreaches(patch::PatchHost& host) {
    const auto& breaches = host.Engine().Breaches();
    for (std::size_t i = 0; i < breaches.size() && i < 5; ++i)
        std::fprintf(stderr, "se_host: warning: %s at clock %u: %s\n", breaches[i].instance.c_str(),
                     breaches[i].sample_clock, breaches[i].what.c_str());
    if (breaches.size() > 5)
        std::fprintf(stderr, "se_host: warning: %zu more breaches of the contract\n",
                     breaches.size() - 5);
}

std::string FormatText(const patch::OutputFormat& format) {
    std::string text;
    if (format.container != patch::Container::Wav)
        text = std::string(patch::ContainerName(format.container)) + " ";
    text += patch::EncodingName(format.encoding);
    if (format.past_wav_limit) text += " (past the 4 GiB limit of a WAV file)";
    return text;
}

}  // namespace

void CheckOutput(const OutputRequest& request, const std::vector<patch::FileRead>& also_read) {
    if (request.path.empty() || std::filesystem::path(request.path).filename().empty())
        throw UsageError("-o \"" + request.path + "\" names no file");
    std::error_code status_error;
    if (std::filesystem::is_directory(request.path, status_error))
        throw engine::HostError("cannot write " + request.path + ": it is a directory");
    CheckNotOverwriting(request.path, also_read);
}

int WriteRender(patch::PatchHost& host, const std::string& label, const OutputRequest& request,
                const std::vector<patch::FileRead>& also_read) {
    const patch::Patch& patch = host.Source();
    const int rate = static_cast<int>(patch.sample_rate);
    const int channels = host.Channels();
    const auto per_channel = static_cast<std::size_t>(channels);

    std::vector<patch::FileRead> reads = also_read;
    reads.insert(reads.end(), host.FilesRead().begin(), host.FilesRead().end());
    CheckNotOverwriting(request.path, reads);
    // After the check above, so -o naming a plug-in library is refused as a
    // file the render reads rather than as an unknown extension.
    patch::OutputFormat format;
    try {
        format =
            patch::ChooseOutputFormat(request.path, request.encoding, host.TotalFrames(), channels);
    } catch (const patch::FormatError& error) {
        throw UsageError(error.what());
    }
    for (const std::string& warning : host.Warnings())
        std::fprintf(stderr, "%s\n", warning.c_str());

    Progress progress(label, patch.duration_seconds);
    patch::SoundWriter writer(request.path, rate, channels, format);
    TemporaryFileGuard guard(writer.TemporaryPath(), request.path);
    std::unique_ptr<Scratch> scratch;
    if (request.normalize) scratch = std::make_unique<Scratch>();
    const bool count_clips = patch::Clips(format.encoding) && !request.normalize;
    std::vector<std::uint64_t> clipped(per_channel, 0);
    double peak = 0.0;
    try {
        const InterruptsPolled polled;
        while (!host.Done()) {
            if (const int signal_number = PendingInterrupt()) throw Interrupted{signal_number};
            const std::vector<float>& frames = host.RenderBlock();
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const float magnitude = std::fabs(frames[i]);
                peak = std::max(peak, static_cast<double>(magnitude));
                if (count_clips && magnitude > 1.0f) ++clipped[i % per_channel];
            }
            if (scratch != nullptr)
                scratch->Append(frames);
            else
                writer.Write(frames.data(), frames.size() / per_channel);
            progress.Update(static_cast<double>(host.FramesDone()) / patch.sample_rate);
        }
    } catch (const Interrupted& interrupted) {
        progress.Finish();
        // A device was written as it came; a file is kept as it was.
        if (writer.TemporaryPath().empty())
            std::fprintf(stderr, "se_host: %s: interrupted\n", label.c_str());
        else
            std::fprintf(stderr, "se_host: %s: interrupted, %s left as it was\n", label.c_str(),
                         request.path.c_str());
        // A shell's 130 for Ctrl-C; any other stop is a failed render.
        return interrupted.signal_number == SIGINT ? 130 : kExitFailed;
    }
    progress.Finish();
    std::string scaled;
    if (scratch != nullptr) {
        const double gain = peak > 0.0 ? kNormalPeak / peak : 1.0;
        scratch->CopyScaled(writer, gain, channels);
        char text[64];
        std::snprintf(text, sizeof text, ", normalized by %+.1f dB", 20.0 * std::log10(gain));
        scaled = text;
    }
    writer.Commit();

    PrintBreaches(host);
    if (peak < patch::kSilence) WarnIfSilent(host, request.path);

    // A line a user can read: the first few modules, then how many more.
    constexpr std::size_t kModulesShown = 8;
    std::string modules;
    for (std::size_t m = 0; m < patch.modules.size() && m < kModulesShown; ++m) {
        const std::string& name = patch.modules[m].name;
        const engine::Instance& instance = host.Module(name);
        char counts[96];
        std::snprintf(counts, sizeof counts, " %llu calls, slept %.2f s",
                      static_cast<unsigned long long>(instance.ProcessCalls()),
                      static_cast<double>(instance.SamplesSlept()) / patch.sample_rate);
        modules += "; " + name + counts;
    }
    if (patch.modules.size() > kModulesShown)
        modules += "; " + std::to_string(patch.modules.size() - kModulesShown) + " more modules";
    std::printf("%s: %.2f s, %d channel%s, %s, peak %.3f (%.2f V, %s)%s%s\n", request.path.c_str(),
                static_cast<double>(host.FramesDone()) / rate, channels, channels == 1 ? "" : "s",
                FormatText(format).c_str(), peak, peak * 10.0, Decibels(peak).c_str(),
                scaled.c_str(), modules.c_str());
    for (const patch::SoundFileUse& use : host.SoundFiles())
        std::printf("  %s\n", SoundFileText(use).c_str());
    if (std::any_of(clipped.begin(), clipped.end(), [](std::uint64_t n) { return n > 0; })) {
        std::string counts;
        for (std::size_t c = 0; c < per_channel; ++c)
            counts += (c == 0 ? "" : ", ") + std::to_string(clipped[c]) + " in channel " +
                      std::to_string(c + 1);
        std::printf("  clipped samples: %s\n", counts.c_str());
    }
    return 0;
}

}  // namespace cli
