// A file that se_host writes whole or not at all. The data goes to a
// temporary file beside the target and is renamed over it only once
// complete and on disk, both through a descriptor of the folder: a folder
// renamed or swapped meanwhile still gets the file, and the temporary never
// stays behind. So a failure, a crash or a signal never costs the user the
// old file. The target is what the shell would write: a symlink is followed
// to the file it names (even one that does not exist yet), a write-protected
// file is refused, and the new file keeps the old one's mode bits (and its
// owner, where the system allows). A file with other hard links is refused:
// a rename would cut it off from them; with `in_place` its bytes are copied
// over it at the end instead, so the links keep the new content.
#pragma once

#include <string>
#include <vector>

namespace patch {

// Resolves the symlinks of `path` itself: the file a write would reach.
// Throws engine::EngineError for a symlink loop.
std::string FollowLinks(const std::string& path);

// A template for mkstemp or mkdtemp beside `target`: ".NAME.XXXXXX", which
// says whose temporary it is, or a short one when NAME leaves no room for
// it, so any name the folder takes can be written.
std::string TemporaryTemplate(const std::string& target);

// Makes the folders `target` needs; returns those made, outermost first.
// Throws engine::EngineError starting with `failed` ("cannot write X: ") once
// it has removed what it made.
std::vector<std::string> MakeFolders(const std::string& target, const std::string& failed);
// Removes folders MakeFolders made, innermost first, each only if empty.
void RemoveFolders(std::vector<std::string>& made);

// OUT that names standard output.
inline constexpr const char* kStandardOutput = "-";

class OutputFile {
  public:
    // Makes the folders OUT needs and the temporary file, or opens a FIFO or
    // a device such as /dev/null to be written as it comes; "-" takes
    // standard output over, which from then on prints to standard error.
    // Throws engine::EngineError naming `path` and the reason.
    explicit OutputFile(const std::string& path, bool in_place = false);
    // Without Commit the temporary file and the folders made are removed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Open for writing until Commit or Abandon; seekable unless a stream.
    int Descriptor() const { return m_descriptor; }
    // The temporary file, "" when writing a device directly; by the name it
    // had when it was made.
    const std::string& TemporaryPath() const { return m_temporary; }
    // The output's folder, open while the temporary lives (-1 otherwise),
    // and the temporary's name in it: what a signal handler unlinks.
    int FolderDescriptor() const { return m_folder; }
    const std::string& TemporaryName() const { return m_temporary_name; }
    // Folders made for OUT, outermost first.
    const std::vector<std::string>& MadeFolders() const { return m_made_folders; }

    // Flushes the data to disk and puts it in place of OUT. Throws
    // engine::EngineError when a step fails; OUT is then as it was.
    void Commit();
    // Removes the temporary file and the folders made.
    void Abandon();

  private:
    void CopyOverTarget();

    std::string m_path;    // OUT as the user named it, for messages
    std::string m_target;  // the file replaced: OUT, or what its symlinks name
    std::string m_temporary;
    std::string m_name;            // the target's name in its folder
    std::string m_temporary_name;  // the temporary's name in it
    std::vector<std::string> m_made_folders;
    int m_folder = -1;  // the target's folder
    int m_descriptor = -1;
    bool m_in_place = false;
};

}  // namespace patch
