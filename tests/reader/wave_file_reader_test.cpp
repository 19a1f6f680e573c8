/*
 * Writes small WAVE images into files, opens them with a real WaveFileReader and checks result
 * codes, frame counts, byte offsets and delivered samples. Most tests follow one path: a
 * ScopedFile holds the image, OpenFile walks its chunks, Read collects frames into oversized
 * marked buffers, and ExpectFrames compares them with 16-bit values and checks that the spare
 * slots kept their mark. The reader keeps its position between calls, so consecutive reads
 * continue where the last one stopped and the order of seeks and reads within a test matters. The
 * file object is declared before its reader, so the reader is destroyed first and the file removed
 * afterwards. Parameterised suites cover crafted files, sample layouts, frame strides and sampler
 * loop counts.
 */
#include "wave_player/wave_file_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tests/reader/crafted_files.h"
#include "tests/reader/riff_builder.h"
#include "tests/reader/test_files.h"

namespace riff {
// Failure messages name the file rather than dumping its bytes.
void PrintTo(const CraftedFile& file, std::ostream* out) { *out << file.name; }
}  // namespace riff

namespace {

using namespace riff;

// Written into every output slot before a read; a slot that still holds it
// afterwards was not written.
constexpr float kUntouched = 99.0f;
// 12 bytes of RIFF header, 8 + 16 of "fmt " and 8 of "data" header give 44. It holds only for
// files whose first chunks are a 16-byte "fmt " and then "data"; the size word of "data" is the
// last four of these bytes.
constexpr std::int32_t kHeaderBytes = 44;  // RIFF header, "fmt " chunk, "data" header

// The result of one read: the returned frame count next to both whole buffers, so that a caller
// can check the slots beyond the count as well.
struct Delivered {
    std::int32_t count;
    std::vector<float> left;
    std::vector<float> right;
};

// Reads from the reader's current position. Each buffer has eight slots more than were asked for,
// so a write of up to eight frames too many lands in marked slots, where ExpectFrames finds it,
// instead of outside the vector.
Delivered Read(WaveFileReader& reader, std::int32_t frames) {
    Delivered out{0, std::vector<float>(static_cast<std::size_t>(frames) + 8, kUntouched),
                  std::vector<float>(static_cast<std::size_t>(frames) + 8, kUntouched)};
    out.count = reader.ReadFrames(out.left.data(), out.right.data(), frames);
    return out;
}

// Every 16-bit value divided by 2^15 fits a float exactly, so the tests can compare with == and
// need no tolerance.
float Value(int sample) { return static_cast<float>(sample) / 32768.0f; }

// Frames [first, first + count) hold these left/right samples and every slot
// after `count` is untouched.
void ExpectFrames(const Delivered& got, const std::vector<std::int16_t>& left,
                  const std::vector<std::int16_t>& right) {
    // `left` and `right` must have the same length, as the loops index both by the size of `left`.
    // Two empty lists therefore mean that the read returned 0 and wrote nothing at all. A failed
    // assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(got.count, static_cast<std::int32_t>(left.size()));
    for (std::size_t k = 0; k < left.size(); ++k) {
        EXPECT_EQ(got.left[k], Value(left[k])) << "frame " << k;
        EXPECT_EQ(got.right[k], Value(right[k])) << "frame " << k;
    }
    for (std::size_t k = left.size(); k < got.left.size(); ++k) {
        EXPECT_EQ(got.left[k], kUntouched) << "slot " << k;
        EXPECT_EQ(got.right[k], kUntouched) << "slot " << k;
    }
}

// Has no state of its own; it only carries the CraftedFile parameter into the test.
class CraftedOpen : public ::testing::TestWithParam<CraftedFile> {};

TEST_P(CraftedOpen, GivesItsResultAndFrameCount) {
    const CraftedFile& crafted = GetParam();
    ScopedFile file(crafted.bytes);
    WaveFileReader reader;
    EXPECT_EQ(reader.OpenFile(file.name()), crafted.open_result);
    // A refused file is judged by its result code alone; the frame count in the table is compared
    // only when the open succeeds.
    if (crafted.open_result == WAVE_OK) {
        EXPECT_EQ(reader.FrameCount(), crafted.frame_count);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CraftedOpen, ::testing::ValuesIn(CraftedFiles()),
                         [](const ::testing::TestParamInfo<CraftedFile>& param_info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names and needs them to be unique, which binds the names given to
                             // the crafted files.
                             return param_info.param.name;
                         });

TEST(WaveFileReaderOpen, UnopenableNamesGiveOneAndLeaveAClosedReader) {
    // The cast gives the null entry the same type as the string literals; with a bare nullptr the
    // braced list would have no single element type to deduce.
    for (const char* name : {"reader_no_such_file.wav", "", static_cast<const char*>(nullptr)}) {
        WaveFileReader reader;
        EXPECT_EQ(reader.OpenFile(name), WAVE_OPEN_FAILED);
        // The reader is still used after the failed open: counting, seeking and reading must all
        // answer 0 rather than fail, and the 24 slots per side stay marked.
        EXPECT_EQ(reader.FrameCount(), 0);
        EXPECT_EQ(reader.SeekFrame(10), 0);
        ExpectFrames(Read(reader, 16), {}, {});
    }
}

// Names that open but are no regular file: a device, a directory.
TEST(WaveFileReaderOpen, WhatIsNoRegularFileGivesOne) {
#ifdef _WIN32
    const char* const names[] = {"NUL", "."};
#else
    // The two devices differ for a reader that would accept them: /dev/null ends at once, while
    // /dev/zero delivers zeros without end.
    const char* const names[] = {"/dev/null", "/dev/zero", "."};
#endif
    for (const char* name : names) {
        SCOPED_TRACE(name);
        WaveFileReader reader;
        EXPECT_EQ(reader.OpenFile(name), WAVE_OPEN_FAILED);
        ExpectFrames(Read(reader, 16), {}, {});
    }
}

#ifndef _WIN32
// Opening a FIFO for reading waits for a writer; the reader must refuse it at
// once. Should the open wait, a writer comes after a while and releases it,
// so that the test fails rather than hangs.
TEST(WaveFileReaderOpen, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string name = TestFileName();
    // mkfifo fails if the name exists, so a leftover from an interrupted run has to go first.
    // ScopedFile cannot be used here because it creates a regular file.
    std::remove(name.c_str());
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    // The promise serves as a signal with a timeout: it is fulfilled as soon as OpenFile has
    // returned, and the writer thread waits on its future.
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::atomic<bool> released{false};
    std::thread writer([&] {
        // The normal way out: OpenFile returned within ten seconds, the thread never touches the
        // FIFO and `released` stays false.
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return;
        released = true;
        // Succeeds once the reader waits in its open; until then there is
        // nobody to meet.
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            // With O_NONBLOCK, opening a FIFO for writing fails at once while nobody has it open
            // for reading, so the thread can retry every 10 ms and still notice that OpenFile has
            // returned. When it succeeds, a reader blocked in its own open wakes up.
            const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
        }
    });
    WaveFileReader reader;
    // This must not be an ASSERT: leaving the test here would skip the join, and destroying a
    // joinable std::thread terminates the program.
    EXPECT_EQ(reader.OpenFile(name.c_str()), WAVE_OPEN_FAILED);
    // Has to come before the join. Without the signal the writer would sit out its ten seconds and
    // then keep retrying against a FIFO that nobody reads, so the join would not return.
    returned.set_value();
    writer.join();
    // Read after the join, when the thread can no longer change it.
    EXPECT_FALSE(released) << "OpenFile waited for a writer";
    std::remove(name.c_str());
}
#endif

TEST(WaveFileReaderOpen, OffersTheFormat) {
    ScopedFile file(SimpleWave(2, {0, 0}, 96000));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    EXPECT_EQ(reader.Format().format_tag, 1);
    EXPECT_EQ(reader.Format().channels, 2);
    EXPECT_EQ(reader.Format().sample_rate, 96000u);
    // Fmt derives a block align of 2 channels x 2 bytes = 4 and a byte rate of 96000 x 4; the
    // reader must hand out these header fields as stored.
    EXPECT_EQ(reader.Format().byte_rate, 96000u * 4);
    EXPECT_EQ(reader.Format().block_align, 4);
    EXPECT_EQ(reader.Format().bits_per_sample, 16);
}

TEST(WaveFileReaderOpen, ASecondOpenStartsOver) {
    // Both names are built from the running test's name, so the suffixes are what keeps the two
    // files apart.
    ScopedFile stereo(SimpleWave(2, {1, 2}), "_stereo");
    ScopedFile mono(SimpleWave(1, {3, 4, 5}), "_mono");
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(stereo.name()), WAVE_OK);
    ASSERT_EQ(reader.OpenFile(mono.name()), WAVE_OK);
    // The files differ in channels as well as in length, so anything kept from the first open
    // would show: the stereo file has one frame, the mono file three, each delivered on both
    // sides.
    EXPECT_EQ(reader.FrameCount(), 3);
    ExpectFrames(Read(reader, 4), {3, 4, 5}, {3, 4, 5});
}

