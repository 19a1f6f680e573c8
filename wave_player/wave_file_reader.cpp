#include "wave_player/wave_file_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr std::int32_t kRiffHeaderBytes = 12;
constexpr std::int32_t kChunkHeaderBytes = 8;
constexpr std::int32_t kFormatBytes = 16;
// WAVE_FORMAT_EXTENSIBLE's "fmt " body: the 16 bytes, the extension's size
// (22), valid bits per sample, the channel mask and the sub-format GUID.
constexpr std::int32_t kExtensibleBytes = 40;
constexpr std::uint16_t kExtensionBytes = 22;
constexpr std::int32_t kSubFormatAt = 24;
// The sub-format GUIDs of PCM and IEEE float end alike; their first word is
// the plain format tag.
constexpr unsigned char kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                              0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::int32_t kSamplerBytes = 64;
constexpr std::uint32_t kMaxSampleRate = 768000;  // frames per second
constexpr std::uint16_t kMaxChannels = 32;
// 16-bit PCM in one or two channels keeps the rule it always had: a block
// align of up to 16 bytes, the samples at the start of each frame. Every
// other layout's frame is its channels' samples exactly, at most 32 channels
// of 8 bytes.
constexpr std::uint16_t kMaxPaddedBlockAlign = 16;
// The walk reads at most this many chunk headers, so that a file of tiny
// chunks costs a bounded time on the audio thread.
constexpr int kMaxChunkHeaders = 1024;
// The most frames a player's window asks for in one read; a read-ahead run
// holds at least kRunReads of them.
constexpr std::int32_t kFramesPerRead = 1023;
constexpr std::int32_t kRunReads = 4;
// "ds64": RIFF size, data size and sample count (64-bit each), then the
// table's length and its entries of an identifier and a 64-bit size.
constexpr std::int32_t kDs64Bytes = 28;
constexpr std::int32_t kDs64EntryBytes = 12;
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFF;
// OpenFile's walk status before any rule has decided the result.
constexpr int kSearching = -1;

std::uint16_t LoadU16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t LoadU32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint64_t LoadU64(const unsigned char* bytes) {
    return LoadU32(bytes) | (static_cast<std::uint64_t>(LoadU32(bytes + 4)) << 32);
}

// A 64-bit size as a file offset can take it: sizes beyond 2^62 are no file.
std::int64_t Size64(std::uint64_t bytes) {
    constexpr std::uint64_t kMost = std::uint64_t{1} << 62;
    return static_cast<std::int64_t>(bytes < kMost ? bytes : kMost);
}

// Where the chunk after one whose body starts at `body_start` begins.
std::int64_t NextChunk(std::int64_t body_start, std::int64_t body_bytes) {
    return body_start + body_bytes + (body_bytes & 1);
}

bool IsRf64(std::uint32_t identifier) {
    return identifier == WAVE_ID_RF64 || identifier == WAVE_ID_BW64;
}

SampleEncoding EncodingOf(std::uint32_t format_tag, std::uint16_t bits) {
    if (format_tag == WAVE_TAG_PCM) {
        switch (bits) {
            case 8:
                return SampleEncoding::kUnsigned8;
            case 16:
                return SampleEncoding::kSigned16;
            case 24:
                return SampleEncoding::kSigned24;
            case 32:
                return SampleEncoding::kSigned32;
            default:
                return SampleEncoding::kNone;
        }
    }
    if (format_tag == WAVE_TAG_IEEE_FLOAT) {
        if (bits == 32) return SampleEncoding::kFloat32;
        if (bits == 64) return SampleEncoding::kFloat64;
    }
    return SampleEncoding::kNone;
}

