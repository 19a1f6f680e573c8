// The library's two exports: the module type's identity and instance creation.
#include <new>

#include "svf_filter/filter_module.h"
#include "svf_filter/gui_module.h"

namespace {

constexpr const char* kShortName = "NB_RAdu_Vozuza_Raraz";
constexpr const char* kLongName = "Voruv_Orudozod_Erozuz_Azada_Zed_ID2005";
constexpr std::int32_t kVersionNumber = 2230;

// Adjacent literals join into one string, so only \n breaks a line; a piece that runs on needs its
// trailing space.
constexpr const char* kAbout =
    "State Variable Filter with Multi-Outputs (Coeff driven)\n"
    "Ver:2.0  Written and maintained by the svf_filter developers\n"
    "\n"
    "State Variable filter operating within the Stable band 1/3 Nyquist (1/6 Sample Rate approx)\n"
    "Extended Cutoff response can be achieved by manipulating Cutoff and Res above the stable "
    "band\n"
    "\n"
    "Features:\n"
    "Lpf, Hpf, Bpf, Notch, Peak A, Peak B outputs\n"
    "Cutoff: Direct Coefficient value Stable band 0->10v = 0->1/3 Nyquist (1/6 Sample Rate "
    "approx)\n"
    "   *See example se1 for V/Khz and V/Oct cutoff control\n"
    "Resonance: Stable band 0->10v\n"
    "Active On/Off switch (for Auto control etc)\n"
    "\n"
    "Only the connected outputs are computed. Once every input is static and the output has "
    "settled, the module holds its outputs and lets the host stop processing it.";

// Values the host passes as `type` to makeModule, so the numbers must stay fixed.
enum MakeModuleType : std::int32_t {
    MAKE_AUDIO_MODULE = 1,
    MAKE_GUI_MODULE = 2,
};

}  // namespace

// Returns 1 with the fields filled for index 0; index 1 already gets 0, as does a null
// `properties`, with nothing written.
SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index,
                                                    SEModuleProperties* properties) {
    if (index != 0 || properties == nullptr) return 0;
    // The strings are literals with static storage, so these pointers stay valid while the library
    // is loaded.
    properties->short_name = kShortName;
    properties->long_name = kLongName;
    properties->about = kAbout;
    properties->version_number = kVersionNumber;
    return 1;
}

// Accepts the same single index as getModuleProperties, and hands back the object's Record(), not
// the object's own address.
SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type,
                                    SEHostCallback host_callback, void* host_ptr) {
    if (index != 0) return nullptr;
    if (type == MAKE_AUDIO_MODULE) {
        // With nothrow, a failed allocation gives null here instead of throwing bad_alloc out
        // through the exported function.
        auto* module = new (std::nothrow) FilterModule(host_callback, host_ptr);
        return module != nullptr ? module->Record() : nullptr;
    }
    if (type == MAKE_GUI_MODULE) {
        auto* gui = new (std::nothrow) GuiModule(host_callback, host_ptr);
        return gui != nullptr ? gui->Record() : nullptr;
    }
    // An unlisted type, such as 3, gets null, just as a failed allocation does.
    return nullptr;
}
