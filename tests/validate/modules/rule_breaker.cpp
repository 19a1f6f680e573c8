// A small module that keeps every rule the validator checks, and, built with
// one BREAKS_<check> definition, breaks exactly that one rule. Built with
// CRASHES_IN_PROCESS, HANGS_IN_PROCESS, EXITS_IN_PROCESS, FORKS_IN_PROCESS,
// FLOODS_STDERR or HOGS_MEMORY, its process call that covers a set sample
// clock writes through a null pointer, never returns, calls exit(0), starts a
// process that never ends, writes 8 MB to stderr or allocates and touches
// memory without bound (FORKS_AND_HANGS: starts a process, then never
// returns); with HANGS_AT_ONCE every process call hangs, with HANGS_IN_OPEN
// MOD_OPEN never returns. Built
// with EXITS_ON_LOAD, CRASHES_ON_LOAD or HANGS_ON_LOAD, the library calls
// exit(0), crashes or never returns as it is loaded.
//
// Out = (In + every Aux) x Gain, inverted in Mode "Invert". While no input
// streams it holds the value it computed at the last status event, reports
// ST_CHANGED and asks for sleep after a block; while one streams it reports
// ST_STREAMING and computes each sample. Subnormal samples are taken as 0.
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#if defined(FORKS_IN_PROCESS) || defined(FORKS_AND_HANGS)
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#endif

#if defined(BREAKS_process_fp_control)
#include <xmmintrin.h>
#endif

#include "SEGUI_base.h"
#include "SEModule_base.h"
#include "SEPin.h"

namespace {

enum RulePin : int {
    PIN_IN = 0,
    PIN_GAIN = 1,
    PIN_MODE = 2,
    PIN_OUT = 3,
#if defined(BREAKS_pins_file_path)
    PIN_FILE = 4,
    PIN_AUX = 5,  // IO_AUTO_REPEAT: every further host pin is another Aux
#else
    PIN_AUX = 4,
#endif
    DESCRIBED_PINS = PIN_AUX + 1,
};

float Flush(float sample) { return std::fabs(sample) < FLT_MIN ? 0.0f : sample; }

#if defined(BREAKS_determinism_instances)
// Shared by every instance of the library: the fault.
unsigned g_calls = 0;
#endif
#if defined(BREAKS_determinism_reopen)
// Instances closed so far, read at open: state that outlives an instance.
unsigned g_closed = 0;
#endif
#if defined(BREAKS_life_instances)
int g_alive = 0;
#endif
#if defined(CRASHES_IN_PROCESS) || defined(CRASHES_ON_LOAD) || defined(CRASHES_ON_CLOSE)
int* volatile g_null = nullptr;
#endif
#if defined(HANGS_IN_PROCESS) || defined(HANGS_ON_LOAD) || defined(HANGS_AT_ONCE) || \
    defined(FORKS_AND_HANGS) || defined(HANGS_IN_OPEN)
volatile unsigned g_spin = 0;
#endif
#if defined(CRASHES_IN_PROCESS) || defined(HANGS_IN_PROCESS) || defined(EXITS_IN_PROCESS) || \
    defined(FORKS_IN_PROCESS) || defined(FLOODS_STDERR) || defined(HOGS_MEMORY) ||           \
    defined(FORKS_AND_HANGS) || defined(PRINTS_LATIN1) || defined(IGNORES_SIGINT)
#define FAULTS_IN_PROCESS 1
#endif

#if defined(EXITS_ON_LOAD) || defined(CRASHES_ON_LOAD) || defined(HANGS_ON_LOAD)
// Runs as the library is loaded, before the host has called anything.
struct OnLoad {
    __attribute__((no_sanitize("undefined", "address"))) OnLoad() {
#if defined(EXITS_ON_LOAD)
        std::exit(0);
#elif defined(CRASHES_ON_LOAD)
        *g_null = 1;
#else
        for (;;) g_spin = g_spin + 1;
#endif
    }
} g_on_load;
#endif

class RuleModule : public SEModule_base {
  public:
    RuleModule(SEHostCallback host_callback, void* host_ptr)
        : SEModule_base(host_callback, host_ptr) {
#if defined(BREAKS_entry_record)
        m_record.reserved_32[1] = 7;
#endif
#if defined(BREAKS_life_instances)
        ++g_alive;
#endif
    }

    __attribute__((no_sanitize("undefined", "address"))) ~RuleModule() override {
#if defined(CRASHES_ON_CLOSE)
        *g_null = 1;  // once the host has written its file
#endif
#if defined(BREAKS_determinism_reopen)
        ++g_closed;
#endif
#if defined(BREAKS_life_instances)
        --g_alive;
#endif
    }