// The layout of a "fmt " body of `body_bytes` (its first kExtensibleBytes in
// `body`), or one whose encoding is kNone when it cannot play. An extensible
// format's valid bits are not looked at: the samples are read as their
// containers hold them. A rate of 0 would hold the player on one frame; one
// of 2^31 or more would turn negative in its signed arithmetic.
FrameLayout LayoutOf(const WaveFormat& format, const unsigned char* body, std::int64_t body_bytes) {
    constexpr FrameLayout kRefused = {SampleEncoding::kNone, 0, 0};
    if (body_bytes < kFormatBytes || format.channels < 1 || format.channels > kMaxChannels ||
        format.sample_rate < 1 || format.sample_rate > kMaxSampleRate)
        return kRefused;
    std::uint32_t format_tag = format.format_tag;
    if (format_tag == WAVE_TAG_EXTENSIBLE) {
        if (body_bytes < kExtensibleBytes || LoadU16(body + kFormatBytes) < kExtensionBytes ||
            std::memcmp(body + kSubFormatAt + 4, kSubFormatTail, sizeof kSubFormatTail) != 0)
            return kRefused;
        format_tag = LoadU32(body + kSubFormatAt);
    }
    const SampleEncoding encoding = EncodingOf(format_tag, format.bits_per_sample);
    const std::int32_t sample_bytes = SampleBytes(encoding);
    const std::int32_t right_offset = format.channels >= 2 ? sample_bytes : 0;
    const bool padded_16_bit = format.format_tag == WAVE_TAG_PCM &&
                               encoding == SampleEncoding::kSigned16 && format.channels <= 2;
    if (encoding == SampleEncoding::kNone ||
        (padded_16_bit ? format.block_align > kMaxPaddedBlockAlign
                       : format.block_align != format.channels * sample_bytes))
        return kRefused;
    return {encoding, format.block_align, right_offset};
}

}  // namespace

WaveFileReader::WaveFileReader() : m_buffer_bytes(0) { Reset(); }

WaveFileReader::~WaveFileReader() = default;

void WaveFileReader::Reset() {
    m_file.Close();
    m_format = WaveFormat{};
    m_layout = FrameLayout{SampleEncoding::kNone, 0, 0};
    m_decode = nullptr;
    m_riff_header = RiffHeader{};
    m_fmt_header = ChunkHeader{};
    m_smpl_header = ChunkHeader{};
    m_sampler = SamplerRecord{};
    m_data_header = ChunkHeader{};
    m_data_start = 0;
    m_data_end = 0;
    m_position = 0;
    m_run_start = 0;
    m_run_bytes = 0;
    m_ds64_data_bytes = 0;
    m_ds64_data_size_at = 0;
    m_ds64_entries = 0;
    m_result = -1;
}

bool WaveFileReader::Ready() const {
    return m_result == WAVE_OK && m_file.IsOpen() && m_decode != nullptr;
}

bool WaveFileReader::SeekTo(std::int64_t offset) {
    if (m_file.Seek(offset)) {
        m_position = offset;
        return true;
    }
    m_position = -1;
    return false;
}

std::int32_t WaveFileReader::ReadBody(unsigned char* destination, std::int32_t wanted,
                                      std::int64_t body_bytes) {
    // A body shorter than its record leaves the rest zero rather than taking
    // bytes from the chunk after it.
    std::memset(destination, 0, static_cast<std::size_t>(wanted));
    const auto got = m_file.Read(
        destination, static_cast<std::int32_t>(std::min<std::int64_t>(wanted, body_bytes)));
    if (got > 0) m_position += got;
    return got;
}

// False if the read failed; `at_end` when the list ends here: end of file, an
// identifier that is zero or negative as a signed word, or a size of zero.
bool WaveFileReader::ReadChunkHeader(ChunkHeader& header, bool& at_end) {
    unsigned char bytes[kChunkHeaderBytes];
    const std::int32_t got = m_file.Read(bytes, kChunkHeaderBytes);
    if (got < 0) return false;
    m_position += got;
    header.identifier = LoadU32(bytes);
    header.body_bytes = LoadU32(bytes + 4);
    at_end = got < kChunkHeaderBytes || static_cast<std::int32_t>(header.identifier) <= 0 ||
             header.body_bytes == 0;
    return true;
}

