#pragma once
// Once per block every filter or envelope state below 1e-15 is set to exactly 0,
// so recursive states never decay into subnormals. Delay buffers are not flushed.

#include <cmath>

namespace kelvo {

inline constexpr float kFlushThreshold = 1e-15f;

inline void flushDenormal(float& x)
{
    if (std::fabs(x) < kFlushThreshold)
        x = 0.0f;
}

template <typename... T>
inline void flushDenormals(T&... xs)
{
    (flushDenormal(xs), ...);
}

} // namespace kelvo
