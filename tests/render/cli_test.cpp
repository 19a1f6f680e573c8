// se_host as a user runs it: render, response and info, exit codes, what they
// print and the files they write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "render_support.h"

namespace {

using render_test::FixturePath;
using render_test::ReadText;
using render_test::ScratchDir;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
};

Outcome SeHost(const std::string& arguments, const ScratchDir& dir) {
    const std::string err_path = dir.File("stderr.txt");
    const std::string command =
        std::string("'") + SE_HOST_EXE + "' " + arguments + " 2>'" + err_path + "'";
    Outcome run;
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 4096> buffer;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), got);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadText(err_path);
    return run;
}

TEST(RenderCommand, WritesTheFileAndSummarisesTheRun) {
    ScratchDir dir;
    const std::string out = dir.File("sub/lpf.wav");  // the folder is made
    const Outcome run = SeHost(
        "render '" + FixturePath("lpf_constant.toml") + "' -o '" + out + "' --format pcm16", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no terminal, so no progress line
    EXPECT_THAT(run.out, ContainsRegex("^" + out +
                                       ": 0\\.50 s, 1 channel, 16-bit PCM, peak 0\\.[0-9]+ "
                                       "\\([0-9.]+ V, -[0-9.]+ dBFS\\); filter [0-9]+ calls, "
                                       "slept 0\\.4[0-9] s\n$"));

    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.frames, 22050);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    EXPECT_NEAR(samples.back(), 0.5f, 1.0f / 32768);  // 5 V is half of full scale
}

TEST(RenderCommand, NormalizeScalesThePeakToMinusOneDecibel) {
    ScratchDir dir;
    const std::string out = dir.File("n.wav");
    const Outcome run = SeHost(
        "render '" + FixturePath("lpf_constant.toml") + "' -o '" + out + "' --normalize", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(", normalized by +"));
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    float peak = 0.0f;
    for (float sample : samples) peak = std::max(peak, std::fabs(sample));
    EXPECT_NEAR(peak, 0.8912509f, 1e-6f);
}

TEST(RenderCommand, ABadPatchExitsNonZeroWithItsLinesAndWritesNothing) {
    ScratchDir dir;
    const std::string patch = dir.File("bad.toml");
    std::ofstream(patch) << "duration = 0.1\n"
                            "[modules.filter]\n"
                            "plugin = \"Module\"\n"
                            "[modules.filter.pins]\n"
                            "\"Active\" = \"on\"\n"
                            "[[outputs]]\n"
                            "pin = \"filter.LFP\"\n";
    const std::string out = dir.File("never.wav");
    const Outcome run = SeHost("render '" + patch + "' -o '" + out + "'", dir);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, patch + ":5: \"filter.Active\" has no choice \"on\" (choices: OFF, ON)\n" +
                           patch +
                           ":6: unknown output \"filter.LFP\" (outputs: LPF, HPF, BPF, NOTCH, "
                           "PEAK:A, PEAK:B)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(RenderCommand, AnUnknownFormatIsRefused) {
    ScratchDir dir;
    const Outcome run = SeHost("render '" + FixturePath("lpf_constant.toml") + "' -o '" +
                                   dir.File("x.wav") + "' --format pcm8",
                               dir);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "se_host: unknown format \"pcm8\" (float, pcm16 or pcm24)\n");
}

// A wrong command line exits 2, for every verb (the validator's own
// mistakes as se_validate refuses them).
TEST(CommandLine, AWrongCommandLineExits2) {
    ScratchDir dir;
    for (const char* arguments : {"", "render", "frobnicate", "validate Module --seed -1",
                                  "validate Module --check status.nonsense", "validate"}) {
        const Outcome run = SeHost(arguments, dir);
        EXPECT_EQ(run.exit_code, 2) << arguments << ": " << run.err;
        EXPECT_NE(run.err, "") << arguments;
    }
}

TEST(ResponseCommand, WritesCsvAndPngAndReportsEachCutoff) {
    ScratchDir dir;
    const std::string png = dir.File("response.png");
    const Outcome run =
        SeHost("response -o '" + png + "' --points 40 --setting 5,0 --setting 2,9", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("cutoff   5.0 V, res  0.0 V: cutoff    3547 Hz by fs "
                                   "asin(f/2)/pi, 3547 Hz measured (NOTCH zero)\n"));
    EXPECT_THAT(run.out, HasSubstr("cutoff   2.0 V, res  9.0 V: cutoff    1406 Hz"));

    const std::string image = ReadText(png);
    ASSERT_GT(image.size(), 8u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    const std::string csv = ReadText(dir.File("response.csv"));
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "cutoff_volts,res_volts,predicted_cutoff_hz,decays,frequency_hz,LPF_db,HPF_db,"
              "BPF_db,NOTCH_db,PEAK:A_db,PEAK:B_db");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 40);
}

TEST(InfoCommand, DescribesBothPlugins) {
    ScratchDir dir;
    const Outcome filter = SeHost("info Module", dir);
    ASSERT_EQ(filter.exit_code, 0) << filter.err;
    EXPECT_THAT(filter.out, HasSubstr("Cutoff (0-10v coeff)"));
    EXPECT_THAT(filter.out, HasSubstr("OFF,ON"));
    const Outcome player = SeHost("info RV_Spoolix", dir);
    ASSERT_EQ(player.exit_code, 0) << player.err;
    EXPECT_THAT(player.out, HasSubstr("Wave File in"));
    EXPECT_THAT(player.out, HasSubstr("Off/On,Trigger"));
}

}  // namespace