std::int64_t WaveFileReader::BodyBytes(const ChunkHeader& header) const {
    if (m_ds64_data_size_at == 0 || header.body_bytes != kSizeInDs64) return header.body_bytes;
    if (header.identifier == WAVE_ID_DATA) return m_ds64_data_bytes;
    for (int i = 0; i < m_ds64_entries; ++i) {
        if (m_ds64_table[i].identifier == header.identifier) return m_ds64_table[i].body_bytes;
    }
    return header.body_bytes;
}

// The "ds64" body at the position: the data size, where it lies, and the
// first entries of the table, from a body of at least kDs64Bytes. False when
// a read fails.
bool WaveFileReader::ReadDs64(std::uint32_t body_bytes) {
    unsigned char body[kDs64Bytes];
    if (m_file.Read(body, kDs64Bytes) != kDs64Bytes) return false;
    const std::int64_t body_start = m_position;
    m_position += kDs64Bytes;
    m_ds64_data_size_at = body_start + 8;
    m_ds64_data_bytes = Size64(LoadU64(body + 8));
    const std::uint32_t table_length = LoadU32(body + 24);
    for (std::uint32_t i = 0; i < table_length && m_ds64_entries < kDs64Entries; ++i) {
        if (kDs64Bytes + (i + 1) * std::int64_t{kDs64EntryBytes} > body_bytes) break;
        unsigned char entry[kDs64EntryBytes];
        if (m_file.Read(entry, kDs64EntryBytes) != kDs64EntryBytes) return false;
        m_position += kDs64EntryBytes;
        m_ds64_table[m_ds64_entries++] = {LoadU32(entry), Size64(LoadU64(entry + 4))};
    }
    return SeekTo(NextChunk(body_start, body_bytes));
}

WaveOpenResult WaveFileReader::OpenFile(const char* name) {
    Reset();
    const WaveOpenResult result = Open(name);
    m_result = result;
    // The decode step and the buffer for the largest read a player makes are
    // taken here, so that reads while audio plays choose and allocate
    // nothing. A failure to allocate shows as empty reads.
    if (result == WAVE_OK) {
        m_decode = ChooseFrameDecoder(m_layout);
        const std::int64_t frame_bytes = m_format.block_align;
        Reserve(std::max(kReadAheadBytes, kRunReads * kFramesPerRead * frame_bytes));
    }
    return result;
}

bool WaveFileReader::Reserve(std::int64_t bytes) {
    if (bytes <= m_buffer_bytes) return true;
    m_buffer.reset();
    m_buffer_bytes = 0;
    m_run_bytes = 0;
    m_buffer.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(bytes)]);
    if (!m_buffer) return false;
    m_buffer_bytes = bytes;
    return true;
}

WaveOpenResult WaveFileReader::Open(const char* name) {
    if (!m_file.Open(name)) return WAVE_OPEN_FAILED;
    const std::int64_t file_bytes = m_file.Size();
    if (file_bytes < 0) {
        m_file.Close();
        return WAVE_OPEN_FAILED;
    }

    unsigned char bytes[kRiffHeaderBytes];
    const std::int32_t got = m_file.Read(bytes, kRiffHeaderBytes);
    m_position = got < 0 ? -1 : got;
    if (got < kRiffHeaderBytes) return WAVE_NOT_RIFF_WAVE;
    m_riff_header.identifier = LoadU32(bytes);
    m_riff_header.riff_bytes = LoadU32(bytes + 4);
    m_riff_header.form_type = LoadU32(bytes + 8);
    const bool rf64 = IsRf64(m_riff_header.identifier);
    if ((m_riff_header.identifier != WAVE_ID_RIFF && !rf64) ||
        m_riff_header.form_type != WAVE_ID_WAVE) {
        return WAVE_NOT_RIFF_WAVE;
    }
    if (rf64) {
        // "ds64" comes first, and holds the sizes that do not fit 32 bits.
        ChunkHeader header;
        bool at_end = false;
        if (!ReadChunkHeader(header, at_end)) return WAVE_READ_FAILED;
        if (at_end || header.identifier != WAVE_ID_DS64 || header.body_bytes < kDs64Bytes)
            return WAVE_NOT_RIFF_WAVE;
        if (!ReadDs64(header.body_bytes)) return WAVE_READ_FAILED;
    }

    const WaveOpenResult result = WalkChunks();
    SeekTo(m_data_header.identifier == WAVE_ID_DATA ? m_data_start : 0);
    return result;
}

