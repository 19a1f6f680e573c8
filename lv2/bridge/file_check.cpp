/*
 * Asks two checks in turn why a file would stay silent.
 */
#include "lv2/bridge/file_check.h"

#include "engine/plugin_search.h"
#include "wave_player/wave_file_verdict.h"

namespace lv2 {

std::string WhyFileDoesNotPlay(const std::string& path, bool players_file) {
    const std::string why = search::WhyFileDoesNotOpen(path);
    // A file that cannot be opened is never judged.
    if (!why.empty() || !players_file) return why;
    return JudgeWaveFile(path).why_not;
}

}  // namespace lv2
