// Calling convention, export and build-generation settings shared by every
// file of the framework.
#pragma once

#include <cstdint>

// Every function that crosses the host boundary is cdecl: arguments pushed
// right to left, removed by the caller, a pointer-sized integer result.
#if defined(_WIN32) && !defined(_WIN64)
#define SE_CDECL __cdecl
#else
#define SE_CDECL
#endif

#if defined(_WIN32)
#define SE_EXPORT extern "C" __declspec(dllexport)
#else
#define SE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The generation a plug-in is built for: 1 (the wave player's) or 2 (se_sdk2).
// Set per plug-in target by the build; it selects the record magic, the
// dispatcher's answers, the MOD_RESET/MOD_NOTIFY hooks, the size of the
// process-function reference and whether contract faults are checked.
#ifndef SE_GENERATION
#define SE_GENERATION 2
#endif
#if SE_GENERATION != 1 && SE_GENERATION != 2
#error "SE_GENERATION must be 1 or 2"
#endif

// True on the real wire: 32-bit x86, where every pointer and integer on the
// wire is four bytes and the record layouts are checked byte for byte.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define SE_WIRE_32BIT 1
#else
#define SE_WIRE_32BIT 0
#endif

// The entries the host calls from its audio thread (process functions and
// event delivery). In the RealtimeSanitizer build they are marked
// non-blocking, so anything they reach that allocates, locks or blocks is
// reported; elsewhere the mark is empty.
#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#define SE_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef SE_NONBLOCKING
#define SE_NONBLOCKING
#endif