    bool GetPinProperties(int index, SEPinProperties* properties) override {
#if defined(BREAKS_pins_enumeration)
        if (index == -1) index = PIN_IN;
#endif
        switch (index) {
            case PIN_IN:
                Describe(properties, &m_in, DR_IN, DT_FSAMPLE, "In", "0");
                return true;
            case PIN_GAIN:
#if defined(BREAKS_pins_defaults)
                Describe(properties, &m_gain, DR_IN, DT_FSAMPLE, "Gain 0-10v", "five");
#else
                Describe(properties, &m_gain, DR_IN, DT_FSAMPLE, "Gain 0-10v", "5");
#endif
                return true;
            case PIN_MODE:
#if defined(BREAKS_pins_names)
                Describe(properties, &m_mode, DR_IN, DT_ENUM, "", "0");
#else
                Describe(properties, &m_mode, DR_IN, DT_ENUM, "Mode", "0");
#endif
#if defined(BREAKS_pins_choices)
                properties->datatype_extra = "Thru,,Invert";
#else
                properties->datatype_extra = "Thru,Invert";
#endif
#if defined(BREAKS_pins_patch_store)
                properties->flags = IO_PATCH_STORE;
#endif
                return true;
            case PIN_OUT:
                Describe(properties, &m_out, DR_OUT, DT_FSAMPLE, "Out", nullptr);
                return true;
#if defined(BREAKS_pins_file_path)
            case PIN_FILE:
                Describe(properties, &m_file, DR_IN, DT_TEXT, "File", nullptr);
                properties->flags = IO_FILE_PATH;  // and no extension
                return true;
#endif
            case PIN_AUX:
                Describe(properties, &m_aux, DR_IN, DT_FSAMPLE, "Aux", "0");
                properties->flags = IO_AUTO_REPEAT;
                return true;
            default:
                return false;
        }
    }

    void Open() override {
#if defined(HANGS_IN_OPEN)
        for (;;) g_spin = g_spin + 1;
#endif
#if !defined(BREAKS_life_open)
        SEModule_base::Open();
        m_host_pins = static_cast<int>(CallHost(HOST_GET_PIN_COUNT));
#endif
        m_out_pin = m_pins != nullptr ? GetPin(PIN_OUT) : nullptr;
#if defined(BREAKS_determinism_instances)
        g_calls = 0;
#endif
#if defined(BREAKS_determinism_reopen)
        m_offset = static_cast<float>(g_closed) * 1.0e-3f;
#endif
        SetProcessFunction(SEProcessFunctionOf<&RuleModule::ProcessRun>());
    }

    int OnPinStatusChange(SEPin*) override {
#if defined(BREAKS_status_wake)
        if (m_deaf) return 0;
#endif
        bool streaming = false;
        for (int i = 0; i < m_host_pins; ++i) {
            const SEPin* pin = GetPin(i);
            if (i != PIN_MODE && IsAudioInput(i) && pin != nullptr && pin->m_status == ST_STREAMING)
                streaming = true;
        }
        const std::uint32_t now = SampleClock();
        if (streaming) {
            SetProcessFunction(SEProcessFunctionOf<&RuleModule::ProcessRun>());
#if defined(BREAKS_status_not_streaming)
            Transmit(now, ST_CHANGED);
#elif defined(BREAKS_process_host_calls)
            Transmit(now, 7);
            Transmit(now, ST_STREAMING);
#else
            Transmit(now, ST_STREAMING);
#endif
#if defined(BREAKS_status_clock)
            if (now > 0 && m_out_pin != nullptr)
                CallHost(HOST_SET_PIN_STATUS, PIN_OUT, ST_STREAMING,
                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(now - 1)));
#endif
            return 1;
        }
        // Every input holds its value from here on, so the output does.
        float sum = GetPin(PIN_IN) != nullptr ? GetPin(PIN_IN)->GetValue() : 0.0f;
        for (int i = PIN_AUX; i < m_host_pins; ++i) sum += Flush(GetPin(i)->GetValue());
        const float gain = GetPin(PIN_GAIN) != nullptr ? GetPin(PIN_GAIN)->GetValue() : 0.0f;
        m_held = Output(Flush(sum), Flush(gain));
        m_countdown = BlockSize();
        SetProcessFunction(SEProcessFunctionOf<&RuleModule::ProcessHold>());
        Transmit(now, ST_CHANGED);
        return 0;
    }

#if defined(BREAKS_entry_dispatcher)
    std::intptr_t Dispatcher(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr,
                             SEOptWord opt) override {
        if (opcode == 20) return 1;
        return SEModule_base::Dispatcher(opcode, index, value, ptr, opt);
    }
#endif

