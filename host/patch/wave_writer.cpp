/*
 * Turns interleaved float frames into a WAV file through libsndfile, which converts them to the
 * chosen sample format. The constructor opens the file, Write appends to it and Close finishes it,
 * after which the writer has no file left to write to. Failures to open, write or finish surface
 * as HostError with the path and libsndfile's own message.
 */
#include "wave_writer.h"

#include <sndfile.h>

#include <filesystem>
#include <system_error>

#include "plugin_library.h"

namespace patch {

// The match is exact and case-sensitive; another name leaves format as it was.
bool ParseSampleFormat(const std::string& name, SampleFormat& format) {
    if (name == "float") {
        format = SampleFormat::Float32;
    } else if (name == "pcm16") {
        format = SampleFormat::Pcm16;
    } else if (name == "pcm24") {
        format = SampleFormat::Pcm24;
    } else {
        return false;
    }
    return true;
}

const char* SampleFormatName(SampleFormat format) {
    switch (format) {
        case SampleFormat::Float32:
            return "32-bit float";
        case SampleFormat::Pcm16:
            return "16-bit PCM";
        case SampleFormat::Pcm24:
            return "24-bit PCM";
    }
    return "?";
}

WaveWriter::WaveWriter(const std::string& path, int sample_rate, int channels, SampleFormat format)
    : m_path(path), m_channels(channels) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    // The error is dropped here because a folder that could not be made shows up when sf_open
    // fails.
    if (!folder.empty()) std::filesystem::create_directories(folder, error);

    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (format == SampleFormat::Float32 ? SF_FORMAT_FLOAT
                                   : format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16
                                                                   : SF_FORMAT_PCM_24);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw host::HostError("cannot write " + path + ": " + sf_strerror(nullptr));
    // Without clipping, samples past full scale would wrap round in PCM.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    m_file = file;
}

WaveWriter::~WaveWriter() {
    if (m_file != nullptr) sf_close(static_cast<SNDFILE*>(m_file));
}

void WaveWriter::Write(const float* interleaved, std::size_t frames) {
    auto* file = static_cast<SNDFILE*>(m_file);
    const auto wanted = static_cast<sf_count_t>(frames);
    // Counts are in frames, not floats: 256 stereo frames read 512 floats.
    if (sf_writef_float(file, interleaved, wanted) != wanted)
        throw host::HostError("cannot write " + m_path + ": " + sf_strerror(file));
}

void WaveWriter::Close() {
    auto* file = static_cast<SNDFILE*>(m_file);
    // Cleared before closing, so neither a second Close nor the destructor after a throw closes
    // the handle again.
    m_file = nullptr;
    if (file != nullptr && sf_close(file) != 0)
        throw host::HostError("cannot finish " + m_path + ": " + sf_strerror(nullptr));
}

}  // namespace patch
