// Counts every allocation and release a test program makes. Linking
// counting_allocator.cpp replaces the global allocation functions, so it goes
// into a test executable of its own.
#pragma once

namespace counting {

long Allocations();
long Releases();

// From now on allocations made straight from the code of a library whose
// file name ends with `library` (a module's own work, seen through a host
// that cannot tell it apart) are counted by ApartAllocations, not by
// Allocations. Native builds only; elsewhere nothing is set apart.
void CountApart(const char* library);
long ApartAllocations();

}  // namespace counting
