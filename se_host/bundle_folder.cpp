#include "se_host/bundle_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "lv2/bundle_writer.h"
#include "lv2/port_map.h"
#include "patch/output_file.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// Whether se_host could have written the file into a bundle: the manifest,
// the plug-in's TTL, the bridge's configuration and the two libraries.
bool BundleFile(const fs::directory_entry& entry) {
    std::error_code error;
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) return false;
    const std::string name = entry.path().filename().string();
    const std::string extension = entry.path().extension().string();
    return name == lv2::kBundleConfigFile || extension == ".ttl" ||
           extension == search::kPluginSuffix;
}

// "" when every file in the folder is one a bundle of se_host's holds (and
// the bridge's configuration says it is one), else the first that is not.
std::string ForeignFile(const fs::path& folder) {
    std::error_code error;
    bool any = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (!BundleFile(entry)) return entry.path().filename().string();
        any = true;
    }
    if (error) return "(" + error.message() + ")";
    if (any && !fs::is_regular_file(folder / lv2::kBundleConfigFile, error))
        return "(no " + std::string(lv2::kBundleConfigFile) + ": not a bundle se_host wrote)";
    return "";
}

// "DIR/" names DIR itself, not a file in it.
std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

BundleFolder::BundleFolder(const std::string& dir, bool force)
    : m_dir(dir), m_target(patch::FollowLinks(WithoutTrailingSlashes(dir))) {
    std::error_code error;
    const fs::file_status status = fs::status(m_target, error);
    m_exists = fs::exists(status);
    if (m_exists && !fs::is_directory(status))
        throw engine::EngineError("cannot write the bundle " + dir + ": it is not a folder");
    if (m_exists) {
        const std::string foreign = ForeignFile(m_target);
        if (!foreign.empty() && !force)
            throw engine::EngineError("refusing to write the bundle into " + dir + ": it holds " +
                                      foreign +
                                      ", which se_host did not write (--force writes the bundle's "
                                      "files among them)");
        m_merge = !foreign.empty();
    }
    m_made_folders = patch::MakeFolders(m_target, "cannot write the bundle " + dir + ": ");
    std::string name = patch::TemporaryTemplate(m_target);
    if (mkdtemp(name.data()) == nullptr) {
        const int code = errno;
        Abandon();
        throw engine::EngineError("cannot write the bundle " + dir + ": " + std::strerror(code) +
                                  " (making a temporary folder beside it)");
    }
    m_temporary = name;
    // mkdtemp makes it private; a bundle is read by every user's host.
    fs::permissions(m_temporary,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
}

BundleFolder::~BundleFolder() { Abandon(); }

std::vector<Removal> BundleFolder::Removals() const {
    std::vector<Removal> removals = {{m_temporary, true, true}};
    for (auto folder = m_made_folders.rbegin(); folder != m_made_folders.rend(); ++folder)
        removals.push_back({*folder, true});
    return removals;
}

void BundleFolder::Abandon() {
    std::error_code error;
    if (!m_temporary.empty()) fs::remove_all(m_temporary, error);
    m_temporary.clear();
    patch::RemoveFolders(m_made_folders);
}

void BundleFolder::Commit() {
    const std::string failed = "cannot finish the bundle " + m_dir + ": ";
    std::error_code error;
    if (m_merge) {
        // Each file replaced in one step; the folder's other files stay.
        for (const fs::directory_entry& entry : fs::directory_iterator(m_temporary, error)) {
            const fs::path to = fs::path(m_target) / entry.path().filename();
            if (std::rename(entry.path().c_str(), to.c_str()) != 0)
                throw engine::EngineError(failed + std::strerror(errno) + " (moving " +
                                          entry.path().string() + ")");
        }
        if (error) throw engine::EngineError(failed + error.message());
    } else if (!m_exists) {
        if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
            throw engine::EngineError(failed + std::strerror(errno));
    } else if (renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_target.c_str(),
                         RENAME_EXCHANGE) != 0) {
        // A filesystem that cannot swap: the old bundle aside, the new one in.
        std::string aside = patch::TemporaryTemplate(m_target);
        if (mkdtemp(aside.data()) == nullptr)
            throw engine::EngineError(failed + std::strerror(errno));
        if (std::rename(m_target.c_str(), aside.c_str()) != 0) {
            const int code = errno;
            fs::remove(aside, error);
            throw engine::EngineError(failed + std::strerror(code));
        }
        if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
            const int code = errno;
            std::rename(aside.c_str(), m_target.c_str());
            throw engine::EngineError(failed + std::strerror(code));
        }
        m_temporary = aside;  // the old bundle, removed below
    }
    // What is left under the temporary name: the old bundle, or nothing.
    fs::remove_all(m_temporary, error);
    m_temporary.clear();
    m_made_folders.clear();
}

}  // namespace cli
