// The plain records and function types that cross the host boundary. On the
// 32-bit wire every field is one little-endian word; the layout is the
// contract, so the compiler checks it below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "se_platform.h"

struct SEModuleRecord;
struct SEEvent;

// The dispatcher's and host callback's last argument: a 32-bit word that
// carries an IEEE single's bits where an opcode says so (MOD_SET_SAMPLE_RATE
// only), else 0. Declared as an integer word so both sides agree on every ABI
// and the bits pass through untouched.
using SEOptWord = std::uint32_t;

inline SEOptWord se_opt_from_float(float value) {
    SEOptWord word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

inline float se_float_from_opt(SEOptWord word) {
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// Host callback, module to host: (record, opcode, index, value, ptr, opt).
// record is always the calling module's SEModuleRecord.
using SEHostCallback = std::intptr_t(SE_CDECL*)(SEModuleRecord* record, std::int32_t opcode,
                                                std::int32_t index, std::int32_t value, void* ptr,
                                                SEOptWord opt);

// Dispatcher entry, host to module; same shape as the host callback.
using SEDispatcher = SEHostCallback;

// (object, buffer_offset, sample_frames): fills sample_frames samples from
// element buffer_offset of every pin buffer. [audio-thread] [after open]
using SEProcessFunction = void(SE_CDECL*)(void* object, std::int32_t buffer_offset,
                                          std::int32_t sample_frames);

// [audio-thread] [after open] One event, between process calls, at its clock.
using SEEventFunction = void(SE_CDECL*)(void* object, SEEvent* event);

// What an EV_CALL_FUNCTION event carries in ptr_value: called on the module
// with no further arguments.
using SECallFunction = void(SE_CDECL*)(void* object);

// Filled by getModuleProperties [control], at any time, touching no instance.
// Owned by the host; the plug-in writes only the four named fields. Texts
// are static and belong to the plug-in.
struct SEModuleProperties {
    const char* short_name;       // the type's short name
    const char* long_name;        // the type's long name
    const char* about;            // help text, lines separated by '\n'
    std::intptr_t unused_12;      // never written by a plug-in
    std::intptr_t unused_16;      // never written by a plug-in
    std::int32_t version_number;  // sent to the host, read by it only
};

// Embedded in every module object; makeModule returns its address. Zero-filled
// before the constructor sets the named words [constructor]; afterwards the
// framework alone writes process_function [any call].
struct SEModuleRecord {
    std::uint32_t magic;                 // SE_MAGIC_SDK2 or SE_MAGIC_GEN1
    std::uint32_t version;               // 1
    void* host_ptr;                      // the host's pointer given to makeModule
    void* object;                        // the module object, first argument of the entries
    std::intptr_t reserved_16;           // 0
    SEDispatcher dispatcher;             // the framework's dispatcher entry
    SEProcessFunction process_function;  // the current process function
    SEEventFunction event_function;      // the framework's event entry
    std::intptr_t reserved_32[4];        // 0
};

// One pin's description, filled by GetPinProperties [control] [any state].
// The asker zero-fills it first; a module writes only what its pin needs.
struct SEPinProperties {
    void* variable_ptr;          // module variable the host writes [after open], or null
    std::int32_t direction;      // SEDirection
    std::int32_t datatype;       // SEDataType
    const char* name;            // static text owned by the plug-in
    const char* default_value;   // default as text, or null
    const char* datatype_extra;  // choice list "A,B" or file extension "wav", or null
    std::int32_t flags;          // SEPinFlags bits
    std::int32_t unused_28;      // never written
};

// A timed event, delivered [audio-thread] [after open]. One a module sends
// lives on its stack; the host copies it.
struct SEEvent {
    std::uint32_t time_stamp;  // sample clock at which the event takes effect
    std::int32_t event_type;   // SEEventType
    std::int32_t int_value;    // EV_PIN_STATUS: the new status
    std::int32_t int_value2;   // EV_DATA: low 16 bits used
    void* ptr_value;           // EV_PIN_STATUS: pin index; EV_CALL_FUNCTION: SECallFunction
    SEEvent* next;             // 0 from a module; the host's queue link
};

struct SEGUIRecord;
using SEGUIDispatcher = std::intptr_t(SE_CDECL*)(SEGUIRecord* record, std::int32_t opcode,
                                                 std::int32_t index, std::int32_t value, void* ptr,
                                                 SEOptWord opt);

// What makeModule returns for type 2: the GUI part's record.
struct SEGUIRecord {
    std::uint32_t magic;           // SE_GUI_MAGIC
    std::uint32_t version;         // 1
    SEGUIDispatcher dispatcher;    // the framework's GUI dispatcher entry
    void* host_ptr;                // the host's pointer given to makeModule
    void* object;                  // the SEGUI_base object holding the record
    std::intptr_t reserved_20[5];  // 0
};

// The two exports of every plug-in library, undecorated cdecl names, [control]:
// getModuleProperties(0, props) answers 1 for the one module type, 0 for any
// other index; makeModule(0, SEModuleType, callback, host_ptr) answers the
// new part's record, or null.
using SEGetModulePropertiesFunction = std::int32_t(SE_CDECL*)(std::int32_t index,
                                                              SEModuleProperties* properties);
using SEMakeModuleFunction = void*(SE_CDECL*)(std::int32_t index, std::int32_t type,
                                              SEHostCallback host_callback, void* host_ptr);

#if SE_WIRE_32BIT
static_assert(sizeof(SEModuleProperties) == 24);
static_assert(offsetof(SEModuleProperties, about) == 8);
static_assert(offsetof(SEModuleProperties, version_number) == 20);

static_assert(sizeof(SEModuleRecord) == 48);
static_assert(offsetof(SEModuleRecord, host_ptr) == 8);
static_assert(offsetof(SEModuleRecord, object) == 12);
static_assert(offsetof(SEModuleRecord, dispatcher) == 20);
static_assert(offsetof(SEModuleRecord, process_function) == 24);
static_assert(offsetof(SEModuleRecord, event_function) == 28);

static_assert(sizeof(SEPinProperties) == 32);
static_assert(offsetof(SEPinProperties, name) == 12);
static_assert(offsetof(SEPinProperties, datatype_extra) == 20);
static_assert(offsetof(SEPinProperties, flags) == 24);

static_assert(sizeof(SEEvent) == 24);
static_assert(offsetof(SEEvent, ptr_value) == 16);
static_assert(offsetof(SEEvent, next) == 20);

static_assert(sizeof(SEGUIRecord) == 40);
static_assert(offsetof(SEGUIRecord, dispatcher) == 8);
static_assert(offsetof(SEGUIRecord, host_ptr) == 12);
static_assert(offsetof(SEGUIRecord, object) == 16);
#endif