TEST(WaveFileReaderConvert, EverySixteenBitValueBecomesItsMultipleOfTwoToTheMinusFifteen) {
    std::vector<std::int16_t> all;
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end. Frame k of the file holds the value k - 32768.
    for (int v = -32768; v <= 32767; ++v) all.push_back(static_cast<std::int16_t>(v));
    ScopedFile file(SimpleWave(1, all));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    ASSERT_EQ(reader.FrameCount(), 65536);

    std::int32_t frame = 0;
    while (frame < 65536) {
        // Seeks before each read, so the runs do not depend on the position the previous read
        // left. 64 runs of 1023 cover 65472 frames and a 65th delivers the last 64.
        reader.SeekFrame(frame);
        const Delivered got = Read(reader, 1023);
        // Stops the test if a read delivers nothing; `frame` would otherwise stay where it is and
        // the loop would never end.
        ASSERT_GT(got.count, 0);
        for (std::int32_t k = 0; k < got.count; ++k) {
            // The factor is 2^-15 written out in full. The product is exact, because the integer
            // needs at most 16 bits and the factor only changes the exponent.
            const float expected = static_cast<float>(frame + k - 32768) * 0.000030517578125f;
            ASSERT_EQ(got.left[k], expected) << "value " << frame + k - 32768;
            ASSERT_EQ(got.right[k], expected) << "value " << frame + k - 32768;
        }
        frame += got.count;
    }
    EXPECT_EQ(frame, 65536);
    reader.SeekFrame(0);
    // The ends of the range are not symmetric: -32768 gives exactly -1.0, while 32767 gives
    // 32767/32768 and stays below 1.0.
    EXPECT_EQ(Read(reader, 1).left[0], -1.0f);
    reader.SeekFrame(65535);
    EXPECT_EQ(Read(reader, 1).left[0], 0.999969482421875f);
}

