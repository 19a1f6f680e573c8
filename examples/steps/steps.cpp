// A step table read from a text file: Out is the step of the table that In
// falls on, In's range -10 V..+10 V split into as many equal parts as the
// table has steps. The file holds the steps in volts, any number of them up
// to 64, separated by blanks or line ends; '#' starts a comment that runs to
// the end of its line. A missing, unreadable or bad file gives an empty
// table, and an empty table gives 0 V.
//
// Where the file name is known: not in Open. The host delivers the name's
// pin status event (EV_PIN_STATUS, so OnPinStatusChange) once the module is
// open, and again at the sample where the name changes; only there does the
// module ask for the name (HOST_GET_FILE_PATH) and read the file. That call
// runs on the host's audio thread between two process calls, so it does
// only what is bounded: one read of at most 4 KiB into a buffer the module
// owns, with the platform's own file calls, and no allocation.
//
// How the change is reported: while In streams, Out streams and simply
// follows the new table. While In holds still, Out is one constant; a new
// table can change it, so the module sends ST_CHANGED at the sample clock
// of the change and writes the new constant from there, as it does when In
// itself changes, and asks to sleep again a block later.
#include <cmath>
#include <cstddef>
#include <new>

#include "se_sdk2.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

enum StepsPin : int { PIN_IN = 0, PIN_TABLE, PIN_OUT, STEPS_PIN_COUNT };

namespace {

constexpr int kMaxSteps = 64;
constexpr std::size_t kMaxFileBytes = 4096;
constexpr std::size_t kNameBytes = 1024;

// Subnormal samples count as 0: arithmetic on them is slow on x86.
float Flush(float x) { return std::fabs(x) < 1.17549435e-38f ? 0.0f : x; }

// The whole file into `bytes` (NUL-terminated), or false when it cannot be
// opened or read, or is longer than the buffer.
bool ReadSmallFile(const char* name, char* bytes, std::size_t capacity) {
    std::size_t length = 0;
    bool complete = false;
#if defined(_WIN32)
    const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, bytes + length, static_cast<DWORD>(capacity - length), &got, nullptr))
            break;
        if (got == 0) {
            complete = true;
            break;
        }
        length += got;
        if (length == capacity) break;  // too long: the last byte is kept for the NUL
    }
    CloseHandle(file);
#else
    const int file = open(name, O_RDONLY);
    if (file < 0) return false;
    for (;;) {
        const ssize_t got = read(file, bytes + length, capacity - length);
        if (got < 0) break;
        if (got == 0) {
            complete = true;
            break;
        }
        length += static_cast<std::size_t>(got);
        if (length == capacity) break;
    }
    close(file);
#endif
    if (!complete || length >= capacity) return false;
    bytes[length] = '\0';
    return true;
}

// A decimal number ("-2.5", "3", ".75"; no exponent), whatever the locale.
bool ParseVolts(const char*& at, float& volts) {
    const char* p = at;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    double value = 0.0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) value = value * 10.0 + (*p - '0');
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, ++digits, scale *= 0.1) value += (*p - '0') * scale;
    }
    if (digits == 0) return false;
    at = p;
    volts = static_cast<float>(negative ? -value : value);
    return true;
}

}  // namespace

class Steps : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* properties) override {
        // variable, direction, type, name, default, choices or extension, flags, -
        const SEPinProperties pins[STEPS_PIN_COUNT] = {
            {&m_in, DR_IN, DT_FSAMPLE, "In", "0", nullptr, 0, 0},
            // No variable: the name is asked for when its status event comes.
            {nullptr, DR_IN, DT_TEXT, "Table File", "", "txt", IO_FILE_PATH, 0},
            {&m_out, DR_OUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0, 0},
        };
        if (index < 0 || index >= STEPS_PIN_COUNT) return false;
        *properties = pins[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        if (m_pins != nullptr) m_out_pin = GetPin(PIN_OUT);  // null without a host
        SetProcessFunction(SEProcessFunctionOf<&Steps::ProcessStream>());
    }

