#pragma once
// Small fixed-width vectors for the engine's per-sample kernels: four floats, two
// doubles and four 32-bit integers. On x86-64 they map onto SSE2 (its baseline, no
// run-time dispatch); elsewhere onto plain arrays. Every operation works lane by lane
// with the same IEEE operation as the scalar code it replaces, so a kernel gives the
// same bits on both paths and as the scalar form written in the same order.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#define KELVO_SIMD_SSE2 1
#include <emmintrin.h>
#endif

// For per-sample kernels handed to stereoRun: inlined into every call site.
#if defined(__GNUC__)
#define KELVO_KERNEL __attribute__((always_inline))
#else
#define KELVO_KERNEL
#endif

namespace kelvo::simd {

#if KELVO_SIMD_SSE2

struct F4 {
    __m128 v;
};
struct D2 {
    __m128d v;
};
struct I4 {
    __m128i v;
};

inline F4 load(const float* p)
{
    return {_mm_loadu_ps(p)};
}
// p on a 16-byte boundary (lets the load fold into the arithmetic that uses it).
inline F4 loadAligned(const float* p)
{
    return {_mm_load_ps(p)};
}
inline void store(float* p, F4 a)
{
    _mm_storeu_ps(p, a.v);
}
inline F4 splat(float x)
{
    return {_mm_set1_ps(x)};
}
inline F4 set(float a, float b, float c, float d)
{
    return {_mm_setr_ps(a, b, c, d)};
}
inline F4 operator+(F4 a, F4 b)
{
    return {_mm_add_ps(a.v, b.v)};
}
inline F4 operator-(F4 a, F4 b)
{
    return {_mm_sub_ps(a.v, b.v)};
}
inline F4 operator*(F4 a, F4 b)
{
    return {_mm_mul_ps(a.v, b.v)};
}
inline F4 operator/(F4 a, F4 b)
{
    return {_mm_div_ps(a.v, b.v)};
}
// a > b ? a : b and a < b ? a : b, lane by lane (b when either is not a number).
inline F4 max(F4 a, F4 b)
{
    return {_mm_max_ps(a.v, b.v)};
}
inline F4 min(F4 a, F4 b)
{
    return {_mm_min_ps(a.v, b.v)};
}
// Flips the sign of the lanes whose mask lane is -0 (exact: a - b == a + -b).
inline F4 flipSigns(F4 a, F4 signMask)
{
    return {_mm_xor_ps(a.v, signMask.v)};
}

inline F4 absolute(F4 a)
{
    return {_mm_andnot_ps(_mm_set1_ps(-0.0f), a.v)};
}
// Bitwise or of the lanes' bit patterns; all bits zero means every lane was +0 everywhere.
inline F4 bitOr(F4 a, F4 b)
{
    return {_mm_or_ps(a.v, b.v)};
}
inline bool allBitsZero(F4 a)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a.v), _mm_setzero_si128())) == 0xFFFF;
}
inline float largestLane(F4 a)
{
    const __m128 m = _mm_max_ps(a.v, _mm_movehl_ps(a.v, a.v));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1))));
}

// (a0, a0, a2, a2), (a1, a1, a3, a3), (a0, a1, a0, a1), (a2, a3, a2, a3).
inline F4 evens(F4 a)
{
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 2, 0, 0))};
}
inline F4 odds(F4 a)
{
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 1, 1))};
}
inline F4 lowHalves(F4 a)
{
    return {_mm_movelh_ps(a.v, a.v)};
}
inline F4 highHalves(F4 a)
{
    return {_mm_movehl_ps(a.v, a.v)};
}

// Rows become columns.
inline void transpose(F4& a, F4& b, F4& c, F4& d)
{
    _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
}

