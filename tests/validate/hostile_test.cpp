// Modules that try to fool, outlive or drown the validator: each gets a
// complete report (every selected check in the JSON and the JUnit file),
// the verdict it earned and the exit status that says it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/validate/program.h"
#include "validate/child_process.h"
#include "validate/validate.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The JSON document in the program's output (stderr may hold a line too).
nlohmann::json JsonIn(const std::string& output) {
    const std::size_t from = output.find('{');
    const std::size_t to = output.rfind('}');
    if (from == std::string::npos || to == std::string::npos) return {};
    return nlohmann::json::parse(output.substr(from, to - from + 1), nullptr, false);
}

struct Hostile {
    const char* module;
    std::vector<std::string> args;
    const char* check;    // the check that earns the verdict
    const char* verdict;  // "fail", or "pass" for a module that only warns
    const char* says;     // in that check's first failure, or in a note
    std::size_t checks;   // results in the report: every selected check
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.module; }

const std::size_t kAll = validate::AllChecks().size();

const Hostile kHostile[] = {
    {"exits_on_load", {}, "entry.load", "fail", "called exit() while loading the library", kAll},
    {"crashes_on_load", {}, "entry.load", "fail", "while loading the library", kAll},
    {"exits_on_load",
     {"--in-process", "--check", "pins.names"},
     "entry.load",
     "fail",
     "a plug-in called exit() while loading",
     2},
    {"hangs_on_load",
     {"--call-timeout", "2"},
     "entry.load",
     "fail",
     "did not load within 2 s",
     kAll},
    // Hangs in its first process call: that check fails, every later one
    // that makes process calls is not run, the rest still are.
    {"hangs_at_once",
     {"--call-timeout", "2"},
     "life.instances",
     "fail",
     "hung: process call did not return within 2 s",
     kAll},
    // The budget stops the hang and the run.
    {"hangs_at_once",
     {"--budget", "4", "--call-timeout", "600"},
     "life.instances",
     "fail",
     "stopped: the run's budget of 4 s was spent",
     kAll},
    // Located in the call, not in a block of a plan.
    {"hangs_in_open",
     {"--call-timeout", "2", "--check", "entry.dispatcher"},
     "entry.dispatcher",
     "fail",
     "hung: MOD_OPEN did not return within 2 s (--call-timeout) and was stopped, in MOD_OPEN",
     1},
    {"exits_in_process",
     {"--check", "pins.names", "--check", "process.finite"},
     "process.finite",
     "fail",
     "the module called exit()",
     2},
    {"exits_in_process",
     {"--check", "pins.names", "--check", "process.finite", "--in-process"},
     "process.finite",
     "fail",
     "called exit() in",
     2},
    {"forks_in_process",
     {"--check", "process.finite"},
     "process.finite",
     "fail",
     "killed now; a plug-in may leave no process behind",
     1},
    {"hogs_memory",
     {"--check", "process.finite", "--memory-limit", "0.25"},
     "process.finite",
     "fail",
     "the limit is 0.25 GiB",
     1},
    {"floods_stderr",
     {"--check", "process.finite"},
     "process.finite",
     "pass",
     "bytes to stderr inside process calls",
     1},
    // ISO-8859-1 and escape sequences: the JSON still parses, the JUnit
    // file still passes the schema.
    {"prints_latin1",
     {"--check", "process.finite"},
     "process.finite",
     "pass",
     "bytes to stderr inside process calls",
     1},
};

class HostileModule : public testing::TestWithParam<Hostile> {};

TEST_P(HostileModule, GetsACompleteReportAndItsVerdict) {
    const Hostile& h = GetParam();
    const std::string junit = (std::filesystem::temp_directory_path() /
                               ("se_validate_hostile_" + std::string(h.module) + "_" +
                                std::to_string(validate::ThisProcessId()) + ".xml"))
                                  .string();
    std::vector<std::string> args = {h.module, "--strictness", "1", "--json", "--junit", junit};
    args.insert(args.end(), h.args.begin(), h.args.end());
    const testing_support::ProgramRun run = testing_support::RunValidator(args);
    const std::string verdict = h.verdict;
    EXPECT_EQ(run.exit_code, verdict == "pass" ? 0 : 1) << run.output.substr(0, 4000);
    const nlohmann::json report = JsonIn(run.output);
    ASSERT_TRUE(report.is_object()) << run.output.substr(0, 4000);
    ASSERT_EQ(report["checks"].size(), h.checks);
    bool found = false;
    for (const nlohmann::json& check : report["checks"]) {
        if (check["name"] != h.check) continue;
        found = true;
        EXPECT_EQ(check["verdict"], verdict);
        std::string said = check["failures"].empty()
                               ? std::string()
                               : check["failures"][0]["message"].get<std::string>();
        for (const nlohmann::json& note : check["notes"]) said += "\n" + note.get<std::string>();
        EXPECT_TRUE(Contains(said, h.says)) << said;
        // What a module prints is kept to its first and last 32 KiB.
        EXPECT_LT(check["output"].get<std::string>().size(), 70u * 1024u);
    }
    EXPECT_TRUE(found) << h.check;
    if (std::string(h.module) == "hangs_at_once") {
        int not_run = 0;
        for (const nlohmann::json& check : report["checks"])
            if (check["verdict"] == "skip" && Contains(check["notes"].dump(), "not run: the "))
                ++not_run;
        EXPECT_GT(not_run, 10);
    }
    const std::string xml = ReadText(junit);
    EXPECT_TRUE(Contains(xml, "tests=\"" + std::to_string(h.checks) + "\"")) << xml;
#if defined(SE_JUNIT_SCHEMA)
    // The report is JUnit as CI systems read it.
    const std::string command =
        "xmllint --noout --schema " SE_JUNIT_SCHEMA " " + junit + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << xml;
#endif
    std::filesystem::remove(junit);
}

