// The player's verdict on a file, in words: whether the wave player plays it,
// judged by the player's own reader as the player opens it, and how tools
// say so. se_host (its checks before a render and its summary) and the LV2
// bridge (its log line) say it in these words and no others. Not part of the
// plug-in, which answers a file it refuses with silence and says nothing.
// [control]: opens the file, allocates.
#pragma once

#include <cstdint>
#include <string>

#include "wave_player/wave_file_reader.h"

struct WaveFileVerdict {
    WaveOpenResult result = WAVE_OPEN_FAILED;
    // "" when it plays; else the words that follow "which" in a line naming
    // the file: "does not exist", "the player does not play: u-law", ...
    std::string why_not;
    // When it plays: "16-bit PCM, stereo, 44100 Hz".
    std::string description;
    std::int32_t frames = 0;  // as the player counts them
    int channels = 0;
    int sample_rate = 0;

    bool Plays() const { return result == WAVE_OK; }
};

// The reader's verdict on a file that opens for reading (callers check that
// first, with search::WhyFileDoesNotOpen, so that a FIFO is never opened).
WaveFileVerdict JudgeWaveFile(const std::string& path);

// Whether a file pin is the wave player's: the module is the player (by the
// short name its getModuleProperties gives) and the pin takes .wav files.
// Only the player's files are judged by its reader; another module's reader
// may play more.
bool IsWavePlayerFilePin(const std::string& module_short_name, const std::string& extension);
