#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "wave_player/platform_file.h"

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

PlatformFile::~PlatformFile() { Close(); }

bool PlatformFile::Open(const char* name) {
    Close();
    if (name == nullptr) return false;
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none
    // comes. Only a regular file is kept; its reads then block as usual.
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    m_handle = fd;
    m_position = 0;
    return true;
}

void PlatformFile::Close() {
    if (!IsOpen()) return;
    ::close(static_cast<int>(m_handle));
    m_handle = INVALID;
}

std::int32_t PlatformFile::Read(void* destination, std::int32_t bytes) {
    if (!IsOpen() || bytes < 0) return -1;
    const int fd = static_cast<int>(m_handle);
    auto* out = static_cast<unsigned char*>(destination);
    std::int32_t delivered = 0;
    // pread() may return less than asked before the end (signals); keep
    // going until the request is met or the file ends.
    while (delivered < bytes) {
        const ssize_t got = ::pread(fd, out + delivered, static_cast<size_t>(bytes - delivered),
                                    static_cast<off_t>(m_position + delivered));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        delivered += static_cast<std::int32_t>(got);
    }
    m_position += delivered;
    return delivered;
}

bool PlatformFile::Seek(std::int64_t offset) {
    if (!IsOpen() || offset < 0) return false;
    m_position = offset;
    return true;
}

std::int64_t PlatformFile::Size() {
    if (!IsOpen()) return -1;
    struct stat info;
    if (::fstat(static_cast<int>(m_handle), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}
