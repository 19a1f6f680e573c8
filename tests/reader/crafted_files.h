// Hand-made wave files with the result OpenFile gives for each and the frame
// count that follows. Shared by the reader's tests and the fuzz seeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/reader/riff_builder.h"
#include "wave_player/wave_file_reader.h"

namespace riff {

struct CraftedFile {
    std::string name;  // also the file name stem
    Bytes bytes;
    int open_result;           // a WaveOpenResult
    std::int32_t frame_count;  // FrameCount after WAVE_OK
};

inline std::vector<CraftedFile> CraftedFiles() {
    const Bytes four_stereo = Pcm16({1, -1, 2, -2, 3, -3, 4, -4});
    const Bytes eight_bit_fmt = Fmt(1, 44100, 1, 8);
    // IMA ADPCM: compressed, so refused whatever else it says.
    const Bytes adpcm_fmt = Fmt(1, 44100, 256, 4, 0x11, 4);
    std::vector<CraftedFile> files;
    auto add = [&](const char* name, const Bytes& bytes, int result, std::int32_t frames = 0) {
        files.push_back({name, bytes, result, frames});
    };

    add("stereo", RiffBuilder().Chunk("fmt ", Fmt(2)).Chunk("data", four_stereo).Build(), WAVE_OK,
        4);
    add("mono", RiffBuilder().Chunk("fmt ", Fmt(1)).Chunk("data", four_stereo).Build(), WAVE_OK, 8);
    add("fmt_with_extension_bytes",
        RiffBuilder().Chunk("fmt ", Fmt(2, 44100, -1, 16, 1, 2)).Chunk("data", four_stereo).Build(),
        WAVE_OK, 4);

    // Every layout that plays, over the same 16 bytes of data; once refused.
    struct Plays {
        const char* name;
        Bytes fmt;
        std::int32_t frames;  // 16 bytes / block align
    };
    const Plays plays[] = {
        {"pcm8", eight_bit_fmt, 16},
        {"pcm24", Fmt(2, 44100, -1, 24), 2},
        {"pcm32", Fmt(2, 44100, -1, 32), 2},
        {"float32", Fmt(2, 44100, -1, 32, 3), 2},
        {"float64_mono", Fmt(1, 44100, -1, 64, 3), 2},
        {"float32_fact_size_cb", Fmt(1, 44100, -1, 32, 3, 2), 4},
        {"extensible16", FmtExtensible(2, 16), 4},
        {"extensible24_valid_20", FmtExtensible(2, 24, 1, 20, 0x3), 2},
        {"extensible32_valid_24", FmtExtensible(1, 32, 1, 24, 0x4), 4},
        {"extensible_float32", FmtExtensible(2, 32, 3), 2},
        {"extensible_pcm8", FmtExtensible(2, 8), 8},
        {"three_channels", Fmt(3), 2},
        {"six_channels_extensible24", FmtExtensible(6, 24, 1, 24, 0x3F), 0},
        {"block_align_256", Fmt(32, 44100, -1, 64, 3), 0},
    };
    for (const Plays& p : plays) {
        add(p.name, RiffBuilder().Chunk("fmt ", p.fmt).Chunk("data", four_stereo).Build(), WAVE_OK,
            p.frames);
    }

    add("empty", {}, WAVE_NOT_RIFF_WAVE);
    add("cut_riff_header", Prefix(RiffBuilder().Build(), 11), WAVE_NOT_RIFF_WAVE);
    add("rifx", RiffBuilder().Chunk("fmt ", Fmt(2)).Chunk("data", four_stereo).Build("RIFX"),
        WAVE_NOT_RIFF_WAVE);
    add("form_avi", RiffBuilder("AVI ").Chunk("fmt ", Fmt(2)).Chunk("data", four_stereo).Build(),
        WAVE_NOT_RIFF_WAVE);

    struct Refused {
        const char* name;
        Bytes fmt;
    };
    const Refused refused[] = {
        {"adpcm_ima", adpcm_fmt},
        {"adpcm_ms", Fmt(2, 44100, 512, 4, 2, 32)},
        {"pcm12", Fmt(1, 44100, 2, 12)},
        {"pcm64", Fmt(1, 44100, -1, 64)},
        {"float16", Fmt(2, 44100, -1, 16, 3)},
        {"pcm24_block_align_8", Fmt(2, 44100, 8, 24)},
        {"float32_block_align_4_stereo", Fmt(2, 44100, 4, 32, 3)},
        {"pcm8_block_align_0", Fmt(1, 44100, 0, 8)},
        {"three_channels_block_align_4", Fmt(3, 44100, 4)},
        {"zero_channels", Fmt(0, 44100, 4)},
        {"thirty_three_channels", Fmt(33)},
        // Zeros where the extension should be: no sub-format that plays.
        {"extensible16_no_guid", Fmt(2, 44100, -1, 16, 0xFFFE, 24)},
        {"extensible_adpcm_guid", FmtExtensible(1, 16, 0x11)},
        {"extensible_float16", FmtExtensible(1, 16, 3)},
        {"extensible_extension_size_0", FmtExtensible(2, 16, 1, 0, 0, 44100, 0)},
        // Cut after the channel mask: its GUID is not taken from the chunk after it.
        {"extensible_cut_at_guid", Prefix(FmtExtensible(2, 16), 24)},
        // Too short to name its bits per sample; its last field is not taken
        // from the chunk after it.
        {"fmt_14_bytes", Prefix(Fmt(2), 14)},
        // Its one byte of bits per sample reads 16, yet the body is short.
        {"fmt_15_bytes", Prefix(Fmt(2), 15)},
        {"rate_0", Fmt(2, 0)},
        {"rate_768001", Fmt(2, 768001)},
        {"rate_2_pow_31", Fmt(2, 0x80000000u)},
        {"block_align_17", Fmt(2, 44100, 17)},
    };
    for (const Refused& r : refused) {
        add(r.name, RiffBuilder().Chunk("fmt ", r.fmt).Chunk("data", four_stereo).Build(),
            WAVE_UNSUPPORTED);
    }

    add("data_before_fmt", RiffBuilder().Chunk("data", four_stereo).Chunk("fmt ", Fmt(2)).Build(),
        WAVE_NO_DATA);
    add("no_data", RiffBuilder().Chunk("fmt ", Fmt(2)).Chunk("LIST", Text("INFO")).Build(),
        WAVE_NO_DATA);
    add("no_chunks", RiffBuilder().Build(), WAVE_NO_DATA);
    add("zero_size_data", RiffBuilder().Chunk("fmt ", Fmt(2)).Raw("data", 0).Build(), WAVE_NO_DATA);
    add("negative_size_before_data",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Raw("JUNK", 0x80000000u)
            .Chunk("data", four_stereo)
            .Build(),
        WAVE_NO_DATA);
    add("cut_header_after_fmt", RiffBuilder().Chunk("fmt ", Fmt(2)).Tail(Text("data")).Build(),
        WAVE_NO_DATA);
    // A chunk running past 2 GiB: its end must not wrap to an earlier offset
    // where a decoy "data" waits.
    add("huge_chunk_before_data",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Raw("JUNK", 0x7FFFFFFFu, ChunkBytes("data", four_stereo))
            .Build(),
        WAVE_NO_DATA);

    // Chunk orders; the walk stops once "fmt ", "data" and "smpl" are all seen.
    add("fmt_smpl_data",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("smpl", Smpl(1, 7))
            .Chunk("data", four_stereo)
            .Build(),
        WAVE_OK, 4);
    add("smpl_fmt_data",
        RiffBuilder()
            .Chunk("smpl", Smpl(1, 7))
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Build(),
        WAVE_OK, 4);
    add("fmt_data_smpl",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Chunk("smpl", Smpl(1, 7))
            .Build(),
        WAVE_OK, 4);
    add("stops_before_late_fmt",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("smpl", Smpl(0, 0))
            .Chunk("data", four_stereo)
            .Chunk("fmt ", adpcm_fmt)
            .Build(),
        WAVE_OK, 4);
    add("late_unsupported_fmt",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Chunk("fmt ", adpcm_fmt)
            .Build(),
        WAVE_UNSUPPORTED);
    add("late_fmt_changes_layout",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Chunk("fmt ", eight_bit_fmt)
            .Build(),
        WAVE_OK, 16);
    add("late_fmt_replaces",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Chunk("fmt ", Fmt(1))
            .Build(),
        WAVE_OK, 8);
    add("two_data_chunks",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Chunk("data", Pcm16({5, -5, 6, -6}))
            .Build(),
        WAVE_OK, 2);
    add("odd_chunk_with_pad",
        RiffBuilder()
            .Chunk("LIST", Bytes(25, 'i'))
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Build(),
        WAVE_OK, 4);
    add("odd_data_then_chunk",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", Text("abcdefg"))
            .Chunk("JUNK", Text("x"))
            .Build(),
        WAVE_OK, 1);
    add("zero_id_ends_list",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Raw("\0\0\0\0", 4, Text("...."))
            .Build(),
        WAVE_OK, 4);
    add("huge_chunk_after_data",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Raw("JUNK", 0x7FFFFFFFu, ChunkBytes("fmt ", adpcm_fmt))
            .Build(),
        WAVE_OK, 4);
    add("cut_header_after_data",
        RiffBuilder().Chunk("fmt ", Fmt(2)).Chunk("data", four_stereo).Tail(Text("LI")).Build(),
        WAVE_OK, 4);

    // Sizes and frame layouts that the arithmetic must survive.
    // A data size past the end of the file, or 0xFFFFFFFF: the frames there are.
    add("data_past_file_end",
        RiffBuilder().Chunk("fmt ", Fmt(2)).Raw("data", 4000, four_stereo).Build(), WAVE_OK, 4);
    add("data_size_2gib",
        RiffBuilder().Chunk("fmt ", Fmt(2)).Raw("data", 0x7FFFFFFFu, four_stereo).Build(), WAVE_OK,
        4);
    add("data_size_4gib",
        RiffBuilder().Chunk("fmt ", Fmt(2)).Raw("data", 0xFFFFFFF0u, four_stereo).Build(), WAVE_OK,
        4);
    add("piped", PipedWave(2, {1, -1, 2, -2, 3, -3, 4, -4}), WAVE_OK, 4);
    add("rf64", Rf64Wave(2, {1, -1, 2, -2, 3, -3, 4, -4}, 16), WAVE_OK, 4);
    add("bw64_data_past_file_end", Rf64Wave(2, {1, -1, 2, -2, 3, -3, 4, -4}, 1u << 20, "BW64"),
        WAVE_OK, 4);
    // All ones: more than any volume holds, so no seek can land past it.
    add("rf64_data_size_all_ones", Rf64Wave(2, {1, -1, 2, -2, 3, -3, 4, -4}, ~0ull), WAVE_OK, 4);
    add("rf64_ds64_too_short",
        RiffBuilder()
            .Chunk("ds64", Bytes(16, 0))
            .Chunk("fmt ", Fmt(2))
            .Raw("data", 0xFFFFFFFFu, four_stereo)
            .Build("RF64"),
        WAVE_NOT_RIFF_WAVE, 0);
    add("rf64_without_ds64",
        RiffBuilder().Chunk("fmt ", Fmt(2)).Chunk("data", four_stereo).Build("RF64"),
        WAVE_NOT_RIFF_WAVE, 0);
    // Found by the fuzzer: one byte a frame, padded 16-bit stereo.
    add("frame_count_one_byte_frames",
        RiffBuilder().Chunk("fmt ", Fmt(2, 44100, 1)).Raw("data", 0x7FFFFFFFu, four_stereo).Build(),
        WAVE_OK, 16);
    add("block_align_0",
        RiffBuilder().Chunk("fmt ", Fmt(2, 44100, 0)).Chunk("data", four_stereo).Build(), WAVE_OK,
        0);
    add("block_align_2_stereo",
        RiffBuilder().Chunk("fmt ", Fmt(2, 44100, 2)).Chunk("data", four_stereo).Build(), WAVE_OK,
        8);
    add("block_align_8_stereo",
        RiffBuilder().Chunk("fmt ", Fmt(2, 44100, 8)).Chunk("data", four_stereo).Build(), WAVE_OK,
        2);
    add("block_align_16_stereo",
        RiffBuilder().Chunk("fmt ", Fmt(2, 44100, 16)).Chunk("data", four_stereo).Build(), WAVE_OK,
        1);
    // Would cost a 64 MiB buffer and read per 1023-frame refill.
    add("block_align_65535",
        RiffBuilder()
            .Chunk("fmt ", Fmt(1, 44100, 65535))
            .Chunk("data", Bytes(65535 * 2 + 1, 0x11))
            .Build(),
        WAVE_UNSUPPORTED);
    add("rate_1", RiffBuilder().Chunk("fmt ", Fmt(2, 1)).Chunk("data", four_stereo).Build(),
        WAVE_OK, 4);
    add("rate_768000",
        RiffBuilder().Chunk("fmt ", Fmt(2, 768000)).Chunk("data", four_stereo).Build(), WAVE_OK, 4);

    // The walk reads at most 1,024 chunk headers, however many tiny chunks a
    // file holds.
    add("data_is_chunk_1024",
        RiffBuilder().Chunk("fmt ", Fmt(2)).Filler(1022).Chunk("data", four_stereo).Build(),
        WAVE_OK, 4);
    add("data_is_chunk_1025",
        RiffBuilder().Chunk("fmt ", Fmt(2)).Filler(1023).Chunk("data", four_stereo).Build(),
        WAVE_NO_DATA);
    add("late_fmt_past_chunk_1024",
        RiffBuilder()
            .Chunk("fmt ", Fmt(2))
            .Chunk("data", four_stereo)
            .Filler(1100)
            .Chunk("fmt ", adpcm_fmt)
            .Build(),
        WAVE_OK, 4);
    return files;
}

}  // namespace riff