// Lane sums of two vectors: (a0 + a2) + (a1 + a3) and the same for b.
inline void pairSums(F4 a, F4 b, float& sa, float& sb)
{
    const __m128 lo = _mm_unpacklo_ps(a.v, b.v); // a0 b0 a1 b1
    const __m128 hi = _mm_unpackhi_ps(a.v, b.v); // a2 b2 a3 b3
    const __m128 s = _mm_add_ps(lo, hi); // a0+a2 b0+b2 a1+a3 b1+b3
    const __m128 t = _mm_add_ps(s, _mm_movehl_ps(s, s));
    sa = _mm_cvtss_f32(t);
    sb = _mm_cvtss_f32(_mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1)));
}

// Stereo-pair helpers: interleave gives (a0, b0, a1, b1) and (a2, b2, a3, b3);
// deinterleave undoes it from lanes 0 and 1 of four vectors joined by joinLowHalves.
inline void interleave(F4 a, F4 b, F4& lo, F4& hi)
{
    lo = {_mm_unpacklo_ps(a.v, b.v)};
    hi = {_mm_unpackhi_ps(a.v, b.v)};
}
inline F4 joinLowHalves(F4 a, F4 b)
{
    return {_mm_movelh_ps(a.v, b.v)};
}
// (a2, a3, b0, b1).
inline F4 joinHighLow(F4 a, F4 b)
{
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(1, 0, 3, 2))};
}
// (a[A], a[B], b[C], b[D]): one shuffle.
template <int A, int B, int C, int D>
inline F4 pick(F4 a, F4 b)
{
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(D, C, B, A))};
}
// (p[0], p[1], q[0], q[1]) straight from memory.
inline F4 loadTwoPairs(const float* p, const float* q)
{
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); // may alias floats
    return {_mm_loadh_pi(low, reinterpret_cast<const __m64*>(q))};
}
inline void deinterleave(F4 lo, F4 hi, F4& a, F4& b)
{
    a = {_mm_shuffle_ps(lo.v, hi.v, _MM_SHUFFLE(2, 0, 2, 0))};
    b = {_mm_shuffle_ps(lo.v, hi.v, _MM_SHUFFLE(3, 1, 3, 1))};
}
// Lanes where a > b take x, the others y (y also where either is not a number).
inline F4 selectGreater(F4 a, F4 b, F4 x, F4 y)
{
    const __m128 m = _mm_cmpgt_ps(a.v, b.v);
    return {_mm_or_ps(_mm_and_ps(m, x.v), _mm_andnot_ps(m, y.v))};
}
// Lanes where a <= b take x, the others y (y also where either is not a number).
inline F4 selectAtMost(F4 a, F4 b, F4 x, F4 y)
{
    const __m128 m = _mm_cmple_ps(a.v, b.v);
    return {_mm_or_ps(_mm_and_ps(m, x.v), _mm_andnot_ps(m, y.v))};
}
// Whether a >= b in every lane (false where either is not a number).
inline bool allAtLeast(F4 a, F4 b)
{
    return _mm_movemask_ps(_mm_cmpge_ps(a.v, b.v)) == 0xF;
}
// Whether a >= b, c >= d and e >= f in every lane (false where any is not a number).
inline bool allAtLeastThree(F4 a, F4 b, F4 c, F4 d, F4 e, F4 f)
{
    const __m128 m = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(a.v, b.v), _mm_cmpge_ps(c.v, d.v)), _mm_cmpge_ps(e.v, f.v));
    return _mm_movemask_ps(m) == 0xF;
}
// a with its sign flipped in the lanes where s has its sign bit set (-0 and negative numbers).
inline F4 flipSignsWhereNegative(F4 a, F4 s)
{
    return {_mm_xor_ps(a.v, _mm_and_ps(s.v, _mm_set1_ps(-0.0f)))};
}

