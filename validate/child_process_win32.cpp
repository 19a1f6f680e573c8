#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/plugin_library.h"
#include "validate/child_process.h"

namespace validate {

namespace {

// One argument as the C runtime's parser reads it back.
std::string Quote(const std::string& arg) {
    // Backslashes alone need no quoting, because the parser takes them literally unless a quote
    // follows. An empty argument does need it, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes in front of a quote are doubled and one more escapes the quote itself, so
        // one backslash before a quote becomes three. In front of another character the run is
        // written unchanged.
        if (c == '"') backslashes = 2 * backslashes + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote comes next, so a trailing run is doubled: one final backslash becomes two.
    // Left single, it would escape the closing quote and the next argument would run into this
    // one.
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

// Gives text such as "exception 0xC0000005 (access violation)"; a code without a name below gives
// the number alone.
std::string ExceptionText(DWORD code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    const char* name = nullptr;
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            name = "access violation";
            break;
        case EXCEPTION_STACK_OVERFLOW:
            name = "stack overflow";
            break;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            name = "integer divide by zero";
            break;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            name = "illegal instruction";
            break;
        case EXCEPTION_PRIV_INSTRUCTION:
            name = "privileged instruction";
            break;
        case EXCEPTION_BREAKPOINT:
            name = "breakpoint";
            break;
        case 0xC0000409u:
            name = "stack buffer overrun";
            break;
        default:
            break;
    }
    std::string text = std::string("exception ") + hex;
    if (name != nullptr) text += std::string(" (") + name + ")";
    return text;
}

// With this answer the system ends the process with the exception's code as its exit code, which
// is what Wait tests for a crash.
LONG WINAPI EndAtOnce(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

volatile LONG g_stop = 0;
volatile LONG g_children = 0;  // ChildProcess objects alive

// Ctrl-C, Ctrl-Break, a closed console, a log-off or shutdown: with a child
// running, noted, and the loop that waits for it stops the run; with none,
// the default (the process ends). The job objects kill the children in any
// case when this process ends.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (g_children == 0) return FALSE;
    // CTRL_C_EVENT is 0, which in g_stop means that nothing was asked, so one is added: Ctrl-C is
    // stored as 1, Ctrl-Break as 2.
    InterlockedExchange(&g_stop, static_cast<LONG>(event) + 1);
    // TRUE keeps this process alive after Ctrl-C or Ctrl-Break. For the other events FALSE passes
    // on to the default handler, which ends the process.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

struct ChildProcess::Platform {
    PROCESS_INFORMATION process{};
    HANDLE job = nullptr;
    double memory_limit_gib = 0.0;
    double seen_peak = 0.0;  // bytes, as seen while it ran
    // The parent's own handle on the output file: a file object apart from
    // the child's, so that reading and trimming it never move the child's
    // file position.
    HANDLE output = INVALID_HANDLE_VALUE;
    long long dropped_to = 0;  // the end of the range given back last
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path,
                           double memory_limit_gib, bool in_memory)
    : m_platform(std::make_unique<Platform>()), m_output_path(output_path) {
    (void)in_memory;  // Windows has no file of memory a child can inherit as its output
    static const bool handler = SetConsoleCtrlHandler(&OnConsoleEvent, TRUE) != 0;
    (void)handler;
    m_platform->memory_limit_gib = memory_limit_gib;
    InterlockedIncrement(&g_children);
    // Every process in the job dies when its last handle closes: when this
    // object goes, and when this process ends however it ends.
    m_platform->job = CreateJobObjectA(nullptr, nullptr);
    if (m_platform->job == nullptr) {
        InterlockedDecrement(&g_children);
        throw engine::EngineError("cannot make a job object (error " +
                                  std::to_string(GetLastError()) + ")");
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (memory_limit_gib > 0.0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(memory_limit_gib * 1073741824.0);
    }
    SetInformationJobObject(m_platform->job, JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(m_platform->job);
        InterlockedDecrement(&g_children);
        throw OwnWriteError("cannot write " + output_path + " (error " +
                            std::to_string(GetLastError()) + ")");
    }
    // Sparse, so that the middle of a flood can be given back (NTFS; other
    // filesystems keep it, see DropOutput).
    DWORD returned = 0;
    DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    m_platform->output =
        CreateFileA(output_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + Quote(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    // Suspended until it is in the job, so nothing it starts escapes.
    const BOOL started =
        CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                       nullptr, &startup, &m_platform->process);
    const DWORD error = GetLastError();
    CloseHandle(out);
    if (!started) {
        CloseHandle(m_platform->job);
        InterlockedDecrement(&g_children);
        throw engine::EngineError("cannot start " + argv[0] + " (error " + std::to_string(error) +
                                  ")");
    }
    AssignProcessToJobObject(m_platform->job, m_platform->process.hProcess);
    ResumeThread(m_platform->process.hThread);
}

ChildProcess::~ChildProcess() {
    if (!m_ended) {
        Kill();
        Wait(std::numeric_limits<double>::infinity());
    }
    CloseHandle(m_platform->process.hThread);
    CloseHandle(m_platform->process.hProcess);
    CloseHandle(m_platform->job);
    if (m_platform->output != INVALID_HANDLE_VALUE) CloseHandle(m_platform->output);
    InterlockedDecrement(&g_children);
}

unsigned long ChildProcess::Id() const { return m_platform->process.dwProcessId; }

long long ChildProcess::OutputSize() const {
    LARGE_INTEGER size{};
    if (m_platform->output == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_platform->output, &size))
        return 0;
    return static_cast<long long>(size.QuadPart);
}

namespace {

bool WriteAt(HANDLE file, long long at, const std::string& bytes) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD written = 0;
    return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &where) &&
           written == bytes.size();
}

// Where zeroing a range is not supported (Wine keeps no sparse ranges), the
// file is cut at `from` and its end, [to, size), written back at its place:
// what lies between is a hole, which takes no room on a filesystem that
// has holes (every one Wine runs on). A write the child makes between the
// last look at the size and the cut, a few microseconds, would read as
// zeros: the cut is made only when the size is as it was read.
bool CutMiddle(HANDLE file, long long from, long long to) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart <= to) return false;
    std::string tail(static_cast<std::size_t>(size.QuadPart - to), '\0');
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(to & 0xFFFFFFFF);
    where.OffsetHigh = static_cast<DWORD>(to >> 32);
    DWORD got = 0;
    if (!ReadFile(file, &tail[0], static_cast<DWORD>(tail.size()), &got, &where) ||
        got != tail.size())
        return false;
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(file, &now) || now.QuadPart != size.QuadPart) return false;
    LARGE_INTEGER cut{};
    cut.QuadPart = from;
    if (!SetFilePointerEx(file, cut, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return false;
    return WriteAt(file, to, tail);
}

}  // namespace

void ChildProcess::DropOutput(long long from, long long to) {
    HANDLE file = m_platform->output;
    // Whole pages only, and only what is new since the last time.
    constexpr long long kPage = 4096;
    from = std::max((from + kPage - 1) / kPage * kPage, m_platform->dropped_to);
    to = to / kPage * kPage;
    if (file == INVALID_HANDLE_VALUE || to <= from) return;
    FILE_ZERO_DATA_INFORMATION range{};
    range.FileOffset.QuadPart = from;
    range.BeyondFinalZero.QuadPart = to;
    DWORD returned = 0;
    if (DeviceIoControl(file, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &returned,
                        nullptr) ||
        CutMiddle(file, from, to))
        m_platform->dropped_to = to;
}

std::string ChildProcess::LeftBehind() {
    // While the child runs it would be counted as a leftover itself, so nothing is reported until
    // Wait has seen its end.
    if (!m_ended) return {};
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(m_platform->job, JobObjectBasicAccountingInformation,
                                   &accounting, sizeof accounting, nullptr) ||
        accounting.ActiveProcesses == 0)
        return {};
    const DWORD running = accounting.ActiveProcesses;
    TerminateJobObject(m_platform->job, 1);
    return "left " + std::to_string(running) + (running == 1 ? " process" : " processes") +
           " running, killed now";
}

