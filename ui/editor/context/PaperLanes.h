#pragma once

// Four float lanes for the paper texture's inner loops (GCC/Clang vector
// extensions: SSE2 on x86-64). The floor, fade, lattice and noise lanes repeat
// the scalar operations in the same order, so each lane gives the same bits as
// paperLattice and paperNoise.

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

// Floor of each lane, as an int and as a float (for |x| below 2^31).
KELVO_LANES I4 floorLanes(F4 x, F4& floored)
{
    I4 i = __builtin_convertvector(x, I4); // truncates toward zero
    i += x < __builtin_convertvector(i, F4); // a true comparison is -1
    floored = __builtin_convertvector(i, F4);
    return i;
}

// e^-x for x >= 0, within float precision of std::exp(-x); results that
// would be subnormal (x beyond 87.3) are 0. Inline, so no call spills the lanes.
KELVO_LANES F4 expNegativeLanes(F4 x)
{
    const F4 y = -x;
    F4 n;
    const I4 whole = floorLanes(y * 1.44269504f + 0.5f, n); // nearest power of two
    const F4 r = (y - n * 0.693359375f) - n * -2.12194440e-4f; // y - n ln 2 in two parts
    const F4 p = ((((((1.9875691500e-4f * r + 1.3981999507e-3f) * r + 8.3334519073e-3f) * r + 4.1665795894e-2f) * r
                    + 1.6666665459e-1f)
                       * r
                   + 5.0000001201e-1f)
                      * r * r
                  + r)
        + 1.0f;
    const I4 bits = (whole + 127) << 23;
    F4 scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return x > 87.3f ? 0.0f : p * scale;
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

// The paper noise at four points that move in small steps: the lattice values
// of the last cell all four lanes shared are kept, so a group inside that cell
// costs only the interpolation. Each lane gives exactly paperNoise of its point.
class NoiseLanes {
public:
    KELVO_LANES F4 operator()(F4 x, F4 y, F4 z)
    {
        F4 fx, fy, fz;
        const I4 i = floorLanes(x, fx), j = floorLanes(y, fy), k = floorLanes(z, fz);
        const I4 same = (i == i[0]) & (j == j[0]) & (k == k[0]);
        const bool shared = (same[0] & same[1] & same[2] & same[3]) != 0;
        if (!shared || !filled || i[0] != cell[0] || j[0] != cell[1] || k[0] != cell[2]) {
            const U4 hx = (U4)i * kHashI, hy = (U4)j * kHashJ, hz = (U4)k * kHashK;
            const U4 hx1 = hx + kHashI, hy1 = hy + kHashJ, hz1 = hz + kHashK;
            const U4 hashes[8] = {hx ^ hy ^ hz,  hx1 ^ hy ^ hz,  hx ^ hy1 ^ hz,  hx1 ^ hy1 ^ hz,
                                  hx ^ hy ^ hz1, hx1 ^ hy ^ hz1, hx ^ hy1 ^ hz1, hx1 ^ hy1 ^ hz1};
            for (int n = 0; n < 8; ++n)
                corner[n] = latticeLanes(hashes[n]);
            filled = shared;
            cell = I4{i[0], j[0], k[0], 0};
        }
        const F4 qx = fadeLanes(x - fx), qy = fadeLanes(y - fy), qz = fadeLanes(z - fz);
        auto plane = [&](const F4* c) {
            const F4 top = c[0] + (c[1] - c[0]) * qx, bottom = c[2] + (c[3] - c[2]) * qx;
            return top + (bottom - top) * qy;
        };
        const F4 near = plane(corner), far = plane(corner + 4);
        return near + (far - near) * qz;
    }

private:
    F4 corner[8] = {}; // x fastest, then y, then z
    I4 cell = {};
    bool filled = false;
};

#undef KELVO_LANES

} // namespace kelvo::ui::lanes
