#include "patch/sound_writer.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace patch {

namespace {

// A plain WAV file counts its bytes in 32 bits; stay clear of the header.
constexpr std::uint64_t kWavDataLimit = 0xFFFFFFFFull - 4096;

struct Extension {
    const char* suffix;
    Container container;
};
constexpr Extension kExtensions[] = {{".wav", Container::Wav},
                                     {".rf64", Container::Rf64},
                                     {".w64", Container::W64},
                                     {".flac", Container::Flac},
                                     {".ogg", Container::Ogg}};

struct EncodingNameEntry {
    const char* name;
    Encoding encoding;
};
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
    info.samplerate = 44100;
    info.channels = 1;
    info.format = MajorFormat(container) | Subtype(encoding);
    return sf_format_check(&info) != 0;
}

// "wav: float, pcm16, pcm24; flac: pcm16, pcm24; ...": what this build writes.
std::string Pairings() {
    std::string text;
    for (const Extension& extension : kExtensions) {
        std::string names;
        for (const EncodingNameEntry& entry : kEncodings)
            if (Writable(extension.container, entry.encoding))
                names += (names.empty() ? "" : ", ") + std::string(entry.name);
        if (names.empty()) continue;
        text += (text.empty() ? "" : "; ") + std::string(extension.suffix) + ": " + names;
    }
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::uint64_t BytesPerSample(Encoding encoding) {
    return encoding == Encoding::Pcm16 ? 2 : encoding == Encoding::Pcm24 ? 3 : 4;
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

OutputFormat ChooseOutputFormat(const std::string& path, const std::string& encoding,
                                std::uint64_t frames, int channels) {
    OutputFormat format;
    const std::string suffix = Lower(std::filesystem::path(path).extension().string());
    bool known = suffix.empty();
    for (const Extension& extension : kExtensions) {
        if (suffix != extension.suffix) continue;
        format.container = extension.container;
        known = true;
    }
    if (!known)
        throw FormatError("cannot write " + path + ": no sound format has the extension " + suffix +
                          " (" + Pairings() + ")");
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
    if (!Writable(format.container, format.encoding))
        throw FormatError(std::string("cannot write ") + ContainerName(format.container) +
                          " with " + EncodingName(format.encoding) + " samples (" + Pairings() +
                          ")");
    const std::uint64_t bytes =
        frames * static_cast<std::uint64_t>(channels) * BytesPerSample(format.encoding);
    if (format.container == Container::Wav && bytes > kWavDataLimit) {
        format.container = Container::Rf64;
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

bool Clips(Encoding encoding) { return encoding == Encoding::Pcm16 || encoding == Encoding::Pcm24; }

SoundWriter::SoundWriter(const std::string& path, int sample_rate, int channels,
                         const OutputFormat& format)
    : m_path(path), m_target(path), m_channels(channels) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The folders made for OUT, outermost first, so a failed render can take
    // them away again.
    for (fs::path folder = fs::path(path).parent_path();
         !folder.empty() && !fs::exists(folder, error); folder = folder.parent_path())
        m_made_folders.insert(m_made_folders.begin(), folder.string());
    for (const std::string& folder : m_made_folders) fs::create_directory(folder, error);

    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = MajorFormat(format.container) | Subtype(format.encoding);

    const fs::file_status status = fs::status(path, error);
    const bool exists = fs::exists(status);
    // Opening a FIFO for writing waits for a reader, and a sound file's
    // header is finished by seeking back, which a pipe cannot do.
    if (fs::is_fifo(status))
        throw engine::HostError("cannot write " + path +
                                ": it is a FIFO; write a file, or a device such as /dev/null");
    if (exists && !fs::is_regular_file(status)) {
        // A device such as /dev/null: nothing to keep, written as it comes.
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        if (file == nullptr)
            throw engine::HostError("cannot write " + path + ": " + sf_strerror(nullptr));
        m_file = file;
    } else {
        if (exists && fs::is_symlink(fs::symlink_status(path, error)))
            m_target = fs::canonical(path, error).string();
        const fs::path target(m_target);
        const fs::path beside = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        std::string name = (beside / ("." + target.filename().string() + ".XXXXXX")).string();
        m_descriptor = mkstemp(name.data());
        if (m_descriptor < 0)
            throw engine::HostError("cannot write " + path + ": " + Reason(errno) +
                                    " (making a temporary file in " + beside.string() + ")");
        m_temporary = name;
        // The finished file gets the old file's mode, or a new file's.
        struct stat old {};
        if (exists && stat(m_target.c_str(), &old) == 0) {
            fchmod(m_descriptor, old.st_mode & 07777);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(m_descriptor, 0666 & ~mask);
        }
        SNDFILE* file = sf_open_fd(m_descriptor, SFM_WRITE, &info, SF_FALSE);
        if (file == nullptr) {
            const std::string reason = sf_strerror(nullptr);
            Abandon();
            throw engine::HostError("cannot write " + path + ": " + reason);
        }
        m_file = file;
    }
    // Without clipping, samples past full scale would wrap round in PCM.
    sf_command(static_cast<SNDFILE*>(m_file), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundWriter::~SoundWriter() { Abandon(); }

void SoundWriter::Abandon() {
    if (m_file != nullptr) sf_close(static_cast<SNDFILE*>(m_file));
    m_file = nullptr;
    if (m_descriptor >= 0) close(m_descriptor);
    m_descriptor = -1;
    if (!m_temporary.empty()) std::remove(m_temporary.c_str());
    m_temporary.clear();
    // Innermost first; remove takes only a folder left empty.
    std::error_code error;
    for (auto folder = m_made_folders.rbegin(); folder != m_made_folders.rend(); ++folder)
        std::filesystem::remove(*folder, error);
    m_made_folders.clear();
}

void SoundWriter::Write(const float* interleaved, std::size_t frames) {
    auto* file = static_cast<SNDFILE*>(m_file);
    const auto wanted = static_cast<sf_count_t>(frames);
    errno = 0;
    if (sf_writef_float(file, interleaved, wanted) != wanted) {
        const int code = errno;
        throw engine::HostError("cannot write " + m_path + ": " +
                                (code != 0 ? Reason(code) : std::string(sf_strerror(file))));
    }
}

void SoundWriter::Commit() {
    auto* file = static_cast<SNDFILE*>(m_file);
    m_file = nullptr;
    errno = 0;
    if (file != nullptr && sf_close(file) != 0) {
        const int code = errno;
        throw engine::HostError("cannot finish " + m_path + ": " +
                                (code != 0 ? Reason(code) : std::string(sf_strerror(nullptr))));
    }
    if (m_descriptor < 0) return;
    if (fsync(m_descriptor) != 0 || close(m_descriptor) != 0) {
        const int code = errno;
        m_descriptor = -1;
        throw engine::HostError("cannot finish " + m_path + ": " + Reason(code));
    }
    m_descriptor = -1;
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        throw engine::HostError("cannot finish " + m_path + ": " + Reason(errno) + " (renaming " +
                                m_temporary + ")");
    m_temporary.clear();
    m_made_folders.clear();
    // The rename itself reaches the disk with the folder.
    const std::string folder = std::filesystem::path(m_target).parent_path().string();
    const int directory = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
}

}  // namespace patch
