/*
 * Replaces the global allocation operators so that a test can count heap use. Each form of new
 * goes through Allocate, which picks a counter by the calling code's library, and each form of
 * delete goes through Release. The counters are atomic, so threads may allocate at once.
 */
#include "tests/support/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_apart{0};
std::atomic<long> g_releases{0};
std::atomic<const char*> g_apart_library{nullptr};

bool FromApartLibrary(const void* caller) {
#if defined(__linux__)
    const char* library = g_apart_library.load();
    if (library == nullptr) return false;
    Dl_info info{};
    if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
    const std::size_t name = std::strlen(info.dli_fname);
    const std::size_t suffix = std::strlen(library);
    // Suffix match: with "b.so", a file name "/x/b.so" compares from its fourth character and
    // matches.
    return name >= suffix && std::strcmp(info.dli_fname + name - suffix, library) == 0;
#else
    (void)caller;
    return false;
#endif
}

void* Allocate(std::size_t bytes, const void* caller) {
    // Counted before malloc runs, so a failed attempt counts too.
    ++(FromApartLibrary(caller) ? g_apart : g_allocations);
    // malloc(0) may return null, which operator new would report as bad_alloc.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void Release(void* block) {
    // Deleting null is legal and frees nothing, so it is not counted.
    if (block == nullptr) return;
    ++g_releases;
    std::free(block);
}

}  // namespace

namespace counting {
long Allocations() { return g_allocations; }
long Releases() { return g_releases; }
// Only the pointer is kept, so the string must outlive later allocations.
void CountApart(const char* library) { g_apart_library = library; }
long ApartAllocations() { return g_apart; }
}  // namespace counting

void* operator new(std::size_t bytes) {
    // The return address is taken here because inside Allocate it would point back into this
    // operator.
    if (void* block = Allocate(bytes, __builtin_return_address(0))) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
    if (void* block = Allocate(bytes, __builtin_return_address(0))) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes, __builtin_return_address(0));
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes, __builtin_return_address(0));
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
