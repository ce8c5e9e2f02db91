#pragma once
// Division by a control period, as per-tick glides divide their distances into per-sample
// steps. Where the period is a power of two (32 at 48 kHz, 64 at 96 kHz) its inverse is
// exact and x times it rounds the very real number x / n rounds, so a multiply gives the
// quotient's bits without waiting on the divider.

#include <cstdint>

namespace kelvo {

// 1 / n when that is exact (n a power of two), else 0.
inline double exactInverse(int n)
{
    const bool powerOfTwo = n > 0 && (static_cast<std::uint32_t>(n) & (static_cast<std::uint32_t>(n) - 1u)) == 0u;
    return powerOfTwo ? 1.0 / n : 0.0;
}

} // namespace kelvo
