// Wire constants, grouped by family, with their values as the host knows them.
// Every number the framework switches on has a name here.
#pragma once

#include <cstdint>

// makeModule's type argument: which part of the module type to create.
enum SEModuleType : std::int32_t {
    SE_MODULE_TYPE_AUDIO = 1,  // the audio module: answered with its SEModuleRecord
    SE_MODULE_TYPE_GUI = 2,    // the GUI part: answered with its SEGUIRecord, or null
};

// Dispatcher opcodes, host to module. Compared as unsigned numbers; opcodes
// without a name here are answered 0. Every one arrives [control], between
// process calls; the state each needs is given beside it.
enum SEModuleOpcode : std::int32_t {
    MOD_OPEN = 0,                        // once, [before open] -> [after open]
    MOD_CLOSE = 1,                       // once, last; the object is freed
    MOD_SET_SAMPLE_RATE = 2,             // [any state]; opt carries the rate as float bits
    MOD_SET_BLOCK_SIZE = 3,              // [any state]; value: samples per block
    MOD_GET_PIN_PROPERTIES = 6,          // [any state]; index pin, ptr a zeroed SEPinProperties
    MOD_RESET = 8,                       // [after open]; index > 0 also calls ResetState
    MOD_NOTIFY = 12,                     // [after open]
    MOD_DESCRIBE_PROCESS_FUNCTION = 13,  // [any state]; se_sdk2 only
};

// GUI opcodes, host to a GUI part through its SEGUIRecord (SEGUI_base). The
// host's meaning for most of them is its own; the names give what reaches
// the GUI part. Opcodes 7 and 10 belong to the GUI side only: reaching an
// audio module's dispatcher they are a host fault, which se_sdk2 reports.
enum SEGuiOpcode : std::int32_t {
    GUI_OPCODE_0 = 0,    // OnGuiOpcode0(index == 1)
    GUI_CLOSE = 1,       // Close, then the object is freed; answers 1
    GUI_OPCODE_2 = 2,    // OnGuiOpcode2(index, ptr)
    GUI_OPCODE_3 = 3,    // OnGuiOpcode3(ptr, opt, {index, value})
    GUI_OPCODE_4 = 4,    // OnGuiOpcode4(ptr, opt, {index, value})
    GUI_OPCODE_5 = 5,    // OnGuiOpcode5(ptr, opt, {index, value})
    GUI_OPCODE_6 = 6,    // OnGuiOpcode6(value, index, ptr)
    GUI_OPCODE_7 = 7,    // OnGuiOpcode7(&{index, object}); never for an audio module
    GUI_OPCODE_8 = 8,    // OnGuiOpcode8(ptr)
    GUI_OPCODE_9 = 9,    // OnGuiOpcode9(ptr)
    GUI_OPCODE_10 = 10,  // OnGuiOpcode10(): a yes/no answer; never for an audio module
    GUI_OPCODE_11 = 11,  // OnGuiOpcode11(index)
    GUI_OPCODE_12 = 12,  // OnGuiOpcode12(index); above it nothing is called
};

// Host callback opcodes, module to host, always through CallHost. Each may be
// sent from any call the host makes into the module ([control] or
// [audio-thread]) unless its comment says otherwise.
enum SEHostOpcode : std::int32_t {
    HOST_SET_PIN_STATUS = 0,         // index pin, value status, ptr clock as integer
    HOST_IS_PIN_CONNECTED = 1,       // index pin; nonzero when connected
    HOST_GET_SAMPLE_CLOCK = 3,       // the current 32-bit sample clock
    HOST_GET_PIN_BUFFER = 7,         // index pin; address of its sample buffer [open] [after open]
    HOST_GET_BLOCK_START_CLOCK = 8,  // index pin; clock of element 0 of its buffer
    HOST_SLEEP = 10,                 // outputs no longer change: stop calling
    HOST_GET_PIN_COUNT = 14,         // pins of this instance [open]
    HOST_GET_FILE_PATH = 16,         // index pin, value capacity in bytes, ptr buffer
    HOST_ADD_EVENT = 19,             // ptr an SEEvent the host copies
    HOST_PROCESS_FUNCTION_CHANGED = 22,
};

enum SEEventType : std::int32_t {
    EV_PIN_STATUS = 0,      // ptr_value pin index, int_value new status
    EV_DATA = 2,            // low 16 bits of int_value2 used
    EV_CALL_FUNCTION = 21,  // ptr_value an SECallFunction of the module
};

// A pin's data type, and so the variable the module declares for it.
enum SEDataType : std::int32_t {
    DT_ENUM = 0,     // 16-bit index into the comma-separated choice list
    DT_TEXT = 1,     // one pointer-sized slot of host-managed text
    DT_BOOL = 4,     // one byte
    DT_FSAMPLE = 5,  // pointer to the block's 32-bit float samples
    // Types no module here uses, whose meaning is the host's. A pin of either
    // without a variable gets one zeroed 32-bit word of its own (type 8 only
    // in se_sdk2); types 2, 3 and 7 get nothing.
    DT_HOST_WORD_6 = 6,
    DT_HOST_WORD_8 = 8,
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
