// Test files for file pins: wave files the validator writes into a
// directory of its own, and removes again.
#pragma once

#include <string>
#include <vector>

#include "validate/context.h"

namespace validate {

// Throws engine::EngineError when the files cannot be written.
Fixtures MakeFixtures();
void RemoveFixtures(const Fixtures& fixtures);

// A test file's name and contents by its role ("stereo_wave"), for a patch
// that plays a plan outside the validator. The name is empty for a role
// with no file ("missing_file").
std::string TestFileName(const std::string& role);
void WriteTestFile(const std::string& role, const std::string& path);

// "PIN=PATH" split at its first '='; false when either side is empty.
bool SplitFileOption(const std::string& option, std::string& pin, std::string& path);
// The files --file gives `pin` (matched by name, or by its number), in order.
std::vector<std::string> GivenFiles(const Options& options, const engine::PinInfo& pin);

}  // namespace validate
