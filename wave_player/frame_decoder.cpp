// Each sample layout's conversion to floats on one scale: full scale is 1.0,
// as libsndfile's normalised float read gives it. Integer samples are
// multiplied by a power of two, which is exact: 8, 16 and 24-bit values
// convert to float exactly, 32-bit ones round to float first (toward zero
// in the player's mode). Float samples pass as they are, values beyond
// +-1.0 included; one that is not finite as a float (NaN, an infinity, a
// 64-bit value beyond the float range) becomes 0.0, so a hostile file
// cannot put NaN into a patch.
#include "wave_player/frame_decoder.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::uint32_t LoadU32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

struct Unsigned8 {
    static constexpr int kBytes = 1;
    static float Load(const unsigned char* bytes) {
        return static_cast<float>(static_cast<int>(bytes[0]) - 128) * (1.0f / 128.0f);
    }
};

struct Signed16 {
    static constexpr int kBytes = 2;
    // Exact: every 16-bit value times 2^-15 is representable in single precision.
    static float Load(const unsigned char* bytes) {
        const auto value = static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
        return static_cast<float>(value) * (1.0f / 32768.0f);
    }
};

struct Signed24 {
    static constexpr int kBytes = 3;
    // The sample in the top three bytes of a 32-bit word: 24 significant
    // bits, so the conversion is exact.
    static float Load(const unsigned char* bytes) {
        const auto value = static_cast<std::int32_t>((static_cast<std::uint32_t>(bytes[0]) << 8) |
                                                     (static_cast<std::uint32_t>(bytes[1]) << 16) |
                                                     (static_cast<std::uint32_t>(bytes[2]) << 24));
        return static_cast<float>(value) * (1.0f / 2147483648.0f);
    }
};

struct Signed32 {
    static constexpr int kBytes = 4;
    static float Load(const unsigned char* bytes) {
        return static_cast<float>(static_cast<std::int32_t>(LoadU32(bytes))) *
               (1.0f / 2147483648.0f);
    }
};

struct Float32 {
    static constexpr int kBytes = 4;
    static constexpr std::uint32_t kExponent = 0x7F800000u;  // all ones: NaN or infinity
    static float Load(const unsigned char* bytes) {
        std::uint32_t bits = LoadU32(bytes);
        if ((bits & kExponent) == kExponent) bits = 0;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

struct Float64 {
    static constexpr int kBytes = 8;
    static float Load(const unsigned char* bytes) {
        const std::uint64_t bits =
            LoadU32(bytes) | (static_cast<std::uint64_t>(LoadU32(bytes + 4)) << 32);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // False for NaN too.
        return std::fabs(value) <= FLT_MAX ? static_cast<float>(value) : 0.0f;
    }
};

// Any frame size: the played samples at the start of each frame and at the
// right offset; the bytes after them are other channels or padding.
template <class Sample>
void DecodeStrided(const unsigned char* bytes, std::int32_t frames, const FrameLayout& layout,
                   float* pairs) {
    for (std::int32_t k = 0; k < frames; ++k, bytes += layout.frame_bytes) {
        pairs[2 * k] = Sample::Load(bytes);
        pairs[2 * k + 1] = Sample::Load(bytes + layout.right_offset);
    }
}

// Frames of exactly one or two samples: a constant stride, which the
// compiler can vectorise.
template <class Sample, int kChannels>
void DecodePacked(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                  float* pairs) {
    constexpr int kFrameBytes = kChannels * Sample::kBytes;
    for (std::int32_t k = 0; k < frames; ++k) {
        const unsigned char* const frame = bytes + kFrameBytes * k;
        const float left = Sample::Load(frame);
        pairs[2 * k] = left;
        pairs[2 * k + 1] = kChannels == 2 ? Sample::Load(frame + Sample::kBytes) : left;
    }
}

#if defined(__SSE2__)
// Packed 16-bit stereo frames are already in the order of the pairs: each
// sample becomes one float. Four frames at a time, each sample sign-extended
// to 32 bits by unpacking it into the high half and shifting it down; the
// conversion and the scale round as Signed16::Load's.
void DecodeSigned16Stereo(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                          float* pairs) {
    std::int32_t k = 0;
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    for (; k + 4 <= frames; k += 4) {
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 4 * k));
        const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16);
        const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16);
        _mm_storeu_ps(pairs + 2 * k, _mm_mul_ps(_mm_cvtepi32_ps(low), scale));
        _mm_storeu_ps(pairs + 2 * k + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), scale));
    }
    for (std::int32_t i = 2 * k; i < 2 * frames; ++i) pairs[i] = Signed16::Load(bytes + 2 * i);
}