    int OnPinStatusChange(SEPin* pin) override {
        SEPin* in = GetPin(PIN_IN);
        if (in == nullptr || m_out_pin == nullptr) return 0;
        if (pin == GetPin(PIN_TABLE)) LoadTable();
        if (in->m_status == ST_STREAMING) {
            SetProcessFunction(SEProcessFunctionOf<&Steps::ProcessStream>());
            m_out_pin->TransmitStatus(SampleClock(), ST_STREAMING);
            return 0;
        }
        // In holds its value from here on, and so does Out: after a change of
        // In or of the table alike.
        m_held = Step(in->GetValue());
        m_sleep_countdown = BlockSize();
        SetProcessFunction(SEProcessFunctionOf<&Steps::ProcessConstant>());
        m_out_pin->TransmitStatus(SampleClock(), ST_CHANGED);
        return 0;
    }

    void ProcessStream(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_in == nullptr || m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = Step(m_in[i]);
    }

    void ProcessConstant(std::int32_t buffer_offset, std::int32_t sample_frames) {
        if (m_out == nullptr) return;
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = m_held;
        m_sleep_countdown -= sample_frames < m_sleep_countdown ? sample_frames : m_sleep_countdown;
        if (m_sleep_countdown == 0) CallHost(HOST_SLEEP);
    }

  private:
    // The step In falls on; 1.0 is 10 V, so In's range is -1..1.
    float Step(float in) const {
        if (m_step_count == 0) return 0.0f;
        const float position = (Flush(in) + 1.0f) * 0.5f * static_cast<float>(m_step_count);
        int step = std::isnan(position) ? 0 : static_cast<int>(std::floor(position));
        if (step < 0) step = 0;
        if (step >= m_step_count) step = m_step_count - 1;
        return m_steps[step];
    }

    // The table the named file holds; empty for no name, a file that cannot
    // be read, a word that is not a number, or more than kMaxSteps steps.
    void LoadTable() {
        m_step_count = 0;
        m_name[0] = '\0';
        CallHost(HOST_GET_FILE_PATH, PIN_TABLE, static_cast<std::int32_t>(kNameBytes), m_name);
        m_name[kNameBytes - 1] = '\0';
        if (m_name[0] == '\0' || !ReadSmallFile(m_name, m_file, kMaxFileBytes)) return;
        int count = 0;
        for (const char* at = m_file; *at != '\0';) {
            if (*at == '#') {
                while (*at != '\0' && *at != '\n') ++at;
            } else if (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == ',') {
                ++at;
            } else {
                float volts = 0.0f;
                if (count == kMaxSteps || !ParseVolts(at, volts)) return;  // a bad file
                m_steps[count++] = volts / 10.0f;
            }
        }
        m_step_count = count;
    }

    // Pin variables: the host writes the block's buffers before every call.
    float *m_in = nullptr, *m_out = nullptr;
    SEPin* m_out_pin = nullptr;
    float m_held = 0.0f;                 // Out while In holds still
    std::int32_t m_sleep_countdown = 0;  // samples of it to write before HOST_SLEEP
    float m_steps[kMaxSteps] = {};       // in samples (1.0 = 10 V)
    int m_step_count = 0;
    char m_name[kNameBytes] = {};
    char m_file[kMaxFileBytes] = {};
};

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index, SEModuleProperties* props) {
    if (index != 0 || props == nullptr) return 0;
    props->short_name = "Example Steps";
    props->long_name = "Example step table from a text file";
    props->about =
        "Out is the step of the table in Table File (volts, one after another) that In falls on, "
        "-10 V..+10 V split evenly; 0 V for a missing or bad file.";
    props->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type, SEHostCallback callback,
                                    void* host_ptr) {
    if (index != 0 || type != SE_MODULE_TYPE_AUDIO) return nullptr;
    Steps* module = new (std::nothrow) Steps(callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}
