// A filtering call's floating-point mode: SSE results too small to be normal
// are flushed to zero (a decaying state otherwise passes through thousands of
// subnormal samples after the input falls silent), and the calling thread's
// MXCSR comes back unchanged, flags included, when the guard ends. Only that
// bit is set: rounding stays the caller's, and denormals-are-zero stays off,
// so a subnormal input still counts in a sum that is normal.
#pragma once

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

class ScopedFlushToZero {
  public:
#if defined(__i386__) || defined(__x86_64__)
    // SSE does all the arithmetic (-mfpmath=sse on i686), so MXCSR is the
    // whole of it; x87 has no such mode.
    ScopedFlushToZero() : m_saved_mxcsr(_mm_getcsr()) {
        _mm_setcsr(m_saved_mxcsr | kMxcsrFlushToZero);
    }
    ~ScopedFlushToZero() { _mm_setcsr(m_saved_mxcsr); }
#else
    // Other processors are not a target; their results stay as computed.
    ScopedFlushToZero() = default;
#endif
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

  private:
#if defined(__i386__) || defined(__x86_64__)
    static constexpr std::uint32_t kMxcsrFlushToZero = 0x8000u;  // bit 15; DAZ is bit 6
    std::uint32_t m_saved_mxcsr;
#endif
};
