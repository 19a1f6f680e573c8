// The floating-point control state a module call may leave changed: the SSE
// control word's control bits and, on i686, the x87 control word. Any float
// operation sets the status flags (MXCSR bits 0-5), so they are never
// compared or restored.
#pragma once

#include <cstdint>
#include <string>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace engine {

// MXCSR: bit 6 DAZ, bits 7-12 exception masks, bits 13-14 rounding, bit 15 FTZ.
constexpr std::uint32_t kMxcsrControlBits = 0xFFC0u;
// x87 control word: bits 0-5 exception masks, 8-9 precision, 10-11 rounding,
// 12 infinity control.
constexpr std::uint32_t kX87ControlBits = 0x1F3Fu;

struct FpControl {
    std::uint32_t mxcsr = 0;
    std::uint32_t x87 = 0;  // 0 where the x87 unit does not do the arithmetic

    bool SameControl(const FpControl& other) const {
        return ((mxcsr ^ other.mxcsr) & kMxcsrControlBits) == 0 &&
               ((x87 ^ other.x87) & kX87ControlBits) == 0;
    }
};

inline FpControl ReadFpControl() {
    FpControl state;
#if defined(__i386__) || defined(__x86_64__)
    state.mxcsr = _mm_getcsr();
#endif
#if defined(__i386__)
    std::uint16_t word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    state.x87 = word;
#endif
    return state;
}

// Puts back the control bits of `before`, keeping the status flags as they are.
inline void RestoreFpControl(const FpControl& before) {
#if defined(__i386__) || defined(__x86_64__)
    _mm_setcsr((_mm_getcsr() & ~kMxcsrControlBits) | (before.mxcsr & kMxcsrControlBits));
#endif
#if defined(__i386__)
    const auto word = static_cast<std::uint16_t>(before.x87);
    __asm__ __volatile__("fldcw %0" : : "m"(word));
#endif
    (void)before;
}

// The changed control bits in words, as "MXCSR rounding (bits 13-14) toward
// zero, FTZ (bit 15) on; x87 rounding (bits 10-11) ...".
std::string FpControlChangeText(const FpControl& before, const FpControl& after);

}  // namespace engine