inline D2 load(const double* p)
{
    return {_mm_loadu_pd(p)};
}
inline void store(double* p, D2 a)
{
    _mm_storeu_pd(p, a.v);
}
inline D2 splat(double x)
{
    return {_mm_set1_pd(x)};
}
inline D2 set(double a, double b)
{
    return {_mm_setr_pd(a, b)};
}
inline D2 operator+(D2 a, D2 b)
{
    return {_mm_add_pd(a.v, b.v)};
}
inline D2 operator-(D2 a, D2 b)
{
    return {_mm_sub_pd(a.v, b.v)};
}
inline D2 operator*(D2 a, D2 b)
{
    return {_mm_mul_pd(a.v, b.v)};
}
inline D2 operator/(D2 a, D2 b)
{
    return {_mm_div_pd(a.v, b.v)};
}
inline D2 max(D2 a, D2 b)
{
    return {_mm_max_pd(a.v, b.v)};
}
inline D2 min(D2 a, D2 b)
{
    return {_mm_min_pd(a.v, b.v)};
}
// Lanes where a >= b take b away, the others stay as they are.
inline D2 subtractWhereAtLeast(D2 a, D2 b)
{
    const __m128d ge = _mm_cmpge_pd(a.v, b.v);
    return {_mm_sub_pd(a.v, _mm_and_pd(ge, b.v))};
}
// Two doubles of a and two of b rounded to four floats (a0, a1, b0, b1).
inline F4 toFloats(D2 a, D2 b)
{
    return {_mm_movelh_ps(_mm_cvtpd_ps(a.v), _mm_cvtpd_ps(b.v))};
}
// u in cycles, 0 <= u < 1.25, folded exactly into -0.25..0.25 with the sine unchanged, lane
// by lane without a branch: u - 1 from 0.5 on, then 0.5 - w above 0.25 or -0.5 - w below -0.25.
inline D2 foldQuarterCycle(D2 u)
{
    const __m128d w = _mm_sub_pd(u.v, _mm_and_pd(_mm_cmpge_pd(u.v, _mm_set1_pd(0.5)), _mm_set1_pd(1.0)));
    const __m128d above = _mm_cmpgt_pd(w, _mm_set1_pd(0.25));
    const __m128d below = _mm_cmplt_pd(w, _mm_set1_pd(-0.25));
    const __m128d up = _mm_and_pd(above, _mm_sub_pd(_mm_set1_pd(0.5), w));
    const __m128d down = _mm_and_pd(below, _mm_sub_pd(_mm_set1_pd(-0.5), w));
    return {_mm_or_pd(_mm_andnot_pd(_mm_or_pd(above, below), w), _mm_or_pd(up, down))};
}

inline I4 load(const std::int32_t* p)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline void store(std::uint32_t* p, I4 a)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
inline void store(std::int32_t* p, I4 a)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a.v);
}
inline I4 splat(std::uint32_t x)
{
    return {_mm_set1_epi32(static_cast<int>(x))};
}
// Integer lanes wrap like unsigned 32-bit arithmetic.
inline I4 operator-(I4 a, I4 b)
{
    return {_mm_sub_epi32(a.v, b.v)};
}
// Truncation toward zero, and back to float (exact below 2^24).
inline I4 truncate(F4 a)
{
    return {_mm_cvttps_epi32(a.v)};
}
inline F4 toFloat(I4 a)
{
    return {_mm_cvtepi32_ps(a.v)};
}
// Two doubles truncated into lanes 0 and 1, and lanes 0 and 1 back to doubles.
inline I4 truncate(D2 a)
{
    return {_mm_cvttpd_epi32(a.v)};
}
inline D2 toDouble(I4 a)
{
    return {_mm_cvtepi32_pd(a.v)};
}
// Lanes 0, 1 of a then lanes 0, 1 of b; lanes 2, 3 moved down.
inline I4 joinLow(I4 a, I4 b)
{
    return {_mm_unpacklo_epi64(a.v, b.v)};
}
inline I4 highPair(I4 a)
{
    return {_mm_unpackhi_epi64(a.v, a.v)};
}

