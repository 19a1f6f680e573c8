#include "patch/wav_header.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace patch {

namespace {

// Far past the chunks before the samples, which libsndfile keeps together.
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::uint16_t kFormatFloat = 3;  // WAVE_FORMAT_IEEE_FLOAT

std::uint32_t Little32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void PutLittle32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Chunk {
    std::size_t offset;  // of its 8-byte head
    std::uint32_t bytes;
};

}  // namespace

void SettleWavHeader(int descriptor) {
    std::vector<std::uint8_t> header(kHeaderBytes);
    const ssize_t got = pread(descriptor, header.data(), header.size(), 0);
    if (got < 12) return;
    const auto size = static_cast<std::size_t>(got);
    const bool riff = std::memcmp(header.data(), "RIFF", 4) == 0;
    if ((!riff && std::memcmp(header.data(), "RF64", 4) != 0) ||
        std::memcmp(header.data() + 8, "WAVE", 4) != 0)
        return;

    // The chunks before the samples, each checked to lie inside what was read.
    std::vector<Chunk> chunks;
    for (std::size_t at = 12; at + 8 <= size;) {
        const Chunk chunk{at, Little32(header.data() + at + 4)};
        if (std::memcmp(header.data() + at, "data", 4) == 0) break;
        const std::uint64_t end =
            at + 8 + static_cast<std::uint64_t>(chunk.bytes) + chunk.bytes % 2;
        if (end > size) return;
        chunks.push_back(chunk);
        at = static_cast<std::size_t>(end);
    }
    auto find = [&](const char* id) -> const Chunk* {
        for (const Chunk& chunk : chunks)
            if (std::memcmp(header.data() + chunk.offset, id, 4) == 0) return &chunk;
        return nullptr;
    };

    bool changed = false;
    // PEAK: version (4 bytes), time stamp (4), then a peak per channel.
    if (const Chunk* peak = find("PEAK"); peak != nullptr && peak->bytes >= 8) {
        PutLittle32(header.data() + peak->offset + 12, 0);
        changed = true;
    }
    const Chunk* format = find("fmt ");
    const Chunk* pad = find("PAD ");
    if (riff && format != nullptr && pad != nullptr && format->bytes == 16 &&
        pad->offset > format->offset && pad->bytes >= 2 &&
        (header[format->offset + 8] | header[format->offset + 9] << 8) == kFormatFloat) {
        // fmt grows by 2, what lies between moves up by 2, PAD shrinks by 2.
        const std::size_t body_end = format->offset + 8 + 16;
        std::memmove(header.data() + body_end + 2, header.data() + body_end,
                     pad->offset + 8 - body_end);
        header[body_end] = 0;
        header[body_end + 1] = 0;
        PutLittle32(header.data() + format->offset + 4, 18);
        PutLittle32(header.data() + pad->offset + 2 + 4, pad->bytes - 2);
        changed = true;
    }
    if (changed) {
        const ssize_t put = pwrite(descriptor, header.data(), size, 0);
        (void)put;  // the file stays valid without the fixes
    }
}

}  // namespace patch