TEST(WaveFileReaderConvert, StereoSplitsItsChannels) {
    ScopedFile file(SimpleWave(2, {-32768, 32767, 32767, -32768, 0, 1}));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    // Opposite extremes in the same frame would expose swapped channels or a sample taken from the
    // neighbouring frame.
    ExpectFrames(Read(reader, 3), {-32768, 32767, 0}, {32767, -32768, 1});
}

// One sample layout with its bytes and expected output. `left` and `right` need one entry per
// frame, since the size of `left` is also the expected frame count.
struct LayoutCase {
    const char* name;
    Bytes fmt;
    Bytes data;               // whole frames
    std::vector<float> left;  // what each frame delivers
    std::vector<float> right;
};

// The low `bytes` bytes of the value, least significant first: Le(0x800000, 3) gives 00 00 80, the
// most negative 24-bit sample. Up to eight bytes keep the shift inside the 64-bit value.
Bytes Le(std::uint64_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// Joins separately encoded samples into one "data" body; their order is the interleaved channel
// order of the file.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

// Copies the bit pattern instead of converting the value, so NaN and the infinities reach the file
// unchanged, and Le fixes the byte order whatever the host's is.
Bytes F32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Le(bits, 4);
}

// The eight-byte counterpart of F32. A float NaN or infinity passed in stays one when it is
// widened to double.
Bytes F64(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Le(bits, 8);
}

class LayoutValues : public ::testing::TestWithParam<LayoutCase> {};

