// Reads RIFF/WAVE files of integer PCM (8-bit unsigned, 16, 24 and 32-bit
// signed) or IEEE float (32 and 64-bit), plain or WAVE_FORMAT_EXTENSIBLE, in
// 1 to 32 channels, and delivers their frames as single-precision left and
// right values at full scale +-1.0: the first two channels, or one channel on
// both sides. Positions and counts on this interface are in frames; byte
// offsets stay inside.
#pragma once

#include <cstdint>
#include <memory>

#include "wave_player/frame_decoder.h"
#include "wave_player/platform_file.h"

// Chunk identifiers: four ASCII characters read as a little-endian word.
enum WaveChunkId : std::uint32_t {
    WAVE_ID_RIFF = 0x46464952,  // "RIFF"
    WAVE_ID_RF64 = 0x34364652,  // "RF64": RIFF with 64-bit sizes in "ds64"
    WAVE_ID_BW64 = 0x34365742,  // "BW64": the same layout
    WAVE_ID_DS64 = 0x34367364,  // "ds64"
    WAVE_ID_WAVE = 0x45564157,  // "WAVE"
    WAVE_ID_FMT = 0x20746D66,   // "fmt "
    WAVE_ID_DATA = 0x61746164,  // "data"
    WAVE_ID_SMPL = 0x6C706D73,  // "smpl"
};

// "fmt " format tags that play.
enum WaveFormatTag : std::uint16_t {
    WAVE_TAG_PCM = 1,
    WAVE_TAG_IEEE_FLOAT = 3,
    WAVE_TAG_EXTENSIBLE = 0xFFFE,  // the sample format is the sub-format GUID's
};

// Results of WaveFileReader::OpenFile.
enum WaveOpenResult : int {
    WAVE_OK = 0,             // a layout that plays, data located
    WAVE_OPEN_FAILED = 1,    // not opened, no regular file, or its length not learnt
    WAVE_NOT_RIFF_WAVE = 2,  // the first 12 bytes are not a RIFF, RF64 or BW64 header of
                             // form "WAVE", or an RF64/BW64 file lacks its "ds64"
    WAVE_UNSUPPORTED = 3,    // no layout that plays (docs/reader.md lists them), or a
                             // rate outside 1 Hz to 768 kHz
    WAVE_NO_DATA = 4,        // "data" before "fmt ", or not both within 1,024 chunk headers
    WAVE_READ_FAILED = 5,    // a read during the chunk walk failed
    // 6 was once a file of 2 GiB or more; files of any length open now, and
    // the number stays unused.
};

// File offset 0.
struct RiffHeader {
    std::uint32_t identifier;  // WAVE_ID_RIFF, WAVE_ID_RF64 or WAVE_ID_BW64
    std::uint32_t riff_bytes;  // as written; not trusted
    std::uint32_t form_type;   // WAVE_ID_WAVE
};

// Every chunk starts with this; the body follows, then a pad byte when
// body_bytes is odd.
struct ChunkHeader {
    std::uint32_t identifier;  // a WaveChunkId or any other four characters
    std::uint32_t body_bytes;  // 0 ends the chunk list; 0xFFFFFFFF in an RF64
                               // file: the size is in "ds64"
};

// The first 16 bytes of the "fmt " body.
struct WaveFormat {
    std::uint16_t format_tag;       // a WaveFormatTag
    std::uint16_t channels;         // samples per frame
    std::uint32_t sample_rate;      // frames per second
    std::uint32_t byte_rate;        // bytes per second; not trusted
    std::uint16_t block_align;      // bytes per frame: the frame stride in "data"
    std::uint16_t bits_per_sample;  // the container's bits per sample
};

// The first 64 bytes of the "smpl" body: the sampler chunk with one loop and
// four bytes of sampler-specific data.
struct SamplerRecord {
    std::uint32_t manufacturer;
    std::uint32_t product;
    std::uint32_t sample_period_ns;  // nanoseconds per frame
    std::uint32_t midi_unity_note;
    std::uint32_t midi_pitch_fraction;  // fraction of a semitone, 2^-32 units
    std::uint32_t smpte_format;
    std::uint32_t smpte_offset;
    std::uint32_t loop_count;          // loops in the chunk
    std::uint32_t sampler_data_bytes;  // sampler-specific bytes after the loops
    std::uint32_t loop_cue_point_id;
    std::uint32_t loop_type;
    std::uint32_t loop_start;  // frames
    std::uint32_t loop_end;    // frames
    std::uint32_t loop_fraction;
    std::uint32_t loop_play_count;  // 0: endless
    std::uint32_t sampler_data;     // 0 when loop_count > 1: then this was the next loop
};

class WaveFileReader {
  public:
    WaveFileReader();
    WaveFileReader(const WaveFileReader&) = delete;
    WaveFileReader& operator=(const WaveFileReader&) = delete;
    virtual ~WaveFileReader();

