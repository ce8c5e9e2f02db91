#pragma once

// Float lanes for the paper texture's inner loops (GCC/Clang vector
// extensions), four (SSE2 on x86-64) or eight (AVX2, where a caller compiled
// for it inlines them) at a time. The floor, fade, lattice and noise lanes
// repeat the scalar operations in the same order, so each lane gives the same
// bits as paperLattice and paperNoise, whatever the lane count.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::ui::lanes {

inline constexpr std::uint32_t kHashI = 374761393u, kHashJ = 668265263u, kHashK = 1274126177u;

template <int N>
struct Lanes {
    static_assert(N == 4 || N == 8, "four or eight lanes");
    typedef float F __attribute__((vector_size(4 * N)));
    typedef std::int32_t I __attribute__((vector_size(4 * N)));
    typedef std::uint32_t U __attribute__((vector_size(4 * N)));
    typedef double D __attribute__((vector_size(8 * N)));
};

typedef Lanes<4>::F F4;
typedef Lanes<4>::I I4;
typedef Lanes<4>::U U4;

// The lane count of a vector of 32-bit lanes, and its other lane types.
template <class V>
inline constexpr int kCount = static_cast<int>(sizeof(V) / 4);
template <class V>
using FloatsOf = typename Lanes<kCount<V>>::F;
template <class V>
using IntsOf = typename Lanes<kCount<V>>::I;
template <class V>
using DoublesOf = typename Lanes<kCount<V>>::D;

#define KELVO_LANES inline __attribute__((always_inline))

template <class V = F4, class T = float>
KELVO_LANES V splat(T v)
{
    if constexpr (kCount<V> == 8)
        return V{v, v, v, v, v, v, v, v};
    else
        return V{v, v, v, v};
}

// 0, 1, 2, ... across the lanes.
template <class V>
KELVO_LANES V iota()
{
    V v;
    for (int l = 0; l < kCount<V>; ++l)
        v[l] = static_cast<decltype(v[0] + 0)>(l);
    return v;
}