// Lane 0 of integer lanes, and whether all four lanes hold the same value.
inline std::int32_t firstLane(I4 a)
{
    return _mm_cvtsi128_si32(a.v);
}
inline bool lanesEqual(I4 a)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(a.v, _mm_shuffle_epi32(a.v, _MM_SHUFFLE(0, 0, 0, 0)))) == 0xFFFF;
}
inline I4 setInts(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    return {_mm_setr_epi32(a, b, c, d)};
}
// Integer lane helpers for index arithmetic: wrapping add, bitwise and, and a bit per lane
// (bit k set where lane k of a is greater than lane k of b, both read as signed).
inline I4 operator+(I4 a, I4 b)
{
    return {_mm_add_epi32(a.v, b.v)};
}
inline I4 operator&(I4 a, I4 b)
{
    return {_mm_and_si128(a.v, b.v)};
}
inline int greaterMask(I4 a, I4 b)
{
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(a.v, b.v)));
}
// Bit k set where lane k of a <= lane k of b (clear where either is not a number).
inline int lessEqualMask(D2 a, D2 b)
{
    return _mm_movemask_pd(_mm_cmple_pd(a.v, b.v));
}
// Bit k set where lane k of a equals lane k of b.
inline int equalLanesMask(I4 a, I4 b)
{
    return _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a.v, b.v)));
}
// (a1, a0).
inline D2 swapDoubles(D2 a)
{
    return {_mm_shuffle_pd(a.v, a.v, 1)};
}
// The bit patterns of float lanes as integer lanes, and back.
inline I4 bitsOf(F4 a)
{
    return {_mm_castps_si128(a.v)};
}
inline F4 floatsOfBits(I4 a)
{
    return {_mm_castsi128_ps(a.v)};
}
// Integer lanes shifted by a constant bit count (zeros shifted in from either end).
template <int Bits>
inline I4 shiftLanesLeft(I4 a)
{
    return {_mm_slli_epi32(a.v, Bits)};
}
template <int Bits>
inline I4 shiftLanesRight(I4 a)
{
    return {_mm_srli_epi32(a.v, Bits)};
}

#else // portable lanes

struct F4 {
    float v[4];
};
struct D2 {
    double v[2];
};
struct I4 {
    std::int32_t v[4];
};

template <typename Op>
inline F4 lanes4(Op op)
{
    F4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = op(i);
    return r;
}
template <typename Op>
inline D2 lanes2(Op op)
{
    return {{op(0), op(1)}};
}