// Each layout's extremes and zero on the scale of a 16-bit file: full scale
// 1.0. Floats pass as they are beyond +-1.0; NaN and the infinities, and
// 64-bit values beyond the float range, give 0.0. Three or more channels:
// the first two.
TEST_P(LayoutValues, DeliverTheFullScaleValues) {
    const LayoutCase& c = GetParam();
    ScopedFile file(RiffBuilder().Chunk("fmt ", c.fmt).Chunk("data", c.data).Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    // Checks the count first, so that the loop below cannot index past what was delivered.
    ASSERT_EQ(reader.FrameCount(), static_cast<std::int32_t>(c.left.size()));
    // Asks for more frames than any case holds, so each read also has to stop at the end of the
    // data.
    const Delivered got = Read(reader, 16);
    ASSERT_EQ(got.count, static_cast<std::int32_t>(c.left.size()));
    for (std::size_t k = 0; k < c.left.size(); ++k) {
        EXPECT_EQ(got.left[k], c.left[k]) << "frame " << k;
        EXPECT_EQ(got.right[k], c.right[k]) << "frame " << k;
    }
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Expected values are the stored integer over its full scale: unsigned 8-bit 255 gives (255 - 128)
// / 128 = 127/128, and 24-bit 1 gives 2^-23. The 32-bit maximum is 0x7FFFFF80 because its 24
// significant bits fit a float without rounding. With 24 valid bits in a 32-bit container the
// sample sits in the upper bytes, so 0x7FFFFF00 / 2^31 equals 0x7FFFFF / 2^23. In the six-channel
// case the NaN is in the fourth channel, where it must not affect the two that are delivered.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutValues,
    ::testing::Values(
        LayoutCase{"unsigned8_mono",
                   Fmt(1, 44100, -1, 8),
                   Bytes{0, 128, 255, 1},
                   {-1.0f, 0.0f, 127 / 128.0f, -127 / 128.0f},
                   {-1.0f, 0.0f, 127 / 128.0f, -127 / 128.0f}},
        LayoutCase{"signed24_stereo",
                   Fmt(2, 44100, -1, 24),
                   Concat({Le(0x800000, 3), Le(0x7FFFFF, 3), Le(1, 3), Le(0xFFFFFF, 3)}),
                   {-1.0f, 0x1p-23f},
                   {0x7FFFFFp-23f, -0x1p-23f}},
        LayoutCase{"signed32_stereo",
                   Fmt(2, 44100, -1, 32),
                   Concat({Le(0x80000000u, 4), Le(0x7FFFFF80u, 4), Le(1, 4), Le(0xFFFFFFFFu, 4)}),
                   {-1.0f, 0x1p-31f},
                   {0x7FFFFF80p-31f, -0x1p-31f}},
        LayoutCase{"float32_stereo",
                   Fmt(2, 44100, -1, 32, 3),
                   Concat({F32(4.5f), F32(kNaN), F32(kInf), F32(-kInf), F32(-1.0f), F32(0.25f)}),
                   {4.5f, 0.0f, -1.0f},
                   {0.0f, 0.0f, 0.25f}},
        LayoutCase{"float64_mono",
                   Fmt(1, 44100, -1, 64, 3),
                   Concat({F64(-3.0), F64(0.5), F64(1e300), F64(-1e300), F64(kNaN), F64(-kInf)}),
                   {-3.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f},
                   {-3.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f}},
        // Four samples convert at a time: a group within the range, then
        // one with the range's edges, the double just above it and NaN.
        LayoutCase{"float64_stereo",
                   Fmt(2, 44100, -1, 64, 3),
                   Concat({F64(0.25), F64(-0.5), F64(1.5), F64(-2.0), F64(FLT_MAX), F64(-FLT_MAX),
                           F64(std::nextafter(double{FLT_MAX}, 1e300)), F64(kNaN)}),
                   {0.25f, 1.5f, FLT_MAX, 0.0f},
                   {-0.5f, -2.0f, -FLT_MAX, 0.0f}},
        LayoutCase{"extensible24_in_32",
                   FmtExtensible(1, 32, 1, 24),
                   Concat({Le(0x7FFFFF00u, 4), Le(0xFFFFFF00u, 4)}),
                   {0x7FFFFFp-23f, -0x1p-23f},
                   {0x7FFFFFp-23f, -0x1p-23f}},
        LayoutCase{"six_channels_float",
                   FmtExtensible(6, 32, 3, 32, 0x3F),
                   Concat({F32(0.1f), F32(0.2f), F32(0.3f), F32(kNaN), F32(0.5f), F32(0.6f),
                           F32(-0.1f), F32(-0.2f), F32(-0.3f), F32(-0.4f), F32(-0.5f), F32(-0.6f)}),
                   {0.1f, -0.1f},
                   {0.2f, -0.2f}}),
    [](const ::testing::TestParamInfo<LayoutCase>& param_info) { return param_info.param.name; });

TEST(WaveFileReaderRead, AReadCrossingTheDataEndStopsThere) {
    std::vector<std::int16_t> samples;
    for (int k = 0; k < 10; ++k) {
        samples.push_back(static_cast<std::int16_t>(100 + k));
        samples.push_back(static_cast<std::int16_t>(-100 - k));
    }
    // Non-zero bytes after the data that must never come out as samples.
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("data", Pcm16(samples))
                        .Chunk("LIST", Bytes(64, 0x55))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    // No seeks in between: the ten frames come as 4, 4 and 2, then nothing. The LIST chunk behind
    // them could fill further frames, so only the data chunk's size can end the third read.
    ExpectFrames(Read(reader, 4), {100, 101, 102, 103}, {-100, -101, -102, -103});
    ExpectFrames(Read(reader, 4), {104, 105, 106, 107}, {-104, -105, -106, -107});
    ExpectFrames(Read(reader, 4), {108, 109}, {-108, -109});
    ExpectFrames(Read(reader, 4), {}, {});
}

TEST(WaveFileReaderRead, SeeksGiveByteOffsetsAndNothingAtOrPastTheEnd) {
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("data", Pcm16({0, 0, 1, -1, 2, -2}))
                        .Chunk("JUNK", Bytes(16, 0x55))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    ASSERT_EQ(reader.FrameCount(), 3);

    // Frame 2 starts at 44 + 2 x 4 = 52 and is the last one. Frames 3 and 4 would start at 56 and
    // 60, inside the JUNK chunk's header, so bytes exist there but are not samples.
    EXPECT_EQ(reader.SeekFrame(2), kHeaderBytes + 8);
    ExpectFrames(Read(reader, 1023), {2}, {-2});
    EXPECT_EQ(reader.SeekFrame(3), kHeaderBytes + 12);
    ExpectFrames(Read(reader, 1023), {}, {});
    EXPECT_EQ(reader.SeekFrame(4), kHeaderBytes + 16);
    ExpectFrames(Read(reader, 1023), {}, {});
    // The offset is 44 + 4 x 2147483647 = 8589934632, beyond 32 bits, hence the 64-bit product in
    // the expectation.
    EXPECT_EQ(reader.SeekFrame(std::numeric_limits<std::int32_t>::max()),
              kHeaderBytes + std::int64_t{4} * std::numeric_limits<std::int32_t>::max());
    ExpectFrames(Read(reader, 1023), {}, {});
    // The bytes before the data are headers, not frames.
    EXPECT_EQ(reader.SeekFrame(-1), kHeaderBytes - 4);
    ExpectFrames(Read(reader, 2), {}, {});
    // Here the offset would lie before the start of the file, and the seek reports -1 instead.
    EXPECT_EQ(reader.SeekFrame(std::numeric_limits<std::int32_t>::min()), -1);
    ExpectFrames(Read(reader, 2), {}, {});

    // A valid seek after the refused positions must work again; none of them may leave the reader
    // stuck.
    EXPECT_EQ(reader.SeekFrame(1), kHeaderBytes + 4);
    ExpectFrames(Read(reader, 1023), {1, 2}, {-1, -2});
}

TEST(WaveFileReaderRead, DataLongerThanTheFileDeliversWhatTheFileHolds) {
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(2))
                        .Raw("data", 4000, Pcm16({1, -1, 2, -2, 3, -3}))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    // The header declares 4000 bytes, which is 1000 frames, but 12 bytes follow, which is three.
    ASSERT_EQ(reader.FrameCount(), 3);
    ExpectFrames(Read(reader, 1023), {1, 2, 3}, {-1, -2, -3});
    reader.SeekFrame(2);
    ExpectFrames(Read(reader, 1023), {3}, {-3});
    reader.SeekFrame(3);
    ExpectFrames(Read(reader, 1023), {}, {});
    // Frame 999 is within the declared size but beyond the end of the file.
    reader.SeekFrame(999);
    ExpectFrames(Read(reader, 1023), {}, {});
}

