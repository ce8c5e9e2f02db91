#pragma once

// The painter's pixel loops come in a baseline form and, where the CPU offers
// AVX2, an eight-lane form compiled for it function by function: the build
// itself stays on the x86-64 baseline. No FMA: a fused multiply-add rounds
// differently, and every form must give the same bytes.

#if defined(__GNUC__) && defined(__x86_64__)
#define KELVO_UI_AVX2 1
#define KELVO_AVX2 __attribute__((target("avx2")))
#define KELVO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline
#else
#define KELVO_UI_AVX2 0
#endif

namespace kelvo::ui {

// Whether the eight-lane forms run here (the CPU's features do not change
// while the process runs).
inline bool wideKernelsAvailable()
{
#if KELVO_UI_AVX2
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
#else
    return false;
#endif
}

} // namespace kelvo::ui
