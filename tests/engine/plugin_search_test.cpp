// A bare plug-in name reaches the engine through the one search rule: every
// folder of SE_PLUGIN_DIR in turn, before the program's own.
#include "engine/plugin_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "tests/support/scratch_dir.h"

namespace {

void SetSearchPath(const std::string& folders) {
#if defined(_WIN32)
    _putenv_s("SE_PLUGIN_DIR", folders.c_str());
#else
    setenv("SE_PLUGIN_DIR", folders.c_str(), 1);
#endif
}

// The same file name exists in the second folder and beside the program, so the path of the loaded
// library tells which place won.
TEST(PluginSearch, AddInstanceByNameLooksInEveryFolderOfTheSearchPath) {
    support::ScratchDir dir;
    const std::string file = std::string("Module") + search::kPluginSuffix;
    // Listed first and left without the plug-in, so the search has to go on past a folder that
    // lacks it.
    std::filesystem::create_directories(dir.File("empty"));
    std::filesystem::create_directories(dir.File("second"));
    const std::string copy = (std::filesystem::path(dir.File("second")) / file).string();
    std::filesystem::copy_file(engine::ExecutableDirectory() + file, copy);
    SetSearchPath(dir.File("empty") + search::kSearchPathSeparator + dir.File("second"));

    {
        engine::Engine engine;
        const engine::Instance& filter = engine.AddInstance("Module");
        EXPECT_EQ(filter.Library()->Path(), copy);
        EXPECT_EQ(search::LocatePlugin("Module"), copy);
    }
    // Replaces the whole list: the copy in the second folder still exists but is no longer
    // searched, which leaves the program's own folder.
    SetSearchPath(dir.File("empty"));
    engine::Engine engine;
    EXPECT_EQ(engine.AddInstance("Module").Library()->Path(), engine::ExecutableDirectory() + file);
    // Found in neither place, so the engine throws.
    EXPECT_THROW(engine.AddInstance("NoSuchPlugin"), engine::EngineError);
}

}  // namespace