// Four consecutive 24-bit samples (12 bytes; 16 are read), each moved into the
// top three bytes of its lane by a byte shift of the whole register, the low
// byte zero: the words Signed24::Load converts, and the same conversion.
inline __m128 FourSigned24(const unsigned char* bytes) {
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i lane0 = _mm_set_epi32(0, 0, 0, static_cast<int>(0xFFFFFF00u));
    const __m128i lane1 = _mm_slli_si128(lane0, 4);
    const __m128i lane2 = _mm_slli_si128(lane0, 8);
    const __m128i lane3 = _mm_slli_si128(lane0, 12);
    const __m128i words =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_si128(packed, 1), lane0),
                                  _mm_and_si128(_mm_slli_si128(packed, 2), lane1)),
                     _mm_or_si128(_mm_and_si128(_mm_slli_si128(packed, 3), lane2),
                                  _mm_and_si128(_mm_slli_si128(packed, 4), lane3)));
    return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(1.0f / 2147483648.0f));
}

// Packed 24-bit frames, two stereo frames (four samples) at a time while 16
// bytes remain to be read.
void DecodeSigned24Stereo(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                          float* pairs) {
    std::int32_t k = 0;
    for (; 6 * k + 16 <= 6 * frames; k += 2)
        _mm_storeu_ps(pairs + 2 * k, FourSigned24(bytes + 6 * k));
    for (std::int32_t i = 2 * k; i < 2 * frames; ++i) pairs[i] = Signed24::Load(bytes + 3 * i);
}

void DecodeSigned24Mono(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                        float* pairs) {
    std::int32_t k = 0;
    for (; 3 * k + 16 <= 3 * frames; k += 4) {
        const __m128 samples = FourSigned24(bytes + 3 * k);
        _mm_storeu_ps(pairs + 2 * k, _mm_unpacklo_ps(samples, samples));
        _mm_storeu_ps(pairs + 2 * k + 4, _mm_unpackhi_ps(samples, samples));
    }
    for (; k < frames; ++k) pairs[2 * k] = pairs[2 * k + 1] = Signed24::Load(bytes + 3 * k);
}

// Four samples whose bits pass unless their exponent is all ones (NaN or an
// infinity), which become 0.0, as Float32::Load does.
inline __m128 FiniteOrZero(const unsigned char* bytes) {
    const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i exponent = _mm_set1_epi32(static_cast<int>(Float32::kExponent));
    const __m128i not_finite = _mm_cmpeq_epi32(_mm_and_si128(bits, exponent), exponent);
    return _mm_castsi128_ps(_mm_andnot_si128(not_finite, bits));
}

void DecodeFloat32Stereo(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                         float* pairs) {
    std::int32_t k = 0;
    for (; k + 2 <= frames; k += 2) _mm_storeu_ps(pairs + 2 * k, FiniteOrZero(bytes + 8 * k));
    for (std::int32_t i = 2 * k; i < 2 * frames; ++i) pairs[i] = Float32::Load(bytes + 4 * i);
}

void DecodeFloat32Mono(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                       float* pairs) {
    std::int32_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        const __m128 samples = FiniteOrZero(bytes + 4 * k);
        _mm_storeu_ps(pairs + 2 * k, _mm_unpacklo_ps(samples, samples));
        _mm_storeu_ps(pairs + 2 * k + 4, _mm_unpackhi_ps(samples, samples));
    }
    for (; k < frames; ++k) pairs[2 * k] = pairs[2 * k + 1] = Float32::Load(bytes + 4 * k);
}

// Two 64-bit samples to floats, rounded as the cast in Float64::Load (both
// follow the floating-point mode); one beyond the float range, or NaN,
// becomes 0.0.
inline __m128 TwoFloat64(const unsigned char* bytes) {
    const __m128d value = _mm_loadu_pd(reinterpret_cast<const double*>(bytes));
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), value);
    const __m128d in_range = _mm_cmple_pd(magnitude, _mm_set1_pd(FLT_MAX));  // false for NaN
    return _mm_cvtpd_ps(_mm_and_pd(value, in_range));
}

// Four 64-bit samples to floats: converted first, and only when one of them
// is not below FLT_MAX as a float (or is NaN) converted again through
// TwoFloat64. The conversion is monotonic in every rounding mode and keeps
// FLT_MAX, so a float below FLT_MAX comes from a double within the range:
// the bits are TwoFloat64's, with one test for four samples.
inline __m128 FourFloat64(const unsigned char* bytes) {
    const __m128 floats =
        _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(reinterpret_cast<const double*>(bytes))),
                      _mm_cvtpd_ps(_mm_loadu_pd(reinterpret_cast<const double*>(bytes + 16))));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), floats);
    if (_mm_movemask_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(FLT_MAX))) == 0xF) return floats;
    return _mm_movelh_ps(TwoFloat64(bytes), TwoFloat64(bytes + 16));
}