inline F4 load(const float* p)
{
    return {{p[0], p[1], p[2], p[3]}};
}
inline F4 loadAligned(const float* p)
{
    return load(p);
}
inline void store(float* p, F4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline F4 splat(float x)
{
    return {{x, x, x, x}};
}
inline F4 set(float a, float b, float c, float d)
{
    return {{a, b, c, d}};
}
inline F4 operator+(F4 a, F4 b)
{
    return lanes4([&](int i) { return a.v[i] + b.v[i]; });
}
inline F4 operator-(F4 a, F4 b)
{
    return lanes4([&](int i) { return a.v[i] - b.v[i]; });
}
inline F4 operator*(F4 a, F4 b)
{
    return lanes4([&](int i) { return a.v[i] * b.v[i]; });
}
inline F4 operator/(F4 a, F4 b)
{
    return lanes4([&](int i) { return a.v[i] / b.v[i]; });
}
inline F4 max(F4 a, F4 b)
{
    return lanes4([&](int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; });
}
inline F4 min(F4 a, F4 b)
{
    return lanes4([&](int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
}
inline F4 flipSigns(F4 a, F4 signMask)
{
    return lanes4([&](int i) { return std::signbit(signMask.v[i]) ? -a.v[i] : a.v[i]; });
}
inline F4 absolute(F4 a)
{
    return lanes4([&](int i) { return std::fabs(a.v[i]); });
}
inline F4 bitOr(F4 a, F4 b)
{
    F4 r;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t x, y;
        std::memcpy(&x, &a.v[i], sizeof x);
        std::memcpy(&y, &b.v[i], sizeof y);
        x |= y;
        std::memcpy(&r.v[i], &x, sizeof x);
    }
    return r;
}
inline bool allBitsZero(F4 a)
{
    for (float v : a.v) {
        std::uint32_t x;
        std::memcpy(&x, &v, sizeof x);
        if (x != 0)
            return false;
    }
    return true;
}
inline float largestLane(F4 a)
{
    const float m0 = a.v[0] > a.v[2] ? a.v[0] : a.v[2];
    const float m1 = a.v[1] > a.v[3] ? a.v[1] : a.v[3];
    return m0 > m1 ? m0 : m1;
}
inline F4 evens(F4 a)
{
    return {{a.v[0], a.v[0], a.v[2], a.v[2]}};
}
inline F4 odds(F4 a)
{
    return {{a.v[1], a.v[1], a.v[3], a.v[3]}};
}
inline F4 lowHalves(F4 a)
{
    return {{a.v[0], a.v[1], a.v[0], a.v[1]}};
}
inline F4 highHalves(F4 a)
{
    return {{a.v[2], a.v[3], a.v[2], a.v[3]}};
}
inline void transpose(F4& a, F4& b, F4& c, F4& d)
{
    const F4 r[4] = {a, b, c, d};
    F4* out[4] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[i]->v[j] = r[j].v[i];
}
inline void pairSums(F4 a, F4 b, float& sa, float& sb)
{
    sa = (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]);
    sb = (b.v[0] + b.v[2]) + (b.v[1] + b.v[3]);
}

inline void interleave(F4 a, F4 b, F4& lo, F4& hi)
{
    lo = {{a.v[0], b.v[0], a.v[1], b.v[1]}};
    hi = {{a.v[2], b.v[2], a.v[3], b.v[3]}};
}
inline F4 joinLowHalves(F4 a, F4 b)
{
    return {{a.v[0], a.v[1], b.v[0], b.v[1]}};
}
inline F4 joinHighLow(F4 a, F4 b)
{
    return {{a.v[2], a.v[3], b.v[0], b.v[1]}};
}
template <int A, int B, int C, int D>
inline F4 pick(F4 a, F4 b)
{
    return {{a.v[A], a.v[B], b.v[C], b.v[D]}};
}
inline F4 loadTwoPairs(const float* p, const float* q)
{
    return {{p[0], p[1], q[0], q[1]}};
}
inline void deinterleave(F4 lo, F4 hi, F4& a, F4& b)
{
    a = {{lo.v[0], lo.v[2], hi.v[0], hi.v[2]}};
    b = {{lo.v[1], lo.v[3], hi.v[1], hi.v[3]}};
}
inline F4 selectGreater(F4 a, F4 b, F4 x, F4 y)
{
    return lanes4([&](int i) { return a.v[i] > b.v[i] ? x.v[i] : y.v[i]; });
}
inline F4 selectAtMost(F4 a, F4 b, F4 x, F4 y)
{
    return lanes4([&](int i) { return a.v[i] <= b.v[i] ? x.v[i] : y.v[i]; });
}
inline bool allAtLeast(F4 a, F4 b)
{
    for (int i = 0; i < 4; ++i)
        if (!(a.v[i] >= b.v[i]))
            return false;
    return true;
}
inline bool allAtLeastThree(F4 a, F4 b, F4 c, F4 d, F4 e, F4 f)
{
    return allAtLeast(a, b) && allAtLeast(c, d) && allAtLeast(e, f);
}
inline F4 flipSignsWhereNegative(F4 a, F4 s)
{
    return lanes4([&](int i) { return std::signbit(s.v[i]) ? -a.v[i] : a.v[i]; });
}

inline D2 load(const double* p)
{
    return {{p[0], p[1]}};
}
inline void store(double* p, D2 a)
{
    p[0] = a.v[0];
    p[1] = a.v[1];
}
inline D2 splat(double x)
{
    return {{x, x}};
}
inline D2 set(double a, double b)
{
    return {{a, b}};
}
inline D2 operator+(D2 a, D2 b)
{
    return lanes2([&](int i) { return a.v[i] + b.v[i]; });
}
inline D2 operator-(D2 a, D2 b)
{
    return lanes2([&](int i) { return a.v[i] - b.v[i]; });
}
inline D2 operator*(D2 a, D2 b)
{
    return lanes2([&](int i) { return a.v[i] * b.v[i]; });
}
inline D2 operator/(D2 a, D2 b)
{
    return lanes2([&](int i) { return a.v[i] / b.v[i]; });
}
inline D2 max(D2 a, D2 b)
{
    return lanes2([&](int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; });
}
inline D2 min(D2 a, D2 b)
{
    return lanes2([&](int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; });
}
inline D2 subtractWhereAtLeast(D2 a, D2 b)
{
    return lanes2([&](int i) { return a.v[i] >= b.v[i] ? a.v[i] - b.v[i] : a.v[i]; });
}
inline F4 toFloats(D2 a, D2 b)
{
    return {{static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), static_cast<float>(b.v[0]),
             static_cast<float>(b.v[1])}};
}
inline D2 foldQuarterCycle(D2 u)
{
    return lanes2([&](int i) {
        const double w = u.v[i] >= 0.5 ? u.v[i] - 1.0 : u.v[i];
        return w > 0.25 ? 0.5 - w : w < -0.25 ? -0.5 - w : w;
    });
}

