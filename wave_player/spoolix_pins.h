// The wave player's pin numbers, shared by its pin table, its GetPin calls
// and the tests that drive it.
#pragma once

// The module's short name on the wire (getModuleProperties): the host and
// the tools know the player by it.
inline constexpr const char* kSpoolixShortName = "RV_Spoolix2";

enum SpoolixPin : int {
    PIN_GATE = 0,
    PIN_REWIND = 1,
    PIN_WAVE_FILE = 2,
    PIN_FILE_POS_IN = 3,
    PIN_START_ADJ = 4,
    PIN_END_ADJ = 5,
    PIN_PITCH = 6,
    PIN_DIRECTION = 7,
    PIN_REPEAT = 8,
    PIN_OUTPUT_L = 9,
    PIN_OUTPUT_R = 10,
    PIN_FILE_POS_OUT = 11,
    PIN_REWIND_MODE = 12,
    PIN_GATE_MODE = 13,
    SPOOLIX_PIN_COUNT = 14,
};
