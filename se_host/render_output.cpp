#include "se_host/render_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "patch/output_path.h"
#include "patch/sound_file.h"
#include "se_host/commands.h"
#include "se_host/render_summary.h"
#include "se_host/signals.h"
#include "wave_player/wave_file_verdict.h"

namespace cli {

namespace {

// Peak of the file at which --normalize aims: -1 dBFS.
constexpr double kNormalPeak = 0.891250938;

// A progress line on a terminal, only for renders that take a while.
class Progress {
  public:
    // Off unless standard error is a terminal, so a log or a pipe gets no carriage returns.
    Progress(std::string name, double seconds)
        : m_name(std::move(name)),
          m_seconds(seconds),
          m_enabled(isatty(fileno(stderr)) != 0),
          m_start(Clock::now()),
          m_last(m_start) {}

    // Draws nothing in the first 500 ms, then at most once per 100 ms. Calls at 400, 550, 600 and
    // 660 ms draw at 550 and 660 only.
    void Update(double done_seconds) {
        if (!m_enabled) return;
        const auto now = Clock::now();
        if (now - m_start < std::chrono::milliseconds(500) ||
            now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_shown = true;
        // The carriage return makes each update overwrite the one before. At 3 of 12 s it shows
        // 25%.
        std::fprintf(stderr, "\rrendering %s: %.1f of %.1f s (%.0f%%)", m_name.c_str(),
                     done_seconds, m_seconds, 100.0 * done_seconds / m_seconds);
        std::fflush(stderr);
    }

    // Clears the line, so what follows starts on a clean one.
    void Finish() {
        // Returns to the line's start and erases to its end, only if something was drawn. Clearing
        // m_shown makes a second call harmless.
        if (m_shown) std::fprintf(stderr, "\r\033[K");
        m_shown = false;
    }

    // Covers an exception in the render loop, so the error line does not land on the progress
    // text.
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

// A render's unscaled samples while --normalize waits for the peak: a float
// file that the system removes however the process ends.
class Scratch {
  public:
    Scratch() : m_file(std::tmpfile()) {
        if (m_file == nullptr)
            throw engine::EngineError(
                std::string("cannot make a temporary file for --normalize: ") +
                std::strerror(errno));
    }
    ~Scratch() { std::fclose(m_file); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    void Append(const std::vector<float>& samples) {
        if (std::fwrite(samples.data(), sizeof(float), samples.size(), m_file) != samples.size())
            throw engine::EngineError(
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
            throw engine::EngineError(
                std::string("cannot read the temporary file for --normalize: ") +
                std::strerror(errno));
    }

  private:
    std::FILE* m_file;
};

// How the render loop ended.
struct RenderRun {
    int interrupted = 0;  // the signal that stopped it, or 0
};

// Runs the patch to its end through `path` into `writer` (or `scratch` for
// --normalize); a stopping signal ends it between blocks.
RenderRun RunToEnd(patch::BoundPatch& bound, patch::OutputPath& path, patch::SoundWriter& writer,
                   Scratch* scratch, Progress& progress) {
    // How often the loop takes back the stopping signals from a module
    // that took them (at load, at open or in a block).
    constexpr std::uint64_t kBlocksPerSignalCheck = 64;
    RenderRun run;
    const InterruptsPolled polled;
    for (std::uint64_t block = 0; !bound.Done(); ++block) {
        if (block % kBlocksPerSignalCheck == 0) RestoreStopHandling();
        if (const int signal_number = PendingInterrupt()) {
            run.interrupted = signal_number;
            return run;
        }
        const std::uint64_t frames_before = bound.FramesDone();
        if (const std::vector<float>* frames = path.RunBlock(bound)) {
            if (scratch != nullptr)
                scratch->Append(*frames);
            else
                writer.Write(frames->data(), bound.FramesDone() - frames_before);
        }
        progress.Update(static_cast<double>(bound.FramesDone()) / bound.Source().sample_rate);
    }
    return run;
}

// A file that a module played while it was cut short (another program
// rewrote or truncated it): the module played silence past its new end.
// One warning for each, with the time it ended at.
void WarnOfShortenedFiles(const patch::BoundPatch& bound) {
    for (const patch::SoundFileUse& use : bound.SoundFiles()) {
        if (use.path == patch::kStandardInput || use.format.sample_rate <= 0) continue;
        // Each file counted by the reader that counted it before.
        patch::SoundFormat now;
        if (use.players_file)
            now.frames = static_cast<std::uint64_t>(JudgeWaveFile(use.path).frames);
        else if (!patch::ProbeSoundFile(use.path, now).empty())
            now.frames = 0;
        if (now.frames >= use.format.frames) continue;
        std::fprintf(stderr,
                     "se_host: warning: %s: %s ended at %.3f s while the render read it, before "
                     "the %.3f s its header gave; the rest played as silence\n",
                     use.role.c_str(), use.name.c_str(),
                     static_cast<double>(now.frames) / use.format.sample_rate,
                     static_cast<double>(use.format.frames) / use.format.sample_rate);
    }
}

// Scales the scratch into the file; returns ", normalized by +3.1 dB".
std::string Normalize(Scratch& scratch, patch::SoundWriter& writer, float peak, int channels) {
    // A silent render has no peak to divide by and keeps a gain of 1, shown as +0.0 dB. A peak of
    // 0.5 gives 0.891250938 / 0.5 = 1.78, shown as +5.0 dB.
    const double gain = peak > 0.0f ? kNormalPeak / peak : 1.0;
    scratch.CopyScaled(writer, gain, channels);
    char text[64];
    std::snprintf(text, sizeof text, ", normalized by %+.1f dB", 20.0 * std::log10(gain));
    return text;
}

}  // namespace

void CheckOutputName(const std::string& path) {
    if (path == patch::kStandardOutput) return;
    if (path.empty() || std::filesystem::path(path).filename().empty())
        throw UsageError("-o \"" + path + "\" names no file");
}

void CheckOutput(const OutputRequest& request, const std::vector<patch::FileRead>& also_read) {
    CheckOutputName(request.path);
    std::error_code status_error;
    if (std::filesystem::is_directory(request.path, status_error))
        throw engine::EngineError("cannot write " + request.path + ": it is a directory");
    CheckNotOverwriting(request.path, also_read);
}

std::vector<Removal> TemporariesOf(const patch::OutputFile& file) {
    std::vector<Removal> removals;
    if (!file.TemporaryName().empty())
        removals.push_back({file.TemporaryName(), false, false, file.FolderDescriptor()});
    const std::vector<std::string>& made = file.MadeFolders();
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        removals.push_back({*folder, true});
    return removals;
}

// The file `path` names; "-" as an output is the file standard output
// writes to (`-o - 1<> in.wav`), as an input the file standard input reads
// (`-i - < in.wav`). False for no file, or a stream that is not one.
bool StatOf(const std::string& path, const char* stream_name, int stream, struct stat& file) {
    if (path == stream_name) return fstat(stream, &file) == 0 && S_ISREG(file.st_mode);
    return stat(path.c_str(), &file) == 0;
}

void CheckNotOverwriting(const std::string& output, const std::vector<patch::FileRead>& reads) {
    struct stat written {};
    if (!StatOf(output, patch::kStandardOutput, STDOUT_FILENO, written)) return;
    for (const patch::FileRead& read : reads) {
        struct stat source {};
        if (StatOf(read.path, patch::kStandardInput, STDIN_FILENO, source) &&
            source.st_dev == written.st_dev && source.st_ino == written.st_ino)
            throw engine::EngineError(
                "refusing to write " + output + ": it is " +
                (read.path == patch::kStandardInput ? "standard input" : read.path) + ", " +
                read.what + ", which the render reads");
    }
}

int WriteRender(patch::BoundPatch& bound, const std::string& label, const std::string& patch_file,
                const OutputRequest& request, const std::vector<patch::FileRead>& also_read) {
    const patch::Patch& patch = bound.Source();
    const int channels = bound.Channels();

    std::vector<patch::FileRead> reads = also_read;
    reads.insert(reads.end(), bound.FilesRead().begin(), bound.FilesRead().end());
    CheckNotOverwriting(request.path, reads);
    // After the check above, so -o naming a plug-in library is refused as a
    // file the render reads rather than as an unknown extension.
    patch::OutputFormat format;
    try {
        format = patch::ChooseOutputFormat(request.path, request.encoding, bound.TotalFrames(),
                                           channels, request.type);
    } catch (const patch::FormatError& error) {
        throw UsageError(error.what());
    }
    for (const std::string& warning : bound.Warnings())
        std::fprintf(stderr, "%s\n", warning.c_str());

    Progress progress(label, patch.duration_seconds);
    patch::SoundWriter writer(request.path, static_cast<int>(patch.sample_rate), channels, format,
                              request.force);
    const TemporaryFileGuard guard(TemporariesOf(writer.File()), request.path);
    std::unique_ptr<Scratch> scratch;
    if (request.normalize) scratch = std::make_unique<Scratch>();

    patch::OutputPath path(channels);
    const RenderRun run = RunToEnd(bound, path, writer, scratch.get(), progress);
    progress.Finish();
    WarnOfShortenedFiles(bound);
    const bool device = writer.File().TemporaryPath().empty();
    if (writer.Stream()) format.past_wav_limit = false;  // a WAV stream has no size to pass
    const std::string kept = device ? "" : ", " + request.path + " left as it was";
    if (run.interrupted != 0) {
        // A device was written as it came; a file is kept as it was.
        std::fprintf(stderr, "se_host: %s: %s%s\n", label.c_str(),
                     InterruptedText(run.interrupted).c_str(), kept.c_str());
        return SignalExitCode(run.interrupted);
    }
    if (path.NonFinite()) {
        std::fprintf(stderr, "se_host: cannot write %s: %s%s\n", request.path.c_str(),
                     NonFiniteText(bound, path.Meters(), patch_file).c_str(), kept.c_str());
        return kExitFailed;
    }

    RenderSummary summary{request.path, format, path.Peak(), "", &path.Meters(), false};
    float written_peak = summary.peak;
    if (scratch != nullptr) {
        summary.scaled = Normalize(*scratch, writer, summary.peak, channels);
        if (summary.peak > 0.0f) written_peak = static_cast<float>(kNormalPeak);
    } else {
        summary.count_clips =
            patch::Clips(format.encoding) || format.encoding == patch::Encoding::Vorbis;
    }
    writer.Commit();
    NoteWritten(request.path);

    PrintBreaches(bound);
    if (written_peak < patch::kSilence) WarnIfSilent(bound, request.path);
    PrintSummary(bound, summary);
    return 0;
}

}  // namespace cli
