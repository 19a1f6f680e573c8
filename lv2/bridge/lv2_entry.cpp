// The bridge library's LV2 entry. Every bundle carries its own copy, so the
// library finds its bundle from its own file and reads the bundle's
// bridge.toml for the plug-in's URI and the module library to load.
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "lv2/bridge/bridge.h"

namespace {

// The descriptor's URI points into config.uri, so a Library must not be moved or have its config
// changed once Load has filled it in.
struct Library {
    std::string bundle_path;
    lv2::BundleConfig config;
    LV2_Descriptor descriptor{};
};

// Declared ahead because Instantiate needs it, while its definition needs Load, which takes
// Instantiate's address.
Library* ThisLibrary();

lv2::Bridge* Of(LV2_Handle handle) { return static_cast<lv2::Bridge*>(handle); }

LV2_Handle Instantiate(const LV2_Descriptor*, double sample_rate, const char* bundle_path,
                       const LV2_Feature* const* features) {
    // Not null here: a host gets the descriptor holding this function only from lv2_descriptor,
    // which hands it out only when the library loaded.
    Library* library = ThisLibrary();
    const std::string bundle = bundle_path != nullptr && bundle_path[0] != '\0'
                                   ? std::string(bundle_path)
                                   : library->bundle_path;
    return lv2::Bridge::Instantiate(library->config, bundle, sample_rate, features);
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Of(handle)->ConnectPort(port, data);
}
void Activate(LV2_Handle handle) { Of(handle)->Activate(); }
void Run(LV2_Handle handle, uint32_t sample_count) { Of(handle)->Run(sample_count); }
void Deactivate(LV2_Handle handle) { Of(handle)->Deactivate(); }
// Frees the Bridge that Instantiate returned; the host must not use the handle afterwards.
void Cleanup(LV2_Handle handle) { delete Of(handle); }

LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respond_handle, uint32_t size, const void* data) {
    return Of(handle)->Work(respond, respond_handle, size, data);
}
LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t size, const void* data) {
    return Of(handle)->WorkResponse(size, data);
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      uint32_t, const LV2_Feature* const* features) {
    return Of(handle)->Save(store, state, features);
}
LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, uint32_t, const LV2_Feature* const* features) {
    return Of(handle)->Restore(retrieve, state, features);
}

// The host keeps the returned pointer, so both tables are static. The null in the worker table is
// the optional end_run. An unknown URI gets null, which tells the host that the extension is not
// offered.
const void* ExtensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
    static const LV2_State_Interface state = {Save, Restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

std::unique_ptr<Library> Load() {
    Dl_info info{};
    // The address of a function in this library makes dladdr report this library's own file, not
    // the host's. A file /x/osc.lv2/b.so gives the bundle folder /x/osc.lv2, and a bare file name
    // gives ".".
    if (dladdr(reinterpret_cast<void*>(&Load), &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    auto library = std::make_unique<Library>();
    library->bundle_path = info.dli_fname;
    const std::size_t slash = library->bundle_path.rfind('/');
    library->bundle_path = slash == std::string::npos ? "." : library->bundle_path.substr(0, slash);
    // No C++ exception may cross the C entry point, so a bad configuration becomes a line on
    // stderr and a null library.
    try {
        library->config = lv2::ReadBundleConfig(library->bundle_path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", lv2::kBridgeName, error.what());
        return nullptr;
    }
    // Taken only after config has its final value, since assigning to it later could leave this
    // pointer dangling.
    library->descriptor.URI = library->config.uri.c_str();
    library->descriptor.instantiate = Instantiate;
    library->descriptor.connect_port = ConnectPort;
    library->descriptor.activate = Activate;
    library->descriptor.run = Run;
    library->descriptor.deactivate = Deactivate;
    library->descriptor.cleanup = Cleanup;
    library->descriptor.extension_data = ExtensionData;
    return library;
}

Library* ThisLibrary() {
    // Loaded on the first call, with C++ guarding against two threads doing it at once. A failure
    // is remembered too: later calls return null without trying again.
    static const std::unique_ptr<Library> library = Load();
    return library.get();
}

}  // namespace

// A host counts the index up until it gets null, so one plug-in answers at 0 alone, and a library
// that failed to load shows none.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    Library* library = ThisLibrary();
    return index == 0 && library != nullptr ? &library->descriptor : nullptr;
}
