// Base class of every audio module: owns the record the host holds, turns
// dispatcher calls and events into virtual operations, creates the pins and
// publishes the current process function.
#pragma once

#include <cstdint>

#include "se_constants.h"
#include "se_records.h"

class SEPin;
class SEModule_base;

// The current process function as the host may ask for it
// (MOD_DESCRIBE_PROCESS_FUNCTION): the function's address, then zero words.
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

// SEProcessFunctionOf<&Module::ProcessAll>(): the reference that installs it.
template <auto Member>
SEProcessFunctionRef SEProcessFunctionOf() {
    SEProcessFunctionRef ref{};
    ref.function = &SEProcessThunk<Member>::Call;
    return ref;
}

// The plain function an EV_CALL_FUNCTION event carries for a member function
// of M taking no arguments.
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
    SEModule_base(SEHostCallback host_callback, void* host_ptr);
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // In the order of the table of virtual operations.
    virtual ~SEModule_base();
    virtual int OnPinStatusChange(SEPin* pin);
    virtual void HandleEvent(SEEvent* e);
    virtual std::intptr_t Dispatcher(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                     void* ptr, SEOptWord opt);
    virtual void Open();
    virtual void Close();
#if SE_GENERATION == 1
    virtual void Reserved1(std::int32_t, std::int32_t);
#else
    virtual void Reserved1();
#endif
    virtual void SetSampleRate(float rate);
    virtual void SetBlockSize(int size);
    virtual float SampleRate();
    virtual int BlockSize();
    virtual bool GetPinProperties(int index, SEPinProperties* properties);
#if SE_GENERATION == 1
    virtual bool Reserved2(std::int32_t);
    virtual bool Reserved3(std::int32_t);
#else
    virtual bool Reserved2();
    virtual bool Reserved3();
#endif
    virtual void OnReset();
#if SE_GENERATION == 2
    virtual void ResetState(int index);
#endif
    virtual void OnEventData(unsigned clock, int value, short value2);
#if SE_GENERATION == 2
    virtual void OnNotify(int value, int index, void* ptr);
#else
    virtual void OnNotify(int index, void* ptr);
#endif

    // The 32-bit sample clock, asked of the host on every call: during an
    // event its time stamp, inside a process call the clock of element
    // buffer_offset.
    std::uint32_t SampleClock();
    std::intptr_t CallHost(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                           void* ptr = nullptr, SEOptWord opt = 0);
    // Null for a pin the host did not report (no pin array, or an index past
    // the host's pin count).
    SEPin* GetPin(int index);
    void SetProcessFunction(const SEProcessFunctionRef& ref);
    std::intptr_t AddEvent(std::uint32_t p_time_stamp, std::int32_t event_type,
                           std::int32_t int_value, std::int32_t int_value2, void* ptr_value);
#if SE_GENERATION == 1
    const SEProcessFunctionRef& GetProcessFunction() const { return m_process_function; }
    std::intptr_t AddCallFunctionEvent(std::uint32_t p_time_stamp, SECallFunction function);
#endif

    // What makeModule hands the host.
    SEModuleRecord* Record() { return &m_record; }

  protected:
    SEHostCallback m_host_callback;  // may be null: then every host call answers 0
    SEModuleRecord m_record;
    float m_sample_rate;
    std::int32_t m_block_size;
    SEPin* m_pins;  // one per host pin, owned; null before Open or with no pins
    SEProcessFunctionRef m_process_function;

  private:
    std::int32_t m_pin_count;  // entries of m_pins
};
