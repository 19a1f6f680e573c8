// Wire constants, grouped by family, with their values as the host knows them.
#pragma once

#include <cstdint>

// Dispatcher opcodes, host to module. Compared as unsigned numbers.
enum SEModuleOpcode : std::int32_t {
    MOD_OPEN = 0,
    MOD_CLOSE = 1,
    MOD_SET_SAMPLE_RATE = 2,  // opt carries the rate as float bits
    MOD_SET_BLOCK_SIZE = 3,   // value: samples per block
    MOD_GET_PIN_PROPERTIES = 6,
    MOD_RESET = 8,
    MOD_NOTIFY = 12,
    MOD_DESCRIBE_PROCESS_FUNCTION = 13,  // se_sdk2 only
};

// Host callback opcodes, module to host.
enum SEHostOpcode : std::int32_t {
    HOST_SET_PIN_STATUS = 0,         // index pin, value status, ptr clock as integer
    HOST_IS_PIN_CONNECTED = 1,       // index pin; nonzero when connected
    HOST_GET_SAMPLE_CLOCK = 3,       // the current 32-bit sample clock
    HOST_GET_PIN_BUFFER = 7,         // index pin; address of its sample buffer
    HOST_GET_BLOCK_START_CLOCK = 8,  // index pin; clock of element 0 of its buffer
    HOST_SLEEP = 10,                 // outputs no longer change: stop calling
    HOST_GET_PIN_COUNT = 14,         // pins of this instance
    HOST_GET_FILE_PATH = 16,         // index pin, value capacity in bytes, ptr buffer
    HOST_ADD_EVENT = 19,             // ptr an SEEvent the host copies
    HOST_PROCESS_FUNCTION_CHANGED = 22,
};

enum SEEventType : std::int32_t {
    EV_PIN_STATUS = 0,      // ptr_value pin index, int_value new status
    EV_DATA = 2,            // low 16 bits of int_value2 used
    EV_CALL_FUNCTION = 21,  // ptr_value an SECallFunction of the module
};

enum SEDataType : std::int32_t {
    DT_ENUM = 0,     // 16-bit index into the comma-separated choice list
    DT_TEXT = 1,     // one pointer-sized slot of host-managed text
    DT_BOOL = 4,     // one byte
    DT_FSAMPLE = 5,  // pointer to the block's 32-bit float samples
};

enum SEDirection : std::int32_t {
    DR_IN = 0,
    DR_OUT = 1,
    DR_SETTING = 3,  // a choice read like an input
};

enum SEPinFlags : std::int32_t {
    IO_AUTO_REPEAT = 0x8,
    IO_FILE_PATH = 0x10,
    IO_PRIVATE = 0x100,
    IO_UI_COMMUNICATION = 0x400,
    IO_ALSO_AUDIO = 0x8000,
    IO_PATCH_STORE = 0x10000,
};

enum SEPinStatus : std::int32_t {
    ST_STATIC = 0,     // the value does not change
    ST_CHANGED = 1,    // changed once, then stays
    ST_STREAMING = 2,  // may change every sample
};

// SEModuleRecord.magic per generation, and SEGUIRecord.magic.
inline constexpr std::uint32_t SE_MAGIC_SDK2 = 0x8b084a89u;
inline constexpr std::uint32_t SE_MAGIC_GEN1 = 0x90909090u;
inline constexpr std::uint32_t SE_GUI_MAGIC = 0x5345504Du;
