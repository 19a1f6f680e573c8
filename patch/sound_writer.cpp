/*
 * Chooses a sound format and encodes rendered blocks into it through libsndfile.
 * ChooseOutputFormat settles container and encoding from the names given, and turns a WAV that
 * would grow too long into RF64. SoundWriter then opens the encoder over a buffered sink on the
 * output's descriptor, so samples pass from Write to libsndfile to the sink. Commit has to come
 * last: it closes the encoder, flushes the sink, settles a WAV header and commits the output,
 * while the destructor on its own just closes the encoder. Failures surface as exceptions, with a
 * broken pipe kept apart from the rest.
 */
#include "patch/sound_writer.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "patch/wav_header.h"

namespace patch {

namespace {

// A plain WAV file counts its bytes in 32 bits; stay clear of the header.
constexpr std::uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

struct Extension {
    const char* suffix;
    Container container;
};
// Suffixes are lower case with their dot, as ChooseOutputFormat compares them after lowering its
// input. The order is also the one Pairings lists them in.
constexpr Extension kExtensions[] = {{".wav", Container::Wav},
                                     {".rf64", Container::Rf64},
                                     {".w64", Container::W64},
                                     {".flac", Container::Flac},
                                     {".ogg", Container::Ogg}};

struct EncodingNameEntry {
    const char* name;
    Encoding encoding;
};
// These names are compared as typed, so "PCM16" does not match.
constexpr EncodingNameEntry kEncodings[] = {{"float", Encoding::Float32},
                                            {"pcm16", Encoding::Pcm16},
                                            {"pcm24", Encoding::Pcm24},
                                            {"vorbis", Encoding::Vorbis}};

int MajorFormat(Container container) {
    switch (container) {
        case Container::Wav:
            return SF_FORMAT_WAV;
        case Container::Rf64:
            return SF_FORMAT_RF64;
        case Container::W64:
            return SF_FORMAT_W64;
        case Container::Flac:
            return SF_FORMAT_FLAC;
        case Container::Ogg:
            return SF_FORMAT_OGG;
    }
    // Reached just by a value outside the enumerators; with no default case, compilers can warn
    // when a new one is left out.
    return 0;
}

int Subtype(Encoding encoding) {
    switch (encoding) {
        case Encoding::Float32:
            return SF_FORMAT_FLOAT;
        case Encoding::Pcm16:
            return SF_FORMAT_PCM_16;
        case Encoding::Pcm24:
            return SF_FORMAT_PCM_24;
        case Encoding::Vorbis:
            return SF_FORMAT_VORBIS;
    }
    return 0;
}

Encoding BestEncoding(Container container) {
    switch (container) {
        // FLAC stores integers and has no float form, so 24-bit is the finest offered here. The
        // containers under default take the float samples as they are.
        case Container::Flac:
            return Encoding::Pcm24;
        case Container::Ogg:
            return Encoding::Vorbis;
        default:
            return Encoding::Float32;
    }
}

bool Writable(Container container, Encoding encoding) {
    SF_INFO info{};
    // The pair is tried at 44100 Hz mono, so the answer is about container and encoding, not about
    // the rate or channel count a writer is later opened with.
    info.samplerate = 44100;
    info.channels = 1;
    info.format = MajorFormat(container) | Subtype(encoding);
    return sf_format_check(&info) != 0;
}

// "wav: float, pcm16, pcm24; flac: pcm16, pcm24; ...": what this build writes.
std::string Pairings() {
    std::string text;
    // Built from the tables and the Writable test that ChooseOutputFormat itself uses, so an error
    // message lists pairings it would accept.
    for (const Extension& extension : kExtensions) {
        std::string names;
        for (const EncodingNameEntry& entry : kEncodings)
            if (Writable(extension.container, entry.encoding))
                names += (names.empty() ? "" : ", ") + std::string(entry.name);
        // A container that can take none of the encodings in this libsndfile build is left out.
        if (names.empty()) continue;
        text += (text.empty() ? "" : "; ") + std::string(extension.suffix) + ": " + names;
    }
    return text;
}

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint64_t BytesPerSample(Encoding encoding) {
    // Vorbis has no fixed sample size and falls in with the 4 bytes of 32-bit float.
    return encoding == Encoding::Pcm16 ? 2 : encoding == Encoding::Pcm24 ? 3 : 4;
}

std::string Reason(int error) { return std::strerror(error); }

void PutLittle(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    // Lowest byte first: 44100 is 0xAC44 and goes out in four bytes as 44 AC 00 00. Bits above the
    // byte count are dropped, and the count may not exceed 4.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutTag(std::vector<unsigned char>& out, const char* tag) {
    // Four characters without the terminator, so the tag has to be at least that long.
    out.insert(out.end(), tag, tag + 4);
}

// RIFF and data sizes of 0xFFFFFFFF: not known while streaming. A float
// format chunk carries its extension size (0), as in a file.
std::vector<unsigned char> StreamWavHeader(int sample_rate, int channels, Encoding encoding) {
    constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
    const bool floating = encoding == Encoding::Float32;
    const auto bytes = static_cast<std::uint32_t>(BytesPerSample(encoding));
    // Bytes for one sample of each channel: 24-bit stereo has frames of 6 bytes and, at 44100 Hz,
    // a byte rate of 264600.
    const auto frame = bytes * static_cast<std::uint32_t>(channels);
    std::vector<unsigned char> out;
    PutTag(out, "RIFF");
    PutLittle(out, kUnknown, 4);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    // The size counts the fields up to "data": 16 bytes, plus the 2-byte extension size written
    // below for float. The two conditions have to stay in step, or a reader looks for the data
    // chunk in the wrong place. The header is 44 bytes for PCM and 46 for float.
    PutLittle(out, floating ? 18 : 16, 4);
    PutLittle(out, floating ? 3 : 1, 2);  // WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_PCM
    PutLittle(out, static_cast<std::uint32_t>(channels), 2);
    PutLittle(out, static_cast<std::uint32_t>(sample_rate), 4);
    PutLittle(out, static_cast<std::uint32_t>(sample_rate) * frame, 4);
    PutLittle(out, frame, 2);
    PutLittle(out, bytes * 8, 2);
    if (floating) PutLittle(out, 0, 2);
    PutTag(out, "data");
    PutLittle(out, kUnknown, 4);
    return out;
}

}  // namespace

OutputFormat ChooseOutputFormat(const std::string& path, const std::string& encoding,
                                std::uint64_t frames, int channels, const std::string& type) {
    OutputFormat format;
    // A type given by name wins over the path's extension and is put in the same form: "FLAC"
    // becomes ".flac".
    const std::string suffix =
        type.empty() ? Lower(std::filesystem::path(path).extension().string()) : "." + Lower(type);
    // With neither a type nor an extension the default container of OutputFormat stands.
    bool known = suffix.empty();
    for (const Extension& extension : kExtensions) {
        if (suffix != extension.suffix) continue;
        format.container = extension.container;
        known = true;
    }
    if (!known && !type.empty())
        throw FormatError("unknown type \"" + type + "\" (" + Pairings() + ")");
    if (!known)
        throw FormatError("cannot write " + path + ": no sound format has the extension " + suffix +
                          " (" + Pairings() + ")");
    // The container's own choice comes first and holds unless an encoding is named below.
    format.encoding = BestEncoding(format.container);
    if (!encoding.empty()) {
        bool named = false;
        for (const EncodingNameEntry& entry : kEncodings) {
            if (encoding != entry.name) continue;
            format.encoding = entry.encoding;
            named = true;
        }
        if (!named) throw FormatError("unknown format \"" + encoding + "\" (" + Pairings() + ")");
    }
    // Tested on the container asked for, before length can change it to RF64.
    if (!Writable(format.container, format.encoding))
        throw FormatError(std::string("cannot write ") + ContainerName(format.container) +
                          " with " + EncodingName(format.encoding) + " samples (" + Pairings() +
                          ")");
    // The limit is 4294963199 bytes. Stereo float takes 8 bytes a frame, so a WAV of more than
    // 536870399 frames, about 3 h 23 min at 44100 Hz, becomes RF64.
    const std::uint64_t bytes =
        frames * static_cast<std::uint64_t>(channels) * BytesPerSample(format.encoding);
    if (format.container == Container::Wav && bytes > kWavDataLimit) {
        format.container = Container::Rf64;
        // Remembers that WAV was asked for: on a stream the writer accepts this RF64 and sends it
        // as WAV, but refuses one chosen by name.
        format.past_wav_limit = true;
    }
    return format;
}

const char* EncodingName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Float32:
            return "32-bit float";
        case Encoding::Pcm16:
            return "16-bit PCM";
        case Encoding::Pcm24:
            return "24-bit PCM";
        case Encoding::Vorbis:
            return "Vorbis";
    }
    return "?";
}

