// A library that crashes as soon as it is asked what it is: list must still
// list every other plug-in.
#include <csignal>
#include <cstdint>

extern "C" {

__attribute__((visibility("default"))) std::int32_t getModuleProperties(std::int32_t, void*) {
    std::raise(SIGSEGV);
    return 0;
}

__attribute__((visibility("default"))) void* makeModule(std::int32_t, std::int32_t, void*, void*) {
    return nullptr;
}
}
