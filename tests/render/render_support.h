// Shared by the render tests: a scratch folder, small wave files, fixtures.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render.h"

namespace render_test {

// The fixture patches, beside this file.
inline std::string FixturePath(const std::string& name) {
    return std::string(SE_SOURCE_DIR) + "/tests/render/patches/" + name;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own per test, removed afterwards.
class ScratchDir {
  public:
    ScratchDir() {
        static int count = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("se_render_test_" + std::to_string(getpid()) + "_" + std::to_string(++count));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    std::string Path() const { return m_path.string(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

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
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

struct Rendered {
    int channels = 0;
    std::vector<float> frames;  // interleaved
    float At(std::size_t frame, int channel) const {
        return frames[frame * static_cast<std::size_t>(channels) +
                      static_cast<std::size_t>(channel)];
    }
    std::size_t Count() const { return frames.size() / static_cast<std::size_t>(channels); }
};

inline Rendered RenderAll(patch::PatchHost& host) {
    Rendered rendered;
    rendered.channels = host.Channels();
    while (!host.Done()) host.RenderBlock(rendered.frames);
    return rendered;
}

}  // namespace render_test