WaveOpenResult WaveFileReader::WalkChunks() {
    int status = kSearching;
    int headers_read = 0;
    for (;;) {
        const bool fmt_seen = m_fmt_header.identifier == WAVE_ID_FMT;
        const bool data_seen = m_data_header.identifier == WAVE_ID_DATA;
        if (fmt_seen && data_seen && m_smpl_header.identifier == WAVE_ID_SMPL) {
            return status == kSearching ? WAVE_OK : static_cast<WaveOpenResult>(status);
        }
        if (status != kSearching) return static_cast<WaveOpenResult>(status);
        if (headers_read == kMaxChunkHeaders) {
            status = fmt_seen && data_seen ? WAVE_OK : WAVE_NO_DATA;
            continue;
        }

        ++headers_read;
        ChunkHeader header;
        bool at_end = false;
        if (!ReadChunkHeader(header, at_end)) {
            status = WAVE_READ_FAILED;
            continue;
        }
        if (at_end) {
            status = fmt_seen && data_seen ? WAVE_OK : WAVE_NO_DATA;
            continue;
        }
        const std::int64_t body_start = m_position;
        const std::int64_t body_bytes = BodyBytes(header);
        const std::int64_t next_chunk = NextChunk(body_start, body_bytes);

        switch (header.identifier) {
            case WAVE_ID_FMT: {
                m_fmt_header = header;
                unsigned char body[kExtensibleBytes];
                if (ReadBody(body, kExtensibleBytes, body_bytes) < 0 || !SeekTo(next_chunk)) {
                    status = WAVE_READ_FAILED;
                    break;
                }
                m_format.format_tag = LoadU16(body);
                m_format.channels = LoadU16(body + 2);
                m_format.sample_rate = LoadU32(body + 4);
                m_format.byte_rate = LoadU32(body + 8);
                m_format.block_align = LoadU16(body + 12);
                m_format.bits_per_sample = LoadU16(body + 14);
                m_layout = LayoutOf(m_format, body, body_bytes);
                if (m_layout.encoding == SampleEncoding::kNone) status = WAVE_UNSUPPORTED;
                break;
            }
            case WAVE_ID_DATA:
                if (!fmt_seen) {
                    status = WAVE_NO_DATA;
                    break;
                }
                m_data_header = header;
                m_data_start = body_start;
                m_data_end = body_start + body_bytes;
                if (!SeekTo(next_chunk)) status = WAVE_READ_FAILED;
                break;
            case WAVE_ID_SMPL: {
                m_smpl_header = header;
                unsigned char body[kSamplerBytes];
                if (ReadBody(body, kSamplerBytes, body_bytes) < 0) {
                    status = WAVE_READ_FAILED;
                    break;
                }
                std::uint32_t* words[] = {
                    &m_sampler.manufacturer,
                    &m_sampler.product,
                    &m_sampler.sample_period_ns,
                    &m_sampler.midi_unity_note,
                    &m_sampler.midi_pitch_fraction,
                    &m_sampler.smpte_format,
                    &m_sampler.smpte_offset,
                    &m_sampler.loop_count,
                    &m_sampler.sampler_data_bytes,
                    &m_sampler.loop_cue_point_id,
                    &m_sampler.loop_type,
                    &m_sampler.loop_start,
                    &m_sampler.loop_end,
                    &m_sampler.loop_fraction,
                    &m_sampler.loop_play_count,
                    &m_sampler.sampler_data,
                };
                for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) {
                    *words[i] = LoadU32(body + 4 * i);
                }
                // With more than one loop the 16th word is the second loop's
                // cue point identifier, not sampler data.
                if (static_cast<std::int32_t>(m_sampler.loop_count) > 1) m_sampler.sampler_data = 0;
                if (fmt_seen && data_seen) {
                    status = WAVE_OK;
                } else if (!SeekTo(next_chunk)) {
                    status = WAVE_READ_FAILED;
                }
                break;
            }
            default:
                if (!SeekTo(next_chunk)) status = WAVE_READ_FAILED;
                break;
        }
    }
}