void DecodeFloat64Stereo(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                         float* pairs) {
    std::int32_t k = 0;
    for (; k + 2 <= frames; k += 2) _mm_storeu_ps(pairs + 2 * k, FourFloat64(bytes + 16 * k));
    for (std::int32_t i = 2 * k; i < 2 * frames; ++i) pairs[i] = Float64::Load(bytes + 8 * i);
}

void DecodeFloat64Mono(const unsigned char* bytes, std::int32_t frames, const FrameLayout&,
                       float* pairs) {
    std::int32_t k = 0;
    for (; k + 4 <= frames; k += 4) {
        const __m128 samples = FourFloat64(bytes + 8 * k);
        _mm_storeu_ps(pairs + 2 * k, _mm_unpacklo_ps(samples, samples));
        _mm_storeu_ps(pairs + 2 * k + 4, _mm_unpackhi_ps(samples, samples));
    }
    for (; k < frames; ++k) pairs[2 * k] = pairs[2 * k + 1] = Float64::Load(bytes + 8 * k);
}
#endif

#if defined(__SSE2__)
constexpr FrameDecoder kSigned16Stereo = &DecodeSigned16Stereo;
constexpr FrameDecoder kSigned24Mono = &DecodeSigned24Mono;
constexpr FrameDecoder kSigned24Stereo = &DecodeSigned24Stereo;
constexpr FrameDecoder kFloat32Mono = &DecodeFloat32Mono;
constexpr FrameDecoder kFloat32Stereo = &DecodeFloat32Stereo;
constexpr FrameDecoder kFloat64Mono = &DecodeFloat64Mono;
constexpr FrameDecoder kFloat64Stereo = &DecodeFloat64Stereo;
#else
constexpr FrameDecoder kSigned16Stereo = &DecodePacked<Signed16, 2>;
constexpr FrameDecoder kSigned24Mono = &DecodePacked<Signed24, 1>;
constexpr FrameDecoder kSigned24Stereo = &DecodePacked<Signed24, 2>;
constexpr FrameDecoder kFloat32Mono = &DecodePacked<Float32, 1>;
constexpr FrameDecoder kFloat32Stereo = &DecodePacked<Float32, 2>;
constexpr FrameDecoder kFloat64Mono = &DecodePacked<Float64, 1>;
constexpr FrameDecoder kFloat64Stereo = &DecodePacked<Float64, 2>;
#endif

// Packed one- and two-channel frames have steps of their own (the SSE2 ones
// give the bits of the scalar conversion); any other frame is strided.
template <class Sample>
FrameDecoder Choose(const FrameLayout& layout, FrameDecoder mono = &DecodePacked<Sample, 1>,
                    FrameDecoder stereo = &DecodePacked<Sample, 2>) {
    if (layout.frame_bytes == Sample::kBytes && layout.right_offset == 0) return mono;
    if (layout.frame_bytes == 2 * Sample::kBytes && layout.right_offset == Sample::kBytes)
        return stereo;
    return &DecodeStrided<Sample>;
}

}  // namespace

int SampleBytes(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::kUnsigned8:
            return Unsigned8::kBytes;
        case SampleEncoding::kSigned16:
            return Signed16::kBytes;
        case SampleEncoding::kSigned24:
            return Signed24::kBytes;
        case SampleEncoding::kSigned32:
            return Signed32::kBytes;
        case SampleEncoding::kFloat32:
            return Float32::kBytes;
        case SampleEncoding::kFloat64:
            return Float64::kBytes;
        case SampleEncoding::kNone:
            break;
    }
    return 0;
}

FrameDecoder ChooseFrameDecoder(const FrameLayout& layout) {
    switch (layout.encoding) {
        case SampleEncoding::kUnsigned8:
            return Choose<Unsigned8>(layout);
        case SampleEncoding::kSigned16:
            return Choose<Signed16>(layout, &DecodePacked<Signed16, 1>, kSigned16Stereo);
        case SampleEncoding::kSigned24:
            return Choose<Signed24>(layout, kSigned24Mono, kSigned24Stereo);
        case SampleEncoding::kSigned32:
            return Choose<Signed32>(layout);
        case SampleEncoding::kFloat32:
            return Choose<Float32>(layout, kFloat32Mono, kFloat32Stereo);
        case SampleEncoding::kFloat64:
            return Choose<Float64>(layout, kFloat64Mono, kFloat64Stereo);
        case SampleEncoding::kNone:
            break;
    }
    return nullptr;
}
