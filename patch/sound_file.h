// Sound files the host reads for a patch: each is opened and described before
// the render, and an [[inputs]] file is read a window at a time while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace patch {

struct SoundFormat {
    std::uint64_t frames = 0;
    int channels = 0;
    int sample_rate = 0;
    std::string description;  // "24-bit PCM, stereo, 48000 Hz"; "FLAC, ..." for another container
};

// A file name that stands for standard input, read whole once; a WAV
// stream's unknown sizes end where the input ends.
inline constexpr const char* kStandardInput = "-";

// Opens the file with libsndfile and describes it. Returns "" or why it cannot
// be read ("is a directory", "is not a sound file: ...").
std::string ProbeSoundFile(const std::string& path, SoundFormat& format);

// A sound file's samples by frame, for an input that streams them.
class SoundSource {
  public:
    // Throws EngineError naming the file.
    explicit SoundSource(const std::string& path);
    ~SoundSource();
    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;

    int Channels() const { return m_channels; }
    // The sample as the file holds it (1.0 is full scale); 0 past the end.
    float Sample(std::uint64_t frame, int channel);

  private:
    void Fill(std::uint64_t frame);

    std::string m_path;
    void* m_file = nullptr;          // SNDFILE*
    std::shared_ptr<void> m_memory;  // what libsndfile reads standard input through
    int m_channels = 0;
    std::uint64_t m_frames = 0;
    std::vector<float> m_window;  // interleaved frames from m_window_start
    std::uint64_t m_window_start = 0;
    std::uint64_t m_window_frames = 0;
};

}  // namespace patch
