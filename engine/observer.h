// What the engine tells a tool or a test that watches it: every module call
// and every host callback. The engine keeps no log of its own.
#pragma once

#include <cstdint>

#include "se_records.h"

namespace engine {

class Instance;

// One process call or event delivery, as the host makes it.
struct ModuleCall {
    enum class Kind { Process, Event };
    Kind kind = Kind::Process;
    Instance* instance = nullptr;
    int offset = 0;                  // Process: buffer_offset
    int frames = 0;                  // Process: sample_frames
    const SEEvent* event = nullptr;  // Event: what is delivered
};

// One host callback, as the module made it.
struct CallbackRecord {
    std::int32_t opcode;
    std::int32_t index;
    std::int32_t value;
    std::intptr_t ptr;
    std::uint32_t sample_clock;  // the host's clock when it came
};

// One HOST_SET_PIN_STATUS the engine passed on.
struct StatusReport {
    int pin;
    int status;
    std::uint32_t clock;         // the clock the module gave, put right if it was past
    std::uint32_t sample_clock;  // the host's clock when it was sent
};

// Told what the engine and its modules do, for tools and tests: when the
// engine enters and leaves a module's process function or event entry, when
// its own code runs inside one because the module called back (so a tool can
// tell the module's work from the engine's), every host callback and every
// output status a module reports. The engine keeps no log of its own; a
// recording observer keeps what a test wants. Called on the thread the
// engine runs on.
class ModuleCallObserver {
  public:
    // [audio-thread] Around and inside a process call or event delivery.
    virtual void Enter(const ModuleCall&) {}
    virtual void Leave(const ModuleCall&) {}
    virtual void CallbackBegin() {}
    virtual void CallbackEnd() {}
    // [any call] A module's callback, in a dispatcher call as in a process call.
    virtual void HostCalled(const Instance&, const CallbackRecord&) {}
    // A HOST_SET_PIN_STATUS the engine passed on, its clock put right.
    virtual void StatusSent(const Instance&, const StatusReport&) {}

  protected:
    ~ModuleCallObserver() = default;
};

}  // namespace engine
