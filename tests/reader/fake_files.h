// An in-memory file layer that stands in for the platform's, linked into a
// reader of its own, so that tests can make reads fail at chosen offsets.
#pragma once

#include <cstdint>
#include <string>

#include "tests/reader/riff_builder.h"

namespace fake_files {

struct FakeFile {
    riff::Bytes bytes;
    // A read that starts inside [fail_from, fail_to) fails.
    std::int64_t fail_from = -1;
    std::int64_t fail_to = -1;
    bool size_fails = false;
};

void Add(const std::string& name, const FakeFile& file);
void RemoveAll();

}  // namespace fake_files