inline I4 load(const std::int32_t* p)
{
    return {{p[0], p[1], p[2], p[3]}};
}
inline void store(std::uint32_t* p, I4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint32_t>(a.v[i]);
}
inline void store(std::int32_t* p, I4 a)
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline I4 splat(std::uint32_t x)
{
    const auto s = static_cast<std::int32_t>(x);
    return {{s, s, s, s}};
}
inline I4 operator-(I4 a, I4 b)
{
    I4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.v[i]) - static_cast<std::uint32_t>(b.v[i]));
    return r;
}
inline I4 truncate(F4 a)
{
    I4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<std::int32_t>(a.v[i]);
    return r;
}
inline F4 toFloat(I4 a)
{
    return lanes4([&](int i) { return static_cast<float>(a.v[i]); });
}
inline I4 truncate(D2 a)
{
    return {{static_cast<std::int32_t>(a.v[0]), static_cast<std::int32_t>(a.v[1]), 0, 0}};
}
inline D2 toDouble(I4 a)
{
    return {{static_cast<double>(a.v[0]), static_cast<double>(a.v[1])}};
}
inline I4 joinLow(I4 a, I4 b)
{
    return {{a.v[0], a.v[1], b.v[0], b.v[1]}};
}
inline I4 highPair(I4 a)
{
    return {{a.v[2], a.v[3], a.v[2], a.v[3]}};
}

inline std::int32_t firstLane(I4 a)
{
    return a.v[0];
}
inline bool lanesEqual(I4 a)
{
    return a.v[1] == a.v[0] && a.v[2] == a.v[0] && a.v[3] == a.v[0];
}
inline I4 setInts(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d)
{
    return {{a, b, c, d}};
}
inline I4 operator+(I4 a, I4 b)
{
    I4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.v[i]) + static_cast<std::uint32_t>(b.v[i]));
    return r;
}
inline I4 operator&(I4 a, I4 b)
{
    return {{a.v[0] & b.v[0], a.v[1] & b.v[1], a.v[2] & b.v[2], a.v[3] & b.v[3]}};
}
inline int greaterMask(I4 a, I4 b)
{
    int m = 0;
    for (int i = 0; i < 4; ++i)
        m |= (a.v[i] > b.v[i] ? 1 : 0) << i;
    return m;
}
inline int lessEqualMask(D2 a, D2 b)
{
    return (a.v[0] <= b.v[0] ? 1 : 0) | (a.v[1] <= b.v[1] ? 2 : 0);
}
inline int equalLanesMask(I4 a, I4 b)
{
    int m = 0;
    for (int i = 0; i < 4; ++i)
        m |= (a.v[i] == b.v[i] ? 1 : 0) << i;
    return m;
}
inline D2 swapDoubles(D2 a)
{
    return {{a.v[1], a.v[0]}};
}
inline I4 bitsOf(F4 a)
{
    I4 r;
    std::memcpy(r.v, a.v, sizeof r.v);
    return r;
}
inline F4 floatsOfBits(I4 a)
{
    F4 r;
    std::memcpy(r.v, a.v, sizeof r.v);
    return r;
}
template <int Bits>
inline I4 shiftLanesLeft(I4 a)
{
    I4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.v[i]) << Bits);
    return r;
}
template <int Bits>
inline I4 shiftLanesRight(I4 a)
{
    I4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.v[i]) >> Bits);
    return r;
}

