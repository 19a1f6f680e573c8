/*
 * Describes sound files through libsndfile and hands out their samples by frame. ProbeSoundFile
 * opens a file just long enough to fill in its format, while SoundSource keeps it open and holds
 * one window of decoded frames, refilled when a frame outside it is asked for. Standard input
 * cannot be rewound, so it is read into memory once and each open gets its own MemoryReader, a
 * read position over those shared bytes.
 */
#include "patch/sound_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"

namespace patch {

namespace {

// Frames decoded per refill: for a stereo file the window is 16384 floats, or 64 KiB.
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
            // sf_command returns 0 on success; a subtype the library cannot name falls back to its
            // number.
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
    // "WAV (Microsoft)" becomes "WAV"; a name without " (" is kept whole, since find then returns
    // npos.
    const std::string name = info.name;
    return name.substr(0, name.find(" ("));
}

// Standard input, read whole the first time it is named: libsndfile seeks
// in what it reads, and the probe and the source both open it.
struct StandardInput {
    std::string bytes;
    int error = 0;  // errno of a read that failed
};

const StandardInput& ReadStandardInput() {
    // A static local is initialised once, so later calls get the same bytes and do not touch the
    // descriptor again.
    static const StandardInput input = [] {
        StandardInput read;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // A read interrupted by a signal has taken nothing and is tried again. Both end of
            // input (0) and a real error leave the loop, with the bytes so far kept.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) read.error = errno;
            if (got <= 0) break;
            read.bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return read;
    }();
    return input;
}

// libsndfile's virtual I/O over those bytes.
struct MemoryReader {
    // Not owned: OpenSound points it at the static in ReadStandardInput, which lasts until the
    // program ends.
    const std::string* bytes;
    sf_count_t at = 0;

    static sf_count_t Length(void* user) {
        return static_cast<sf_count_t>(static_cast<MemoryReader*>(user)->bytes->size());
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
        auto* reader = static_cast<MemoryReader*>(user);
        const sf_count_t to = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? reader->at + offset
                                                   : Length(user) + offset;
        // A position equal to the length is allowed, and a read from there returns 0. A refused
        // seek leaves the position as it was.
        if (to < 0 || to > Length(user)) return -1;
        reader->at = to;
        return to;
    }
    static sf_count_t Read(void* data, sf_count_t count, void* user) {
        auto* reader = static_cast<MemoryReader*>(user);
        // Short at the end of the bytes: of 100 with the position at 90, a request for 64 gets 10.
        const sf_count_t got = std::max<sf_count_t>(0, std::min(count, Length(user) - reader->at));
        std::memcpy(data, reader->bytes->data() + reader->at, static_cast<std::size_t>(got));
        reader->at += got;
        return got;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* user) { return static_cast<MemoryReader*>(user)->at; }
};

// Opens `path`, or standard input for "-" through `reader`, which must
// outlive the file.
SNDFILE* OpenSound(const std::string& path, SF_INFO& info, std::shared_ptr<MemoryReader>& reader) {
    if (path != kStandardInput) return sf_open(path.c_str(), SFM_READ, &info);
    // One table serves every reader, since the position travels in the user pointer.
    static SF_VIRTUAL_IO callbacks = {&MemoryReader::Length, &MemoryReader::Seek,
                                      &MemoryReader::Read, &MemoryReader::Write,
                                      &MemoryReader::Tell};
    reader = std::make_shared<MemoryReader>(MemoryReader{&ReadStandardInput().bytes});
    return sf_open_virtual(&callbacks, SFM_READ, &info, reader.get());
}

}  // namespace

std::string ProbeSoundFile(const std::string& path, SoundFormat& format) {
    // The bytes that came before a failed read might still open as a shorter sound, so the error
    // is reported first.
    if (path == kStandardInput && ReadStandardInput().error != 0)
        return std::string("cannot be read: ") + std::strerror(ReadStandardInput().error);
    if (path != kStandardInput)
        if (std::string what = search::NotARegularFile(path); !what.empty()) return what;
    SF_INFO info{};
    std::shared_ptr<MemoryReader> reader;
    SNDFILE* file = OpenSound(path, info, reader);
    // There is no handle after a failed open, so the reason comes from the library's global error.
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
    // WAV is left unnamed: "16-bit PCM, stereo, 44100 Hz", but "FLAC, 16-bit PCM, stereo, 44100
    // Hz".
    format.description = (major == SF_FORMAT_WAV ? "" : ContainerName(major) + ", ") +
                         EncodingName(subtype) + ", " + layout + ", " +
                         std::to_string(info.samplerate) + " Hz";
    return "";
}

SoundSource::SoundSource(const std::string& path) : m_path(path) {
    SF_INFO info{};
    std::shared_ptr<MemoryReader> reader;
    SNDFILE* file = OpenSound(path, info, reader);
    // libsndfile keeps the raw pointer to the reader, so this object has to hold it for as long as
    // the file is open. It stays null for a named file.
    m_memory = reader;
    if (file == nullptr)
        throw engine::EngineError("cannot read " + path + ": " + sf_strerror(nullptr));
    m_file = file;
    m_channels = info.channels;
    m_frames = static_cast<std::uint64_t>(info.frames);
    m_window.resize(kWindowFrames * static_cast<std::uint64_t>(m_channels));
}

// The body runs before the members are destroyed, so m_memory still exists while the file closes.
SoundSource::~SoundSource() { sf_close(static_cast<SNDFILE*>(m_file)); }

float SoundSource::Sample(std::uint64_t frame, int channel) {
    // Frames past the end and channels the file lacks read as silence, which also means Fill is
    // called just for frames the file claims to have.
    if (frame >= m_frames || channel < 0 || channel >= m_channels) return 0.0f;
    // m_window_frames starts at 0, so the first call fills the window. In a stereo window starting
    // at 8192, frame 8200 of channel 1 is element 8 * 2 + 1 = 17.
    if (frame < m_window_start || frame >= m_window_start + m_window_frames) Fill(frame);
    return m_window[(frame - m_window_start) * static_cast<std::uint64_t>(m_channels) +
                    static_cast<std::uint64_t>(channel)];
}

void SoundSource::Fill(std::uint64_t frame) {
    auto* file = static_cast<SNDFILE*>(m_file);
    // The window starts at the frame asked for, which suits reading forwards; a step back before
    // it costs a seek and a new decode. The count is zeroed first, so after a throw the window is
    // empty and the next call tries again.
    m_window_start = frame;
    m_window_frames = 0;
    if (sf_seek(file, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
        throw engine::EngineError("cannot read " + m_path + ": " + sf_strerror(file));
    const sf_count_t got =
        sf_readf_float(file, m_window.data(), static_cast<sf_count_t>(kWindowFrames));
    // Sample has checked that the frame lies inside the file, so getting nothing is an error and
    // not the end.
    if (got <= 0) throw engine::EngineError("cannot read " + m_path + ": " + sf_strerror(file));
    // Near the end fewer frames arrive than asked for; counting those keeps stale samples in the
    // rest of the buffer out of reach.
    m_window_frames = static_cast<std::uint64_t>(got);
}

}  // namespace patch
