// The plug-in's identity and its two exported entry points.
#include <new>

#include "se_platform.h"
#include "se_records.h"
#include "wave_player/spoolix_module.h"

namespace {

// Sent to the host for every index it asks about.
constexpr std::int32_t kVersionNumber = 2080;

// The trailing space is part of the text handed to the host.
constexpr const char* kLongName = "kestrow Spoolix2 module ";

// Lines separated by line feeds, no final one.
constexpr const char* kAbout =
    "RV Spoolix V2.0\n"
    "Wave file player module for the modular host\n"
    "Built on the first-generation module framework\n"
    "Free to use and share; provided without warranty\n"
    "\n"
    "\n"
    "Simple WAV file player with gated start and stop, rewind, variable play\n"
    "position within file, variable pitch, forward or reverse playback, and repeat\n"
    "\n"
    "Inputs:\n"
    "\n"
    "   Gate\n"
    "\t- Trigger mode - Starts play. Play continues until end (fwd) or start (rev).\n"
    "\t- Off/On mode - Module plays when gate is positive, stops when 0 or below.\n"
    "\n"
    "   Rewind\n"
    "\t- Full mode - Returns to start (fwd) or end (rev) position.\n"
    "\t- File Pos mode - Returns to File Pos.\n"
    "\n"
    "   Wave File - Name of the .wav file to be played\n"
    "\n"
    "   File Pos - Moves read pointer to any position in the file;\n"
    "                  serves as repeat and rewind target.\n"
    "            Note: This is not a scrub function.\n"
    "\n"
    "   Start Adj - Adjusts the start position. (0 - 10, 0 = start of file)\n"
    "\n"
    "   End Adj - Adjusts the end position. (10 - 0, 10 = end of file)\n"
    "\n"
    "   Pitch - Controls play speed and pitch.\n"
    "\t1 volt/octave, 5 volts = normal play.\n"
    "\n"
    "   Direction - Forward or reverse playback\n"
    "\n"
    "   Repeat - When On, play repeats at end (fwd) or start (rev).\n"
    "\n"
    "Outputs:\n"
    "\n"
    "   L Output - Left audio out\n"
    "\n"
    "   R Output - Right audio out\n"
    "\n"
    "   File Pos - Current position in file (0 - 10)\n"
    "\n"
    "Parameters:\n"
    "\n"
    "   Rewind Mode - Controls Rewind (see above)\n"
    "\n"
    "   Gate Mode - Controls Gate function (see above)";

// The one value of `type` for which makeModule builds a module.
constexpr std::int32_t kAudioModule = 1;

}  // namespace

// Returns 1 when `index` names a module and 0 otherwise; only index 0 does. `properties` is
// written before the index is looked at, so it must point to a record on every call.
SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index,
                                                    SEModuleProperties* properties) {
    properties->version_number = kVersionNumber;
    // For index 1, say, the version number is already written, and the three texts below stay as
    // the caller left them.
    if (index != 0) return 0;
    // These three point at string literals, which live as long as the plug-in is loaded: nothing
    // is copied here and nothing needs freeing.
    properties->short_name = kSpoolixShortName;
    properties->long_name = kLongName;
    properties->about = kAbout;
    return 1;
}

// Only the audio module: this plug-in has no GUI part.
SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type,
                                    SEHostCallback host_callback, void* host_ptr) {
    // Checked before anything is allocated: index 0 with type 1 goes on, while index 0 with type 2
    // or index 1 with type 1 gets null.
    if (index != 0 || type != kAudioModule) return nullptr;
    // The nothrow form makes a failed allocation come back as null, not as an exception leaving
    // through the exported function. Playback's buffers are not taken here but in
    // SpoolixModule::Open, through Prepare.
    auto* module = new (std::nothrow) SpoolixModule(host_callback, host_ptr);
    // The host gets what Record() returns, not the address of the SpoolixModule, and no pointer to
    // the module is kept here.
    return module != nullptr ? module->Record() : nullptr;
}
