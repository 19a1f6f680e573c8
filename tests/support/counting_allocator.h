// Counts every allocation and release a test program makes. Linking
// counting_allocator.cpp replaces the global allocation functions, so it goes
// into a test executable of its own.
#pragma once

namespace counting {

long Allocations();
long Releases();

}  // namespace counting
