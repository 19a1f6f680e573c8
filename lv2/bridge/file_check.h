// Why a module's file pin plays nothing from a file, worked out off the audio
// thread by looking at the file itself: the module answers a file it refuses
// with silence and says nothing.
#pragma once

#include <string>

namespace lv2 {

// "" when the file plays, else the reason as it follows "which": "does not
// exist", "is a directory", "is not a wave file", ... A pin whose files are
// .wav files (`extension`) has them opened by the same reader the wave player
// plays them with, so a format it refuses is named as refused.
std::string WhyFileDoesNotPlay(const std::string& path, const std::string& extension);

}  // namespace lv2