#endif

// ((0 + a0) + a1) + a2) + a3: the order of a scalar running sum started at 0.
inline float runningSum(F4 a)
{
    alignas(16) float x[4];
    store(x, a);
    float s = 0.0f;
    for (float v : x)
        s += v;
    return s;
}

// sinesOfCycles' series: 1/3!, 1/5!, ..., 1/21! with alternating signs.
inline constexpr double kSineSeries[10] = {-1.0 / 6.0,
                                           1.0 / 120.0,
                                           -1.0 / 5040.0,
                                           1.0 / 362880.0,
                                           -1.0 / 39916800.0,
                                           1.0 / 6227020800.0,
                                           -1.0 / 1307674368000.0,
                                           1.0 / 355687428096000.0,
                                           -1.0 / 121645100408832000.0,
                                           1.0 / 51090942171709440000.0};

// sin(2 pi u) for 0 <= u < 1.25 in both lanes of each of u[0..N-1], in place, within a few
// units in the last place: u is folded exactly into -0.25..0.25 and the series is summed to
// its x^21 term (below 1e-18 at pi / 2). The N series are independent and summed side by
// side, so that their chains of multiplies and adds overlap.
template <int N>
inline void sinesOfCycles(D2 (&u)[N])
{
    D2 a2[N], p[N];
    for (int j = 0; j < N; ++j) {
        u[j] = foldQuarterCycle(u[j]) * splat(2.0 * M_PI);
        a2[j] = u[j] * u[j];
        p[j] = splat(kSineSeries[9]);
    }
    for (int i = 8; i >= 0; --i)
        for (int j = 0; j < N; ++j)
            p[j] = p[j] * a2[j] + splat(kSineSeries[i]);
    for (int j = 0; j < N; ++j)
        u[j] = u[j] + u[j] * (a2[j] * p[j]);
}

inline D2 sineOfCycles(D2 u)
{
    D2 one[1] = {u};
    sinesOfCycles(one);
    return one[0];
}

// Runs a per-sample kernel over a stereo run: f(x) gets sample i with left in lane 0 and
// right in lane 1 (lanes 2 and 3 carry other values and must not reach lanes 0 and 1) and
// returns the output sample in the same lanes. Samples go through f in order; mark a large
// kernel KELVO_KERNEL so that it is inlined.
template <typename Kernel>
KELVO_KERNEL inline void stereoRun(const float* inL, const float* inR, float* outL, float* outR, int n, Kernel&& f)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 lo, hi;
        interleave(load(inL + i), load(inR + i), lo, hi);
        const F4 y0 = f(lo);
        const F4 y1 = f(highHalves(lo));
        const F4 y2 = f(hi);
        const F4 y3 = f(highHalves(hi));
        F4 l, r;
        deinterleave(joinLowHalves(y0, y1), joinLowHalves(y2, y3), l, r);
        store(outL + i, l);
        store(outR + i, r);
    }
    for (; i < n; ++i) {
        alignas(16) float y[4];
        store(y, f(set(inL[i], inR[i], 0.0f, 0.0f)));
        outL[i] = y[0];
        outR[i] = y[1];
    }
}

} // namespace kelvo::simd
