/*
 * Implements PlatformFile over named byte arrays held in memory, so that tests can make reads and
 * size queries fail. Add stores a file, Open finds it by name and appends a cursor to a second
 * table, and the handle is that cursor's index, through which Read, Seek and Size reach the bytes.
 * Both tables are shared by the whole process until RemoveAll empties them.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "tests/reader/fake_files.h"
#include "wave_player/platform_file.h"

namespace fake_files {
namespace {

struct OpenFake {
    const FakeFile* file;
    std::int64_t position;
};

std::map<std::string, FakeFile>& Files() {
    static std::map<std::string, FakeFile> files;
    return files;
}

// Indexed by the handle.
std::vector<OpenFake>& Opened() {
    static std::vector<OpenFake> opened;
    return opened;
}

}  // namespace

// Assigning to a name already present overwrites the map entry in place, so files already open see
// the new content and keep their position.
void Add(const std::string& name, const FakeFile& file) { Files()[name] = file; }

void RemoveAll() {
    Files().clear();
    Opened().clear();
}

}  // namespace fake_files

using fake_files::FakeFile;
using fake_files::Opened;

PlatformFile::~PlatformFile() { Close(); }

bool PlatformFile::Open(const char* name) {
    Close();
    if (name == nullptr) return false;
    const auto found = fake_files::Files().find(name);
    if (found == fake_files::Files().end()) return false;
    Opened().push_back({&found->second, 0});
    m_handle = static_cast<std::intptr_t>(Opened().size() - 1);
    return true;
}

// The entry in Opened stays, because erasing it would shift the indexes other handles hold.
void PlatformFile::Close() { m_handle = INVALID; }

std::int32_t PlatformFile::Read(void* destination, std::int32_t bytes) {
    if (!IsOpen() || bytes < 0) return -1;
    auto& open = Opened()[static_cast<std::size_t>(m_handle)];
    const FakeFile& file = *open.file;
    if (open.position >= file.fail_from && open.position < file.fail_to) return -1;
    const auto size = static_cast<std::int64_t>(file.bytes.size());
    // A position at or past the end gives 0, not -1: in a 60-byte file, 8 bytes asked for at 56
    // deliver 4, and at 60 none.
    const std::int64_t delivered =
        std::max<std::int64_t>(0, std::min<std::int64_t>(bytes, size - open.position));
    if (delivered > 0) {
        std::memcpy(destination, file.bytes.data() + open.position,
                    static_cast<std::size_t>(delivered));
    }
    open.position += delivered;
    return static_cast<std::int32_t>(delivered);
}

bool PlatformFile::Seek(std::int64_t offset) {
    if (!IsOpen() || offset < 0) return false;
    Opened()[static_cast<std::size_t>(m_handle)].position = offset;
    return true;
}

std::int64_t PlatformFile::Size() {
    if (!IsOpen()) return -1;
    const FakeFile& file = *Opened()[static_cast<std::size_t>(m_handle)].file;
    return file.size_fails ? -1 : static_cast<std::int64_t>(file.bytes.size());
}
