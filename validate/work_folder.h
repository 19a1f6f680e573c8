// Folders of the validator's own in the temporary directory, named
// se_validate_<process id>_<number>_<purpose>, so that one left by a run
// that was killed is known by its owner being gone and removed later.
#pragma once

#include <filesystem>
#include <string>

namespace validate {

class WorkFolder {
  public:
    // Throws engine::EngineError when the folder cannot be made.
    explicit WorkFolder(const std::string& purpose);
    ~WorkFolder();  // removes it with everything in it
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// Removes the folders of process `owner` (a child that ended), or, with
// owner 0, those whose owner no longer runs.
void RemoveWorkFolders(unsigned long owner = 0);

}  // namespace validate
