#include "patch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "engine/plugin_library.h"

namespace patch {

namespace fs = std::filesystem;

namespace {

// As the kernel allows when it resolves a path.
constexpr int kMostLinks = 40;

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

// The temporary shares the target's folder because rename cannot cross file systems. The dot and
// suffix add 8 bytes, so with a limit of 255 a file name of 247 bytes still fits and one of 248
// gets the short template.
std::string TemporaryTemplate(const std::string& target) {
    const fs::path path(target);
    const fs::path beside = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    long name_max = pathconf(beside.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    std::string name = "." + path.filename().string() + ".XXXXXX";
    if (name.size() > static_cast<std::size_t>(name_max)) name = ".se_host.XXXXXX";
    return (beside / name).string();
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0) {
            if (errno == ELOOP)
                throw engine::EngineError("cannot write " + path + ": its symlinks form a loop");
            return current;  // not there yet: it is made, or the open says why
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::error_code error;
        const fs::path target = fs::read_symlink(current, error);
        if (error) throw engine::EngineError("cannot write " + path + ": " + error.message());
        current = target.is_relative() ? (fs::path(current).parent_path() / target).string()
                                       : target.string();
    }
    throw engine::EngineError("cannot write " + path + ": its symlinks form a loop");
}

std::vector<std::string> MakeFolders(const std::string& target, const std::string& failed) {
    std::vector<std::string> made;
    std::error_code error;
    for (fs::path folder = fs::path(target).parent_path();
         !folder.empty() && !fs::exists(folder, error); folder = folder.parent_path())
        made.insert(made.begin(), folder.string());
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (!fs::create_directory(made[i], error) && error) {
            const std::string folder = made[i];
            made.resize(i);
            RemoveFolders(made);
            throw engine::EngineError(failed + "cannot make the folder " + folder + ": " +
                                      error.message());
        }
    }
    return made;
}

void RemoveFolders(std::vector<std::string>& made) {
    // remove takes only a folder left empty.
    std::error_code error;
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) fs::remove(*folder, error);
    made.clear();
}

OutputFile::OutputFile(const std::string& path, bool in_place) : m_path(path) {
    if (path == kStandardOutput) {
        // The stream keeps the descriptor; whatever else is printed to
        // standard output (the summary, a module's own lines) goes to
        // standard error, so nothing mixes into the sound.
        std::fflush(stdout);
        m_descriptor = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_descriptor < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
            throw engine::EngineError("cannot write to standard output: " + Reason(errno));
        return;
    }
    // A FIFO, a terminal, a device such as /dev/null or /dev/stdout: nothing
    // to keep, written as it comes (a FIFO's open waits for its reader).
    struct stat reached {};
    if (stat(path.c_str(), &reached) == 0 && !S_ISREG(reached.st_mode) &&
        !S_ISDIR(reached.st_mode)) {
        m_descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (m_descriptor < 0)
            throw engine::EngineError("cannot write " + path + ": " + Reason(errno));
        // /dev/stdout, or a FIFO that standard output writes too: the sound
        // has it alone, as with "-".
        struct stat out {};
        if (!S_ISCHR(reached.st_mode) && fstat(STDOUT_FILENO, &out) == 0 &&
            out.st_dev == reached.st_dev && out.st_ino == reached.st_ino) {
            std::fflush(stdout);
            dup2(STDERR_FILENO, STDOUT_FILENO);
        }
        return;
    }
    m_target = FollowLinks(path);
    struct stat old {};
    const bool exists = stat(m_target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        throw engine::EngineError("cannot write " + path + ": it is a folder");
    if (exists && access(m_target.c_str(), W_OK) != 0)
        throw engine::EngineError("cannot write " + path + ": " + Reason(errno) +
                                  " (the file is write-protected)");
    if (exists && old.st_nlink > 1) {
        if (!in_place)
            throw engine::EngineError(
                "cannot write " + path + ": it has " + std::to_string(old.st_nlink) +
                " hard links, which replacing it would cut off (--force writes it in place)");
        m_in_place = true;
    }

    m_made_folders = MakeFolders(m_target, "cannot write " + path + ": ");

    // Every later step goes through the folder's descriptor: a folder
    // renamed or swapped meanwhile still gets the file, or loses nothing.
    const fs::path target(m_target);
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    m_name = target.filename().string();
    m_folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        const int code = errno;
        Abandon();
        throw engine::EngineError("cannot write " + path + ": " + Reason(code) + " (opening " +
                                  folder + ")");
    }
    const std::string name = fs::path(TemporaryTemplate(m_target)).filename().string();
    std::random_device random;
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100 && m_descriptor < 0; ++attempt) {
        m_temporary_name = name.substr(0, name.size() - 6);
        for (int i = 0; i < 6; ++i) m_temporary_name += kLetters[random() % (sizeof kLetters - 1)];
        m_descriptor =
            openat(m_folder, m_temporary_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_descriptor < 0 && errno != EEXIST) break;
    }
    if (m_descriptor < 0) {
        const int code = errno;
        m_temporary_name.clear();
        Abandon();
        throw engine::EngineError("cannot write " + path + ": " + Reason(code) +
                                  " (making a temporary file in " + folder + ")");
    }
    m_temporary = (fs::path(folder) / m_temporary_name).string();
    // The finished file gets the old file's mode and owner, or a new file's mode.
    if (exists) {
        fchmod(m_descriptor, old.st_mode & 07777);
        if (fchown(m_descriptor, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the user's own file stays theirs.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(m_descriptor, 0666 & ~mask);
    }
}

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
    if (m_descriptor >= 0) close(m_descriptor);
    m_descriptor = -1;
    if (!m_temporary_name.empty()) unlinkat(m_folder, m_temporary_name.c_str(), 0);
    m_temporary_name.clear();
    m_temporary.clear();
    if (m_folder >= 0) close(m_folder);
    m_folder = -1;
    RemoveFolders(m_made_folders);
}

