/*
 * A module whose pins come from a list the test supplies and which logs the calls it receives for
 * the test to inspect. Describe must fill the list before the pins are queried, since
 * GetPinProperties reads it each time. Library wraps the two entry functions for the engine, and
 * Of gets from a record or instance back to the probe and its logs. Processing starts in ProcessA
 * and can move to ProcessB on a pin status.
 */
#include "tests/support/probe_module.h"

#include <new>

#include "engine/plugin_library.h"

namespace probe {

namespace {

// One list shared by all probes, built on first use.
std::vector<Description>& Descriptions() {
    static std::vector<Description> descriptions;
    return descriptions;
}

std::int32_t SE_CDECL GetModuleProperties(std::int32_t index, SEModuleProperties* properties) {
    if (index != 0) return 0;
    properties->short_name = "Probe";
    properties->long_name = "Framework probe";
    properties->about = "Records what the framework does";
    properties->version_number = 1;
    return 1;
}

void* SE_CDECL MakeModule(std::int32_t index, std::int32_t type, SEHostCallback host_callback,
                          void* host_ptr) {
    if (index != 0 || type != 1) return nullptr;
    // A failed allocation gives null instead of throwing out through the host's call.
    auto* module = new (std::nothrow) ProbeModule(host_callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}

}  // namespace

// Replacing the list ends the life of the name strings GetPinProperties handed out.
void Describe(std::vector<Description> descriptions) { Descriptions() = std::move(descriptions); }

std::shared_ptr<engine::PluginLibrary> Library() {
    return engine::PluginLibrary::FromEntries("probe", &GetModuleProperties, &MakeModule);
}

ProbeModule& Of(SEModuleRecord* record) {
    // Valid only for a record whose object is a ProbeModule; the downcast is unchecked.
    return *static_cast<ProbeModule*>(static_cast<SEModule_base*>(record->object));
}

ProbeModule& Of(engine::Instance& instance) { return Of(instance.Record()); }

ProbeModule::ProbeModule(SEHostCallback host_callback, void* host_ptr)
    : SEModule_base(host_callback, host_ptr) {}

ProbeModule::~ProbeModule() {
    // The flag lives outside the module, so it must outlive it.
    if (destroyed != nullptr) *destroyed = true;
}

int ProbeModule::OnPinStatusChange(SEPin* pin) {
    StatusSeen seen{pin->m_index, pin->m_status, SampleClock(), 0.0f};
    // With no watched pin the recorded value stays 0.
    if (watched_pin >= 0) seen.value = GetPin(watched_pin)->GetValue();
    statuses.push_back(seen);
    if (pin->m_index == switch_on_status)
        SetProcessFunction(SEProcessFunctionOf<&ProbeModule::ProcessB>());
    return 0;
}

void ProbeModule::Open() {
    calls.push_back("Open");
    SEModule_base::Open();
    SetProcessFunction(SEProcessFunctionOf<&ProbeModule::ProcessA>());
}

void ProbeModule::Close() { calls.push_back("Close"); }

bool ProbeModule::GetPinProperties(int index, SEPinProperties* properties) {
    // Logged before the range check, so refused indexes show up too.
    asked.push_back(index);
    const auto& descriptions = Descriptions();
    if (index < 0 || static_cast<std::size_t>(index) >= descriptions.size()) return false;
    const Description& d = descriptions[static_cast<std::size_t>(index)];
    // An unbound pin has no variable, and ProcessA skips it.
    properties->variable_ptr = d.bound ? &slots[index] : nullptr;
    properties->direction = d.direction;
    properties->datatype = d.datatype;
    properties->name = d.name.c_str();
    properties->default_value = "0";
    properties->flags = d.flags;
    return true;
}

void ProbeModule::OnReset() { calls.push_back("OnReset"); }

#if SE_GENERATION == 2
void ProbeModule::ResetState(int index) { calls.push_back("ResetState " + std::to_string(index)); }

void ProbeModule::OnNotify(int value, int index, void*) {
    calls.push_back("OnNotify " + std::to_string(value) + " " + std::to_string(index));
}
#else
void ProbeModule::OnNotify(int index, void*) {
    calls.push_back("OnNotify " + std::to_string(index));
}
#endif

void ProbeModule::OnEventData(unsigned clock, int value, short value2) {
    calls.push_back("OnEventData " + std::to_string(clock) + " " + std::to_string(value) + " " +
                    std::to_string(value2));
}

void ProbeModule::ProcessA(std::int32_t buffer_offset, std::int32_t sample_frames) {
    const std::uint32_t clock = SampleClock();
    stretches.push_back({'A', buffer_offset, sample_frames, clock});
    const auto& descriptions = Descriptions();
    if (write_clock_to_outputs) {
        for (std::size_t d = 0; d < descriptions.size() && d < 16; ++d) {
            if (descriptions[d].direction != DR_OUT || !descriptions[d].bound) continue;
            // Clock 96, offset 32 and 4 frames put 96 to 99 in samples 32 to 35.
            for (std::int32_t i = 0; i < sample_frames; ++i)
                slots[d].buffer[buffer_offset + i] =
                    static_cast<float>(clock) + static_cast<float>(i);
        }
    }
    // Writes one sample just outside the stretch: for offset 32 and 16 frames, sample 31 or sample
    // 48.
    if (scribble_pin >= 0)
        slots[scribble_pin]
            .buffer[scribble_before ? buffer_offset - 1 : buffer_offset + sample_frames] = 1.0f;
    if (sleep_in_process) CallHost(HOST_SLEEP);
}

void ProbeModule::ProcessB(std::int32_t buffer_offset, std::int32_t sample_frames) {
    // Only logs, so outputs keep what they held.
    stretches.push_back({'B', buffer_offset, sample_frames, SampleClock()});
}

void ProbeModule::CalledBack() { called_back_at.push_back(SampleClock()); }

}  // namespace probe
