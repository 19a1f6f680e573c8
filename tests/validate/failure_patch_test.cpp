// A failing plan that a patch can say is saved as one, and se_host's render
// plays it as the sleeping host of status.wake saw it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/plugin_library.h"
#include "patch/render.h"
#include "tests/validate/program.h"
#include "validate/context.h"
#include "validate/validate.h"

namespace {

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the ending; "a" against ".toml" stops there and gives false.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(FailurePatch, RendersWhatTheSleepingHostSaw) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / "se_validate_failure_patch_test";
    // A failed ASSERT returns before the removal at the end, so files of an earlier run may still
    // be here.
    std::filesystem::remove_all(directory);
    validate::Options options;
    options.plugin = "breaks_status_wake";
    options.strictness = 10;
    options.only = {"status.wake"};
    options.child_command = {engine::ExecutableDirectory() + "se_validate"};
    options.save_failures = directory.string();
    const validate::Report report = validate::Validate(options);
    // Fatal, since front() below needs a check to exist.
    ASSERT_EQ(report.checks.size(), 1u);
    ASSERT_FALSE(report.checks.front().passed);

    int played = 0;
    for (const validate::Failure& failure : report.checks.front().failures) {
        for (const std::string& file : failure.saved) {
            // A failure can list several saved files; just those ending in .toml are loaded as
            // patches.
            if (!EndsWith(file, ".toml")) continue;
            auto patch = patch::LoadPatchFile(file);
            std::vector<float> frames;
            while (!patch->Done()) patch->RenderBlock(frames);
            // With one channel, a sample's index in frames equals its clock, which the lookup
            // below relies on.
            ASSERT_EQ(patch->Channels(), 1) << file;
            // Strictly greater: a failure at clock 2048 needs at least 2049 samples.
            ASSERT_GT(frames.size(), static_cast<std::size_t>(failure.clock)) << file;
            // The failure's value is the sleeping host's output there.
            EXPECT_EQ(validate::SampleText(frames[static_cast<std::size_t>(failure.clock)]),
                      failure.value)
                << file;
            ++played;
        }
    }
    // Without this the test would pass when no patch was saved, as the loop would compare nothing.
    EXPECT_GT(played, 0);
    std::filesystem::remove_all(directory);
}

}  // namespace
