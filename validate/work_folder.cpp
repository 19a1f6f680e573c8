/*
 * Ties each temporary folder to a process through its name: the constructor writes the process id
 * there and Owner parses it back, so both must keep one format. The destructor removes a folder in
 * the normal case. RemoveWorkFolders scans the temporary directory for those left over.
 */
#include "validate/work_folder.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "engine/plugin_library.h"
#include "validate/child_process.h"

namespace validate {

namespace {

constexpr const char* kPrefix = "se_validate_";

// The owner's process id in a folder's name, or 0 when it is none of ours.
unsigned long Owner(const std::string& name) {
    if (name.compare(0, std::strlen(kPrefix), kPrefix) != 0) return 0;
    const std::string rest = name.substr(std::strlen(kPrefix));
    char* end = nullptr;
    const unsigned long id = std::strtoul(rest.c_str(), &end, 10);
    // Needs a digit, then an underscore: se_validate_812_0_x gives 812, se_validate_812 gives 0.
    return end != rest.c_str() && *end == '_' ? id : 0;
}

}  // namespace

WorkFolder::WorkFolder(const std::string& purpose) {
    static int made = 0;
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) throw OwnWriteError("no temporary directory: " + error.message());
    m_path = base / (kPrefix + std::to_string(ThisProcessId()) + "_" + std::to_string(made++) +
                     "_" + purpose);
    std::filesystem::remove_all(m_path, error);  // a folder of an earlier process of this id
    std::filesystem::create_directories(m_path, error);
    if (error) throw OwnWriteError("cannot make " + m_path.string() + ": " + error.message());
}

WorkFolder::~WorkFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

void RemoveWorkFolders(unsigned long owner) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const unsigned long id = Owner(entry.path().filename().string());
        // This process's own folders stay, even when its id is passed as owner.
        if (id == 0 || id == ThisProcessId()) continue;
        // A given owner is matched without checking whether it still runs.
        if (owner != 0 ? id == owner : !ProcessRuns(id)) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace validate
