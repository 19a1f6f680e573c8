// The filter's GUI part: every GUI opcode meets the base class's defaults.
#pragma once

#include "SEGUI_base.h"

class GuiModule : public SEGUI_base {
  public:
    GuiModule(SEHostCallback host_callback, void* host_ptr);
    ~GuiModule() override;
};