bool ChildProcess::Wait(double seconds) {
    if (m_ended) return true;
    // A DWORD of milliseconds ends near 4.29 million seconds, so from 4 million on, infinity
    // included, the wait has no bound.
    const DWORD ms = seconds >= 4.0e6 ? INFINITE : static_cast<DWORD>(seconds * 1000.0);
    if (WaitForSingleObject(m_platform->process.hProcess, ms) != WAIT_OBJECT_0) {
        // A wait that times out also samples the memory in use, so frequent short waits give a
        // closer seen_peak.
        PROCESS_MEMORY_COUNTERS now{};
        now.cb = sizeof now;
        if (K32GetProcessMemoryInfo(m_platform->process.hProcess, &now, sizeof now))
            m_platform->seen_peak =
                std::max({m_platform->seen_peak, static_cast<double>(now.PagefileUsage),
                          static_cast<double>(now.WorkingSetSize)});
        return false;
    }
    // Later calls return true at once and leave m_end as it is.
    m_ended = true;
    DWORD code = 0;
    GetExitCodeProcess(m_platform->process.hProcess, &code);
    // The job's peak, the process's, or (Wine keeps neither, nor enforces
    // the job's limit) what was seen while it ran.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    double peak = 0.0;
    if (QueryInformationJobObject(m_platform->job, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits, nullptr))
        peak = static_cast<double>(limits.PeakProcessMemoryUsed);
    if (K32GetProcessMemoryInfo(m_platform->process.hProcess, &counters, sizeof counters))
        peak = std::max(peak, static_cast<double>(counters.PeakPagefileUsage));
    peak = std::max(peak, m_platform->seen_peak);
    m_end.peak_gib = peak / 1073741824.0;
    // A guess from the peak: with a limit of 2 GiB, a peak above 1 GiB counts. A failed large
    // allocation does not show in the peak, so waiting for the full limit would miss it.
    m_end.out_of_memory =
        m_platform->memory_limit_gib > 0.0 && m_end.peak_gib > 0.5 * m_platform->memory_limit_gib;
    // Exception codes have the top two bits set; exit statuses do not.
    if ((code & 0xC0000000u) == 0xC0000000u || code == EXCEPTION_BREAKPOINT) {
        // EXCEPTION_BREAKPOINT is tested by name because its code, 0x80000003, has only the top
        // bit set.
        m_end.crashed = true;
        m_end.crash = ExceptionText(code);
    } else {
        m_end.exit_code = static_cast<int>(code);
    }
    return true;
}

