/*
 * Connects the host's plain function call to a GUI object's virtual operations. The constructor
 * fills a record with the entry function and the object's address; on a host call the entry takes
 * that address back out and hands the arguments unchanged to Dispatcher, which picks an operation
 * by opcode. The record is a member of the object, so GUI_CLOSE, which deletes the object, ends
 * the record too.
 */
#include "SEGUI_base.h"

#include <cstring>

#include "se_constants.h"

namespace {
// The constructor stores `this` as a SEGUI_base pointer, so the cast must name that same type; the
// virtual call then reaches a derived override.
std::intptr_t SE_CDECL GuiDispatcherEntry(SEGUIRecord* record, std::int32_t opcode,
                                          std::int32_t index, std::int32_t value, void* ptr,
                                          SEOptWord opt) {
    return static_cast<SEGUI_base*>(record->object)->Dispatcher(opcode, index, value, ptr, opt);
}
}  // namespace

SEGUI_base::SEGUI_base(SEHostCallback host_callback, void* host_ptr)
    : m_host_callback(host_callback), m_gui_record() {
    // Fields not set below, and any padding, read as zero to the host.
    std::memset(&m_gui_record, 0, sizeof m_gui_record);
    m_gui_record.magic = SE_GUI_MAGIC;
    m_gui_record.version = 1;
    m_gui_record.dispatcher = &GuiDispatcherEntry;
    m_gui_record.host_ptr = host_ptr;
    m_gui_record.object = this;
}

SEGUI_base::~SEGUI_base() = default;

std::intptr_t SEGUI_base::Dispatcher(std::int32_t opcode, std::int32_t index, std::int32_t value,
                                     void* ptr, SEOptWord opt) {
    switch (static_cast<std::uint32_t>(opcode)) {
        case GUI_OPCODE_0:
            // Just the value 1 counts as true: an index of 2 or -1 arrives as false.
            OnGuiOpcode0(index == 1);
            return 0;
        case GUI_CLOSE:
            Close();
            // Needs an object made with new. Nothing may touch the object or its record after
            // this, so the answer is a constant.
            delete this;
            return 1;
        case GUI_OPCODE_2:
            OnGuiOpcode2(index, ptr);
            return 0;
        case GUI_OPCODE_3:
            OnGuiOpcode3(ptr, opt, SEGuiIndexValue{index, value});
            return 0;
        case GUI_OPCODE_4:
            OnGuiOpcode4(ptr, opt, SEGuiIndexValue{index, value});
            return 0;
        case GUI_OPCODE_5:
            OnGuiOpcode5(ptr, opt, SEGuiIndexValue{index, value});
            return 0;
        case GUI_OPCODE_6:
            OnGuiOpcode6(value, index, ptr);
            return 0;
        case GUI_OPCODE_7: {
            // `this` is stored as the address of the SEGUI_base part; a receiver has to cast it
            // back to that type first.
            SEGuiIndexObject index_and_object{index, this};
            OnGuiOpcode7(&index_and_object);
            return 0;
        }
        case GUI_OPCODE_8:
            OnGuiOpcode8(ptr);
            return 0;
        case GUI_OPCODE_9:
            OnGuiOpcode9(ptr);
            return 0;
        case GUI_OPCODE_10:
            return OnGuiOpcode10() ? 1 : 0;
        case GUI_OPCODE_11:
            OnGuiOpcode11(index);
            return 0;
        case GUI_OPCODE_12:
            OnGuiOpcode12(index);
            return 0;
        default:
            return 0;
    }
}

void SEGUI_base::OnGuiOpcode0(bool) {}
void SEGUI_base::Close() {}
void SEGUI_base::OnGuiOpcode2(std::int32_t, void*) {}
void SEGUI_base::OnGuiOpcode3(void*, SEOptWord, SEGuiIndexValue) {}
void SEGUI_base::OnGuiOpcode4(void*, SEOptWord, SEGuiIndexValue) {}
void SEGUI_base::OnGuiOpcode5(void*, SEOptWord, SEGuiIndexValue) {}
void SEGUI_base::OnGuiOpcode8(void*) {}
void SEGUI_base::OnGuiOpcode9(void*) {}
bool SEGUI_base::OnGuiOpcode10() { return false; }
void SEGUI_base::OnGuiOpcode11(std::int32_t) {}
void SEGUI_base::OnGuiOpcode12(std::int32_t) {}
void SEGUI_base::OnGuiOpcode6(std::int32_t, std::int32_t, void*) {}
void SEGUI_base::OnGuiOpcode7(SEGuiIndexObject*) {}
