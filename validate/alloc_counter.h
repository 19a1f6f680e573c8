// Counts heap allocations made while armed. The validator arms it only while
// a module's process function or event entry runs (and disarms it while the
// host's own callback code runs inside one), so what it counts is the
// module's.
//
// Linux: AddressSanitizer's allocation hook when the program is built with
// it, else malloc and its family replaced in the program (which the
// dlopen'ed plug-in then calls too). Windows: the plug-in DLL links its C
// runtime statically but takes malloc, calloc, realloc and free from
// msvcrt.dll through its import table; those entries are pointed at
// counting wrappers when the library is watched.
#pragma once

#include <cstdint>
#include <string>

#include "engine/plugin_library.h"

namespace validate::alloc {

// False in builds that cannot count (the RealtimeSanitizer build, whose own
// interceptors watch the heap).
bool Available();
// Makes allocations of this library countable; the reason when it cannot.
bool Watch(const engine::PluginLibrary& library, std::string& reason);
void Arm();
void Disarm();
std::uint64_t Count();

}  // namespace validate::alloc