INSTANTIATE_TEST_SUITE_P(Each, HostileModule, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile>& param) {
                             return std::string(param.param.module) + "_" +
                                    std::to_string(param.index);
                         });

// What a module prints cannot move the cursor or forge a line of the text
// report: control characters and bytes that are not UTF-8 are shown escaped.
TEST(HostileOutput, IsEscapedInTheTextReport) {
    const testing_support::ProgramRun run = testing_support::RunValidator(
        {"prints_latin1", "--strictness", "1", "--check", "process.finite"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Lines end in LF, or CR LF on Windows; no other CR is left.
    std::string lines = run.output;
    for (std::size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n"))
        lines.erase(at, 1);
    EXPECT_TRUE(Contains(lines, "| Gr\\xF6\\xDFe: 2\n")) << lines;
    EXPECT_TRUE(Contains(lines, "| \\x0D\\x1B[2K26 passed, 0 failed\n")) << lines;
    EXPECT_FALSE(Contains(lines, "\x1b")) << lines;
    EXPECT_FALSE(Contains(lines, "\r")) << lines;
}

// The room a file takes on disk, in bytes (holes take none).
long long RoomOnDisk(const std::string& path) {
#if defined(_WIN32)
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    FILE_STANDARD_INFO info{};
    const bool known = file != INVALID_HANDLE_VALUE &&
                       GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return known ? static_cast<long long>(info.AllocationSize.QuadPart) : -1;
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_blocks) * 512 : -1;
#endif
}

// A child's capture in a file on disk, trimmed as the validator trims it
// while the child runs: the 8 MB a module prints take little room, and
// the first bytes and the last (the report) are kept.
TEST(CapturedFlood, TakesLittleRoomOnDisk) {
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("se_validate_flood_" + std::to_string(validate::ThisProcessId()) + ".out"))
            .string();
    constexpr long long kKept = 32 * 1024;
    long long size = 0;
    {
        validate::ChildProcess child(
            {testing_support::ValidatorProgram(), "floods_stderr", "--in-process", "--strictness",
             "1", "--check", "process.finite"},
            path);
        ASSERT_EQ(child.OutputPath(), path);
        bool ended = false;
        while (!ended) {
            ended = child.Wait(0.02);
            size = child.OutputSize();
            if (size > 4 * kKept) child.DropOutput(kKept, size - kKept);
        }
        EXPECT_EQ(child.End().exit_code, 0);
    }
    EXPECT_GT(size, 8LL << 20);
    const long long room = RoomOnDisk(path);
    EXPECT_GE(room, 0);
    EXPECT_LT(room, 1LL << 20);
    const std::string text = ReadText(path);
    ASSERT_EQ(static_cast<long long>(text.size()), size);
    EXPECT_EQ(text.find_first_not_of("x\r\n"), static_cast<std::size_t>(kKept));
    EXPECT_EQ(text[static_cast<std::size_t>(size / 2)], '\0');
    const std::string tail = text.substr(text.size() - kKept);
    EXPECT_TRUE(Contains(tail, " bytes to stderr inside process calls"))
        << tail.substr(kKept - 400);
    EXPECT_TRUE(Contains(tail, "1 passed, 0 failed")) << tail.substr(kKept - 400);
    std::filesystem::remove(path);
}

// A crash is saved as a replay file for its plan, which crashes again alone.
TEST(Replay, ACrashIsSavedAndCrashesAgainAlone) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "se_validate_crash_replay_test";
    std::filesystem::remove_all(folder);
    const testing_support::ProgramRun first =
        testing_support::RunValidator({"crashes_in_process", "--strictness", "1", "--check",
                                       "process.finite", "--save-failures", folder.string()});
    EXPECT_EQ(first.exit_code, 1) << first.output;
    const std::filesystem::path replay = folder / "process_finite-seed1-plan1.json";
    ASSERT_TRUE(std::filesystem::exists(replay)) << first.output;
    const testing_support::ProgramRun again =
        testing_support::RunValidator({"crashes_in_process", "--replay", replay.string()});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_TRUE(Contains(again.output, "crashed with")) << again.output;
    EXPECT_TRUE(Contains(again.output, "in the block at clock 2048")) << again.output;
    std::filesystem::remove_all(folder);
}

