// A folder of its own under the system's temporary folder for one test,
// removed with everything in it when the test is done.
#pragma once

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

namespace support {

class ScratchDir {
  public:
    ScratchDir() {
        static int count = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("se_test_" + std::to_string(getpid()) + "_" + std::to_string(++count));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string Path() const { return m_path.string(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

}  // namespace support
