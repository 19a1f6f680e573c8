#include "tests/support/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};

void* Allocate(std::size_t bytes) {
    ++g_allocations;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void Release(void* block) {
    if (block == nullptr) return;
    ++g_releases;
    std::free(block);
}

}  // namespace

namespace counting {
long Allocations() { return g_allocations; }
long Releases() { return g_releases; }
}  // namespace counting

void* operator new(std::size_t bytes) {
    if (void* block = Allocate(bytes)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
    if (void* block = Allocate(bytes)) return block;
    throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
