/*
 * Forwards the host's callback and pointer to the base class unchanged.
 */
#include "svf_filter/gui_module.h"

GuiModule::GuiModule(SEHostCallback host_callback, void* host_ptr)
    : SEGUI_base(host_callback, host_ptr) {}

GuiModule::~GuiModule() = default;
