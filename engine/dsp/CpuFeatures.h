#pragma once
// What the CPU running the engine offers beyond the build's baseline, for the few kernels
// that have a wider form. The build itself stays on the baseline; a wider kernel is
// compiled for its instruction set alone and chosen at run time.

#include "engine/dsp/Simd.h"

// Wider kernels exist where the build's vectors are SSE and the compiler can target AVX
// one function at a time.
#if KELVO_SIMD_SSE2 && defined(__GNUC__)
#define KELVO_WIDE_KERNELS 1
#define KELVO_AVX_KERNEL __attribute__((target("avx")))
#endif

namespace kelvo {

// Whether the eight-lane (AVX) kernels can run here; read once, before main.
bool cpuHasWideKernels();

} // namespace kelvo
