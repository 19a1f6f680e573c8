// The checks, one function each, grouped by file: entry points, pin table,
// life cycle, processing, status honesty, determinism, real-time safety and
// denormals. Helpers they share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "validate/context.h"
#include "validate/scenario.h"

namespace validate {

namespace checks {
void EntryLoad(Context& context);
void ProcessExtremes(Context& context);
void EntryProperties(Context& context);
void EntryMakeModule(Context& context);
void EntryRecord(Context& context);
void EntryDispatcher(Context& context);
void EntryGui(Context& context);
void PinsEnumeration(Context& context);
void PinsNames(Context& context);
void PinsDefaults(Context& context);
void PinsChoices(Context& context);
void PinsPatchStore(Context& context);
void PinsFilePath(Context& context);
void LifeInstances(Context& context);
void LifeOpen(Context& context);
void LifeNoCallback(Context& context);
void LifePinCount(Context& context);
void ProcessFinite(Context& context);
void ProcessBuffers(Context& context);
void ProcessHostCalls(Context& context);
void ProcessFpControl(Context& context);
void StatusClock(Context& context);
void StatusNotStreaming(Context& context);
void StatusSleepHold(Context& context);
void StatusWake(Context& context);
void DeterminismInstances(Context& context);
void DeterminismReopen(Context& context);
void RealtimeAllocations(Context& context);
void DenormalsSpeed(Context& context);
void DenormalsSilence(Context& context);
}  // namespace checks

// A host callback that answers 0 to everything: no pins, clock 0.
std::intptr_t SE_CDECL QuietHost(SEModuleRecord* record, std::int32_t opcode, std::int32_t index,
                                 std::int32_t value, void* ptr, SEOptWord opt);

// An audio module made straight through makeModule(0, 1), closed with
// MOD_CLOSE when it goes unless closed before.
class RawModule {
  public:
    RawModule(Context& context, SEHostCallback callback, void* host_ptr);
    ~RawModule();
    RawModule(const RawModule&) = delete;
    RawModule& operator=(const RawModule&) = delete;

    SEModuleRecord* Record() const { return m_record; }
    std::intptr_t Dispatch(std::int32_t opcode, std::int32_t index = 0, std::int32_t value = 0,
                           void* ptr = nullptr, SEOptWord opt = 0);
    // MOD_CLOSE's answer.
    std::intptr_t Close();

  private:
    std::string m_library;  // its path, named when a call never returns
    SEModuleRecord* m_record;
};

// The plans a check runs, numbered from 1 and labelled "plan N" (before a
// label of their own), or with
// --replay the one plan it replays under its own number.
struct NumberedPlan {
    int number = 0;
    std::shared_ptr<const Plan> plan;
};
std::vector<NumberedPlan> PlansOrReplay(Context& context, std::vector<Plan> plans);

// A failure found in running one plan, with what --save-failures keeps.
Failure PlanFailure(const NumberedPlan& plan, const std::string& message);

// A module call that returned with the floating-point control changed:
// judged by process.fp_control alone.
bool FpControlBreach(const engine::Breach& breach);

std::string Quoted(const std::string& text);
std::string PinName(const Description& description);
std::string Hex(std::uintptr_t value);

}  // namespace validate
