/*
 * Keeps a fixed-size record of what a run is doing in a file that processes can share.
 * CreateWhereFile has to come first, because MappedWhere opens only an existing file; it maps the
 * record shared, so stores through it need no write call. ReadWhereFile takes a copy back out, and
 * WhereText turns that copy into a phrase for a message.
 */
#include "validate/where.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "engine/plugin_library.h"
#include "validate/child_process.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace validate {

// Cuts text that does not fit: with size 8, "processing" is stored as "process". `size` must be at
// least 1, as size - 1 would wrap at 0.
void SetText(char* field, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

#if defined(_WIN32)

MappedWhere::MappedWhere(const std::string& path) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw engine::EngineError("cannot open " + path);
    HANDLE mapping =
        CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, sizeof(WhereRecord), nullptr);
    // The mapping object keeps the file open by itself.
    CloseHandle(file);
    if (mapping == nullptr) throw engine::EngineError("cannot map " + path);
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(WhereRecord));
    if (view == nullptr) {
        CloseHandle(mapping);
        throw engine::EngineError("cannot map " + path);
    }
    m_handle = mapping;
    m_record = static_cast<WhereRecord*>(view);
}

MappedWhere::~MappedWhere() {
    UnmapViewOfFile(m_record);
    CloseHandle(static_cast<HANDLE>(m_handle));
}

#else

MappedWhere::MappedWhere(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) throw engine::EngineError("cannot open " + path);
    // MAP_SHARED carries stores to the file; under MAP_PRIVATE they would stay in this process.
    void* view = mmap(nullptr, sizeof(WhereRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) throw engine::EngineError("cannot map " + path);
    m_record = static_cast<WhereRecord*>(view);
}

MappedWhere::~MappedWhere() { munmap(m_record, sizeof(WhereRecord)); }

#endif

void CreateWhereFile(const std::string& path) {
    const WhereRecord zero{};
    // Cleared so that an error left by an earlier call is not reported as this one's.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&zero), sizeof zero);
    // Closing flushes the buffer, so a full disk shows in the test below.
    out.close();
    if (!out)
        throw OwnWriteError("cannot write " + path + ": " +
                            std::strerror(errno != 0 ? errno : EIO));
}

WhereRecord ReadWhereFile(const std::string& path) {
    WhereRecord where{};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(&where), sizeof where);
    // A missing or short file gives the zero record, which WhereText reads as "outside any plan".
    if (!in) where = WhereRecord{};
    where.plan[sizeof where.plan - 1] = '\0';
    where.call[sizeof where.call - 1] = '\0';
    return where;
}

std::string WhereText(const WhereRecord& where) {
    const std::string call = where.call;
    if (where.in_plan == 0 || where.plan[0] == '\0')
        return call.empty() ? "outside any plan" : "in " + call + ", outside any plan";
    const std::string clock = std::to_string(where.clock);
    // For "plan 12" at clock 4096: "plan 12, in the block at clock 4096".
    if (call.empty() || call == "process call")
        return std::string(where.plan) + ", in the block at clock " + clock;
    if (call == "event delivery")
        return std::string(where.plan) + ", in an event delivery at clock " + clock;
    return std::string(where.plan) + ", in " + call;
}

}  // namespace validate
