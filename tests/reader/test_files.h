// Files for one test: named after the running test so that tests run in
// parallel never share a file, written into the working directory (a relative
// name works the same through the POSIX and the Win32 file layer).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/reader/riff_builder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace riff {

inline std::string TestFileName(const std::string& suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("reader_") + info->test_suite_name() + "_" + info->name() + suffix;
    for (char& c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) c = '_';
    }
    return name + ".wav";
}

inline void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << name;
}

// The bytes in a file of its own, removed when the test ends.
class ScopedFile {
  public:
    explicit ScopedFile(const Bytes& bytes, const std::string& suffix = "")
        : m_name(TestFileName(suffix)) {
        WriteFile(m_name, bytes);
    }
    ~ScopedFile() { std::remove(m_name.c_str()); }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    const char* name() const { return m_name.c_str(); }

  private:
    std::string m_name;
};

// `head`, zeros, and `tail` ending at `total_bytes`, without writing the
// zeros (sparse where the file system allows it). False if the platform
// refused.
inline bool MakeLongFile(const std::string& name, const Bytes& head, std::int64_t total_bytes,
                         const Bytes& tail = {}) {
    WriteFile(name, head);
    const std::int64_t tail_at = total_bytes - static_cast<std::int64_t>(tail.size());
#ifdef _WIN32
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const auto move_to = [file](std::int64_t offset) {
        LONG high = static_cast<LONG>(offset >> 32);
        const DWORD low =
            SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFF), &high, FILE_BEGIN);
        return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
    };
    bool ok = move_to(total_bytes) && SetEndOfFile(file) != 0;
    DWORD written = 0;
    if (ok && !tail.empty())
        ok = move_to(tail_at) &&
             ::WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) &&
             written == tail.size();
    CloseHandle(file);
    return ok;
#else
    if (::truncate(name.c_str(), static_cast<off_t>(total_bytes)) != 0) return false;
    if (tail.empty()) return true;
    std::FILE* file = std::fopen(name.c_str(), "r+b");
    if (file == nullptr) return false;
    const bool ok = ::fseeko(file, static_cast<off_t>(tail_at), SEEK_SET) == 0 &&
                    std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
    return std::fclose(file) == 0 && ok;
#endif
}

}  // namespace riff
