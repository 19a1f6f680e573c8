// Out = In + the number in its "Offset File" (in volts; 0 V for no file or
// no number). It forgets the status rule for a file change: while In holds
// still, a new file changes Out with no report. The validator's own test
// files hold no number, so only files given with --file show the fault.
#include <cstdio>
#include <new>

#include "SEModule_base.h"
#include "SEPin.h"

namespace {

// Adds an offset read from a text file to an audio input. Pin events choose the process function:
// ProcessStream while In streams, otherwise ProcessHold, which repeats one precomputed sum and
// then asks for sleep. Both depend on state left by the pin handler: m_offset from the file, and
// m_held and m_countdown, which are set before the switch to holding.
enum Pin : int { PIN_IN = 0, PIN_FILE, PIN_OUT, PIN_COUNT };

class ForgetsFileChange : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* p) override {
        // Rows are picked by Pin value, so their order must match the enum.
        const SEPinProperties pins[PIN_COUNT] = {
            {&m_in, DR_IN, DT_FSAMPLE, "In", "0", nullptr, 0, 0},
            {nullptr, DR_IN, DT_TEXT, "Offset File", "", "txt", IO_FILE_PATH, 0},
            {&m_out, DR_OUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0, 0},
        };
        if (index < 0 || index >= PIN_COUNT) return false;
        *p = pins[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        SetProcessFunction(SEProcessFunctionOf<&ForgetsFileChange::ProcessStream>());
    }

    int OnPinStatusChange(SEPin* pin) override {
        SEPin* in = GetPin(PIN_IN);
        SEPin* out = GetPin(PIN_OUT);
        if (in == nullptr || out == nullptr) return 0;
        // Handled before the status branches, so a file event leaves the process function and the
        // countdown as they were.
        if (pin == GetPin(PIN_FILE)) {
            ReadOffset();
            // A streaming In needs no new sum here, since ProcessStream adds m_offset to each
            // sample.
            if (in->m_status != ST_STREAMING) m_held = in->GetValue() + m_offset;  // no report
            return 0;
        }
        if (in->m_status == ST_STREAMING) {
            SetProcessFunction(SEProcessFunctionOf<&ForgetsFileChange::ProcessStream>());
            out->TransmitStatus(SampleClock(), ST_STREAMING);
            return 0;
        }
        m_held = in->GetValue() + m_offset;
        // Restarts the count, so a full block of the new value is written before sleep is
        // requested.
        m_countdown = BlockSize();
        SetProcessFunction(SEProcessFunctionOf<&ForgetsFileChange::ProcessHold>());
        out->TransmitStatus(SampleClock(), ST_CHANGED);
        return 0;
    }

    void ProcessStream(std::int32_t offset, std::int32_t frames) {
        if (m_in == nullptr || m_out == nullptr) return;
        for (std::int32_t i = offset; i < offset + frames; ++i) m_out[i] = m_in[i] + m_offset;
    }

    void ProcessHold(std::int32_t offset, std::int32_t frames) {
        if (m_out == nullptr) return;
        for (std::int32_t i = offset; i < offset + frames; ++i) m_out[i] = m_held;
        // Subtracts at most what is left, so the count stops at exactly 0: from 64, two calls of
        // 40 frames leave 24, then 0.
        m_countdown -= frames < m_countdown ? frames : m_countdown;
        if (m_countdown == 0) CallHost(HOST_SLEEP);
    }

  private:
    void ReadOffset() {
        char name[1024] = {};
        CallHost(HOST_GET_FILE_PATH, PIN_FILE, static_cast<std::int32_t>(sizeof name), name);
        name[sizeof name - 1] = '\0';
        // Cleared first, so an empty path, a failed open or a file without a leading number gives
        // 0 rather than the previous offset.
        m_offset = 0.0f;
        std::FILE* file = name[0] != '\0' ? std::fopen(name, "rb") : nullptr;
        if (file == nullptr) return;
        float volts = 0.0f;
        // Volts become sample units at 10 V to 1.0, so "5" in the file adds 0.5.
        if (std::fscanf(file, "%f", &volts) == 1) m_offset = volts / 10.0f;
        std::fclose(file);
    }

    float *m_in = nullptr, *m_out = nullptr;
    float m_offset = 0.0f;
    float m_held = 0.0f;
    std::int32_t m_countdown = 0;
};

}  // namespace

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index, SEModuleProperties* props) {
    if (index != 0 || props == nullptr) return 0;
    props->short_name = "Forgets File Change";
    props->long_name = "Forgets File Change";
    props->about = "Out = In + the offset in a file; a file change goes unreported.";
    props->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type, SEHostCallback callback,
                                    void* host_ptr) {
    if (index != 0 || type != SE_MODULE_TYPE_AUDIO) return nullptr;
    auto* module = new (std::nothrow) ForgetsFileChange(callback, host_ptr);
    // The host receives the module's record, not the object's own address, or null if allocation
    // failed.
    return module != nullptr ? module->Record() : nullptr;
}
