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
    WAVE_OK = 0,              // a layout that plays, data located
    WAVE_OPEN_FAILED = 1,     // not opened, no regular file, or its length not learnt
    WAVE_NOT_RIFF_WAVE = 2,   // the first 12 bytes are not a RIFF header of form "WAVE"
    WAVE_UNSUPPORTED = 3,     // no layout that plays (docs/reader.md lists them), or a
                              // rate outside 1 Hz to 768 kHz
    WAVE_NO_DATA = 4,         // "data" before "fmt ", or not both within 1,024 chunk headers
    WAVE_READ_FAILED = 5,     // a read during the chunk walk failed
    WAVE_FILE_TOO_LARGE = 6,  // 2 GiB or more: beyond 32-bit signed byte offsets
};

// File offset 0.
struct RiffHeader {
    std::uint32_t identifier;  // WAVE_ID_RIFF
    std::uint32_t riff_bytes;  // as written; not trusted
    std::uint32_t form_type;   // WAVE_ID_WAVE
};

// Every chunk starts with this; the body follows, then a pad byte when
// body_bytes is odd.
struct ChunkHeader {
    std::uint32_t identifier;  // a WaveChunkId or any other four characters
    std::int32_t body_bytes;   // signed: zero or negative ends the chunk list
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
    // header in the file (one seek, one read); 0 when there is none.
    std::int32_t FrameCount();
    // The next read starts at `frame` of the data. Returns the byte offset in
    // the file, or -1 when that offset lies outside 0 to 2^31 - 1 (the
    // position is then unusable and reads deliver 0 until the next seek).
    std::int32_t SeekFrame(std::int32_t frame);
    // Up to `frames` frames from the current position into left[k] and
    // right[k] (a mono file gives both the same value; a file of three or
    // more channels its first two). Returns the frames
    // written; elements after them are untouched. Frames at and beyond the
    // end of the "data" chunk are never delivered. Allocates nothing for up
    // to 1023 frames (the buffer is taken at open); a larger request grows
    // the buffer once.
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

  private:
    void Reset();
    WaveOpenResult Open(const char* name);
    WaveOpenResult WalkChunks();
    bool ReadChunkHeader(ChunkHeader& header, bool& at_end);
    bool Reserve(std::int64_t bytes);
    // One read of up to `frames` frames into the buffer; the whole frames of
    // the data chunk it holds, or -1 when the format has nothing to deliver.
    std::int32_t ReadIntoBuffer(std::int32_t frames);
    std::int32_t ReadBody(unsigned char* destination, std::int32_t wanted, std::int32_t body_bytes);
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
    std::unique_ptr<unsigned char[]> m_buffer;  // raw bytes of the last read
    std::int64_t m_buffer_bytes;                // its capacity; it only grows
    // File offsets in bytes, 64-bit so that start + size + pad cannot wrap.
    std::int64_t m_data_start;  // first byte of the "data" body
    std::int64_t m_data_end;    // data start + data length (may lie past the file's end)
    std::int64_t m_position;    // where the next read starts; -1 after a failed seek
    int m_result;               // OpenFile's result; -1 before it ran
};