    // Opens `name` and walks its chunks. Only after WAVE_OK do reads deliver
    // frames.
    WaveOpenResult OpenFile(const char* name);
    // Whole frames in the located "data" chunk, its size read again from its
    // header in the file (and from "ds64" in an RF64 file); 0 when there is
    // none. A size of 0xFFFFFFFF (a writer that could not go back, such as
    // one writing to a pipe) or one past the end of the file means the whole
    // frames the file holds now. At most 2^31 - 1: later frames never play.
    std::int32_t FrameCount();
    // The next read starts at `frame` of the data. Returns the byte offset in
    // the file, or -1 when that offset is negative (the position is then
    // unusable and reads deliver 0 until the next seek).
    std::int64_t SeekFrame(std::int32_t frame);
    // Up to `frames` frames from the current position into left[k] and
    // right[k] (a mono file gives both the same value; a file of three or
    // more channels its first two). Returns the frames
    // written; elements after them are untouched. Frames at and beyond the
    // end of the "data" chunk are never delivered. The file is read ahead in
    // runs of at least kReadAheadBytes, in the direction the reads go, and
    // requests inside the last run read nothing. Allocates nothing for a
    // request that fits the run (taken at open); a larger one grows it once.
    std::int32_t ReadFrames(float* left, float* right, std::int32_t frames);
    // The same read with the frames interleaved: left in pairs[2k], right in
    // pairs[2k + 1].
    std::int32_t ReadFramePairs(float* pairs, std::int32_t frames);

    // Frames per second as "fmt " declares it: 1 to 768,000 after WAVE_OK.
    std::int32_t SampleRate() const { return static_cast<std::int32_t>(m_format.sample_rate); }
    const WaveFormat& Format() const { return m_format; }
    // How the located data's samples are stored; kNone unless WAVE_OK.
    SampleEncoding Encoding() const {
        return m_result == WAVE_OK ? m_layout.encoding : SampleEncoding::kNone;
    }
    bool HasSampler() const { return m_smpl_header.identifier == WAVE_ID_SMPL; }
    const SamplerRecord& Sampler() const { return m_sampler; }

    // The least read-ahead run in bytes; a run holds at least 4 x 1023
    // frames.
    static constexpr std::int64_t kReadAheadBytes = 128 * 1024;

  private:
    void Reset();
    WaveOpenResult Open(const char* name);
    bool ReadDs64(std::uint32_t body_bytes);
    // A chunk's body size: its header's, or the one "ds64" gives it.
    std::int64_t BodyBytes(const ChunkHeader& header) const;
    WaveOpenResult WalkChunks();
    bool ReadChunkHeader(ChunkHeader& header, bool& at_end);
    bool Reserve(std::int64_t bytes);
    // Up to `frames` frames at the position, from the read-ahead run (read
    // anew when they lie outside it): the whole frames of the data chunk
    // found, or -1 when the format has nothing to deliver; `bytes` points at
    // the first.
    std::int32_t ReadIntoBuffer(std::int32_t frames, const unsigned char*& bytes);
    std::int32_t ReadRun(std::int64_t start, std::int64_t needed_end, std::int64_t room);
    std::int32_t ReadBody(unsigned char* destination, std::int32_t wanted, std::int64_t body_bytes);
    bool SeekTo(std::int64_t offset);
    bool Ready() const;

    PlatformFile m_file;
    WaveFormat m_format;    // the "fmt " chunk's first 16 bytes
    FrameLayout m_layout;   // the last "fmt " chunk's, if it plays
    FrameDecoder m_decode;  // m_layout's decode step, chosen when OpenFile gives WAVE_OK
    RiffHeader m_riff_header;
    ChunkHeader m_fmt_header;   // identifier is "fmt " once that chunk was seen
    ChunkHeader m_smpl_header;  // identifier is "smpl" once that chunk was seen
    SamplerRecord m_sampler;
    ChunkHeader m_data_header;                  // identifier is "data" once the data was located
    std::unique_ptr<unsigned char[]> m_buffer;  // the read-ahead run: raw bytes of the file
    std::int64_t m_buffer_bytes;                // its capacity; it only grows
    std::int64_t m_run_start;                   // file offset of the run's first byte
    std::int64_t m_run_bytes;                   // bytes the run holds
    // "ds64" of an RF64 file: the data size, where it lies in the file (0:
    // no "ds64"), and the sizes of other chunks from its table.
    struct Ds64Entry {
        std::uint32_t identifier;
        std::int64_t body_bytes;
    };
    static constexpr int kDs64Entries = 8;
    std::int64_t m_ds64_data_bytes;
    std::int64_t m_ds64_data_size_at;
    Ds64Entry m_ds64_table[kDs64Entries];
    int m_ds64_entries;
    // File offsets in bytes.
    std::int64_t m_data_start;  // first byte of the "data" body
    std::int64_t m_data_end;    // data start + data length (may lie past the file's end)
    std::int64_t m_position;    // where the next read starts; -1 after a failed seek
    int m_result;               // OpenFile's result; -1 before it ran
};