void OutputFile::Commit() {
    if (m_descriptor < 0) return;
    if (m_temporary.empty()) {  // a device
        const int closed = close(m_descriptor);
        m_descriptor = -1;
        if (closed != 0)
            throw engine::EngineError("cannot finish " + m_path + ": " + Reason(errno));
        return;
    }
    if (fsync(m_descriptor) != 0)
        throw engine::EngineError("cannot finish " + m_path + ": " + Reason(errno));
    if (m_in_place) {
        CopyOverTarget();
    } else {
        const int closed = close(m_descriptor);
        m_descriptor = -1;
        if (closed != 0)
            throw engine::EngineError("cannot finish " + m_path + ": " + Reason(errno));
        if (renameat(m_folder, m_temporary_name.c_str(), m_folder, m_name.c_str()) != 0)
            throw engine::EngineError("cannot finish " + m_path + ": " + Reason(errno) +
                                      " (renaming " + m_temporary + ")");
    }
    m_temporary_name.clear();
    m_temporary.clear();
    m_made_folders.clear();
    // The new name reaches the disk with the folder.
    fsync(m_folder);
    close(m_folder);
    m_folder = -1;
}

// The finished temporary's bytes over the target itself, which keeps its
// inode and so every hard link to it. A failure here leaves the target cut
// short, as any write in place would.
void OutputFile::CopyOverTarget() {
    const int target = openat(m_folder, m_name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (target < 0)
        throw engine::EngineError("cannot finish " + m_path + ": " + Reason(errno) +
                                  " (writing it in place)");
    std::vector<char> buffer(1 << 20);
    bool good = lseek(m_descriptor, 0, SEEK_SET) == 0;
    while (good) {
        const ssize_t got = read(m_descriptor, buffer.data(), buffer.size());
        if (got <= 0) {
            good = got == 0;
            break;
        }
        for (ssize_t done = 0; good && done < got;) {
            const ssize_t put =
                write(target, buffer.data() + done, static_cast<std::size_t>(got - done));
            good = put > 0;
            done += put;
        }
    }
    good = good && fsync(target) == 0;
    const int code = errno;
    close(target);
    if (!good)
        throw engine::EngineError("cannot finish " + m_path + ": " + Reason(code) +
                                  " (writing it in place)");
    unlinkat(m_folder, m_temporary_name.c_str(), 0);
    close(m_descriptor);
    m_descriptor = -1;
}

}  // namespace patch
