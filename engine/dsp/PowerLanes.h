#pragma once
// x^e in four lanes for the restoration gains: x >= 1, e >= 0, results above a cap
// of at most 2^4 clipped to it. exp2(e log2 x) with polynomials in float, within a few
// parts in 10^7 of the correctly rounded power, and no library call, so a run of
// samples stays in vector registers. A single value goes through lane 0 for the same bits.

#include "engine/dsp/Simd.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace kelvo {

// The constants of cappedPowerLanes, for its wider forms.
namespace powerLanes {
// m's exponent bits for [sqrt(1/2), sqrt(2)), and the shift that moves x's there.
constexpr std::uint32_t kMantissaBase = 0x3F3504F3u;
constexpr std::uint32_t kShift = 0x3F800000u - kMantissaBase;
// log2 m = 2 / ln 2 (t + t^3 / 3 + ... + t^9 / 9), t = (m - 1) / (m + 1), |t| < 0.172:
// the first the seed, 2 / (9 ln 2), then 2 / (7 ln 2) down to 2 / ln 2 in Horner's order.
constexpr float kLog2Series[] = {0.3205988f, 0.41219858f, 0.57707802f, 0.96179669f, 2.88539008f};
// 2^f for |f| <= 1/2: the seed ln2^7 / 7!, then down to 1 in Horner's order.
constexpr float kExp2Series[] = {1.5252733e-5f, 1.5403530e-4f, 1.3333558e-3f, 9.6181291e-3f,
                                 5.5504109e-2f, 0.24022651f,   0.69314718f,   1.0f};
} // namespace powerLanes

inline simd::F4 cappedPowerLanes(simd::F4 x, simd::F4 e, simd::F4 cap)
{
    using namespace simd;
    using namespace powerLanes;
    // x = m 2^k with m in [sqrt(1/2), sqrt(2)): the exponent bits, moved so that m lands there.
    const I4 bits = bitsOf(x) + splat(kShift);
    const I4 k = shiftLanesRight<23>(bits) - splat(127u);
    const F4 m = floatsOfBits((bits & splat(0x007FFFFFu)) + splat(kMantissaBase));
    const F4 t = (m - splat(1.0f)) / (m + splat(1.0f));
    const F4 t2 = t * t;
    F4 series = splat(kLog2Series[0]);
    for (std::size_t i = 1; i < std::size(kLog2Series); ++i)
        series = series * t2 + splat(kLog2Series[i]);
    const F4 log2x = toFloat(k) + t * series;
    // 2^y for y in [0, 4] (larger powers lie above the cap): 2^n times 2^f, |f| <= 1/2.
    const F4 y = min(max(e * log2x, splat(0.0f)), splat(4.0f));
    const I4 n = truncate(y + splat(0.5f));
    const F4 f = y - toFloat(n);
    F4 p = splat(kExp2Series[0]);
    for (std::size_t i = 1; i < std::size(kExp2Series); ++i)
        p = p * f + splat(kExp2Series[i]);
    const F4 scale = floatsOfBits(shiftLanesLeft<23>(n + splat(127u)));
    return min(p * scale, cap);
}

} // namespace kelvo
