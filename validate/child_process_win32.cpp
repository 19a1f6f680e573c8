#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "engine/plugin_library.h"
#include "validate/child_process.h"

namespace validate {

namespace {

// One argument as the C runtime's parser reads it back.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = 2 * backslashes + 1;
        quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, '\\');
    return quoted + "\"";
}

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

LONG WINAPI EndAtOnce(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

struct ChildProcess::Platform {
    PROCESS_INFORMATION process{};
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& output_path)
    : m_platform(std::make_unique<Platform>()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileA(output_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) throw engine::HostError("cannot write " + output_path);
    std::string line;
    for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + Quote(arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    const BOOL started = CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &m_platform->process);
    CloseHandle(out);
    if (!started)
        throw engine::HostError("cannot start " + argv[0] + " (error " +
                                std::to_string(GetLastError()) + ")");
}

ChildProcess::~ChildProcess() {
    if (!m_ended) {
        Kill();
        Wait(std::numeric_limits<double>::infinity());
    }
    CloseHandle(m_platform->process.hThread);
    CloseHandle(m_platform->process.hProcess);
}

bool ChildProcess::Wait(double seconds) {
    if (m_ended) return true;
    const DWORD ms = seconds >= 4.0e6 ? INFINITE : static_cast<DWORD>(seconds * 1000.0);
    if (WaitForSingleObject(m_platform->process.hProcess, ms) != WAIT_OBJECT_0) return false;
    m_ended = true;
    DWORD code = 0;
    GetExitCodeProcess(m_platform->process.hProcess, &code);
    // Exception codes have the top two bits set; exit statuses do not.
    if ((code & 0xC0000000u) == 0xC0000000u || code == EXCEPTION_BREAKPOINT) {
        m_end.crashed = true;
        m_end.crash = ExceptionText(code);
    } else {
        m_end.exit_code = static_cast<int>(code);
    }
    return true;
}

void ChildProcess::Kill() {
    if (!m_ended) TerminateProcess(m_platform->process.hProcess, 1);
}

void PrepareChild() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&EndAtOnce);
}

long long OutputOffset() {
    std::fflush(stdout);
    std::fflush(stderr);
    LONG high = 0;
    const DWORD low = SetFilePointer(GetStdHandle(STD_OUTPUT_HANDLE), 0, &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return (static_cast<long long>(high) << 32) | low;
}

std::string ThisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

}  // namespace validate