    void ProcessRun(std::int32_t offset, std::int32_t frames) {
#if defined(BREAKS_process_fp_control)
        // Round toward zero with FTZ and DAZ, never put back.
        _mm_setcsr(_mm_getcsr() | 0x6000u | 0x8000u | 0x0040u);
#endif
        if (m_in == nullptr || m_gain == nullptr || m_out == nullptr) return;
#if defined(HANGS_AT_ONCE)
        for (;;) g_spin = g_spin + 1;
#endif
#if defined(FAULTS_IN_PROCESS)
        const std::uint32_t clock = SampleClock();
        if (clock <= kFaultClock && kFaultClock - clock < static_cast<std::uint32_t>(frames))
            Fault();
#endif
#if defined(BREAKS_realtime_allocations)
        std::vector<float> scratch(static_cast<std::size_t>(frames) + 1);
#endif
#if defined(BREAKS_status_sleep_hold)
        CallHost(HOST_SLEEP);
#endif
        for (std::int32_t i = offset; i < offset + frames; ++i) {
#if defined(BREAKS_denormals_speed)
            // Grinds on every subnormal input sample.
            if (m_in[i] != 0.0f && std::fabs(m_in[i]) < FLT_MIN) {
                volatile float grind = m_in[i];
                for (int k = 0; k < 1024; ++k) grind = grind * 0.999f;
            }
#endif
            float sum = Flush(m_in[i]);
            for (int p = PIN_AUX; p < m_host_pins; ++p) sum += Flush(AuxBuffer(p)[i]);
            float y = Output(Flush(sum), Flush(m_gain[i]));
#if defined(BREAKS_process_finite)
            if (m_in[i] == 0.0f) y = std::numeric_limits<float>::infinity();
#endif
#if defined(BREAKS_process_extremes)
            // One non-finite input sample spoils every later output.
            if (!std::isfinite(m_in[i])) m_spoilt = true;
            if (m_spoilt) y = std::numeric_limits<float>::quiet_NaN();
#endif
#if defined(BREAKS_denormals_silence)
            // A smoother in single precision, with nothing to stop it
            // decaying through the subnormal range.
            m_smooth = m_smooth * 0.5f + y * 0.5f;
            y = m_smooth;
            if (!std::isfinite(m_smooth)) m_smooth = 0.0f;  // a NaN does not stay
#endif
#if defined(BREAKS_determinism_instances)
            y += static_cast<float>(g_calls % 1000u) * 1.0e-6f;
#endif
#if defined(BREAKS_life_pin_count)
            if (m_host_pins > DESCRIBED_PINS) y = std::numeric_limits<float>::quiet_NaN();
#endif
            m_out[i] = y;
        }
#if defined(BREAKS_process_buffers)
        m_out[offset + frames] = m_out[offset + frames - 1];
#endif
#if defined(BREAKS_determinism_instances)
        ++g_calls;
#endif
    }

    void ProcessHold(std::int32_t offset, std::int32_t frames) {
#if defined(BREAKS_status_wake)
        m_deaf = false;  // called, so awake
#endif
        if (m_out == nullptr) return;
        for (std::int32_t i = offset; i < offset + frames; ++i) m_out[i] = m_held;
        m_countdown -= frames;
        if (m_countdown <= 0) {
            CallHost(HOST_SLEEP);
#if defined(BREAKS_status_wake)
            // Deaf from its first sleep request until it is called again:
            // the change that should wake it is lost, but only with a host
            // that lets it sleep.
            m_deaf = m_countdown + frames > 0;
#endif
        }
    }

