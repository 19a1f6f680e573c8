// Shared by the render tests: a scratch folder, small wave files, fixtures.
#pragma once

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "patch/render.h"
#include "tests/support/scratch_dir.h"

namespace render_test {

// The fixture patches, beside this file.
inline std::string FixturePath(const std::string& name) {
    // SE_SOURCE_DIR comes from the build, so the fixtures are found whatever the working directory
    // is.
    return std::string(SE_SOURCE_DIR) + "/tests/render/patches/" + name;
}

// A missing file and an empty one both give "", so a caller that must tell them apart has to check
// existence itself.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using ScratchDir = support::ScratchDir;

// A 16-bit stereo file of constant samples.
inline void WriteConstantWave(const std::string& path, int frames, std::int16_t left,
                              std::int16_t right, int sample_rate = 44100) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<short> samples;
    for (int i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    // Counts frames, not samples: the vector holds twice as many shorts.
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

// `channels` must be set before At or Count is used, since Count divides by it.
struct Rendered {
    int channels = 0;
    std::vector<float> frames;  // interleaved
    // Frame 3, channel 1 of a stereo render is index 3 * 2 + 1 = 7. Nothing checks the range.
    float At(std::size_t frame, int channel) const {
        return frames[frame * static_cast<std::size_t>(channels) +
                      static_cast<std::size_t>(channel)];
    }
    std::size_t Count() const { return frames.size() / static_cast<std::size_t>(channels); }
};

// Each block is added to the same vector. The patch is used up afterwards, but the caller can
// still read its modules' counters.
inline Rendered RenderAll(patch::BoundPatch& bound) {
    Rendered rendered;
    rendered.channels = bound.Channels();
    while (!bound.Done()) bound.RenderBlock(rendered.frames);
    return rendered;
}

// se_host run by a shell: `prefix` comes before the command ("cd X && ").
struct Outcome {
    // Stays outside the 0 to 255 of real exit codes, for a run that did not exit normally.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// `arguments` reaches the shell as it is, so callers quote their paths and may add redirections.
// Each call on the same folder overwrites stderr.txt.
inline Outcome SeHost(const std::string& arguments, const ScratchDir& dir,
                      const std::string& prefix = "") {
    const std::string err_path = dir.File("stderr.txt");
    const std::string command =
        prefix + "'" + SE_HOST_EXE + "' " + arguments + " 2>'" + err_path + "'";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    std::size_t got;
    // Reads to the end before pclose, or a long output could fill the pipe and block se_host.
    // Stderr goes to a file, so it needs no reader of its own.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), got);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited, when stderr is complete.
    run.err = ReadText(err_path);
    return run;
}

// A file's samples, interleaved, as floats; empty when it cannot be read.
inline std::vector<float> ReadSamples(const std::string& path, SF_INFO* format = nullptr) {
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    // Integer samples are scaled to full scale 1.0: a 16-bit 8192 reads as 0.25.
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // Filled only on success; a file that cannot be opened leaves the caller's struct untouched.
    if (format != nullptr) *format = info;
    return samples;
}

}  // namespace render_test
