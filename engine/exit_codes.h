// How every program of the project ends (se_host's verbs, se_validate): the
// code a script reads.
#pragma once

namespace engine {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;  // the work failed, or a check did
inline constexpr int kExitUsage = 2;   // the command line is wrong
// The validator could not do its own work (a report or a file of its own it
// cannot write): never a verdict on the module, whose failed check is 1.
inline constexpr int kExitValidatorError = 2;
// Ended by a signal: this plus the signal's number, as a shell reports it.
inline constexpr int kExitSignalBase = 128;

}  // namespace engine
