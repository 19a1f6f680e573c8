/*
 * Counts heap allocations of a plug-in DLL by overwriting its import table entries for malloc,
 * calloc and realloc with wrappers in this program. Watch finds the module and patches it; from
 * then on its calls reach a wrapper, which runs Counted and passes on to the C runtime. Counting
 * happens between Arm and Disarm, while the patches stay in place either way. The counter is not
 * reset here, so callers compare two Count readings.
 */
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "validate/alloc_counter.h"

namespace validate::alloc {

namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_count{0};

inline void Counted() {
    if (g_armed.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}

// The C runtime's own functions, which the wrappers pass on to; a patched
// library calls the wrappers through its import table instead.
using MallocFunction = void*(__cdecl*)(std::size_t);
using CallocFunction = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFunction = void*(__cdecl*)(void*, std::size_t);
// Only the watched module's table is patched, so calls through these pointers from the validator
// do not come back to the wrappers.
MallocFunction g_malloc = &std::malloc;
CallocFunction g_calloc = &std::calloc;
ReallocFunction g_realloc = &std::realloc;

void* __cdecl CountedMalloc(std::size_t bytes) {
    Counted();
    return g_malloc(bytes);
}
void* __cdecl CountedCalloc(std::size_t count, std::size_t bytes) {
    Counted();
    return g_calloc(count, bytes);
}
void* __cdecl CountedRealloc(void* pointer, std::size_t bytes) {
    Counted();
    return g_realloc(pointer, bytes);
}

// Import names differ in case between linkers, hence the caseless compares. The 19 is the length
// of "api-ms-win-crt-heap", so a name with a version suffix matches too.
bool IsCrt(const char* dll) {
    return _stricmp(dll, "msvcrt.dll") == 0 || _strnicmp(dll, "api-ms-win-crt-heap", 19) == 0 ||
           _stricmp(dll, "ucrtbase.dll") == 0;
}

// Null means the entry is left as it is, which includes free: releases are not counted.
void* Replacement(const char* name) {
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&CountedMalloc);
    if (std::strcmp(name, "calloc") == 0) return reinterpret_cast<void*>(&CountedCalloc);
    if (std::strcmp(name, "realloc") == 0) return reinterpret_cast<void*>(&CountedRealloc);
    return nullptr;
}

// Points the library's imports of the heap functions at the wrappers.
// Returns how many entries were patched.
int PatchImports(HMODULE module) {
    // A module handle is the address the image is mapped at, and the offsets in its headers are
    // relative to that address.
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return 0;
    int patched = 0;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (!IsCrt(reinterpret_cast<const char*>(base + import->Name))) continue;
        // Once loaded, FirstThunk holds resolved addresses; the function names survive only in the
        // OriginalFirstThunk table, so without it no entry can be matched.
        if (import->OriginalFirstThunk == 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* replacement = Replacement(reinterpret_cast<const char*>(by_name->Name));
            if (replacement == nullptr) continue;
            // Counting this entry lets a second Watch of the same module succeed instead of
            // reporting that nothing was patched.
            if (slots->u1.Function == reinterpret_cast<ULONG_PTR>(replacement)) {
                ++patched;  // patched on an earlier load at this address
                continue;
            }
            DWORD protection = 0;
            // The import table may be mapped read-only. If it cannot be made writable, the entry
            // is neither changed nor counted.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &protection))
                continue;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            // Puts the old protection back. The call needs somewhere to store the previous value,
            // so the same variable serves for both.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            ++patched;
        }
    }
    return patched;
}

}  // namespace

bool Available() { return true; }

bool Watch(const engine::PluginLibrary& library, std::string& reason) {
    HMODULE module = nullptr;
    // Any address inside the module identifies it, here that of its export. The reference count is
    // left alone, so no FreeLibrary is owed.
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(library.getModuleProperties), &module)) {
        reason = "cannot find the library's module handle";
        return false;
    }
    // A library linked into the validator itself allocates through its own
    // C runtime calls, which no import table routes.
    if (module == GetModuleHandleA(nullptr)) {
        reason =
            "the module is linked into the validator; its allocations are not routed through an "
            "import table";
        return false;
    }
    // With no entry patched the counter would stay at zero and read as a module that does not
    // allocate, so this is reported as a failure.
    if (PatchImports(module) == 0) {
        reason = "the library imports no heap function from the C runtime";
        return false;
    }
    return true;
}

void Arm() { g_armed.store(true, std::memory_order_relaxed); }
void Disarm() { g_armed.store(false, std::memory_order_relaxed); }
std::uint64_t Count() { return g_count.load(std::memory_order_relaxed); }

}  // namespace validate::alloc
