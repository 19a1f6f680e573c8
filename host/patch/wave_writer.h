// Writes interleaved frames of the host's samples to a wave file.
#pragma once

#include <cstddef>
#include <string>

namespace patch {

enum class SampleFormat {
    Float32,  // the host's samples as they are, values past 1.0 kept
    Pcm16,    // clipped to -1.0 .. 1.0
    Pcm24,
};

// "float", "pcm16", "pcm24"; false for another name.
bool ParseSampleFormat(const std::string& name, SampleFormat& format);
const char* SampleFormatName(SampleFormat format);

class WaveWriter {
  public:
    // Creates the file (and its folder). Throws HostError naming the file.
    WaveWriter(const std::string& path, int sample_rate, int channels, SampleFormat format);
    ~WaveWriter();
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    void Write(const float* interleaved, std::size_t frames);
    // Finishes the header; throws HostError when the file could not be completed.
    void Close();

  private:
    std::string m_path;
    int m_channels;
    void* m_file = nullptr;  // SNDFILE*
};

}  // namespace patch
