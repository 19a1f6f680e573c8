#include <windows.h>

#include "wave_player/platform_file.h"

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// SetFilePointer with a high word: the 64-bit position it lands on. On
// failure it answers all ones in the low word and leaves the high word as
// given, so callers compare the result with the position they asked for.
std::int64_t MovePointer(HANDLE file, std::int64_t distance, DWORD method) {
    LONG high = static_cast<LONG>(distance >> 32);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    const std::uint64_t position =
        (static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low;
    return static_cast<std::int64_t>(position);
}

}  // namespace

PlatformFile::~PlatformFile() { Close(); }

bool PlatformFile::Open(const char* name) {
    Close();
    if (name == nullptr) return false;
    const HANDLE file = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A pipe, console or other device is no wave file, and reads from it may
    // wait for ever.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return false;
    }
    m_handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

void PlatformFile::Close() {
    if (!IsOpen()) return;
    CloseHandle(AsHandle(m_handle));
    m_handle = INVALID;
}

std::int32_t PlatformFile::Read(void* destination, std::int32_t bytes) {
    if (!IsOpen() || bytes < 0) return -1;
    DWORD delivered = 0;
    if (!ReadFile(AsHandle(m_handle), destination, static_cast<DWORD>(bytes), &delivered,
                  nullptr)) {
        return -1;
    }
    return static_cast<std::int32_t>(delivered);
}

bool PlatformFile::Seek(std::int64_t offset) {
    if (!IsOpen() || offset < 0) return false;
    const HANDLE file = AsHandle(m_handle);
    if (MovePointer(file, offset, FILE_BEGIN) == offset) return true;
    // Past what the volume can hold (a "ds64" size of 16 TiB or more) the
    // system refuses the position; the end of the file reads the same
    // nothing.
    const std::int64_t end = Size();
    return end >= 0 && offset > end && MovePointer(file, end, FILE_BEGIN) == end;
}

std::int64_t PlatformFile::Size() {
    if (!IsOpen()) return -1;
    const HANDLE file = AsHandle(m_handle);
    const std::int64_t here = MovePointer(file, 0, FILE_CURRENT);
    if (here < 0) return -1;
    const std::int64_t end = MovePointer(file, 0, FILE_END);
    if (MovePointer(file, here, FILE_BEGIN) != here) return -1;
    return end;
}
