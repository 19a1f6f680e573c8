// The decode step of the wave file reader: raw frames of the "data" chunk to
// left, right pairs of floats, full scale +-1.0. One step per sample layout,
// chosen when the file opens; every read goes through it.
#pragma once

#include <cstdint>

// How one sample is stored in "data".
enum class SampleEncoding : std::uint8_t {
    kNone,       // nothing that plays
    kUnsigned8,  // 0 to 255, 128 the zero line
    kSigned16,   // little-endian two's complement
    kSigned24,
    kSigned32,
    kFloat32,  // IEEE 754, little-endian
    kFloat64,
};

// Bytes of one sample: the container, whatever valid bits it holds.
int SampleBytes(SampleEncoding encoding);

// Where a frame's two played samples lie, in bytes from the frame's start:
// the first channel at 0, the second at `right_offset` (0 for one channel,
// which then plays on both sides).
struct FrameLayout {
    SampleEncoding encoding;
    std::int32_t frame_bytes;   // block align
    std::int32_t right_offset;  // bytes
};

// Writes frame k of `bytes` (`frames` frames of layout.frame_bytes each) to
// pairs[2k] (left) and pairs[2k + 1] (right).
using FrameDecoder = void (*)(const unsigned char* bytes, std::int32_t frames,
                              const FrameLayout& layout, float* pairs);

// The step for a layout; null for SampleEncoding::kNone.
FrameDecoder ChooseFrameDecoder(const FrameLayout& layout);
