#include "patch/sound_file.h"

#include <sndfile.h>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"

namespace patch {

namespace {

constexpr std::uint64_t kWindowFrames = 8192;

std::string EncodingName(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return "8-bit PCM";
        case SF_FORMAT_PCM_16:
            return "16-bit PCM";
        case SF_FORMAT_PCM_24:
            return "24-bit PCM";
        case SF_FORMAT_PCM_32:
            return "32-bit PCM";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
        case SF_FORMAT_DOUBLE:
            return "64-bit float";
        default: {
            SF_FORMAT_INFO info{};
            info.format = subtype;
            if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 &&
                info.name != nullptr)
                return info.name;
            return "encoding " + std::to_string(subtype);
        }
    }
}

// "FLAC", "WAVEX", "AIFF": libsndfile's name up to its explanation.
std::string ContainerName(int major) {
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "format " + std::to_string(major);
    const std::string name = info.name;
    return name.substr(0, name.find(" ("));
}

}  // namespace

std::string ProbeSoundFile(const std::string& path, SoundFormat& format) {
    if (std::string what = search::NotARegularFile(path); !what.empty()) return what;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::string("is not a sound file: ") + sf_strerror(nullptr);
    sf_close(file);
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    format.frames = static_cast<std::uint64_t>(info.frames);
    format.channels = info.channels;
    format.sample_rate = info.samplerate;
    const std::string layout = info.channels == 1   ? "mono"
                               : info.channels == 2 ? "stereo"
                                                    : std::to_string(info.channels) + " channels";
    format.description = (major == SF_FORMAT_WAV ? "" : ContainerName(major) + ", ") +
                         EncodingName(subtype) + ", " + layout + ", " +
                         std::to_string(info.samplerate) + " Hz";
    return "";
}

SoundSource::SoundSource(const std::string& path) : m_path(path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw engine::EngineError("cannot read " + path + ": " + sf_strerror(nullptr));
    m_file = file;
    m_channels = info.channels;
    m_frames = static_cast<std::uint64_t>(info.frames);
    m_window.resize(kWindowFrames * static_cast<std::uint64_t>(m_channels));
}

SoundSource::~SoundSource() { sf_close(static_cast<SNDFILE*>(m_file)); }

float SoundSource::Sample(std::uint64_t frame, int channel) {
    if (frame >= m_frames || channel < 0 || channel >= m_channels) return 0.0f;
    if (frame < m_window_start || frame >= m_window_start + m_window_frames) Fill(frame);
    return m_window[(frame - m_window_start) * static_cast<std::uint64_t>(m_channels) +
                    static_cast<std::uint64_t>(channel)];
}

void SoundSource::Fill(std::uint64_t frame) {
    auto* file = static_cast<SNDFILE*>(m_file);
    m_window_start = frame;
    m_window_frames = 0;
    if (sf_seek(file, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        throw engine::EngineError("cannot read " + m_path + ": " + sf_strerror(file));
    const sf_count_t got =
        sf_readf_float(file, m_window.data(), static_cast<sf_count_t>(kWindowFrames));
    if (got <= 0) throw engine::EngineError("cannot read " + m_path + ": " + sf_strerror(file));
    m_window_frames = static_cast<std::uint64_t>(got);
}

}  // namespace patch
