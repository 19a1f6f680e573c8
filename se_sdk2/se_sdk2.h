// Everything a module needs: the wire records and constants, the module
// base, pins and the GUI base.
#pragma once

#include "SEGUI_base.h"
#include "SEModule_base.h"
#include "SEPin.h"
#include "se_constants.h"
#include "se_records.h"