// Consecutive floats, unaligned.
template <class V = F4>
KELVO_LANES V load(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
KELVO_LANES void store(float* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

// The two halves of eight lanes, and eight lanes from two halves. (Templates,
// like every eight-lane helper here, so that a file without eight-lane code
// has no function passing 32-byte vectors.)
template <class V>
KELVO_LANES F4 lowHalf(V v)
{
    static_assert(kCount<V> == 8, "eight lanes");
    return __builtin_shufflevector(v, v, 0, 1, 2, 3);
}
template <class V>
KELVO_LANES F4 highHalf(V v)
{
    static_assert(kCount<V> == 8, "eight lanes");
    return __builtin_shufflevector(v, v, 4, 5, 6, 7);
}
template <class V = F4>
KELVO_LANES Lanes<8>::F joined(V low, V high)
{
    return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Eight lanes take two four-lane roots: the eight-lane instruction needs AVX
// in every function on the way, and these helpers are also built for the
// baseline.
template <class V>
KELVO_LANES V sqrtLanes(V x)
{
    if constexpr (kCount<V> == 8) {
        return joined(sqrtLanes(lowHalf(x)), sqrtLanes(highHalf(x)));
    } else {
#if defined(__SSE2__)
        return _mm_sqrt_ps(x);
#else
        return V{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
#endif
    }
}

// Whether every lane of a comparison is true (-1).
template <class I>
KELVO_LANES bool allLanes(I mask)
{
#if defined(__SSE2__)
    if constexpr (kCount<I> == 8) {
        const F4 low = (F4)__builtin_shufflevector(mask, mask, 0, 1, 2, 3);
        const F4 high = (F4)__builtin_shufflevector(mask, mask, 4, 5, 6, 7);
        return (_mm_movemask_ps(low) & _mm_movemask_ps(high)) == 0xf;
    } else {
        return _mm_movemask_ps((F4)mask) == 0xf;
    }
#else
    std::int32_t all = mask[0];
    for (int l = 1; l < kCount<I>; ++l)
        all &= mask[l];
    return all != 0;
#endif
}

// a < b ? b : a and b < a ? b : a, lane by lane (std::max and std::min).
template <class V>
KELVO_LANES V maxLanes(V a, V b)
{
    return a < b ? b : a;
}
template <class V>
KELVO_LANES V minLanes(V a, V b)
{
    return b < a ? b : a;
}
template <class V>
KELVO_LANES V clamp01Lanes(V v)
{
    v = v < 0.0f ? 0.0f : v;
    return v > 1.0f ? 1.0f : v;
}

// Floor of each lane, as an int and as a float (for |x| below 2^31).
template <class V>
KELVO_LANES IntsOf<V> floorLanes(V x, V& floored)
{
    IntsOf<V> i = __builtin_convertvector(x, IntsOf<V>); // truncates toward zero
    i += x < __builtin_convertvector(i, V); // a true comparison is -1
    floored = __builtin_convertvector(i, V);
    return i;
}

// e^-x for x >= 0, within float precision of std::exp(-x); results that
// would be subnormal (x beyond 87.3) are 0. Inline, so no call spills the lanes.
template <class V>
KELVO_LANES V expNegativeLanes(V x)
{
    const V y = -x;
    V n;
    const IntsOf<V> whole = floorLanes(y * 1.44269504f + 0.5f, n); // nearest power of two
    const V r = (y - n * 0.693359375f) - n * -2.12194440e-4f; // y - n ln 2 in two parts
    const V p = ((((((1.9875691500e-4f * r + 1.3981999507e-3f) * r + 8.3334519073e-3f) * r + 4.1665795894e-2f) * r
                   + 1.6666665459e-1f)
                      * r
                  + 5.0000001201e-1f)
                     * r * r
                 + r)
        + 1.0f;
    const IntsOf<V> bits = (whole + 127) << 23;
    V scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return x > 87.3f ? 0.0f : p * scale;
}

template <class V>
KELVO_LANES V fadeLanes(V t)
{
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

// The lattice value of the combined node hashes. The product by the double
// reciprocal rounds to the same float as the quotient for every 32-bit hash.
template <class U>
KELVO_LANES FloatsOf<U> latticeLanes(U h)
{
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    const IntsOf<U> centred = (IntsOf<U>)(h ^ 0x80000000u);
    const DoublesOf<U> m = __builtin_convertvector(centred, DoublesOf<U>) + 2147483648.0;
    return __builtin_convertvector(m * (2.0 / 4294967295.0) - 1.0, FloatsOf<U>);
}

// The paper noise at N points that move in small steps. The lanes of a group
// mostly lie in one lattice cell or in two neighbours along x: the lattice
// values of that window of 3 x 2 x 2 nodes are kept while the window stays,
// and each lane picks its corners from them (a group in one cell keeps its
// corners too). Other groups hash every lane's corners. Each lane gives
// exactly paperNoise of its point.
template <int N>
class NoiseLanes {
public:
    using F = typename Lanes<N>::F;
    using I = typename Lanes<N>::I;
    using U = typename Lanes<N>::U;

    KELVO_LANES F operator()(F x, F y, F z)
    {
        F fx, fy, fz;
        const I i = floorLanes(x, fx), j = floorLanes(y, fy), k = floorLanes(z, fz);
        const I step = i - i[0];
        const I rowAndLayer = (j == j[0]) & (k == k[0]);
        F picked[8];
        const F* c = corner;
        if (allLanes((step == 0) & rowAndLayer)) {
            if (!cornersFilled || i[0] != cornerCell[0] || j[0] != cornerCell[1] || k[0] != cornerCell[2]) {
                fillWindow(i[0], j[0], k[0]);
#pragma GCC unroll 8
                for (int n = 0; n < 8; ++n)
                    corner[n] = splat<F>(window[node(n)]);
                cornersFilled = true;
                cornerCell[0] = i[0];
                cornerCell[1] = j[0];
                cornerCell[2] = k[0];
            }
        } else if (allLanes(((step == 0) | (step == 1)) & rowAndLayer)) {
            fillWindow(i[0], j[0], k[0]);
            const I second = step == 1;
#pragma GCC unroll 8
            for (int n = 0; n < 8; ++n)
                picked[n] = second ? splat<F>(window[node(n) + 1]) : splat<F>(window[node(n)]);
            c = picked;
        } else {
            const U hx = (U)i * kHashI, hy = (U)j * kHashJ, hz = (U)k * kHashK;
            const U hx1 = hx + kHashI, hy1 = hy + kHashJ, hz1 = hz + kHashK;
            const U hashes[8] = {hx ^ hy ^ hz,  hx1 ^ hy ^ hz,  hx ^ hy1 ^ hz,  hx1 ^ hy1 ^ hz,
                                 hx ^ hy ^ hz1, hx1 ^ hy ^ hz1, hx ^ hy1 ^ hz1, hx1 ^ hy1 ^ hz1};
            for (int n = 0; n < 8; ++n)
                picked[n] = latticeLanes(hashes[n]);
            c = picked;
        }
        const F qx = fadeLanes(x - fx), qy = fadeLanes(y - fy), qz = fadeLanes(z - fz);
        const F near = plane(c, qx, qy), far = plane(c + 4, qx, qy);
        return near + (far - near) * qz;
    }

private:
    static constexpr int kWindowNodes = 12; // x fastest (3), then y (2), then z (2)
    static constexpr int kHashGroups = (kWindowNodes + N - 1) / N;

    // The window node of corner n (x fastest, then y, then z) of a lane in
    // the window's first cell.
    static constexpr int node(int n)
    {
        return (n & 1) + 3 * (n >> 1);
    }

    // The lattice values of the window from node (i, j, k), unless held.
    KELVO_LANES void fillWindow(std::int32_t i, std::int32_t j, std::int32_t k)
    {
        if (windowFilled && i == windowCell[0] && j == windowCell[1] && k == windowCell[2])
            return;
        float values[kHashGroups * N];
        const U hi = splat<U>(static_cast<std::uint32_t>(i)), hj = splat<U>(static_cast<std::uint32_t>(j)),
                hk = splat<U>(static_cast<std::uint32_t>(k));
        for (int g = 0; g < kHashGroups; ++g) {
            U dx, dy, dz; // the nodes' offsets in the window, constants
            for (int l = 0; l < N; ++l) {
                const int n = std::min(g * N + l, kWindowNodes - 1);
                dx[l] = static_cast<std::uint32_t>(n % 3);
                dy[l] = static_cast<std::uint32_t>(n / 3 % 2);
                dz[l] = static_cast<std::uint32_t>(n / 6);
            }
            store(values + g * N, latticeLanes((hi + dx) * kHashI ^ (hj + dy) * kHashJ ^ (hk + dz) * kHashK));
        }
        std::memcpy(window, values, sizeof window);
        windowFilled = true;
        windowCell[0] = i;
        windowCell[1] = j;
        windowCell[2] = k;
    }

    // One z plane: along x first, then along y.
    static KELVO_LANES F plane(const F* c, F qx, F qy)
    {
        const F top = c[0] + (c[1] - c[0]) * qx, bottom = c[2] + (c[3] - c[2]) * qx;
        return top + (bottom - top) * qy;
    }

    F corner[8] = {}; // of the one cell all lanes of the last such group shared
    std::int32_t cornerCell[3] = {};
    bool cornersFilled = false;
    float window[kWindowNodes] = {};
    std::int32_t windowCell[3] = {};
    bool windowFilled = false;
};

#undef KELVO_LANES

} // namespace kelvo::ui::lanes
