#include "engine/dsp/CpuFeatures.h"

namespace kelvo {

namespace {
#if KELVO_WIDE_KERNELS
// The CPU's features do not change while the process runs.
const bool kWide = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#else
const bool kWide = false;
#endif
} // namespace

bool cpuHasWideKernels()
{
    return kWide;
}

} // namespace kelvo