const char* ContainerName(Container container) {
    switch (container) {
        case Container::Wav:
            return "WAV";
        case Container::Rf64:
            return "RF64";
        case Container::W64:
            return "W64";
        case Container::Flac:
            return "FLAC";
        case Container::Ogg:
            return "Ogg";
    }
    return "?";
}

// True for the integer encodings, whose range ends at full scale; float samples can hold values
// beyond 1.0.
bool Clips(Encoding encoding) { return encoding == Encoding::Pcm16 || encoding == Encoding::Pcm24; }

// m_sink takes its descriptor from m_output, and members are built in the order the class declares
// them, so m_output has to be declared before m_sink.
SoundWriter::SoundWriter(const std::string& path, int sample_rate, int channels,
                         const OutputFormat& format, bool in_place)
    : m_path(path),
      m_output(path, in_place),
      // Standard output is a stream even when redirected to a file.
      m_sink(m_output.Descriptor(), path == kStandardOutput),
      m_container(format.container) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = MajorFormat(format.container) | Subtype(format.encoding);
    if (m_sink.Stream()) {
        // A stream cannot seek back to finish a header: WAV goes out with
        // the unknown sizes streaming writers set, then bare samples, which
        // libsndfile encodes as it does in a file.
        // libsndfile's FLAC writes its stream header again at the end, and
        // on a stream that lands after the frames.
        if (format.container == Container::W64 || format.container == Container::Flac ||
            (format.container == Container::Rf64 && !format.past_wav_limit))
            throw engine::EngineError("cannot write " + path + ": " +
                                      ContainerName(format.container) +
                                      " is finished by seeking back, which a stream cannot "
                                      "(a stream takes WAV or Ogg)");
        if (format.container == Container::Wav || format.container == Container::Rf64) {
            // RF64 gets here just when length forced it. With its sizes marked unknown, a plain
            // WAV header has no 32-bit count to overflow.
            m_container = Container::Wav;
            const std::vector<unsigned char> header =
                StreamWavHeader(sample_rate, channels, format.encoding);
            // The header goes through the same sink as the samples, before the encoder is opened,
            // so it comes out ahead of them.
            BufferedSink::Callbacks()->write(header.data(), static_cast<sf_count_t>(header.size()),
                                             &m_sink);
            // Raw format makes libsndfile add no header of its own. Little-endian is stated
            // because RIFF data is, whatever the machine.
            info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | Subtype(format.encoding);
        }
    }
    SNDFILE* file = sf_open_virtual(BufferedSink::Callbacks(), SFM_WRITE, &info, &m_sink);
    if (file == nullptr)
        throw engine::EngineError("cannot write " + path + ": " + sf_strerror(nullptr));
    m_file = file;
    // The PEAK chunk holds the time of writing, which would make every
    // render of the same patch a different file.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Without clipping, samples past full scale would wrap round in PCM.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundWriter::~SoundWriter() {
    // Commit clears m_file, so the encoder is not closed twice.
    if (m_file != nullptr) sf_close(static_cast<SNDFILE*>(m_file));
}

