// The floating-point mode of a module's process call, set for the call and
// taken back when it ends: the calling thread's state found on entry comes
// back unchanged, flags included. The host may call instances from different
// threads, so the state to restore is the one found on entry, never one
// recorded at open. Each plug-in chooses its policy; nothing else differs.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

// What a call changes; everything else stays the caller's. Denormals-are-zero
// is never set, so a subnormal input still counts in a sum that is normal.
struct SEFpMode {
    bool round_toward_zero;  // else the caller's rounding
    bool mask_exceptions;    // all six masked; else the caller's masks
    // SSE results too small to be normal become zero: a decaying recursion
    // otherwise passes through thousands of subnormal samples, which some
    // processors compute many times slower. x86 only; no result from normal
    // audio is ever that small.
    bool flush_to_zero;
};

// The filter's: flush to zero only.
inline constexpr SEFpMode kSEFlushToZero{false, false, true};
// The wave player's playing calls: rounding toward zero, every exception
// masked, flush to zero.
inline constexpr SEFpMode kSETowardZeroMasked{true, true, true};

class SEScopedFpMode {
  public:
#if defined(__i386__) || defined(__x86_64__)
    // SSE does the arithmetic (-mfpmath=sse on i686); x87 gets the same
    // rounding and masks so the whole control state agrees (it has no flush
    // to zero), and is left alone by a policy that changes neither.
    explicit SEScopedFpMode(SEFpMode mode)
        : m_saved_mxcsr(_mm_getcsr()), m_x87(mode.round_toward_zero || mode.mask_exceptions) {
        std::uint32_t mxcsr = m_saved_mxcsr;
        if (mode.round_toward_zero) mxcsr = (mxcsr & ~kMxcsrRoundingBits) | kMxcsrTowardZero;
        if (mode.mask_exceptions) mxcsr |= kMxcsrAllExceptionMasks;
        if (mode.flush_to_zero) mxcsr |= kMxcsrFlushToZero;
        if (m_x87) __asm__ __volatile__("fnstcw %0" : "=m"(m_saved_x87_control));
        _mm_setcsr(mxcsr);
        if (m_x87) {
            std::uint16_t x87 = m_saved_x87_control;
            if (mode.round_toward_zero)
                x87 = static_cast<std::uint16_t>((x87 & ~kX87RoundingBits) | kX87TowardZero);
            if (mode.mask_exceptions) x87 = static_cast<std::uint16_t>(x87 | kX87AllExceptionMasks);
            __asm__ __volatile__("fldcw %0" : : "m"(x87));
        }
    }
    ~SEScopedFpMode() {
        if (m_x87) __asm__ __volatile__("fldcw %0" : : "m"(m_saved_x87_control));
        _mm_setcsr(m_saved_mxcsr);
    }
#else
    // Other processors are not a target: rounding and masks through <cfenv>,
    // no flush to zero.
    explicit SEScopedFpMode(SEFpMode mode)
        : m_changed(mode.round_toward_zero || mode.mask_exceptions) {
        if (!m_changed) return;
        if (mode.mask_exceptions)
            std::feholdexcept(&m_saved);  // saves, clears the flags, masks every exception
        else
            std::fegetenv(&m_saved);
        if (mode.round_toward_zero) std::fesetround(FE_TOWARDZERO);
    }
    ~SEScopedFpMode() {
        if (m_changed) std::fesetenv(&m_saved);
    }
#endif
    SEScopedFpMode(const SEScopedFpMode&) = delete;
    SEScopedFpMode& operator=(const SEScopedFpMode&) = delete;

  private:
#if defined(__i386__) || defined(__x86_64__)
    // MXCSR: bits 13-14 rounding control (11 = toward zero), bits 7-12 the six
    // exception masks, bit 15 flush to zero (denormals-are-zero is bit 6).
    // x87 control word: bits 10-11 rounding, bits 0-5 masks.
    static constexpr std::uint32_t kMxcsrRoundingBits = 0x6000u;
    static constexpr std::uint32_t kMxcsrTowardZero = 0x6000u;
    static constexpr std::uint32_t kMxcsrAllExceptionMasks = 0x1F80u;
    static constexpr std::uint32_t kMxcsrFlushToZero = 0x8000u;
    static constexpr std::uint16_t kX87RoundingBits = 0x0C00u;
    static constexpr std::uint16_t kX87TowardZero = 0x0C00u;
    static constexpr std::uint16_t kX87AllExceptionMasks = 0x003Fu;

    std::uint32_t m_saved_mxcsr;
    bool m_x87;
    std::uint16_t m_saved_x87_control = 0;
#else
    bool m_changed;
    std::fenv_t m_saved;
#endif
};
