// Why a module's file pin plays nothing from a file, worked out off the audio
// thread by looking at the file itself: the module answers a file it refuses
// with silence and says nothing.
#pragma once

#include <string>

namespace lv2 {

// "" when the file plays, else the reason as it follows "which": "does not
// exist", "is a directory", "the player does not play: u-law", ... The wave
// player's files (`players_file`: IsWavePlayerFilePin) are judged by the
// player's own reader; another module's only for opening.
std::string WhyFileDoesNotPlay(const std::string& path, bool players_file);

}  // namespace lv2
