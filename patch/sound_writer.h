// Writes interleaved frames of the host's samples to a sound file through an
// OutputFile, so that a failure never costs the user a file. The same
// samples give the same bytes: no time stamp goes into the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/plugin_library.h"
#include "patch/buffered_sink.h"
#include "patch/output_file.h"

namespace patch {

enum class Container { Wav, Rf64, W64, Flac, Ogg };

enum class Encoding {
    Float32,  // the host's samples as they are, values past 1.0 kept
    Pcm16,    // clipped to -1.0 .. 1.0
    Pcm24,
    Vorbis,
};

struct OutputFormat {
    Container container = Container::Wav;
    Encoding encoding = Encoding::Float32;
    bool past_wav_limit = false;  // asked for WAV, too long for it: RF64
};

// A format the command line asks for that cannot be written.
class FormatError : public engine::EngineError {
  public:
    using engine::EngineError::EngineError;
};

// A stream whose reader has gone (a closed pipe): the run ends as SIGPIPE
// would end it, without a word.
class BrokenPipe : public engine::EngineError {
  public:
    using engine::EngineError::EngineError;
};

// The container by OUT's extension (.wav, .rf64, .w64, .flac, .ogg; none:
// WAV) and the encoding by name (float, pcm16, pcm24, vorbis; "" for what
// the container holds best); `type` (wav, rf64, w64, flac, ogg) names the
// container in place of the extension. A WAV whose data would pass 4 GiB
// becomes RF64.
// Throws FormatError naming the pairings that work.
OutputFormat ChooseOutputFormat(const std::string& path, const std::string& encoding,
                                std::uint64_t frames, int channels, const std::string& type = "");
// "32-bit float", "24-bit PCM", "Vorbis".
const char* EncodingName(Encoding encoding);
// "WAV", "RF64", "W64", "FLAC", "Ogg".
const char* ContainerName(Container container);
// Whether samples past full scale are clipped in the file.
bool Clips(Encoding encoding);

class SoundWriter {
  public:
    // Opens OUT as an OutputFile (`in_place` for a file with other hard
    // links) and starts the sound file in it; a stream (a pipe, "-") gets
    // WAV with unknown sizes, or Ogg. Throws EngineError naming the file.
    SoundWriter(const std::string& path, int sample_rate, int channels, const OutputFormat& format,
                bool in_place = false);
    // Without Commit the temporary file is removed and OUT left as it was.
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    // Finite samples only: PCM has no code for NaN or infinity.
    void Write(const float* interleaved, std::size_t frames);
    // Finishes the file, flushes it to disk and puts it in place of OUT.
    // Throws EngineError when any step fails; OUT is then as it was.
    void Commit();
    // What a handler of a signal removes.
    const OutputFile& File() const { return m_output; }
    // Written as it comes, nothing to rename: a pipe, a terminal, "-".
    bool Stream() const { return m_sink.Stream(); }

  private:
    std::string m_path;  // OUT as the user named it, for messages
    OutputFile m_output;
    BufferedSink m_sink;
    Container m_container;
    void* m_file = nullptr;  // SNDFILE*
};

}  // namespace patch
