// Builds RIFF/WAVE byte images for the reader's tests, the fuzz seeds and the
// benchmark: chunks with honest or lying sizes, in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace riff {

using Bytes = std::vector<std::uint8_t>;

inline void PutU16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void PutU32(Bytes& out, std::uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

inline void PutId(Bytes& out, const char* id) { out.insert(out.end(), id, id + 4); }

inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// The 16-byte "fmt " body, plus `extra_bytes` zero bytes after it. A
// negative block align is the honest one for the channels and bits.
inline Bytes Fmt(std::uint32_t channels, std::uint32_t sample_rate = 44100,
                 std::int32_t block_align_bytes = -1, std::uint32_t bits = 16,
                 std::uint32_t format_tag = 1, std::uint32_t extra_bytes = 0) {
    const std::uint32_t block_align = block_align_bytes < 0
                                          ? channels * ((bits + 7) / 8)
                                          : static_cast<std::uint32_t>(block_align_bytes);
    Bytes body;
    PutU16(body, format_tag);
    PutU16(body, channels);
    PutU32(body, sample_rate);
    PutU32(body, sample_rate * block_align);
    PutU16(body, block_align);
    PutU16(body, bits);
    body.resize(body.size() + extra_bytes, 0);
    return body;
}

// A WAVE_FORMAT_EXTENSIBLE "fmt " body: the 16 bytes with format tag 0xFFFE
// and `bits` per sample in the container, then the extension (22 bytes:
// valid bits, channel mask, the sub-format GUID whose first word is
// `sub_format`, 1 for PCM, 3 for IEEE float). `extension_bytes` is the
// extension's declared size.
inline Bytes FmtExtensible(std::uint32_t channels, std::uint32_t bits, std::uint32_t sub_format = 1,
                           std::uint32_t valid_bits = 0, std::uint32_t channel_mask = 0,
                           std::uint32_t sample_rate = 44100, std::uint32_t extension_bytes = 22) {
    Bytes body = Fmt(channels, sample_rate, -1, bits, 0xFFFE);
    PutU16(body, extension_bytes);
    PutU16(body, valid_bits == 0 ? bits : valid_bits);
    PutU32(body, channel_mask);
    PutU32(body, sub_format);
    const std::uint8_t tail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), tail, tail + sizeof tail);
    return body;
}

// Interleaved 16-bit samples, as a "data" body with block align 2 x channels.
inline Bytes Pcm16(const std::vector<std::int16_t>& samples) {
    Bytes body;
    for (std::int16_t s : samples) PutU16(body, static_cast<std::uint16_t>(s));
    return body;
}

// A "smpl" body: the 36-byte sampler header, one 24-byte loop, then `tail`.
inline Bytes Smpl(std::uint32_t loop_count, std::uint32_t tail, std::uint32_t loop_start = 0,
                  std::uint32_t loop_end = 0) {
    Bytes body;
    const std::uint32_t header[] = {1, 2, 22676, 60, 0, 0, 0, loop_count, 4};
    for (std::uint32_t word : header) PutU32(body, word);
    const std::uint32_t loop[] = {0, 0, loop_start, loop_end, 0, 0};
    for (std::uint32_t word : loop) PutU32(body, word);
    PutU32(body, tail);
    return body;
}

inline Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

inline Bytes Prefix(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// One chunk on its own, for nesting inside another chunk's body.
inline Bytes ChunkBytes(const char* id, const Bytes& body) {
    Bytes out;
    PutId(out, id);
    PutU32(out, static_cast<std::uint32_t>(body.size()));
    Append(out, body);
    if (body.size() % 2 != 0) out.push_back(0);
    return out;
}

class RiffBuilder {
  public:
    explicit RiffBuilder(const char* form = "WAVE") { PutId(m_form, form); }

    // A chunk whose size tells the truth, with its pad byte when odd.
    RiffBuilder& Chunk(const char* id, const Bytes& body) {
        Raw(id, static_cast<std::uint32_t>(body.size()), body);
        if (body.size() % 2 != 0) m_chunks.push_back(0);
        return *this;
    }
    // A chunk header declaring `declared_bytes`, followed by exactly `body`:
    // for sizes that lie and for missing pad bytes.
    RiffBuilder& Raw(const char* id, std::uint32_t declared_bytes, const Bytes& body = {}) {
        PutId(m_chunks, id);
        PutU32(m_chunks, declared_bytes);
        Append(m_chunks, body);
        return *this;
    }
    // `count` chunks of two bytes each, as a file of many tiny chunks has.
    RiffBuilder& Filler(int count) {
        for (int i = 0; i < count; ++i) Chunk("JUNK", Bytes(2, 0));
        return *this;
    }
    // Bytes after the chunks so far, as they are: a cut-off header, say.
    RiffBuilder& Tail(const Bytes& bytes) {
        Append(m_chunks, bytes);
        return *this;
    }

    Bytes Build(const char* id = "RIFF") const {
        Bytes out;
        PutId(out, id);
        PutU32(out, static_cast<std::uint32_t>(4 + m_chunks.size()));
        Append(out, m_form);
        Append(out, m_chunks);
        return out;
    }

  private:
    Bytes m_form;
    Bytes m_chunks;
};

// As a writer that cannot go back leaves it (ffmpeg writing to a pipe): RIFF
// and "data" sizes of 0xFFFFFFFF, a metadata chunk between.
inline Bytes PipedWave(std::uint32_t channels, const std::vector<std::int16_t>& samples) {
    Bytes out = RiffBuilder()
                    .Chunk("fmt ", Fmt(channels))
                    .Chunk("LIST", Bytes(27, 'i'))
                    .Raw("data", 0xFFFFFFFFu, Pcm16(samples))
                    .Build();
    for (int i = 4; i < 8; ++i) out[static_cast<std::size_t>(i)] = 0xFF;
    return out;
}

// An RF64 (or BW64) file: "ds64" first with the RIFF and data sizes, both
// 32-bit sizes 0xFFFFFFFF. `declared_data_bytes` is what "ds64" says.
inline Bytes Rf64Wave(std::uint32_t channels, const std::vector<std::int16_t>& samples,
                      std::uint64_t declared_data_bytes, const char* id = "RF64") {
    const Bytes data = Pcm16(samples);
    Bytes ds64;
    const auto put_u64 = [&ds64](std::uint64_t value) {
        PutU32(ds64, static_cast<std::uint32_t>(value));
        PutU32(ds64, static_cast<std::uint32_t>(value >> 32));
    };
    put_u64(0);  // RIFF size: not trusted
    put_u64(declared_data_bytes);
    put_u64(declared_data_bytes / (2 * channels));
    PutU32(ds64, 0);  // no table
    Bytes out = RiffBuilder()
                    .Chunk("ds64", ds64)
                    .Chunk("fmt ", Fmt(channels))
                    .Raw("data", 0xFFFFFFFFu, data)
                    .Build(id);
    for (int i = 4; i < 8; ++i) out[static_cast<std::size_t>(i)] = 0xFF;
    return out;
}

// The common case: one "fmt " and one "data" chunk of 16-bit samples.
inline Bytes SimpleWave(std::uint32_t channels, const std::vector<std::int16_t>& samples,
                        std::uint32_t sample_rate = 44100) {
    return RiffBuilder()
        .Chunk("fmt ", Fmt(channels, sample_rate))
        .Chunk("data", Pcm16(samples))
        .Build();
}

}  // namespace riff
