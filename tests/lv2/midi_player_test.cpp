// The MIDI player bundle in a lilv host against se_host render of the player
// with the Gate, Rewind and Pitch breakpoints the notes stand for, at the
// same block length: bit for bit. Notes land inside runs, overlap (last-note
// priority: a retrigger, then a return to the held note's pitch without a
// restart), end by velocity 0 and by note-off, the Transpose port moves, and
// a note on a run's last frame is followed by one on the next run's first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lv2/lilv_host.h"
#include "tests/lv2/lv2_support.h"

namespace {

using lv2_test::Quoted;
using lv2_test::RunCommand;
using lv2_test::SeHost;

constexpr int kRate = 44100;
constexpr int kBlock = 256;
constexpr int kRuns = 10;

struct Note {
    int frame;  // from the start
    std::uint8_t status, note, velocity;
};

struct Breakpoint {
    int frame;
    double volts;
};

std::string Timeline(const char* pin, const std::vector<Breakpoint>& points) {
    std::string text = std::string("\"") + pin + "\" = [";
    for (const Breakpoint& point : points) {
        char item[96];
        std::snprintf(item, sizeof item, "[%.17g, %.17g], ",
                      point.frame / static_cast<double>(kRate), point.volts);
        text += item;
    }
    return text + "]\n";
}

TEST(MidiPlayerBundle, NotesPlayAsRenderOfTheirGateRewindAndPitchTimelines) {
    lv2_test::Scratch scratch;
    ASSERT_EQ(lv2_test::WriteBundles(scratch.Path()).exit_code, 0);
    lv2_test::WriteNoiseWave(scratch.File("noise.wav"), 20000, 2);

    const Note notes[] = {
        {100, 0x90, 60, 100},   // plays from the start
        {286, 0x93, 67, 90},    // another channel, 60 held: a retrigger at 67
        {712, 0x83, 67, 0},     // 60 still held: back to its pitch, no restart
        {1000, 0x90, 60, 0},    // velocity 0: the Gate falls
        {1300, 0x90, 72, 127},  // after the Transpose moved to 5.5 V at 1280
        {1301, 0x80, 64, 0},    // not held: nothing
        {1800, 0x80, 72, 64},  {2047, 0x90, 62, 100},  // on a run's last frame,
        {2048, 0x90, 64, 100},  // then the next run's first: its edge a sample later
        {2400, 0x80, 64, 0},   {2450, 0x80, 62, 0},
    };
    const std::vector<Breakpoint> gate = {{100, 10}, {1000, 0},  {1300, 10},
                                          {1800, 0}, {2047, 10}, {2450, 0}};
    const std::vector<Breakpoint> rewind = {{100, 10},  {101, 0},  {286, 10},  {287, 0},
                                            {1300, 10}, {1301, 0}, {2047, 10}, {2048, 0},
                                            {2049, 10}, {2050, 0}};
    const std::vector<Breakpoint> pitch = {{286, 5.0 + 7 / 12.0},
                                           {712, 5.0},
                                           {1280, 5.5},
                                           {1300, 5.5 + 12 / 12.0},
                                           {2047, 5.5 + 2 / 12.0},
                                           {2048, 5.5 + 4 / 12.0},
                                           {2400, 5.5 + 2 / 12.0}};

    std::ofstream(scratch.File("notes.toml"))
        << "sample_rate = " << kRate << "\nblock_size = " << kBlock
        << "\nduration = " << (kRuns * kBlock + 100) / static_cast<double>(kRate)
        << "\n[modules.player]\nplugin = \"RV_Spoolix\"\n[modules.player.pins]\n"
        << "\"Wave File in\" = \"noise.wav\"\n"
        << Timeline("Gate", gate) << Timeline("Rewind", rewind) << Timeline("Pitch", pitch)
        << "[[outputs]]\npin = \"player.Output L\"\n[[outputs]]\npin = \"player.Output R\"\n";
    const auto render = RunCommand(SeHost("render " + Quoted(scratch.File("notes.toml")) + " -o " +
                                          Quoted(scratch.File("notes.wav"))));
    ASSERT_EQ(render.exit_code, 0) << render.output;
    const lv2_test::Wave expected = lv2_test::ReadWave(scratch.File("notes.wav"));

    lv2_test::LilvHost host(scratch.File("player-midi.lv2"), kBlock);
    lv2_test::LilvPluginRun player(host, lv2_test::kMidiPlayerUri, kRate);
    ASSERT_TRUE(player.Instantiated());
    player.SetFile(std::string(lv2_test::kMidiPlayerUri) + "#wave_file_in",
                   scratch.File("noise.wav"));
    for (int run = 0; run < kRuns; ++run) {
        if (run == 5) player.Control("transpose") = 5.5f;
        for (const Note& note : notes)
            if (note.frame / kBlock == run)
                player.Midi(static_cast<std::uint32_t>(note.frame % kBlock), note.status, note.note,
                            note.velocity);
        player.Run(kBlock);
        host.DoWork(player.Instance());
    }
    EXPECT_TRUE(host.log.empty()) << host.log.front().text;

    const std::vector<float>* outputs[] = {&player.Recorded("output_l"),
                                           &player.Recorded("output_r")};
    ASSERT_GE(expected.Frames(), static_cast<std::size_t>(kRuns * kBlock));
    std::size_t sounding = 0;
    for (int channel = 0; channel < 2; ++channel) {
        for (int n = 0; n < kRuns * kBlock; ++n) {
            const float want = expected.samples[static_cast<std::size_t>(n * 2 + channel)];
            const float got = (*outputs[channel])[static_cast<std::size_t>(n)];
            ASSERT_EQ(std::memcmp(&want, &got, sizeof(float)), 0)
                << "channel " << channel << ", frame " << n << ": " << got << " vs " << want;
            sounding += got != 0.0f ? 1 : 0;
        }
    }
    EXPECT_GT(sounding, 1000u) << "the notes played";
}

}  // namespace
