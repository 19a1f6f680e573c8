// The floating-point mode of a playing call: rounding toward zero, every
// exception masked and, on x86, results too small to be normal flushed to
// zero (on some processors subnormal inputs otherwise make a call twice as
// slow; no result from normal audio is ever that small), derived from the calling thread's own
// state, which comes back unchanged (flags included) when the guard ends. The host may call
// instances from different threads, so the state to restore is the one found
// on entry, not one recorded at open.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

class ScopedProcessingFpMode {
  public:
#if defined(__i386__) || defined(__x86_64__)
    ScopedProcessingFpMode() {
        // SSE does the arithmetic (-mfpmath=sse on i686); x87 is set too so the
        // whole control state agrees.
        m_saved_mxcsr = _mm_getcsr();
        __asm__ __volatile__("fnstcw %0" : "=m"(m_saved_x87_control));
        const std::uint32_t mxcsr = (m_saved_mxcsr & ~kMxcsrRoundingBits) | kMxcsrTowardZero |
                                    kMxcsrAllExceptionMasks | kMxcsrFlushToZero;
        _mm_setcsr(mxcsr);
        const std::uint16_t x87 = static_cast<std::uint16_t>(
            (m_saved_x87_control & ~kX87RoundingBits) | kX87TowardZero | kX87AllExceptionMasks);
        __asm__ __volatile__("fldcw %0" : : "m"(x87));
    }
    ~ScopedProcessingFpMode() {
        __asm__ __volatile__("fldcw %0" : : "m"(m_saved_x87_control));
        _mm_setcsr(m_saved_mxcsr);
    }
#else
    ScopedProcessingFpMode() {
        std::feholdexcept(&m_saved);  // saves, clears the flags, masks every exception
        std::fesetround(FE_TOWARDZERO);
    }
    ~ScopedProcessingFpMode() { std::fesetenv(&m_saved); }
#endif
    ScopedProcessingFpMode(const ScopedProcessingFpMode&) = delete;
    ScopedProcessingFpMode& operator=(const ScopedProcessingFpMode&) = delete;

  private:
#if defined(__i386__) || defined(__x86_64__)
    // MXCSR: bits 13-14 rounding control (11 = toward zero), bits 7-12 the six
    // exception masks, bit 15 flush to zero. x87 control word: bits 10-11 rounding, bits 0-5 masks.
    static constexpr std::uint32_t kMxcsrRoundingBits = 0x6000u;
    static constexpr std::uint32_t kMxcsrTowardZero = 0x6000u;
    static constexpr std::uint32_t kMxcsrAllExceptionMasks = 0x1F80u;
    static constexpr std::uint32_t kMxcsrFlushToZero = 0x8000u;  // bit 15
    static constexpr std::uint16_t kX87RoundingBits = 0x0C00u;
    static constexpr std::uint16_t kX87TowardZero = 0x0C00u;
    static constexpr std::uint16_t kX87AllExceptionMasks = 0x003Fu;

    std::uint32_t m_saved_mxcsr;
    std::uint16_t m_saved_x87_control;
#else
    std::fenv_t m_saved;
#endif
};
