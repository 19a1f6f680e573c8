// How every program of the project ends (se_host's verbs, se_validate): the
// code a script reads.
#pragma once

namespace engine {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;  // the work failed, or a check did
inline constexpr int kExitUsage = 2;   // the command line is wrong
// Ended by a signal: this plus the signal's number, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

}  // namespace engine
