// Base class of every audio module: owns the record the host holds, turns
// dispatcher calls and events into virtual operations, creates the pins and
// publishes the current process function. Tags: see se_sdk2.h.
#pragma once

#include <cstdint>

#include "se_constants.h"
#include "se_records.h"

class SEPin;
class SEModule_base;

// The current process function as the host may ask for it
// (MOD_DESCRIBE_PROCESS_FUNCTION): the function's address, then zero words.
// Three words in se_sdk2, four in the first generation.
struct SEProcessFunctionRef {
    SEProcessFunction function;
    std::intptr_t word1;
    std::intptr_t word2;
#if SE_GENERATION == 1
    std::intptr_t word3;
#endif
};

#if SE_WIRE_32BIT
static_assert(sizeof(SEProcessFunctionRef) == (SE_GENERATION == 1 ? 16 : 12));
#endif

// The plain function the host calls for a member process function of module
// class M: the host passes the module object as the first argument.
// [audio-thread] [after open]
template <auto Member>
struct SEProcessThunk;

template <class M, void (M::*Member)(std::int32_t, std::int32_t)>
struct SEProcessThunk<Member> {
    static void SE_CDECL Call(void* object, std::int32_t buffer_offset,
                              std::int32_t sample_frames) SE_NONBLOCKING {
        (static_cast<M*>(static_cast<SEModule_base*>(object))->*Member)(buffer_offset,
                                                                        sample_frames);
    }
};

// SEProcessFunctionOf<&Module::ProcessAll>(): the reference that installs it,
// for SetProcessFunction. [any call] [open] [after open]
template <auto Member>
SEProcessFunctionRef SEProcessFunctionOf() {
    SEProcessFunctionRef ref{};
    ref.function = &SEProcessThunk<Member>::Call;
    return ref;
}

// The plain function an EV_CALL_FUNCTION event carries for a member function
// of M taking no arguments; it runs [audio-thread] at the event's clock.
template <auto Member>
struct SECallThunk;

template <class M, void (M::*Member)()>
struct SECallThunk<Member> {
    static void SE_CDECL Call(void* object) {
        (static_cast<M*>(static_cast<SEModule_base*>(object))->*Member)();
    }
};

class SEModule_base {
  public:
    // [constructor] The two arguments makeModule received. A derived
    // constructor sets its own fields and leaves the record alone.
    SEModule_base(SEHostCallback host_callback, void* host_ptr);
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // In the order of the table of virtual operations, which the wire fixes:
    // add no virtual operation here, and override only these.

    // [control] MOD_CLOSE, after Close: the derived part, then the pins.
    virtual ~SEModule_base();
    // [audio-thread] [after open] An input's status arrived (EV_PIN_STATUS):
    // pin->m_status holds it; choose a process function and tell the
    // outputs. The answer is not used by the framework.
    virtual int OnPinStatusChange(SEPin* pin);
    // [audio-thread] [after open] One event, at its time stamp.
    virtual void HandleEvent(SEEvent* e);
    // [control] [any state] Every host call through the record.
    virtual std::intptr_t Dispatcher(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                     void* ptr, SEOptWord opt);
    // [control] [before open] -> [after open] MOD_OPEN, once: the base makes
    // the pins; an override calls it first, then takes SampleRate(),
    // BlockSize() and its pins, allocates what it needs and installs its
    // first process function.
    virtual void Open();
    // [control] [after open] MOD_CLOSE, before the destructors.
    virtual void Close();
#if SE_GENERATION == 1
    virtual void Reserved1(std::int32_t, std::int32_t);
#else
    virtual void Reserved1();
#endif
    // [control] [any state] MOD_SET_SAMPLE_RATE and MOD_SET_BLOCK_SIZE; the
    // host sends them before MOD_OPEN, and may again later.
    virtual void SetSampleRate(float rate);
    virtual void SetBlockSize(int size);
    // [any call] [any state] Samples per second; samples per block.
    virtual float SampleRate();
    virtual int BlockSize();
    // [control] [any state] Describe pin `index` into the zeroed record and
    // answer true, or answer false past the last pin (and for -1). The
    // variable addresses must stay valid for the object's life.
    virtual bool GetPinProperties(int index, SEPinProperties* properties);
#if SE_GENERATION == 1
    virtual bool Reserved2(std::int32_t);
    virtual bool Reserved3(std::int32_t);
#else
    virtual bool Reserved2();
    virtual bool Reserved3();
#endif
    // [control] [after open] MOD_RESET; ResetState too when its index > 0.
    virtual void OnReset();
#if SE_GENERATION == 2
    virtual void ResetState(int index);
#endif
    // [audio-thread] [after open] An EV_DATA event.
    virtual void OnEventData(unsigned clock, int value, short value2);
    // [control] [after open] MOD_NOTIFY.
#if SE_GENERATION == 2
    virtual void OnNotify(int value, int index, void* ptr);
#else
    virtual void OnNotify(int index, void* ptr);
#endif

    // [any call] [any state] The 32-bit sample clock, asked of the host on
    // every call (one host call: not per sample): during an event its time
    // stamp, inside a process call the clock of element buffer_offset.
    std::uint32_t SampleClock();
    // [any call] [any state] The host callback with this record in front;
    // 0 without calling anything when the module has no callback.
    std::intptr_t CallHost(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                           void* ptr = nullptr, SEOptWord opt = 0);
    // [any call] [open] [after open] Null for a pin the host did not report
    // (no pin array, or an index past the host's pin count). se_sdk2 reports
    // a call before the pins exist.
    SEPin* GetPin(int index);
    // [any call] [open] [after open] Makes `ref` current; tells the host
    // (HOST_PROCESS_FUNCTION_CHANGED) only when it differs. From inside a
    // process function it takes effect with the host's next call.
    void SetProcessFunction(const SEProcessFunctionRef& ref);
    // [any call] [after open] Queues an event for this module; the host
    // copies it. p_time_stamp is not before SampleClock().
    std::intptr_t AddEvent(std::uint32_t p_time_stamp, std::int32_t event_type,
                           std::int32_t int_value, std::int32_t int_value2, void* ptr_value);
#if SE_GENERATION == 1
    const SEProcessFunctionRef& GetProcessFunction() const { return m_process_function; }
    std::intptr_t AddCallFunctionEvent(std::uint32_t p_time_stamp, SECallFunction function);
#endif

    // [control] [constructor] What makeModule hands the host.
    SEModuleRecord* Record() { return &m_record; }

  protected:
    // [constructor] may be null: then every host call answers 0.
    SEHostCallback m_host_callback;
    // [any state] Held by the host; the framework alone writes it.
    SEModuleRecord m_record;
    // [control] written by the host, 44100.0 until it does; read it in Open.
    float m_sample_rate;
    // [control] written by the host, samples, 1024 until it does.
    std::int32_t m_block_size;
    // [open] one per host pin, owned; null before Open or with no pins.
    SEPin* m_pins;
    // [any call] the current process function; change it with SetProcessFunction.
    SEProcessFunctionRef m_process_function;

  private:
    std::int32_t m_pin_count;  // [open] entries of m_pins
};