#if !defined(_WIN32)

// The processes that carry `mark` in their environment.
std::vector<int> Marked(const std::string& mark) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environment = ReadText(entry.path().string() + "/environ");
        if (Contains(environment, mark)) found.push_back(std::stoi(name));
    }
    return found;
}

bool FoldersOf(const std::vector<int>& owners) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        for (int owner : owners)
            if (entry.path().filename().string().rfind("se_validate_" + std::to_string(owner) + "_",
                                                       0) == 0)
                return true;
    return false;
}

// A validator stopped while a module's call hangs and a process it started
// runs (a CI timeout): nothing it started survives, and no folder stays
// (after SIGKILL, the next run removes them).
TEST(Stopped, LeavesNoProcessAndNoFolder) {
    for (int signal_number : {SIGTERM, SIGKILL}) {
        const std::string mark = "SE_VALIDATE_STOP_TEST=" + std::to_string(getpid()) + "_" +
                                 std::to_string(signal_number);
        setenv("SE_VALIDATE_STOP_TEST", mark.substr(mark.find('=') + 1).c_str(), 1);
        const std::string output =
            (std::filesystem::temp_directory_path() / "se_validate_stop_test.out").string();
        validate::ChildProcess validator(
            {testing_support::ValidatorProgram(), "forks_and_hangs", "--strictness", "1", "--check",
             "process.finite", "--call-timeout", "600", "--timeout", "600"},
            output);
        unsetenv("SE_VALIDATE_STOP_TEST");
        // The validator, its check's process and the one the module started.
        std::vector<int> running;
        for (int wait = 0; wait < 600 && running.size() < 3; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            running = Marked(mark);
        }
        ASSERT_GE(running.size(), 3u) << ReadText(output);
        kill(static_cast<pid_t>(validator.Id()), signal_number);
        ASSERT_TRUE(validator.Wait(60.0));
        std::vector<int> left = Marked(mark);
        for (int wait = 0; wait < 100 && !left.empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            left = Marked(mark);
        }
        EXPECT_TRUE(left.empty()) << "signal " << signal_number << ": " << left.size()
                                  << " processes left";
        if (signal_number == SIGKILL) {
            // The next run removes what the killed one could not.
            testing_support::RunValidator({"rule_keeper", "--check", "pins.names"});
        } else {
            EXPECT_EQ(validator.End().exit_code, 128 + SIGTERM) << ReadText(output);
        }
        EXPECT_FALSE(FoldersOf(running)) << "signal " << signal_number;
        std::filesystem::remove(output);
    }
}

// The validator run with TMPDIR=`folder`; its output is kept outside it.
testing_support::ProgramRun RunWithTemporaryFolder(const std::filesystem::path& folder,
                                                   const std::string& args) {
    const std::string output = (std::filesystem::temp_directory_path() /
                                ("se_validate_tmpdir_" + std::to_string(getpid()) + ".out"))
                                   .string();
    const std::string command = "TMPDIR=" + folder.string() + " " +
                                testing_support::ValidatorProgram() + " " + args + " >" + output +
                                " 2>&1";
    const int status = std::system(command.c_str());
    testing_support::ProgramRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = ReadText(output);
    std::filesystem::remove(output);
    return run;
}

// A temporary folder of 4 MB (a small tmpfs): a module that prints 8 MB
// still passes, and a folder with no room left is the validator's own
// error, with the path and the reason.
TEST(SmallTemporaryFolder, HoldsAFloodAndReportsItsOwnWriteErrors) {
    const std::filesystem::path tiny =
        std::filesystem::temp_directory_path() / ("se_validate_tiny_" + std::to_string(getpid()));
    std::filesystem::create_directories(tiny);
    const std::string mount = "mount -t tmpfs -o size=4m tmpfs " + tiny.string() + " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) {
        std::filesystem::remove(tiny);
        GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount namespace)";
    }
    const testing_support::ProgramRun flood = RunWithTemporaryFolder(
        tiny, "floods_stderr --strictness 1 --check process.finite --check process.buffers");
    EXPECT_EQ(flood.exit_code, 0) << flood.output.substr(flood.output.size() - 2000);
    EXPECT_TRUE(Contains(flood.output, "2 passed, 0 failed"))
        << flood.output.substr(flood.output.size() - 2000);
    {
        std::ofstream fill(tiny / "fill", std::ios::binary);
        const std::string block(1 << 20, '\0');
        for (int i = 0; i < 8 && fill; ++i) fill << block;
    }
    const testing_support::ProgramRun full =
        RunWithTemporaryFolder(tiny, "rule_keeper --strictness 1 --json");
    EXPECT_EQ(full.exit_code, 2) << full.output;
    EXPECT_TRUE(Contains(full.output, "se_validate: cannot write " + tiny.string())) << full.output;
    EXPECT_TRUE(Contains(full.output, ": No space left on device")) << full.output;
    EXPECT_EQ(std::system(("umount " + tiny.string()).c_str()), 0);
    std::filesystem::remove(tiny);
}

#endif

}  // namespace
