// Base class of a module's GUI part (makeModule type 2): builds the record
// the host holds and turns the GUI opcodes (SEGuiOpcode) into virtual
// operations. Every call arrives [control]; the object lives from makeModule
// (type 2) until GUI_CLOSE. Tags: se_sdk2.h.
#pragma once

#include <cstdint>

#include "se_records.h"

// Opcodes 3 to 5 pass index and value by value as one two-word record.
struct SEGuiIndexValue {
    std::int32_t index;
    std::int32_t value;
};

// Opcode 7 passes a pointer to this, valid during the call.
struct SEGuiIndexObject {
    std::int32_t index;
    void* object;
};

class SEGUI_base {
  public:
    // [constructor] The two arguments makeModule received; fills the record.
    SEGUI_base(SEHostCallback host_callback, void* host_ptr);
    SEGUI_base(const SEGUI_base&) = delete;
    SEGUI_base& operator=(const SEGUI_base&) = delete;

    // In the order of the table of virtual operations, which the wire fixes.
    // Each is [control] [any state], called for the GUI opcode in its name.
    // Every default but the destructor and Dispatcher does nothing;
    // OnGuiOpcode10 answers false.
    // [control] GUI_CLOSE, after Close; the object's memory is freed next.
    virtual ~SEGUI_base();
    virtual std::intptr_t Dispatcher(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                     void* ptr, SEOptWord opt);
    virtual void OnGuiOpcode0(bool index_is_one);
    virtual void Close();
    virtual void OnGuiOpcode2(std::int32_t index, void* ptr);
    virtual void OnGuiOpcode3(void* ptr, SEOptWord opt, SEGuiIndexValue pair);
    virtual void OnGuiOpcode4(void* ptr, SEOptWord opt, SEGuiIndexValue pair);
    virtual void OnGuiOpcode5(void* ptr, SEOptWord opt, SEGuiIndexValue pair);
    virtual void OnGuiOpcode8(void* ptr);
    virtual void OnGuiOpcode9(void* ptr);
    virtual bool OnGuiOpcode10();
    virtual void OnGuiOpcode11(std::int32_t index);
    virtual void OnGuiOpcode12(std::int32_t index);
    virtual void OnGuiOpcode6(std::int32_t value, std::int32_t index, void* ptr);
    virtual void OnGuiOpcode7(SEGuiIndexObject* index_and_object);

    // [control] [constructor] What makeModule hands the host for type 2.
    SEGUIRecord* Record() { return &m_gui_record; }

  protected:
    SEHostCallback m_host_callback;  // [constructor] kept for calls into the host; unused here

  private:
    SEGUIRecord m_gui_record;  // [any state] held by the host; written by the constructor only
};
