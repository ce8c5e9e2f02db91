#pragma once
// Flush-to-zero and denormals-are-zero for the lifetime of the guard; the
// caller's previous floating-point mode is restored on exit.

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace kelvo {

class ScopedFlushToZero {
public:
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned kFtzDaz = 0x8040u; // FTZ (bit 15) | DAZ (bit 6)
    ScopedFlushToZero() : saved(_mm_getcsr())
    {
        _mm_setcsr(saved | kFtzDaz);
    }
    ~ScopedFlushToZero()
    {
        _mm_setcsr(saved);
    }
#elif defined(__aarch64__)
    static constexpr std::uint64_t kFz = 1ull << 24; // FPCR.FZ
    ScopedFlushToZero()
    {
        std::uint64_t v;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
        saved = v;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(v | kFz));
    }
    ~ScopedFlushToZero()
    {
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved));
    }
#else
    ScopedFlushToZero() = default;
#endif
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
#if defined(__SSE__) || defined(__x86_64__)
    unsigned saved;
#elif defined(__aarch64__)
    std::uint64_t saved;
#endif
};

} // namespace kelvo
