/*
 * Counts heap allocations in one process-wide counter while a flag is up. The preprocessor picks
 * the source: a hook registered with AddressSanitizer, none where another sanitizer owns the heap,
 * or definitions of malloc and its family that count and pass on to glibc. Both counting sources
 * go through Counted, which adds to the counter between Arm and Disarm. Nothing here resets the
 * counter, so a stretch is measured as the difference of two Count readings. Flag and counter
 * belong to all threads together.
 */
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "validate/alloc_counter.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SE_VALIDATE_ASAN 1
#endif
#if __has_feature(realtime_sanitizer) || __has_feature(thread_sanitizer)
#define SE_VALIDATE_OWN_MALLOC 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SE_VALIDATE_ASAN 1
#endif
// ThreadSanitizer's runtime owns malloc, and a replacement would run before
// it is up.
#if defined(__SANITIZE_THREAD__)
#define SE_VALIDATE_OWN_MALLOC 1
#endif

namespace validate::alloc {

namespace {
// Constant initialisation makes both atomics usable even when malloc is called before the
// program's dynamic initialisers have run.
std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_count{0};

// Runs inside malloc, so it must not allocate: that would recurse. The sanitizer build without
// counting leaves it unused.
[[maybe_unused]] inline void Counted() {
    if (g_armed.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

}  // namespace validate::alloc

#if defined(SE_VALIDATE_ASAN)

// AddressSanitizer calls these for every allocation of the process, the
// plug-in's included; the header declaring them is not installed with GCC.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace validate::alloc {
namespace {
void OnMalloc(const volatile void*, std::size_t) { Counted(); }
void OnFree(const volatile void*) {}
bool Install() {
    // The function-local static registers the hooks once, however often Available and Watch ask; a
    // zero answer means the hooks were not taken.
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
}
}  // namespace
bool Available() { return Install(); }
}  // namespace validate::alloc

#elif defined(SE_VALIDATE_OWN_MALLOC)

namespace validate::alloc {
bool Available() { return false; }
}  // namespace validate::alloc

#else

// glibc's own entry points, under the names it exports for this purpose.
extern "C" {
void* __libc_malloc(std::size_t bytes);
void* __libc_calloc(std::size_t count, std::size_t bytes);
void* __libc_realloc(void* pointer, std::size_t bytes);
void* __libc_memalign(std::size_t alignment, std::size_t bytes);
void __libc_free(void* pointer);

void* malloc(std::size_t bytes) {
    validate::alloc::Counted();
    return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes) {
    validate::alloc::Counted();
    return __libc_calloc(count, bytes);
}
void* realloc(void* pointer, std::size_t bytes) {
    validate::alloc::Counted();
    return __libc_realloc(pointer, bytes);
}
void* memalign(std::size_t alignment, std::size_t bytes) {
    validate::alloc::Counted();
    return __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) {
    validate::alloc::Counted();
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t bytes) {
    validate::alloc::Counted();
    void* pointer = __libc_memalign(alignment, bytes);
    // posix_memalign reports failure by its return value, so *result stays as the caller left it.
    if (pointer == nullptr) return 12;  // ENOMEM
    *result = pointer;
    return 0;
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace validate::alloc {
bool Available() { return true; }
}  // namespace validate::alloc

#endif

namespace validate::alloc {

// The library is not looked at, because counting here covers the whole process.
bool Watch(const engine::PluginLibrary&, std::string& reason) {
    if (Available()) return true;
    reason = "allocations cannot be counted in this build";
    return false;
}
void Arm() { g_armed.store(true, std::memory_order_relaxed); }
void Disarm() { g_armed.store(false, std::memory_order_relaxed); }
std::uint64_t Count() { return g_count.load(std::memory_order_relaxed); }

}  // namespace validate::alloc
