// Test files for file pins: wave files the validator writes into a
// directory of its own, and removes again.
#pragma once

#include "context.h"

namespace validate {

// Throws host::HostError when the files cannot be written.
Fixtures MakeFixtures();
void RemoveFixtures(const Fixtures& fixtures);

}  // namespace validate