// A file that grows after it was opened (a recorder still writing): the
// frame count is taken from what the file holds when it is asked for.
TEST(WaveFileReaderRead, AnUnknownDataSizeCountsTheFramesPresentWhenAsked) {
    const std::vector<std::int16_t> samples = {1, -1, 2, -2, 3, -3};
    ScopedFile file(PipedWave(2, samples));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    {
        // The inner block closes the stream, so the appended bytes are in the file before the
        // frames are counted.
        std::ofstream grow(file.name(), std::ios::binary | std::ios::app);
        const Bytes more = Pcm16({4, -4, 5});  // a frame and a half
        grow.write(reinterpret_cast<const char*>(more.data()),
                   static_cast<std::streamsize>(more.size()));
    }
    // 12 bytes at the open plus 6 appended make 18, which is four whole frames of 4 bytes; the
    // half frame left over is not counted.
    ASSERT_EQ(reader.FrameCount(), 4);
    reader.SeekFrame(2);
    ExpectFrames(Read(reader, 1023), {3, 4}, {-3, -4});
}

// `block_align` is the distance between frames in bytes and is larger than the samples need:
// stereo_8 uses 4 of its 8 bytes, mono_3 uses 2 of 3.
struct StrideCase {
    const char* name;
    std::uint32_t channels;
    std::int32_t block_align;
};

class BlockAlignStride : public ::testing::TestWithParam<StrideCase> {};

