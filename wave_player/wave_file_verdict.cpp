/*
 * Opens a wave file just to judge it: the outcome is either a one-line description of a file that
 * plays, with its frame count, channels and rate, or the words for why it does not. JudgeWaveFile
 * runs the reader and branches on its result. A refusal goes through the table of words, and for
 * an unsupported layout the "fmt " fields are spelled out as well. The reader lives only for that
 * call, so the verdict carries values and text, not an open file. A separate test at the end
 * decides from a module name and file extension whether a pin takes wave files.
 */
#include "wave_player/wave_file_verdict.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "wave_player/spoolix_pins.h"

namespace {

// The words for each result of OpenFile that refuses a file, after "which".
// A result missing here is named by its number.
struct RefusalWords {
    WaveOpenResult result;
    const char* words;
    bool names_format;  // the words end in ": " and the format the "fmt " chunk describes
};
constexpr RefusalWords kRefusals[] = {
    {WAVE_OPEN_FAILED, "cannot be read", false},
    {WAVE_NOT_RIFF_WAVE, "the player does not play: not a wave file", false},
    {WAVE_UNSUPPORTED, "the player does not play: ", true},
    {WAVE_NO_DATA,
     "the player does not play: no sound data (no \"data\" chunk after its \"fmt \" chunk, or "
     "an empty one)",
     false},
    {WAVE_READ_FAILED, "cannot be read: a read failed among its chunks", false},
};

// The compressed formats a wave file most often holds, by "fmt " tag.
const char* CompressedFormatName(std::uint16_t tag) {
    // No tag here is one of the three WaveFormatTag values, so those get nullptr and reach the
    // caller's own switch.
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

// A format that does not play, as its "fmt " chunk gives it.
std::string RefusedFormatText(const WaveFormat& format) {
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
            // The tag has 16 bits, so at most four hex digits: 13 characters of text, 4 digits and
            // the terminator take 18 bytes.
            char tag[24];
            std::snprintf(tag, sizeof tag, "format tag 0x%04X", format.format_tag);
            return tag;
        }
    }
    // A 12-bit stereo file could give "12-bit PCM, 2 channels, block align 4, 44100 Hz".
    return text + ", " + std::to_string(format.channels) +
           (format.channels == 1 ? " channel" : " channels") + ", block align " +
           std::to_string(format.block_align) + ", " + std::to_string(format.sample_rate) + " Hz";
}

const char* EncodingText(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::kUnsigned8:
            return "8-bit PCM";
        case SampleEncoding::kSigned16:
            return "16-bit PCM";
        case SampleEncoding::kSigned24:
            return "24-bit PCM";
        case SampleEncoding::kSigned32:
            return "32-bit PCM";
        case SampleEncoding::kFloat32:
            return "32-bit float";
        case SampleEncoding::kFloat64:
            return "64-bit float";
        case SampleEncoding::kNone:
            break;
    }
    return "no encoding";
}

std::string RefusalText(WaveOpenResult result, const WaveFormat& format) {
    for (const RefusalWords& refusal : kRefusals)
        if (refusal.result == result)
            return refusal.names_format ? refusal.words + RefusedFormatText(format) : refusal.words;
    return "the player does not play: its reader gives result " + std::to_string(result);
}

}  // namespace

WaveFileVerdict JudgeWaveFile(const std::string& path) {
    WaveFileVerdict verdict;
    WaveFileReader reader;
    verdict.result = reader.OpenFile(path.c_str());
    // A refused file returns here with only result and why_not set.
    if (!verdict.Plays()) {
        verdict.why_not = RefusalText(verdict.result, reader.Format());
        return verdict;
    }
    // Needs the reader still open, since the count reads the chunk size from the file again.
    verdict.frames = reader.FrameCount();
    verdict.channels = reader.Format().channels;
    verdict.sample_rate = reader.SampleRate();
    const std::string layout = verdict.channels == 1 ? "mono"
                               : verdict.channels == 2
                                   ? "stereo"
                                   : std::to_string(verdict.channels) + " channels";
    // For example "16-bit PCM, stereo, 44100 Hz", or "6 channels" in the middle for a six-channel
    // file.
    verdict.description = std::string(EncodingText(reader.Encoding())) + ", " + layout + ", " +
                          std::to_string(verdict.sample_rate) + " Hz";
    return verdict;
}

bool IsWavePlayerFilePin(const std::string& module_short_name, const std::string& extension) {
    // The extension comes without its dot: ".wav" has four characters and fails. The length test
    // runs first and keeps the three indexes in range. Setting bit 0x20 folds case, as 'W' 0x57
    // becomes 'w' 0x77.
    return extension.size() == 3 && (extension[0] | 0x20) == 'w' && (extension[1] | 0x20) == 'a' &&
           (extension[2] | 0x20) == 'v' && module_short_name == kSpoolixShortName;
}
