#include "lv2/bridge/file_check.h"

#include "wave_player/wave_file_verdict.h"

namespace lv2 {

std::string WhyFileDoesNotPlay(const std::string& path, bool players_file) {
    if (!players_file) return WhyFileDoesNotOpen(path);
    return JudgeWaveFile(path).why_not;
}

}  // namespace lv2