void SoundWriter::Write(const float* interleaved, std::size_t frames) {
    auto* file = static_cast<SNDFILE*>(m_file);
    const auto wanted = static_cast<sf_count_t>(frames);
    // Cleared so that a value left by some earlier call is not reported as the reason for this
    // failure.
    errno = 0;
    if (sf_writef_float(file, interleaved, wanted) != wanted) {
        // The sink's own record comes first, as errno may have changed between the failed write
        // and here.
        const int code = m_sink.Error() != 0 ? m_sink.Error() : errno;
        // A reader that closed its end gets a separate exception type, so that callers can tell it
        // from a failed write of another kind.
        if (code == EPIPE) throw BrokenPipe("cannot write " + m_path + ": " + Reason(code));
        // libsndfile may fail with errno unset and no error of its own.
        const std::string reason = code != 0             ? Reason(code)
                                   : sf_error(file) != 0 ? std::string(sf_strerror(file))
                                                         : std::string("the encoder failed");
        throw engine::EngineError("cannot write " + m_path + ": " + reason);
    }
}

void SoundWriter::Commit() {
    auto* file = static_cast<SNDFILE*>(m_file);
    // Given up before closing: sf_close frees the handle even if the code below throws, and the
    // destructor must not close it again.
    m_file = nullptr;
    // Closing comes before the flush because the encoder may still write its last data and header
    // into the sink. If closing fails, the flush is skipped.
    errno = 0;
    // sf_close reports a failed write as its own code with errno cleared
    // ("No Error."): the system's reason is errno of the write that failed.
    if ((file != nullptr && sf_close(file) != 0) || !m_sink.Flush()) {
        const int code = m_sink.Error() != 0 ? m_sink.Error() : errno;
        if (code == EPIPE) throw BrokenPipe("cannot finish " + m_path + ": " + Reason(code));
        throw engine::EngineError("cannot finish " + m_path + ": " +
                                  (code != 0 ? Reason(code) : std::string("the encoder failed")));
    }
    // This works on the descriptor directly, so the sink has to be flushed by now. A stream is
    // left out, since its header has already gone.
    if (!m_sink.Stream() && (m_container == Container::Wav || m_container == Container::Rf64))
        SettleWavHeader(m_output.Descriptor());
    // Last, so that a failure in any step above leaves the output uncommitted.
    m_output.Commit();
}

}  // namespace patch