std::int32_t WaveFileReader::FrameCount() {
    if (!m_file.IsOpen() || m_data_header.identifier != WAVE_ID_DATA) return 0;

    // The size is read again: the file is shared for writing, and a recorder
    // still writing it updates the size as it goes. The header that counts is
    // the one OpenFile located, just before the body.
    const std::int64_t resume_at = m_position;
    std::int64_t data_bytes = -1;
    unsigned char bytes[kChunkHeaderBytes];
    if (SeekTo(m_data_start - kChunkHeaderBytes) &&
        m_file.Read(bytes, kChunkHeaderBytes) == kChunkHeaderBytes &&
        LoadU32(bytes) == WAVE_ID_DATA) {
        const std::uint32_t size = LoadU32(bytes + 4);
        data_bytes = size;
        if (size == kSizeInDs64 && m_ds64_data_size_at != 0) {
            data_bytes = SeekTo(m_ds64_data_size_at) && m_file.Read(bytes, 8) == 8
                             ? Size64(LoadU64(bytes))
                             : -1;
        }
    }
    const std::int64_t file_bytes = m_file.Size();
    if (resume_at >= 0) {
        SeekTo(resume_at);
    } else {
        m_position = -1;
    }

    if (data_bytes < 0) return 0;
    // Without a size to trust, the data runs to the end of the file.
    const bool unknown = data_bytes == kSizeInDs64 && m_ds64_data_size_at == 0;
    if (file_bytes >= m_data_start && (unknown || data_bytes > file_bytes - m_data_start)) {
        data_bytes = file_bytes - m_data_start;
    }
    m_data_header.body_bytes =
        static_cast<std::uint32_t>(std::min<std::int64_t>(data_bytes, kSizeInDs64));
    m_data_end = m_data_start + data_bytes;
    if (m_format.block_align == 0) return 0;
    return static_cast<std::int32_t>(std::min<std::int64_t>(
        data_bytes / m_format.block_align, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t WaveFileReader::SeekFrame(std::int32_t frame) {
    const std::int64_t offset =
        m_data_start + static_cast<std::int64_t>(frame) * m_format.block_align;
    if (!m_file.IsOpen()) return offset >= 0 ? offset : -1;
    if (offset < 0) {
        m_position = -1;
        return -1;
    }
    // Reads come from the read-ahead run or seek the file themselves, so a
    // seek only moves the position.
    m_position = offset;
    return offset;
}

// Reads a run from `start` into the buffer, up to `room` bytes and at least
// up to `needed_end`, and nothing past the data beyond that. The bytes read,
// or -1.
std::int32_t WaveFileReader::ReadRun(std::int64_t start, std::int64_t needed_end,
                                     std::int64_t room) {
    const std::int64_t wanted = std::max(needed_end - start, std::min(room, m_data_end - start));
    if (!SeekTo(start)) return -1;
    return m_file.Read(m_buffer.get(), static_cast<std::int32_t>(wanted));
}

std::int32_t WaveFileReader::ReadIntoBuffer(std::int32_t frames, const unsigned char*& bytes) {
    if (frames <= 0 || !Ready()) return -1;
    const std::int32_t frame_bytes = m_format.block_align;
    // A frame too small for its samples (a padded 16-bit layout's block
    // align of 0 to 3 among them) holds nothing to deliver.
    if (frame_bytes < m_layout.right_offset + SampleBytes(m_layout.encoding)) return -1;

    const std::int64_t request_bytes = static_cast<std::int64_t>(frames) * frame_bytes;
    if (request_bytes > std::numeric_limits<std::int32_t>::max()) return -1;
    if (!Reserve(request_bytes) || m_position < 0) return -1;

    const std::int64_t read_start = m_position;
    const std::int64_t run_end = m_run_start + m_run_bytes;
    if (read_start < m_run_start || read_start + request_bytes > run_end) {
        // A new run, as long as the buffer, in whole frames. Reads going
        // down the file get it below the request, with a window's run and a
        // frame of room above; others from one frame below the request up,
        // so that the frame before it (a neighbour after a jump) comes along.
        const std::int64_t room = m_buffer_bytes - m_buffer_bytes % frame_bytes;
        std::int64_t below_frames = 0;
        if (read_start >= m_data_start) {
            const std::int64_t spare = (room - request_bytes) / frame_bytes;
            const std::int64_t down_to_data = (read_start - m_data_start) / frame_bytes;
            below_frames = m_run_bytes > 0 && read_start < m_run_start
                               ? std::max<std::int64_t>(0, spare - (kFramesPerRead + 1))
                               : std::min<std::int64_t>(spare, 1);
            below_frames = std::min(below_frames, down_to_data);
        }
        std::int64_t start = read_start - below_frames * frame_bytes;
        std::int32_t got = ReadRun(start, read_start + request_bytes, room);
        if (got < 0 && start < read_start) {
            // The bytes below the request may be what failed.
            start = read_start;
            got = ReadRun(start, read_start + request_bytes, room);
        }
        m_run_bytes = 0;
        if (got < 0) {
            m_position = -1;  // unknown after a failed read, until the next seek
            return -1;
        }
        m_run_start = start;
        m_run_bytes = got;
    }
    const std::int64_t offset = read_start - m_run_start;
    const std::int64_t got =
        std::max<std::int64_t>(0, std::min(request_bytes, m_run_bytes - offset));
    bytes = m_buffer.get() + offset;
    m_position = read_start + got;

    // Only bytes inside the data chunk count: chunks after it, and the
    // headers before it, are not audio.
    std::int64_t valid_bytes = got;
    if (read_start < m_data_start) {
        valid_bytes = 0;
    } else if (read_start + got >= m_data_end) {
        valid_bytes = std::max<std::int64_t>(0, m_data_end - read_start);
    }
    return static_cast<std::int32_t>(valid_bytes / frame_bytes);
}

std::int32_t WaveFileReader::ReadFrames(float* left, float* right, std::int32_t frames) {
    if (left == nullptr || right == nullptr) return 0;
    const unsigned char* bytes = nullptr;
    const std::int32_t count = ReadIntoBuffer(frames, bytes);
    if (count <= 0) return 0;
    // Through the one decode step, a run of pairs at a time, then split.
    constexpr std::int32_t kRunFrames = 128;
    float pairs[2 * kRunFrames];
    for (std::int32_t first = 0; first < count; first += kRunFrames) {
        const std::int32_t run = std::min(kRunFrames, count - first);
        m_decode(bytes + static_cast<std::ptrdiff_t>(first) * m_layout.frame_bytes, run, m_layout,
                 pairs);
        for (std::int32_t k = 0; k < run; ++k) {
            left[first + k] = pairs[2 * k];
            right[first + k] = pairs[2 * k + 1];
        }
    }
    return count;
}

std::int32_t WaveFileReader::ReadFramePairs(float* pairs, std::int32_t frames) {
    if (pairs == nullptr) return 0;
    const unsigned char* bytes = nullptr;
    const std::int32_t count = ReadIntoBuffer(frames, bytes);
    if (count <= 0) return 0;
    m_decode(bytes, count, m_layout, pairs);
    return count;
}