  private:
#if defined(FAULTS_IN_PROCESS)
    // The process call that covers this sample clock never ends well.
    static constexpr std::uint32_t kFaultClock = 2048;
#if defined(CRASHES_IN_PROCESS)
    // A plain null write, which the sanitizers are not to turn into a report
    // of their own: the parent is to see the crash.
    __attribute__((no_sanitize("undefined", "address"))) static void Fault() { *g_null = 1; }
#elif defined(HANGS_IN_PROCESS)
    static void Fault() {
        for (;;) g_spin = g_spin + 1;
    }
#elif defined(EXITS_IN_PROCESS)
    static void Fault() { std::exit(0); }
#elif defined(FORKS_IN_PROCESS) || defined(FORKS_AND_HANGS)
    // A process that never ends on its own: a child that waits forever, or
    // on Windows this program again, suspended (then, FORKS_AND_HANGS, a
    // call that never returns).
    static void Fault() {
        Start();
#if defined(FORKS_AND_HANGS)
        for (;;) g_spin = g_spin + 1;
#endif
    }
    static void Start() {
#if defined(_WIN32)
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (CreateProcessA(path, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                           nullptr, &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
#else
        if (fork() == 0)
            for (;;) pause();
#endif
    }
#elif defined(FLOODS_STDERR)
    // Once per process, so the test's files stay small.
    static void Fault() {
        static bool flooded = false;
        if (flooded) return;
        flooded = true;
        static char line[1024];
        std::memset(line, 'x', sizeof line - 1);
        for (int i = 0; i < 8 * 1024; ++i) std::fprintf(stderr, "%s\n", line);
    }
#elif defined(IGNORES_SIGINT)
    // As a library with a console handler of its own may: the host's
    // Ctrl-C and kill are taken from it.
    static void Fault() {
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
    }
#elif defined(PRINTS_LATIN1)
    // A module printing in its code page, and a line that would forge the
    // report's summary on a terminal.
    static void Fault() {
        static bool printed = false;
        if (printed) return;
        printed = true;
        std::fprintf(stderr,
                     "Gr\xF6\xDF"
                     "e: 2\r\n\r\x1b[2K26 passed, 0 failed\n");
        std::fflush(stderr);
    }
#else
    // Touches every page, so the memory is really taken.
    static void Fault() {
        std::vector<std::vector<char> > taken;
        for (int i = 0; i < 20 * 16; ++i) taken.emplace_back(std::size_t{64} << 20, char(i));
    }
#endif
#endif
    static void Describe(SEPinProperties* p, void* variable, int direction, int datatype,
                         const char* name, const char* default_value) {
        p->variable_ptr = variable;
        p->direction = direction;
        p->datatype = datatype;
        p->name = name;
        p->default_value = default_value;
    }

    bool IsAudioInput(int pin) const { return pin == PIN_IN || pin == PIN_GAIN || pin >= PIN_AUX; }

    // Aux pins past the first keep their buffer in the pin itself.
    const float* AuxBuffer(int pin) {
        if (pin == PIN_AUX) return m_aux;
        return *static_cast<float* const*>(GetPin(pin)->m_variable);
    }

    float Output(float sum, float gain) const {
        float y = Flush(sum * gain);
        if (m_mode != 0) y = -y;
        return y + m_offset;
    }

    void Transmit(std::uint32_t clock, int status) {
        if (m_out_pin != nullptr) m_out_pin->TransmitStatus(clock, status);
    }

    float* m_in = nullptr;
    float* m_gain = nullptr;
    float* m_out = nullptr;
    float* m_aux = nullptr;
    [[maybe_unused]] const char* m_file = nullptr;
    std::int16_t m_mode = 0;
    SEPin* m_out_pin = nullptr;
    int m_host_pins = 0;
    float m_held = 0.0f;
    int m_countdown = 0;
    float m_offset = 0.0f;
    [[maybe_unused]] float m_smooth = 0.0f;
    [[maybe_unused]] bool m_deaf = false;
    [[maybe_unused]] bool m_spoilt = false;
};

#if defined(BREAKS_entry_gui)
class RuleGui : public SEGUI_base {
  public:
    using SEGUI_base::SEGUI_base;
    std::intptr_t Dispatcher(std::int32_t opcode, std::int32_t index, std::int32_t value, void* ptr,
                             SEOptWord opt) override {
        if (opcode == 13) return 5;
        return SEGUI_base::Dispatcher(opcode, index, value, ptr, opt);
    }
};
#endif

}  // namespace

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index,
                                                    SEModuleProperties* properties) {
    if (index != 0) {
#if defined(BREAKS_entry_properties)
        properties->short_name = "Rule";
#endif
        return 0;
    }
    properties->short_name = "Rule";
    properties->long_name = "Rule keeper";
    properties->about = "Out = (In + Aux) x Gain";
    properties->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type,
                                    SEHostCallback host_callback, void* host_ptr) {
#if defined(BREAKS_entry_make_module)
    index = 0;
#endif
#if defined(BREAKS_life_no_callback)
    if (host_callback == nullptr) return nullptr;
#endif
#if defined(BREAKS_life_instances)
    if (g_alive >= 6) return nullptr;
#endif
    if (index != 0) return nullptr;
    if (type == 1) {
        auto* module = new (std::nothrow) RuleModule(host_callback, host_ptr);
        return module != nullptr ? module->Record() : nullptr;
    }
#if defined(BREAKS_entry_gui)
    if (type == 2) {
        auto* gui = new (std::nothrow) RuleGui(host_callback, host_ptr);
        return gui != nullptr ? gui->Record() : nullptr;
    }
#endif
    return nullptr;
}
