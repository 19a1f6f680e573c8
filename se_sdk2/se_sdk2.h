// Everything a module needs: the wire records and constants, the module
// base, pins and the GUI base.
//
// Tags on entry points and fields say where they are used. Context:
//   [audio-thread] inside a process call or an event delivery
//                  (OnPinStatusChange, HandleEvent): no allocation, no lock,
//                  no waiting; the host may hold its audio thread meanwhile.
//   [audio-thread, blocking]
//                  there too, but it may allocate and wait on a file: only
//                  the file work that a module's contract puts inside its
//                  process calls and events (the wave player opening and
//                  closing its file, and its reader's reads).
//   [control]      inside a dispatcher call (Open, Close, SetSampleRate,
//                  GetPinProperties, MOD_RESET, MOD_NOTIFY) or an export.
//   [any call]     either of them.
// The host calls one instance's entries one at a time, from whichever of its
// threads it likes; nothing here takes a lock. Life cycle:
//   [constructor]  while makeModule constructs the object
//   [before open]  constructed, MOD_OPEN not yet received
//   [open]         inside Open, after the base Open has made the pins
//   [after open]   from the end of Open until MOD_CLOSE
//   [any state]    from construction until MOD_CLOSE
#pragma once

#include "SEGUI_base.h"
#include "SEModule_base.h"
#include "SEPin.h"
#include "se_constants.h"
#include "se_records.h"
