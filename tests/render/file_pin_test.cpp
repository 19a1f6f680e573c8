// File pins through render and apply: any module's file reaches it as it is,
// checked only for opening; the wave player's files are judged by the
// player's own reader, in its words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "engine/plugin_library.h"
#include "engine/plugin_search.h"
#include "tests/render/render_support.h"
#include "wave_player/wave_file_verdict.h"

namespace {

using render_test::Outcome;
using render_test::ReadSamples;
using render_test::ScratchDir;
using render_test::SeHost;
using ::testing::HasSubstr;

std::string OffsetPatch(const std::string& file) {
    return "duration = 0.01\n"
           "[modules.offset]\n"
           "plugin = \"" SE_FILE_OFFSET_PLUGIN
           "\"\n"
           "[modules.offset.pins]\n"
           "\"Offset File\" = \"" +
           file +
           "\"\n"
           "[[outputs]]\n"
           "pin = \"offset.Out\"\n";
}

std::string PlayerPatch(const std::string& file) {
    return "duration = 0.05\n"
           "[modules.player]\n"
           "plugin = \"RV_Spoolix\"\n"
           "[modules.player.pins]\n"
           "\"Gate\" = 10.0\n"
           "\"Wave File in\" = \"" +
           file +
           "\"\n"
           "[[outputs]]\n"
           "pin = \"player.Output L\"\n";
}

// Appends the low byte first, as RIFF wants it: 44100 is 0xAC44 and becomes 44 AC 00 00.
void Append32(std::string& bytes, std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((word >> shift) & 0xFF);
}

// A RIFF/WAVE file of a "fmt " chunk (tag, channels, bits; 44.1 kHz) and
// then `chunks`, laid out by the caller.
void WriteWave(const std::string& path, std::uint16_t tag, std::uint16_t channels,
               std::uint16_t bits, const std::string& chunks) {
    // Bytes per frame by integer division: 16-bit stereo gives 4, 8-bit mono gives 1, and 4-bit
    // mono gives 0, which makes the byte rate 0 too.
    const std::uint16_t block_align = static_cast<std::uint16_t>(channels * bits / 8);
    std::string fmt = "fmt ";
    // The size of the chunk's body, which the lines below must fill exactly: 2 + 2 + 4 + 4 + 2 + 2
    // = 16 bytes.
    Append32(fmt, 16);
    const std::uint16_t words[] = {tag, channels};
    // The braced list appends both bytes even when one is zero; a C string would stop at the zero.
    for (std::uint16_t word : words)
        fmt += {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
    Append32(fmt, 44100);
    Append32(fmt, 44100u * block_align);
    // The high bytes are written as 0, so both values must stay below 256.
    fmt += {static_cast<char>(block_align), 0, static_cast<char>(bits), 0};
    std::string file = "RIFF";
    // RIFF's size leaves out its own 8-byte header. With a data chunk of 100 frames it is 4 + 24 +
    // 408 = 436 in a file of 444 bytes.
    Append32(file, static_cast<std::uint32_t>(4 + fmt.size() + chunks.size()));
    file += "WAVE" + fmt + chunks;
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << file;
}

// A "data" chunk of 16-bit stereo frames whose samples are all `value`.
std::string DataChunk(int frames, std::int16_t value) {
    std::string chunk = "data";
    // Two channels of two bytes make 4 bytes a frame, so 500 frames give 2000. The size holds
    // whatever format the "fmt " chunk before it declares.
    Append32(chunk, static_cast<std::uint32_t>(frames) * 4);
    // One pass per sample, not per frame. 8192 is 0x2000 and goes out as 00 20; the mask after the
    // shift drops the sign bits of a negative value.
    for (int i = 0; i < frames * 2; ++i)
        chunk += {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
    return chunk;
}

// A text file on a module's file pin reaches the module, which reads its
// number: render and apply alike, and the summary names it with its size.
TEST(FilePins, ATextFileReachesTheModuleThroughRenderAndApply) {
    ScratchDir dir;
    // Three characters and the newline are the 4 bytes that the summary must show.
    std::ofstream(dir.File("tab.txt")) << "2.5\n";
    std::ofstream(dir.File("offset.toml")) << OffsetPatch("tab.txt");
    const Outcome render = SeHost("render '" + dir.File("offset.toml") + "' -o '" +
                                      dir.File("r.wav") + "' --allow-plugin-path",
                                  dir);
    ASSERT_EQ(render.exit_code, 0) << render.err;
    EXPECT_THAT(render.out, HasSubstr("\n  offset.Offset File: tab.txt, 4 bytes\n"));
    const std::vector<float> rendered = ReadSamples(dir.File("r.wav"));
    // ReadSamples gives an empty vector for a file it cannot read, and the loop below would then
    // pass without checking anything.
    ASSERT_FALSE(rendered.empty());
    // The file's 2.5 is a quarter of the 10 V that stand for full scale. 0.25 is exact in a float,
    // so no tolerance is needed.
    for (float sample : rendered) ASSERT_EQ(sample, 0.25f);

    render_test::WriteConstantWave(dir.File("in.wav"), 100, 8192, 8192);
    // Unlike the patch, which names the file relative to its own folder, --set gets the full path,
    // as the command does not run in the scratch folder.
    const Outcome apply =
        SeHost("apply '" SE_FILE_OFFSET_PLUGIN "' -i '" + dir.File("in.wav") + "' -o '" +
                   dir.File("a.wav") + "' --set 'Offset File=" + dir.File("tab.txt") + "'",
               dir);
    ASSERT_EQ(apply.exit_code, 0) << apply.err;
    const std::vector<float> applied = ReadSamples(dir.File("a.wav"));
    // 100 stereo frames went in; 100 samples, not 200, show that the output has a single channel.
    ASSERT_EQ(applied.size(), 100u);
    // The input's 8192 / 32768 plus the offset read from the file.
    for (float sample : applied) ASSERT_EQ(sample, 0.25f + 0.25f);

    std::ofstream(dir.File("missing.toml")) << OffsetPatch("missing.txt");
    const Outcome missing = SeHost("render '" + dir.File("missing.toml") + "' -o '" +
                                       dir.File("m.wav") + "' --allow-plugin-path",
                                   dir);
    EXPECT_EQ(missing.exit_code, 1);
    // The whole of stderr is compared, so a second line would fail here. The message gives the
    // name as the patch spells it and the path it was resolved to.
    EXPECT_EQ(missing.err, dir.File("missing.toml") +
                               ":5: \"offset.Offset File\" names \"missing.txt\", which does not "
                               "exist (looked for " +
                               dir.File("missing.txt") + ")\n");
}

// A file on the player's pin that its reader refuses fails the patch with
// the reader's reason, whatever libsndfile makes of it.
TEST(FilePins, APlayersFileItsReaderRefusesFailsWithTheReadersReason) {
    // A tag of 0 asks for plain text instead of a RIFF file. Each reason is the middle of the
    // message, put together with the names below.
    const struct {
        const char* name;
        std::uint16_t tag, bits;
        bool with_data;
        const char* reason;
    } cases[] = {
        {"ulaw.wav", 7, 8, true, "the player does not play: u-law"},
        {"adpcm.wav", 0x11, 4, true, "the player does not play: IMA ADPCM"},
        {"no_data.wav", 1, 16, false,
         "the player does not play: no sound data (no \"data\" chunk after its \"fmt \" chunk, "
         "or an empty one)"},
        {"text.wav", 0, 0, false, "the player does not play: not a wave file"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        // A new folder for each case, so an out.wav found at the end can only come from this run.
        ScratchDir dir;
        if (refused.tag == 0)
            std::ofstream(dir.File(refused.name)) << "not a wave file\n";
        else
            WriteWave(dir.File(refused.name), refused.tag, 1, refused.bits,
                      refused.with_data ? DataChunk(100, 0) : "");
        std::ofstream(dir.File("p.toml")) << PlayerPatch(refused.name);
        const Outcome run =
            SeHost("render '" + dir.File("p.toml") + "' -o '" + dir.File("out.wav") + "'", dir);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, dir.File("p.toml") + ":6: \"player.Wave File in\" names \"" +
                               refused.name + "\", which " + refused.reason + " (looked for " +
                               dir.File(refused.name) + ")\n");
        // The refusal must come before any output is put in place.
        EXPECT_FALSE(std::filesystem::exists(dir.File("out.wav")));
    }
}

// Two "data" chunks: libsndfile refuses the file, the player plays the
// later one, and so the render does.
TEST(FilePins, APlayersFileThatLibsndfileRefusesRenders) {
    ScratchDir dir;
    // The two chunks hold different levels, so a rendered sample shows which one was played.
    WriteWave(dir.File("two.wav"), 1, 2, 16, DataChunk(500, 100) + DataChunk(4000, 8192));
    SF_INFO info{};
    // Checks the premise first: if libsndfile could read this file, the render below would no
    // longer show that the player's own reader decides.
    SNDFILE* refused = sf_open(dir.File("two.wav").c_str(), SFM_READ, &info);
    // Closed before the assertion, which leaves the function when it fails; after that the pointer
    // is only compared with null.
    if (refused != nullptr) sf_close(refused);
    ASSERT_EQ(refused, nullptr) << "libsndfile now reads two data chunks";

    std::ofstream(dir.File("p.toml")) << PlayerPatch("two.wav");
    const Outcome run =
        SeHost("render '" + dir.File("p.toml") + "' -o '" + dir.File("out.wav") + "'", dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out,
                HasSubstr("\n  player.Wave File in: two.wav, 16-bit PCM, stereo, 44100 Hz\n"));
    const std::vector<float> samples = ReadSamples(dir.File("out.wav"));
    ASSERT_GT(samples.size(), 100u);
    // Frame 100 also lies inside the first chunk's 500 frames, so playing that chunk would give
    // 100 / 32768, about 0.003, instead.
    EXPECT_EQ(samples[100], 0.25f) << "the later chunk's 8192 / 32768";
}

// Only the player's own .wav pin is judged by its reader.
TEST(FilePins, OnlyThePlayersWavPinIsJudgedByItsReader) {
    // The module names are joined straight onto this, so it has to end with a separator.
    const std::string bin = engine::ExecutableDirectory();
    const auto player = engine::PluginLibrary::Load(bin + "RV_Spoolix" + search::kPluginSuffix);
    const auto filter = engine::PluginLibrary::Load(bin + "Module" + search::kPluginSuffix);
    const auto offset = engine::PluginLibrary::Load(SE_FILE_OFFSET_PLUGIN);
    // The decision takes both the module's short name and the pin's extension, in either case of
    // letters; the checks below change one of the two at a time.
    EXPECT_TRUE(IsWavePlayerFilePin(search::ModuleShortName(*player), "wav"));
    EXPECT_TRUE(IsWavePlayerFilePin(search::ModuleShortName(*player), "WAV"));
    EXPECT_FALSE(IsWavePlayerFilePin(search::ModuleShortName(*player), "txt"));
    EXPECT_FALSE(IsWavePlayerFilePin(search::ModuleShortName(*filter), "wav"));
    EXPECT_FALSE(IsWavePlayerFilePin(search::ModuleShortName(*offset), "wav"));
}

}  // namespace
