/*
 * Supplies a module that writes caller-given functions of the sample clock into its output
 * buffers, together with the entry points that describe and make it. SetSourceSignals fills one
 * shared list, and each SourceModule copies that list when it is constructed. The signals must
 * therefore be set before the instance is made, and setting new ones leaves existing instances as
 * they were. Open installs Process, which evaluates every signal that has a pin, sample by sample.
 */
#include "tests/filter/source_module.h"

#include <new>
#include <string>

#include "SEModule_base.h"

namespace filter_test {

namespace {

constexpr int kMaxOutputs = 4;

std::vector<Signal>& PendingSignals() {
    static std::vector<Signal> signals;
    return signals;
}

class SourceModule : public SEModule_base {
  public:
    SourceModule(SEHostCallback host_callback, void* host_ptr)
        : SEModule_base(host_callback, host_ptr), m_signals(PendingSignals()) {}

    bool GetPinProperties(int index, SEPinProperties* properties) override {
        // The pin count is the smaller of the signal count and kMaxOutputs: with two signals,
        // indexes 0 and 1 are described and 2 returns false.
        if (index < 0 || index >= static_cast<int>(m_signals.size()) || index >= kMaxOutputs)
            return false;
        static const char* const kNames[kMaxOutputs] = {"out0", "out1", "out2", "out3"};
        properties->variable_ptr = &m_buffers[index];
        properties->direction = DR_OUT;
        properties->datatype = DT_FSAMPLE;
        properties->name = kNames[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        SetProcessFunction(SEProcessFunctionOf<&SourceModule::Process>());
    }

    void Process(std::int32_t buffer_offset, std::int32_t sample_frames) {
        const std::uint32_t clock = SampleClock();
        // Stops at the same two limits as GetPinProperties, because a fifth signal would have no
        // buffer. Signals receive the running clock, not the buffer position: in a call at clock
        // 64, i = 3 evaluates the signal at 67 and stores it at buffer_offset + 3.
        for (std::size_t k = 0; k < m_signals.size() && k < kMaxOutputs; ++k)
            for (std::int32_t i = 0; i < sample_frames; ++i)
                m_buffers[k][buffer_offset + i] =
                    m_signals[k](clock + static_cast<std::uint32_t>(i));
    }

  private:
    std::vector<Signal> m_signals;
    float* m_buffers[kMaxOutputs] = {};
};

std::int32_t SE_CDECL GetModuleProperties(std::int32_t index, SEModuleProperties* properties) {
    if (index != 0) return 0;
    properties->short_name = "Source";
    properties->long_name = "Test signal source";
    properties->about = "Plays given signals with static status";
    properties->version_number = 1;
    return 1;
}

void* SE_CDECL MakeModule(std::int32_t index, std::int32_t type, SEHostCallback host_callback,
                          void* host_ptr) {
    // Only index 0 with type 1 makes a module. The caller gets the module's record, not the
    // object, and null if the allocation fails.
    if (index != 0 || type != 1) return nullptr;
    auto* module = new (std::nothrow) SourceModule(host_callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}

}  // namespace

void SetSourceSignals(std::vector<Signal> signals) { PendingSignals() = std::move(signals); }

std::shared_ptr<engine::PluginLibrary> SourceLibrary() {
    return engine::PluginLibrary::FromEntries("source", &GetModuleProperties, &MakeModule);
}

}  // namespace filter_test
