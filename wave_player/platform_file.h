// The reader's view of a file: open an existing file for reading, read bytes
// at the current position, move the position. The POSIX build keeps the
// position itself and reads at an offset, so a move costs no system call;
// under Wine a read at an offset costs far more than a move, so the Windows
// build moves the handle's own position. One implementation per
// platform (Win32 handles on Windows, POSIX descriptors elsewhere); the
// reader does not know which one it runs on.
#pragma once

#include <cstdint>

class PlatformFile {
  public:
    PlatformFile() = default;
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;
    ~PlatformFile();

    // Opens an existing regular file read-only while other openers may read
    // and write it. `name` is an 8-bit path as the host delivers it. Closes
    // any file this object held before. False, without waiting, if the file
    // cannot be opened or is no regular file (a FIFO, a device, a directory).
    bool Open(const char* name);
    void Close();
    bool IsOpen() const { return m_handle != INVALID; }

    // Reads up to `bytes` bytes from the current position into `destination`
    // and moves the position past them. Returns the bytes delivered, fewer
    // than asked only at the end of the file, or -1 if the read failed.
    std::int32_t Read(void* destination, std::int32_t bytes);

    // Moves the position to `offset` bytes from the start of the file; an
    // offset past the end is allowed and reads there deliver 0 bytes. False
    // if the platform refused (a negative offset, no open file).
    bool Seek(std::int64_t offset);

    // The file's length in bytes, or -1 if it cannot be queried. Leaves the
    // position where it was.
    std::int64_t Size();

  private:
    // A POSIX descriptor or a Win32 HANDLE; -1 is "none" on both
    // (INVALID_HANDLE_VALUE is the handle whose bits are all ones).
    static constexpr std::intptr_t INVALID = -1;
    std::intptr_t m_handle = INVALID;
    std::int64_t m_position = 0;  // POSIX: bytes from the start of the file
};
