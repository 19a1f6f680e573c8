// Shared by the LV2 tests: a scratch folder, the bundles as se_host lv2
// writes them, LV2's command-line tools, and wave files through libsndfile.
#pragma once

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace lv2_test {

inline constexpr const char* kFilterUri = "urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz";
inline constexpr const char* kPlayerUri = "urn:se-modules:lv2:RV_Spoolix2";
inline constexpr const char* kMonoFilterUri = "urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-mono";
inline constexpr const char* kStereoFilterUri = "urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-stereo";
inline constexpr const char* kMidiPlayerUri = "urn:se-modules:lv2:RV_Spoolix2-midi";

using Scratch = support::ScratchDir;

// A wave file name of `bytes` bytes in folders made under `scratch`, as deep
// as LV2 session folders can be.
inline std::string DeepWavePath(const Scratch& scratch, std::size_t bytes) {
    std::string folder = scratch.Path();
    while (folder.size() + 60 < bytes) folder += "/" + std::string(40, 'd');
    std::filesystem::create_directories(folder);
    return folder + "/" + std::string(bytes - folder.size() - 5, 'n') + ".wav";
}

struct CommandResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// An LV2 tool that finds the bundles in `dir`, running the sanitized bridge.
inline std::string Tool(const std::string& dir, const std::string& command) {
    std::string env = "env LV2_PATH=" + Quoted(dir) + " ASAN_OPTIONS=detect_leaks=0";
    if (std::string(SE_TOOL_PRELOAD).size() > 0) env += " LD_PRELOAD=" + Quoted(SE_TOOL_PRELOAD);
    return env + " " + command;
}

inline std::string SeHost(const std::string& arguments) {
    return Quoted(SE_HOST_EXE) + " " + arguments;
}

// The shipped bundles in `dir`: filter.lv2, filter-cv.lv2, filter-mono.lv2,
// filter-stereo.lv2, player.lv2 and player-midi.lv2.
inline CommandResult WriteBundles(const std::string& dir) {
    const std::string source = SE_SOURCE_DIR;
    const char* const bundles[][3] = {
        {"Module", "filter.lv2", "svf_filter/lv2_ports.toml"},
        {"Module", "filter-mono.lv2", "svf_filter/lv2_ports_mono.toml"},
        {"Module", "filter-stereo.lv2", "svf_filter/lv2_ports_stereo.toml"},
        {"RV_Spoolix", "player.lv2", "wave_player/lv2_ports.toml"},
        {"RV_Spoolix", "player-midi.lv2", "wave_player/lv2_ports_midi.toml"},
    };
    CommandResult all;
    for (const auto& [plugin, bundle, map] : bundles) {
        const bool cv = std::string(bundle) == "filter.lv2";
        CommandResult one =
            RunCommand(SeHost(std::string("lv2 ") + plugin + " -o " + Quoted(dir + "/" + bundle) +
                              (cv ? " --cv" : "") + " --ports " + Quoted(source + "/" + map)));
        all.output += one.output;
        all.exit_code = one.exit_code;
        if (one.exit_code != 0) break;
    }
    return all;
}

// A bundle of one of the validator's test modules, without a port map, in
// `scratch`; its URI from se_host's report line.
inline std::string WriteTestBundle(const Scratch& scratch, const std::string& module,
                                   std::string& uri) {
    // Test modules build apart from the real plug-ins beside se_host.
    const std::string library = (std::filesystem::path(SE_HOST_EXE).parent_path() / ".." /
                                 "test_plugins" / (module + ".so"))
                                    .string();
    const std::string bundle = scratch.File(module + ".lv2");
    const CommandResult written =
        RunCommand(SeHost("lv2 " + Quoted(library) + " -o " + Quoted(bundle)));
    const std::size_t open = written.output.find('<');
    const std::size_t close = written.output.find('>', open);
    uri = written.exit_code == 0 && open != std::string::npos && close != std::string::npos
              ? written.output.substr(open + 1, close - open - 1)
              : "";
    return bundle;
}

// Full-scale pseudo-random 16-bit samples, both extremes included, stored
// as `format` says.
inline void WriteNoiseWave(const std::string& path, int frames, int channels,
                           int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    std::vector<short> samples(static_cast<std::size_t>(frames * channels));
    std::uint32_t state = 2463534242u;
    for (short& sample : samples) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        sample = static_cast<short>(static_cast<std::int32_t>(state & 0xFFFF) - 32768);
    }
    samples[0] = -32768;
    samples[1] = 32767;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

struct Wave {
    int channels = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved
    std::size_t Frames() const {
        return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
};

inline Wave ReadWave(const std::string& path) {
    Wave wave;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return wave;
    wave.channels = info.channels;
    wave.format = info.format;
    wave.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, wave.samples.data(), info.frames);
    sf_close(file);
    return wave;
}

}  // namespace lv2_test
