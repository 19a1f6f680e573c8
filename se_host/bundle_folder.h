// An LV2 bundle folder that se_host writes whole or not at all: the bundle
// is written into a temporary folder beside DIR, which then takes DIR's
// place in one step, the old bundle removed after. A DIR holding files that
// no bundle of se_host's holds is refused; with `force` the bundle's files
// are moved into it one by one instead, and the other files stay.
#pragma once

#include <string>
#include <vector>

#include "se_host/signals.h"

namespace cli {

class BundleFolder {
  public:
    // Checks DIR and makes the temporary folder (and DIR's missing parents).
    // Throws engine::EngineError naming DIR and the reason.
    BundleFolder(const std::string& dir, bool force);
    // Without Commit the temporary folder and the parents made are removed.
    ~BundleFolder();
    BundleFolder(const BundleFolder&) = delete;
    BundleFolder& operator=(const BundleFolder&) = delete;

    // Where the bundle is to be written.
    const std::string& TemporaryPath() const { return m_temporary; }
    // What a signal handler removes while the bundle is written.
    std::vector<Removal> Removals() const;
    // Puts the bundle in place of DIR. Throws engine::EngineError; DIR is then
    // as it was.
    void Commit();

  private:
    void Abandon();

    std::string m_dir;     // as the user named it, for messages
    std::string m_target;  // DIR, or what its symlinks name
    std::string m_temporary;
    std::vector<std::string> m_made_folders;  // outermost first
    bool m_exists = false;
    bool m_merge = false;  // --force over a folder of other files
};

}  // namespace cli
