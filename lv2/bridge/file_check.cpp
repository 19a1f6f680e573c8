/*
 * Turns a file that would stay silent into a phrase for the log. The path must first name a
 * regular file; for "wav" pins the wave reader then opens it, and its result code picks the
 * phrase, with the refused format spelled out where that is the cause. Each call uses a reader of
 * its own and keeps nothing between calls.
 */
#include "lv2/bridge/file_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "engine/plugin_search.h"
#include "wave_player/wave_file_reader.h"

namespace lv2 {

namespace {

// The compressed formats a wave file most often holds, by "fmt " tag.
const char* CompressedFormatName(std::uint16_t tag) {
    switch (tag) {
        case 0x0002:
            return "MS ADPCM";
        case 0x0006:
            return "A-law";
        case 0x0007:
            return "u-law";
        case 0x0011:
            return "IMA ADPCM";
        case 0x0031:
            return "GSM 6.10";
        case 0x0055:
            return "MPEG layer 3";
        default:
            return nullptr;
    }
}

std::string FormatText(const WaveFormat& format) {
    // A known compressed format is named alone, without rate or channels: tag 0x0055 gives just
    // "MPEG layer 3".
    if (const char* name = CompressedFormatName(format.format_tag)) return name;
    std::string text;
    switch (format.format_tag) {
        case WAVE_TAG_PCM:
            text = std::to_string(format.bits_per_sample) + "-bit PCM";
            break;
        case WAVE_TAG_IEEE_FLOAT:
            text = std::to_string(format.bits_per_sample) + "-bit float";
            break;
        case WAVE_TAG_EXTENSIBLE:
            text = "extensible " + std::to_string(format.bits_per_sample) + "-bit";
            break;
        default: {
            char tag[24];
            std::snprintf(tag, sizeof tag, "format tag 0x%04X", format.format_tag);
            return tag;
        }
    }
    // A 24-bit stereo PCM file at 48000 Hz reads "24-bit PCM, 2 channels, block align 6, 48000
    // Hz".
    return text + ", " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels") + ", block align " +
           std::to_string(format.block_align) + ", " + std::to_string(format.sample_rate) + " Hz";
}

// The reader's result code carries no system error, so the file is opened once more just to learn
// errno. O_NONBLOCK keeps the open from waiting if the path has become a FIFO. When this second
// open succeeds there is no cause to add, and the plain phrase is returned.
std::string CannotBeRead(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return "cannot be read: " + std::error_code(errno, std::generic_category()).message();
    close(descriptor);
    return "cannot be read";
}

}  // namespace

std::string WhyFileDoesNotPlay(const std::string& path, const std::string& extension) {
    if (std::string what = search::NotARegularFile(path); !what.empty()) return what;
    // For other extensions being a regular file is all that is checked, so "" says nothing about
    // their content.
    if (extension != "wav") return "";
    WaveFileReader reader;
    switch (reader.OpenFile(path.c_str())) {
        case WAVE_OK:
            return "";
        case WAVE_OPEN_FAILED:
            return CannotBeRead(path);
        case WAVE_NOT_RIFF_WAVE:
            return "is not a wave file";
        case WAVE_UNSUPPORTED:
            return "is a wave file in a format that does not play: " + FormatText(reader.Format());
        case WAVE_NO_DATA:
            return "is a wave file without sound data (no \"data\" chunk after its \"fmt \" "
                   "chunk, or an empty one)";
        case WAVE_READ_FAILED:
            return "cannot be read: a read failed among its chunks";
        case WAVE_FILE_TOO_LARGE:
            return "is 2 GiB or larger, more than the player reads";
    }
    return "cannot be read";
}

}  // namespace lv2