// Each frame is `block_align` bytes; its samples are the first two bytes per
// channel and the rest is filler that must never be delivered.
TEST_P(BlockAlignStride, FramesAreTakenAtTheStride) {
    const StrideCase& c = GetParam();
    const int frames = 5;
    Bytes data;
    for (int k = 0; k < frames; ++k) {
        Bytes frame(static_cast<std::size_t>(c.block_align), 0x7F);
        frame[0] = static_cast<std::uint8_t>(k);
        frame[1] = 0;
        if (c.channels == 2) {
            // Together with the 0xFF above it this is -k - 1 as a 16-bit value: k = 2 stores FD
            // FF, which reads as -3.
            frame[2] = static_cast<std::uint8_t>(-k - 1);
            frame[3] = 0xFF;
        }
        Append(data, frame);
    }
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(c.channels, 44100, c.block_align))
                        .Chunk("data", data)
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    // Five frames of three bytes make 15, an odd size, so Chunk adds a pad byte that must not
    // count. With that stride every other sample also starts at an odd offset within the data.
    ASSERT_EQ(reader.FrameCount(), frames);
    // The expected right side: a mono file repeats the left samples, a stereo file holds -v - 1
    // for each left v, as written above.
    const auto right = [&](std::vector<std::int16_t> left) {
        if (c.channels == 1) return left;
        for (auto& v : left) v = static_cast<std::int16_t>(-v - 1);
        return left;
    };
    ExpectFrames(Read(reader, 3), {0, 1, 2}, right({0, 1, 2}));
    ExpectFrames(Read(reader, 3), {3, 4}, right({3, 4}));
    reader.SeekFrame(4);
    ExpectFrames(Read(reader, 1), {4}, right({4}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlockAlignStride,
                         ::testing::Values(StrideCase{"stereo_8", 2, 8}, StrideCase{"mono_3", 1, 3},
                                           StrideCase{"mono_16", 1, 16}),
                         [](const ::testing::TestParamInfo<StrideCase>& param_info) {
                             return param_info.param.name;
                         });

// The frame window reads pairs: the same frames as the split read, left then
// right, for every layout, in runs that end off the four-frame step of the
// packed conversion, and nothing written past the frames delivered.
TEST(WaveFileReaderRead, PairsHoldTheSplitReadsFramesInterleaved) {
    for (const StrideCase c : {StrideCase{"stereo_4", 2, 4}, StrideCase{"mono_2", 1, 2},
                               StrideCase{"stereo_8", 2, 8}, StrideCase{"mono_3", 1, 3}}) {
        SCOPED_TRACE(c.name);
        constexpr int kFrames = 14;
        Bytes data;
        for (int k = 0; k < kFrames; ++k) {
            Bytes frame(static_cast<std::size_t>(c.block_align), 0x7F);
            // Frame 0 holds the two extremes. The later products use both bytes of a sample and
            // wrap at 16 bits, so 8 x 4099 = 32792 becomes -32744 and both signs occur.
            const auto left = static_cast<std::uint16_t>(k == 0 ? 0x8000 : k * 4099);
            const auto right = static_cast<std::uint16_t>(k == 0 ? 0x7FFF : -k * 3001);
            frame[0] = static_cast<std::uint8_t>(left);
            frame[1] = static_cast<std::uint8_t>(left >> 8);
            if (c.channels == 2) {
                frame[2] = static_cast<std::uint8_t>(right);
                frame[3] = static_cast<std::uint8_t>(right >> 8);
            }
            Append(data, frame);
        }
        ScopedFile file(RiffBuilder()
                            .Chunk("fmt ", Fmt(c.channels, 44100, c.block_align))
                            .Chunk("data", data)
                            .Build());
        // Two readers on the same file, because a read moves the position; with one reader the
        // paired read would get the frames after those of the split read.
        WaveFileReader split;
        WaveFileReader paired;
        ASSERT_EQ(split.OpenFile(file.name()), WAVE_OK);
        ASSERT_EQ(paired.OpenFile(file.name()), WAVE_OK);
        // Of the 14 frames the first round delivers 9 and the second 5, each one more than a
        // multiple of four, so both leave a single frame after the groups of four. The second
        // round also starts off a group and runs into the end of the data.
        for (const std::int32_t wanted : {9, 9}) {
            const Delivered expected = Read(split, wanted);
            std::vector<float> pairs(2 * static_cast<std::size_t>(wanted) + 8, kUntouched);
            ASSERT_EQ(paired.ReadFramePairs(pairs.data(), wanted), expected.count);
            for (std::int32_t k = 0; k < expected.count; ++k) {
                EXPECT_EQ(pairs[2 * k], expected.left[k]) << "frame " << k;
                EXPECT_EQ(pairs[2 * k + 1], expected.right[k]) << "frame " << k;
            }
            // Slots are counted in floats, two per frame: after five frames the check starts at
            // slot 10 and covers the unfilled request as well as the eight spare slots.
            for (std::size_t k = 2 * static_cast<std::size_t>(expected.count); k < pairs.size();
                 ++k) {
                EXPECT_EQ(pairs[k], kUntouched) << "slot " << k;
            }
        }
    }
    WaveFileReader closed;
    float slot = kUntouched;
    EXPECT_EQ(closed.ReadFramePairs(&slot, 1), 0);
    EXPECT_EQ(slot, kUntouched);
}

TEST(WaveFileReaderRead, FramesTooSmallForTheirSamplesDeliverNothing) {
    for (std::int32_t align : {0, 1, 2, 3}) {
        SCOPED_TRACE(align);
        ScopedFile file(RiffBuilder()
                            .Chunk("fmt ", Fmt(2, 44100, align))
                            .Chunk("data", Pcm16({1, 2, 3, 4}))
                            .Build());
        WaveFileReader reader;
        ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
        // Opening and counting go by the block align alone: 8 bytes give 8, 4 and 2 frames for 1,
        // 2 and 3, and an align of 0 gives none rather than a division by zero. Only the read
        // notices that a stereo 16-bit frame needs 4 bytes.
        EXPECT_EQ(reader.FrameCount(), align == 0 ? 0 : 8 / align);
        EXPECT_EQ(reader.SeekFrame(1), kHeaderBytes + align);
        reader.SeekFrame(0);
        ExpectFrames(Read(reader, 4), {}, {});
    }
}

TEST(WaveFileReaderRead, TheLaterOfTwoDataChunksIsRead) {
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("data", Pcm16({1, -1, 2, -2, 3, -3, 4, -4}))
                        .Chunk("data", Pcm16({5, -5, 6, -6}))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    ASSERT_EQ(reader.FrameCount(), 2);
    ExpectFrames(Read(reader, 1023), {5, 6}, {-5, -6});
}

TEST(WaveFileReaderRead, ALaterFmtChunkDecidesTheLayout) {
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("data", Pcm16({1, 2, 3}))
                        .Chunk("fmt ", Fmt(1, 22050))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    EXPECT_EQ(reader.Format().sample_rate, 22050u);
    // The 6 data bytes are three mono frames under the second "fmt " but only one whole stereo
    // frame under the first, so the count shows which of them was applied.
    ASSERT_EQ(reader.FrameCount(), 3);
    ExpectFrames(Read(reader, 1023), {1, 2, 3}, {1, 2, 3});
}

TEST(WaveFileReaderRead, ChunksOfOddSizeAreFollowedByTheirPadByte) {
    ScopedFile file(RiffBuilder()
                        .Chunk("LIST", Bytes(25, 0x55))
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("JUNK", Bytes(3, 0x55))
                        .Chunk("data", Pcm16({1, -1, 2, -2}))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    ASSERT_EQ(reader.FrameCount(), 2);
    // The terms are the RIFF header, LIST with 25 bytes and a pad, "fmt ", JUNK with 3 bytes and a
    // pad, and the "data" header, 90 in all. Missing either pad byte would put the walk one byte
    // off the next chunk header.
    EXPECT_EQ(reader.SeekFrame(0), 12 + 8 + 26 + 8 + 16 + 8 + 4 + 8);
    ExpectFrames(Read(reader, 1023), {1, 2}, {-1, -2});
}

TEST(WaveFileReaderRead, FrameCountPutsThePositionBack) {
    ScopedFile file(SimpleWave(1, {10, 11, 12, 13, 14}));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    reader.SeekFrame(3);
    EXPECT_EQ(reader.FrameCount(), 5);
    // Counting goes back to the data chunk's header in the file, so the position must be restored
    // for this read to continue at frame 3 and not elsewhere.
    ExpectFrames(Read(reader, 1023), {13, 14}, {13, 14});
}

// The file is opened for others to write: a recorder may still be
// finishing it, and FrameCount takes the size it finds then.
TEST(WaveFileReaderRead, FrameCountRereadsTheDataSize) {
    ScopedFile file(SimpleWave(1, {10, 11, 12, 13, 14, 15}));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    {
        // Opening for both input and output keeps the existing content; output alone would
        // truncate the file.
        std::fstream patch(file.name(), std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(kHeaderBytes - 4);
        // The new data size as a little-endian word: 8 bytes instead of 12, four mono frames
        // instead of six.
        const char four_frames[4] = {8, 0, 0, 0};
        patch.write(four_frames, 4);
        ASSERT_TRUE(patch.good());
    }
    EXPECT_EQ(reader.FrameCount(), 4);
    // Samples 14 and 15 are still in the file, so the reread size has to bound the read as well as
    // the count.
    ExpectFrames(Read(reader, 1023), {10, 11, 12, 13}, {10, 11, 12, 13});
}

TEST(WaveFileReaderRead, ARefusedFileDeliversNothing) {
    // The data is located before the late "fmt " refuses the file.
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("data", Pcm16({1, 2, 3, 4}))
                        .Chunk("fmt ", Fmt(33))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_UNSUPPORTED);
    // The seek is there so that the empty read cannot be put down to a position outside the data.
    reader.SeekFrame(0);
    ExpectFrames(Read(reader, 4), {}, {});
}

TEST(WaveFileReaderRead, ReadsOfNothingDeliverNothing) {
    ScopedFile file(SimpleWave(1, {1, 2}));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    ExpectFrames(Read(reader, 0), {}, {});
    float slot = kUntouched;
    // One variable stands in for both channels, so a single written frame on either side would
    // change it.
    EXPECT_EQ(reader.ReadFrames(&slot, &slot, -5), 0);
    EXPECT_EQ(reader.ReadFrames(nullptr, nullptr, 2), 0);
    EXPECT_EQ(slot, kUntouched);
    // A request too large for one read is refused, not allocated.
    EXPECT_EQ(reader.ReadFrames(&slot, &slot, std::numeric_limits<std::int32_t>::max()), 0);
    // Starts at frame 0 without a seek, which shows that none of the refused requests moved the
    // position.
    ExpectFrames(Read(reader, 2), {1, 2}, {1, 2});
}

// A loop count as stored in the "smpl" chunk and the final word the reader must then report,
// either the stored 0xABCD1234 or 0.
struct LoopCase {
    std::uint32_t loop_count;
    std::uint32_t expected_sampler_data;
};

class SamplerLoops : public ::testing::TestWithParam<LoopCase> {};

TEST_P(SamplerLoops, MoreThanOneLoopClearsTheFinalWord) {
    ScopedFile file(RiffBuilder()
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("data", Pcm16({1, 2}))
                        .Chunk("smpl", Smpl(GetParam().loop_count, 0xABCD1234, 100, 200))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    ASSERT_TRUE(reader.HasSampler());
    // Only the final word depends on the count; the count itself and the loop fields must come
    // through as stored. The chunk lies behind the data, so the walk has to go on past the samples
    // to find it.
    EXPECT_EQ(reader.Sampler().loop_count, GetParam().loop_count);
    EXPECT_EQ(reader.Sampler().sample_period_ns, 22676u);
    EXPECT_EQ(reader.Sampler().loop_start, 100u);
    EXPECT_EQ(reader.Sampler().loop_end, 200u);
    EXPECT_EQ(reader.Sampler().sampler_data, GetParam().expected_sampler_data);
    ExpectFrames(Read(reader, 1023), {1}, {2});
}

// The loop count is compared as a signed word.
INSTANTIATE_TEST_SUITE_P(Counts, SamplerLoops,
                         ::testing::Values(LoopCase{0, 0xABCD1234}, LoopCase{1, 0xABCD1234},
                                           LoopCase{2, 0}, LoopCase{0x7FFFFFFF, 0},
                                           LoopCase{0xFFFFFFFF, 0xABCD1234},
                                           LoopCase{0x80000000, 0xABCD1234}));

TEST(WaveFileReaderSampler, AShortChunkLeavesTheRestZero) {
    // Of the 64-byte body 48 bytes remain: the 36-byte header and the first three words of the
    // loop, up to and including its start at offset 44. The loop end at 48 and the final word are
    // cut off and must read as zero, with the open still succeeding.
    ScopedFile file(RiffBuilder()
                        .Chunk("smpl", Prefix(Smpl(1, 0xABCD1234, 100, 200), 48))
                        .Chunk("fmt ", Fmt(2))
                        .Chunk("data", Pcm16({1, 2}))
                        .Build());
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    ASSERT_TRUE(reader.HasSampler());
    EXPECT_EQ(reader.Sampler().loop_count, 1u);
    EXPECT_EQ(reader.Sampler().loop_start, 100u);
    EXPECT_EQ(reader.Sampler().loop_end, 0u);
    EXPECT_EQ(reader.Sampler().sampler_data, 0u);
    ExpectFrames(Read(reader, 1023), {1}, {2});
}

TEST(WaveFileReaderSampler, NoChunkNoRecord) {
    ScopedFile file(SimpleWave(2, {1, 2}));
    WaveFileReader reader;
    ASSERT_EQ(reader.OpenFile(file.name()), WAVE_OK);
    EXPECT_FALSE(reader.HasSampler());
}

}  // namespace
