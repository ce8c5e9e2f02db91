#pragma once

// Four float lanes for the paper texture's inner loops (GCC/Clang vector
// extensions: SSE2 on x86-64). Each lane repeats the scalar operations in the
// same order, so a lane gives the same bits as the scalar form.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::ui::lanes {

inline constexpr std::uint32_t kHashI = 374761393u, kHashJ = 668265263u, kHashK = 1274126177u;

typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));
typedef std::uint32_t U4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));

#define KELVO_LANES inline __attribute__((always_inline))

KELVO_LANES F4 splat(float v)
{
    return F4{v, v, v, v};
}

// Four consecutive floats, unaligned.
KELVO_LANES F4 load(const float* p)
{
    F4 v{};
    std::memcpy(&v, p, sizeof v);
    return v;
}

KELVO_LANES F4 sqrtLanes(F4 x)
{
#if defined(__SSE2__)
    return _mm_sqrt_ps(x);
#else
    return F4{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
}

// a < b ? b : a and b < a ? b : a, lane by lane (std::max and std::min).
KELVO_LANES F4 maxLanes(F4 a, F4 b)
{
    return a < b ? b : a;
}
KELVO_LANES F4 minLanes(F4 a, F4 b)
{
    return b < a ? b : a;
}
KELVO_LANES F4 clamp01Lanes(F4 v)
{
    v = v < 0.0f ? 0.0f : v;
    return v > 1.0f ? 1.0f : v;
}

// Floor of each lane, as an int and as a float (exact for |x| below 2^24).
KELVO_LANES I4 floorLanes(F4 x, F4& floored)
{
    I4 i = __builtin_convertvector(x, I4); // truncates toward zero
    i += x < __builtin_convertvector(i, F4); // a true comparison is -1
    floored = __builtin_convertvector(i, F4);
    return i;
}

KELVO_LANES F4 fadeLanes(F4 t)
{
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

// The lattice value of the combined node hashes. The product by the double
// reciprocal rounds to the same float as the quotient for every 32-bit hash.
KELVO_LANES F4 latticeLanes(U4 h)
{
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    const I4 centred = (I4)(h ^ 0x80000000u);
    const D4 m = __builtin_convertvector(centred, D4) + 2147483648.0;
    return __builtin_convertvector(m * (2.0 / 4294967295.0) - 1.0, F4);
}

KELVO_LANES F4 noiseLanes(F4 x, F4 y, F4 z)
{
    F4 fx, fy, fz;
    const U4 hx = (U4)floorLanes(x, fx) * kHashI;
    const U4 hy = (U4)floorLanes(y, fy) * kHashJ;
    const U4 hz = (U4)floorLanes(z, fz) * kHashK;
    const U4 hx1 = hx + kHashI, hy1 = hy + kHashJ;
    const F4 qx = fadeLanes(x - fx), qy = fadeLanes(y - fy), qz = fadeLanes(z - fz);
    auto plane = [&](U4 hk) {
        const F4 a = latticeLanes(hx ^ hy ^ hk), b = latticeLanes(hx1 ^ hy ^ hk);
        const F4 c = latticeLanes(hx ^ hy1 ^ hk), d = latticeLanes(hx1 ^ hy1 ^ hk);
        const F4 top = a + (b - a) * qx, bottom = c + (d - c) * qx;
        return top + (bottom - top) * qy;
    };
    const F4 near = plane(hz), far = plane(hz + kHashK);
    return near + (far - near) * qz;
}

#undef KELVO_LANES

} // namespace kelvo::ui::lanes