void ChildProcess::Kill() {
    if (m_ended) return;
    // Ending the job takes the child's own children too; the second call reaches the child even if
    // it is not in the job. Wait must still be called to collect the end.
    TerminateJobObject(m_platform->job, 1);
    TerminateProcess(m_platform->process.hProcess, 1);
}

void PrepareChild(double) {
    // Without these modes an error box could hold the failed process open until somebody closes
    // it.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&EndAtOnce);
}

long long OutputOffset() {
    std::fflush(stdout);
    std::fflush(stderr);
    LONG high = 0;
    const DWORD low = SetFilePointer(GetStdHandle(STD_OUTPUT_HANDLE), 0, &high, FILE_CURRENT);
    // The low half can rightly be 0xFFFFFFFF in a large file, so the last error decides whether
    // the call failed. A high half of 1 and a low half of 5 give 4294967301.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return (static_cast<long long>(high) << 32) | low;
}

double MemoryLimitGiB() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A null job means the one the calling process is in, so a child reads back the limit its
    // parent set on the job.
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits, nullptr) ||
        (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) == 0)
        return 0.0;
    return static_cast<double>(limits.ProcessMemoryLimit) / 1073741824.0;
}

int StopRequested() { return static_cast<int>(g_stop); }

bool ProcessRuns(unsigned long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    // Access denied proves that a process with this id exists; other errors count as not running.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process that has ended can still be opened while someone holds a handle to it, so opening
    // it is not enough. A zero wait times out only while it runs.
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

unsigned long ThisProcessId() { return GetCurrentProcessId(); }

// Works as OutputOffset does but flushes nothing first.
long long ErrorOffset() {
    LONG high = 0;
    const DWORD low = SetFilePointer(GetStdHandle(STD_ERROR_HANDLE), 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return (static_cast<long long>(high) << 32) | low;
}

std::string ThisProgram() {
    char path[MAX_PATH];
    // A failed call returns 0, which gives an empty string.
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

}  // namespace validate
