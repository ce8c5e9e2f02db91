/*
 * Turns an 8-bit alpha mask at the design resolution into a soft coverage plane, then paints it as
 * a drop shadow and a hard-edged fill into a target of its own width and height. Target pixels are
 * four bytes, blue first and alpha last. softCoverage converts the mask, dilates it and blurs it,
 * tracking per row which tiles hold non-zero values so each pass works only near them.
 * paintBacking samples the plane per target row through BackingPass, which caches interpolated
 * design rows and skips tiles whose result is already known. Blending goes through a Kernels
 * table, chosen by fastestKernels or given by the caller.
 */
#include "ui/render/BackedGroup.h"

#include "ui/render/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kelvo::ui::backing {

namespace {

// One design row with its edge texels repeated kMaxTaps times on both sides,
// so that the horizontal passes need no clamping.
constexpr int kMaxTaps = 15;
using PaddedRow = std::array<float, kSceneWidth + 2 * kMaxTaps>;
using Taps = std::array<const float*, 2 * kMaxTaps + 1>;
using Weights = std::array<float, 2 * kMaxTaps + 1>;

void padRow(const float* row, PaddedRow& padded)
{
    // Example with edge texels 0.2 and 0.7: the first kMaxTaps entries read 0.2 and the last
    // kMaxTaps read 0.7, so a tap up to 15 columns outside the row reads the nearest edge.
    std::fill(padded.begin(), padded.begin() + kMaxTaps, row[0]);
    std::copy(row, row + kSceneWidth, padded.begin() + kMaxTaps);
    std::fill(padded.begin() + kMaxTaps + kSceneWidth, padded.end(), row[kSceneWidth - 1]);
}

// channel × alpha / 255, rounded to nearest in integers: 255 × 128 = 32640 gives 128, and alpha
// 255 returns the channel unchanged.
unsigned premultiplied(unsigned channel, unsigned alpha)
{
    const unsigned t = channel * alpha;
    return (t + ((t + 128u) >> 8) + 128u) >> 8;
}

// --- one pixel at a time ------------------------------------------------------

void weightedMaxPlain(const float* const* taps, const float* weights, int count, float* dst, int begin, int end)
{
    for (int x = begin; x < end; ++x) {
        // Starting at 0 means the result is never negative; with non-negative inputs it is the
        // largest weighted tap.
        float m = 0.0f;
        for (int k = 0; k < count; ++k)
            m = std::max(m, weights[k] * taps[k][x]);
        dst[x] = m;
    }
}

void weightedSumPlain(const float* const* taps, const float* weights, int count, float* dst, int begin, int end)
{
    for (int x = begin; x < end; ++x) {
        float s = 0.0f;
        for (int k = 0; k < count; ++k)
            s += weights[k] * taps[k][x];
        dst[x] = s;
    }
}

void lerpPlain(const float* src, const std::int32_t* index, const float* frac, float* dst, int begin, int end)
{
    for (int x = begin; x < end; ++x) {
        const auto i = index[x];
        // Reads src[i + 1], so every index must be at most the row length minus 2, as columnTables
        // gives.
        dst[x] = src[i] + (src[i + 1] - src[i]) * frac[x];
    }
}

// At coverage q (1..255): source alpha sa = (A x q + 255) >> 8, each byte
// becomes ((old x (255 - sa) + 255) >> 8) + ((C x q + 255) >> 8), the alpha
// byte adding sa.
void blendPixel(std::uint8_t* px, const PremulColour& c, unsigned q)
{
    // Example: an opaque colour at q = 255 gives sa = 255 and keep = 0, so each byte becomes the
    // colour itself. Opaque white at q = 128 gives sa = 128, and a white pixel stays 255 (127 kept
    // plus 128 added).
    const unsigned sa = (c.a * q + 255u) >> 8;
    const unsigned keep = 255u - sa;
    const unsigned add[4] = {(c.b * q + 255u) >> 8, (c.g * q + 255u) >> 8, (c.r * q + 255u) >> 8, sa};
    for (int i = 0; i < 4; ++i)
        px[i] = static_cast<std::uint8_t>(((px[i] * keep + 255u) >> 8) + add[i]);
}

void blendPlain(const float* top, const float* bottom, float fy, float gain, float offset, const PremulColour& colour,
                std::uint8_t* row, int begin, int end)
{
    for (int x = begin; x < end; ++x) {
        const float c = top[x] + (bottom[x] - top[x]) * fy;
        // The added 0.5 makes the later truncation round to nearest. For the fill (gain 8, offset
        // -3.5), coverage 0.5 gives (4 - 3.5) × 255 + 0.5 = 128. For the shadow (gain 0.9), full
        // coverage gives 230.
        float v = (gain * c + offset) * 255.0f + 0.5f;
        v = v < 0.0f ? 0.0f : v;
        v = v > 255.0f ? 255.0f : v;
        const auto q = static_cast<unsigned>(static_cast<int>(v));
        // Zero coverage leaves the pixel untouched, unlike the over-clear variant.
        if (q != 0)
            blendPixel(row + 4 * x, colour, q);
    }
}

// Over pixels of 0 nothing is kept: each byte is the colour's share alone.
void blendOverClearPlain(const float* top, const float* bottom, float fy, float gain, float offset,
                         const PremulColour& colour, std::uint8_t* row, int begin, int end)
{
    // After clearing, blendPixel sees old bytes of 0, so only the added share remains.
    std::memset(row + 4 * begin, 0, static_cast<std::size_t>(std::max(0, end - begin)) * 4);
    blendPlain(top, bottom, fy, gain, offset, colour, row, begin, end);
}

constexpr Kernels kPlain{weightedMaxPlain, weightedSumPlain, lerpPlain, blendPlain, blendOverClearPlain};

#if defined(__SSE2__)

// --- four lanes ---------------------------------------------------------------
// Every lane repeats the plain loop's operations in its order, so the bits are
// the same; max(w x s, m) picks like std::max(m, w x s). Blocks of four vectors
// keep four independent sums in flight.

void weightedMaxSse2(const float* const* taps, const float* weights, int count, float* dst, int begin, int end)
{
    int x = begin;
    // Blocks of 16 columns come first, then blocks of 4, then the plain loop for the last few.
    // Each column's taps are combined in the same order in all three.
    for (; x + 16 <= end; x += 16) {
        __m128 m0 = _mm_setzero_ps(), m1 = m0, m2 = m0, m3 = m0;
        for (int k = 0; k < count; ++k) {
            const __m128 w = _mm_set1_ps(weights[k]);
            const float* s = taps[k] + x;
            m0 = _mm_max_ps(_mm_mul_ps(w, _mm_loadu_ps(s)), m0);
            m1 = _mm_max_ps(_mm_mul_ps(w, _mm_loadu_ps(s + 4)), m1);
            m2 = _mm_max_ps(_mm_mul_ps(w, _mm_loadu_ps(s + 8)), m2);
            m3 = _mm_max_ps(_mm_mul_ps(w, _mm_loadu_ps(s + 12)), m3);
        }
        _mm_storeu_ps(dst + x, m0);
        _mm_storeu_ps(dst + x + 4, m1);
        _mm_storeu_ps(dst + x + 8, m2);
        _mm_storeu_ps(dst + x + 12, m3);
    }
    for (; x + 4 <= end; x += 4) {
        __m128 m = _mm_setzero_ps();
        for (int k = 0; k < count; ++k)
            m = _mm_max_ps(_mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(taps[k] + x)), m);
        _mm_storeu_ps(dst + x, m);
    }
    // The remaining fewer than four columns take the one-pixel loop.
    weightedMaxPlain(taps, weights, count, dst, x, end);
}

void weightedSumSse2(const float* const* taps, const float* weights, int count, float* dst, int begin, int end)
{
    int x = begin;
    for (; x + 16 <= end; x += 16) {
        // Four separate accumulators per block let the additions of different columns proceed side
        // by side.
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int k = 0; k < count; ++k) {
            const __m128 w = _mm_set1_ps(weights[k]);
            const float* s = taps[k] + x;
            s0 = _mm_add_ps(s0, _mm_mul_ps(w, _mm_loadu_ps(s)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(w, _mm_loadu_ps(s + 4)));
            s2 = _mm_add_ps(s2, _mm_mul_ps(w, _mm_loadu_ps(s + 8)));
            s3 = _mm_add_ps(s3, _mm_mul_ps(w, _mm_loadu_ps(s + 12)));
        }
        _mm_storeu_ps(dst + x, s0);
        _mm_storeu_ps(dst + x + 4, s1);
        _mm_storeu_ps(dst + x + 8, s2);
        _mm_storeu_ps(dst + x + 12, s3);
    }
    for (; x + 4 <= end; x += 4) {
        __m128 s = _mm_setzero_ps();
        for (int k = 0; k < count; ++k)
            s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(taps[k] + x)));
        _mm_storeu_ps(dst + x, s);
    }
    weightedSumPlain(taps, weights, count, dst, x, end);
}

void lerpSse2(const float* src, const std::int32_t* index, const float* frac, float* dst, int begin, int end)
{
    int x = begin;
    for (; x + 4 <= end; x += 4) {
        const std::int32_t* i = index + x;
        // SSE2 has no gather, so the four indexed texels and their right neighbours are loaded one
        // by one.
        const __m128 a = _mm_setr_ps(src[i[0]], src[i[1]], src[i[2]], src[i[3]]);
        const __m128 b = _mm_setr_ps(src[i[0] + 1], src[i[1] + 1], src[i[2] + 1], src[i[3] + 1]);
        _mm_storeu_ps(dst + x, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_loadu_ps(frac + x))));
    }
    lerpPlain(src, index, frac, dst, x, end);
}

// Coverage bytes of four pixels as 32-bit lanes: the clamps pick like the
// plain comparisons, truncation as the cast.
inline __m128i coverage4(const float* top, const float* bottom, int x, __m128 fy, __m128 gain, __m128 offset)
{
    const __m128 t = _mm_loadu_ps(top + x);
    const __m128 c = _mm_add_ps(t, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(bottom + x), t), fy));
    __m128 v = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(gain, c), offset), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    v = _mm_max_ps(_mm_setzero_ps(), v);
    v = _mm_min_ps(_mm_set1_ps(255.0f), v);
    // cvtt truncates, like the plain loop's cast, so the added 0.5 rounds the same way in both.
    return _mm_cvttps_epi32(v);
}

// Two pixels as 16-bit lanes (b, g, r, a, b, g, r, a) at their coverage q,
// each repeated over its pixel's four lanes. All products stay below 2^16;
// the sums stay at or below 255 because a premultiplied colour never exceeds
// its alpha.
inline __m128i blendTwo(__m128i px, __m128i q, __m128i colour)
{
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i add = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(colour, q), c255), 8);
    // Shuffling with 0xff copies lane 3 of each group of four, the alpha of add, into all four
    // lanes of its pixel, which gives sa per pixel.
    const __m128i sa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(add, 0xff), 0xff);
    const __m128i kept = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(px, _mm_sub_epi16(c255, sa)), c255), 8);
    return _mm_add_epi16(kept, add);
}

// Blocks with no coverage are left alone; an opaque colour at full coverage
// keeps nothing of the old pixel (sa = 255) and adds the colour itself.
void blendSse2(const float* top, const float* bottom, float fy, float gain, float offset, const PremulColour& colour,
               std::uint8_t* row, int begin, int end)
{
    const __m128 fyv = _mm_set1_ps(fy);
    const __m128 gainv = _mm_set1_ps(gain);
    const __m128 offsetv = _mm_set1_ps(offset);
    const auto b = static_cast<short>(colour.b), g = static_cast<short>(colour.g), r = static_cast<short>(colour.r),
               a = static_cast<short>(colour.a);
    // The colour is laid out as two pixels of 16-bit lanes, matching the unpacked pixel data.
    const __m128i colourv = _mm_setr_epi16(b, g, r, a, b, g, r, a);
    const __m128i zero = _mm_setzero_si128();
    const bool opaque = colour.a == 255;
    const __m128i full = _mm_set1_epi32(255);
    // As a 32-bit store on this little-endian target, the bytes are blue, green, red and 255. That
    // is what an opaque colour at full coverage produces: at alpha 255 premultiply leaves the
    // channels as they are, and (c × 255 + 255) >> 8 equals c for c up to 255.
    const __m128i solid = _mm_set1_epi32(static_cast<int>(colour.b | colour.g << 8 | colour.r << 16 | 255u << 24));
    int x = begin;
    for (; x + 4 <= end; x += 4) {
        const __m128i q = coverage4(top, bottom, x, fyv, gainv, offsetv);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(q, zero)) == 0xffff)
            continue; // nothing to blend
        std::uint8_t* p = row + 4 * x;
        // The shortcut matches blendPixel exactly, because keep is 0 and add is the colour.
        if (opaque && _mm_movemask_epi8(_mm_cmpeq_epi32(q, full)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), solid); // nothing kept
            continue;
        }
        // Packing and the two unpacks spread q0..q3 so that the four 16-bit lanes of pixel n each
        // hold qn. The low half then carries pixels 0 and 1, and the high half pixels 2 and 3.
        const __m128i q16 = _mm_packs_epi32(q, q);
        const __m128i pairs = _mm_unpacklo_epi16(q16, q16);
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i low = blendTwo(_mm_unpacklo_epi8(px, zero), _mm_unpacklo_epi32(pairs, pairs), colourv);
        const __m128i high = blendTwo(_mm_unpackhi_epi8(px, zero), _mm_unpackhi_epi32(pairs, pairs), colourv);
        // packus saturates to bytes, but the sums never exceed 255, so it only narrows them.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(low, high));
    }
    blendPlain(top, bottom, fy, gain, offset, colour, row, x, end);
}

void blendOverClearSse2(const float* top, const float* bottom, float fy, float gain, float offset,
                        const PremulColour& colour, std::uint8_t* row, int begin, int end)
{
    const __m128 fyv = _mm_set1_ps(fy);
    const __m128 gainv = _mm_set1_ps(gain);
    const __m128 offsetv = _mm_set1_ps(offset);
    const auto b = static_cast<short>(colour.b), g = static_cast<short>(colour.g), r = static_cast<short>(colour.r),
               a = static_cast<short>(colour.a);
    const __m128i colourv = _mm_setr_epi16(b, g, r, a, b, g, r, a);
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i zero = _mm_setzero_si128();
    int x = begin;
    for (; x + 4 <= end; x += 4) {
        const __m128i q = coverage4(top, bottom, x, fyv, gainv, offsetv);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(q, zero)) == 0xffff) {
            // Unlike blend, an empty block is written as zero, because the over-clear variant owns
            // these pixels.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), zero);
            continue;
        }
        const __m128i q16 = _mm_packs_epi32(q, q);
        const __m128i pairs = _mm_unpacklo_epi16(q16, q16);
        // Over cleared pixels nothing is kept, so each byte is just (C × q + 255) >> 8.
        const __m128i low =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(colourv, _mm_unpacklo_epi32(pairs, pairs)), c255), 8);
        const __m128i high =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(colourv, _mm_unpackhi_epi32(pairs, pairs)), c255), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * x), _mm_packus_epi16(low, high));
    }
    blendOverClearPlain(top, bottom, fy, gain, offset, colour, row, x, end);
}

constexpr Kernels kSse2{weightedMaxSse2, weightedSumSse2, lerpSse2, blendSse2, blendOverClearSse2};

// --- eight lanes ----------------------------------------------------------------
// The same operations as the four-lane kernels on 256-bit vectors (no FMA:
// a fused multiply-add would round differently).

#if KELVO_UI_AVX2

KELVO_AVX2 void weightedMaxAvx2(const float* const* taps, const float* weights, int count, float* dst, int begin,
                                int end)
{
    int x = begin;
    for (; x + 32 <= end; x += 32) {
        __m256 m0 = _mm256_setzero_ps(), m1 = m0, m2 = m0, m3 = m0;
        for (int k = 0; k < count; ++k) {
            const __m256 w = _mm256_set1_ps(weights[k]);
            const float* s = taps[k] + x;
            m0 = _mm256_max_ps(_mm256_mul_ps(w, _mm256_loadu_ps(s)), m0);
            m1 = _mm256_max_ps(_mm256_mul_ps(w, _mm256_loadu_ps(s + 8)), m1);
            m2 = _mm256_max_ps(_mm256_mul_ps(w, _mm256_loadu_ps(s + 16)), m2);
            m3 = _mm256_max_ps(_mm256_mul_ps(w, _mm256_loadu_ps(s + 24)), m3);
        }
        _mm256_storeu_ps(dst + x, m0);
        _mm256_storeu_ps(dst + x + 8, m1);
        _mm256_storeu_ps(dst + x + 16, m2);
        _mm256_storeu_ps(dst + x + 24, m3);
    }
    for (; x + 8 <= end; x += 8) {
        __m256 m = _mm256_setzero_ps();
        for (int k = 0; k < count; ++k)
            m = _mm256_max_ps(_mm256_mul_ps(_mm256_set1_ps(weights[k]), _mm256_loadu_ps(taps[k] + x)), m);
        _mm256_storeu_ps(dst + x, m);
    }
    // The tail of fewer than eight columns goes to the four-lane kernel, which hands its last few
    // to the plain loop.
    weightedMaxSse2(taps, weights, count, dst, x, end);
}

KELVO_AVX2 void weightedSumAvx2(const float* const* taps, const float* weights, int count, float* dst, int begin,
                                int end)
{
    int x = begin;
    for (; x + 32 <= end; x += 32) {
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int k = 0; k < count; ++k) {
            const __m256 w = _mm256_set1_ps(weights[k]);
            const float* s = taps[k] + x;
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(w, _mm256_loadu_ps(s)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(w, _mm256_loadu_ps(s + 8)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(w, _mm256_loadu_ps(s + 16)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(w, _mm256_loadu_ps(s + 24)));
        }
        _mm256_storeu_ps(dst + x, s0);
        _mm256_storeu_ps(dst + x + 8, s1);
        _mm256_storeu_ps(dst + x + 16, s2);
        _mm256_storeu_ps(dst + x + 24, s3);
    }
    for (; x + 8 <= end; x += 8) {
        __m256 s = _mm256_setzero_ps();
        for (int k = 0; k < count; ++k)
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(weights[k]), _mm256_loadu_ps(taps[k] + x)));
        _mm256_storeu_ps(dst + x, s);
    }
    weightedSumSse2(taps, weights, count, dst, x, end);
}

// Eight pixels whose columns lie within eight texels of the first (any scale
// from one up) take them by permuting two loads; others gather.
KELVO_AVX2 void lerpAvx2(const float* src, const std::int32_t* index, const float* frac, float* dst, int begin, int end)
{
    // ~7 has every bit set except the low three, so an offset passes the test only if it is 0..7.
    const __m256i outside = _mm256_set1_epi32(~7);
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index + x));
        const std::int32_t first = index[x];
        const __m256i offsets = _mm256_sub_epi32(i, _mm256_set1_epi32(first));
        __m256 a;
        __m256 b;
        // Requiring first ≤ kSceneWidth - 9 keeps both eight-float loads, up to src[first + 8],
        // inside the row.
        if (first >= 0 && first <= kSceneWidth - 9 && _mm256_testz_si256(offsets, outside)) {
            a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(src + first), offsets);
            // The same offsets pick each pixel's right neighbour from the load shifted by one.
            b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(src + first + 1), offsets);
        } else {
            // Scale 4 is the byte size of a float.
            a = _mm256_i32gather_ps(src, i, 4);
            b = _mm256_i32gather_ps(src + 1, i, 4);
        }
        _mm256_storeu_ps(dst + x, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_loadu_ps(frac + x))));
    }
    lerpSse2(src, index, frac, dst, x, end);
}

KELVO_AVX2 inline __m256i blendTwoAvx2(__m256i px, __m256i q, __m256i colour)
{
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i add = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(colour, q), c255), 8);
    const __m256i sa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(add, 0xff), 0xff);
    const __m256i kept =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(px, _mm256_sub_epi16(c255, sa)), c255), 8);
    return _mm256_add_epi16(kept, add);
}

// The alpha bytes q of eight pixels: the coverage interpolated between the two
// rows, through the pass's gain and offset, rounded and clamped to 0..255.
KELVO_AVX2_INLINE __m256i coverageAlphaAvx2(const float* top, const float* bottom, __m256 fyv, __m256 gainv,
                                            __m256 offsetv)
{
    const __m256 t = _mm256_loadu_ps(top);
    const __m256 c = _mm256_add_ps(t, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(bottom), t), fyv));
    __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(gainv, c), offsetv), _mm256_set1_ps(255.0f)),
                             _mm256_set1_ps(0.5f));
    v = _mm256_max_ps(_mm256_setzero_ps(), v);
    v = _mm256_min_ps(_mm256_set1_ps(255.0f), v);
    return _mm256_cvttps_epi32(v);
}

// The premultiplied colour in the 16-bit lanes of four pixels, twice.
KELVO_AVX2_INLINE __m256i colourLanesAvx2(const PremulColour& colour)
{
    const auto b = static_cast<short>(colour.b), g = static_cast<short>(colour.g), r = static_cast<short>(colour.r),
               a = static_cast<short>(colour.a);
    return _mm256_setr_epi16(b, g, r, a, b, g, r, a, b, g, r, a, b, g, r, a);
}

// Eight pixels: unpacking works within each 128-bit half, so pixels 0, 1, 4, 5
// go one way and 2, 3, 6, 7 the other, and the coverage lanes follow them.
KELVO_AVX2 void blendAvx2(const float* top, const float* bottom, float fy, float gain, float offset,
                          const PremulColour& colour, std::uint8_t* row, int begin, int end)
{
    const __m256 fyv = _mm256_set1_ps(fy);
    const __m256 gainv = _mm256_set1_ps(gain);
    const __m256 offsetv = _mm256_set1_ps(offset);
    const __m256i colourv = colourLanesAvx2(colour);
    const __m256i zero = _mm256_setzero_si256();
    const bool opaque = colour.a == 255;
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i solid = _mm256_set1_epi32(static_cast<int>(colour.b | colour.g << 8 | colour.r << 16 | 255u << 24));
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m256i q = coverageAlphaAvx2(top + x, bottom + x, fyv, gainv, offsetv);
        // testz of q with itself is true only when all eight coverage values are 0.
        if (_mm256_testz_si256(q, q))
            continue; // nothing to blend
        std::uint8_t* p = row + 4 * x;
        // A movemask of -1 means all 32 bytes compared equal, so every pixel is at 255.
        if (opaque && _mm256_movemask_epi8(_mm256_cmpeq_epi32(q, full)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), solid); // nothing kept
            continue;
        }
        const __m256i q16 = _mm256_packs_epi32(q, q);
        // The coverage lanes are spread as in the four-lane kernel, within each 128-bit half, so
        // they line up with the unpacked pixels.
        const __m256i pairs = _mm256_unpacklo_epi16(q16, q16);
        const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i low = blendTwoAvx2(_mm256_unpacklo_epi8(px, zero), _mm256_unpacklo_epi32(pairs, pairs), colourv);
        const __m256i high = blendTwoAvx2(_mm256_unpackhi_epi8(px, zero), _mm256_unpackhi_epi32(pairs, pairs), colourv);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_packus_epi16(low, high));
    }
    // The remaining fewer than eight pixels go to the four-lane blend.
    blendSse2(top, bottom, fy, gain, offset, colour, row, x, end);
}

KELVO_AVX2 void blendOverClearAvx2(const float* top, const float* bottom, float fy, float gain, float offset,
                                   const PremulColour& colour, std::uint8_t* row, int begin, int end)
{
    const __m256 fyv = _mm256_set1_ps(fy);
    const __m256 gainv = _mm256_set1_ps(gain);
    const __m256 offsetv = _mm256_set1_ps(offset);
    const __m256i colourv = colourLanesAvx2(colour);
    const __m256i c255 = _mm256_set1_epi16(255);
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m256i q = coverageAlphaAvx2(top + x, bottom + x, fyv, gainv, offsetv);
        if (_mm256_testz_si256(q, q)) {
            // q is all zero here, so storing it clears the eight pixels.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * x), q);
            continue;
        }
        const __m256i q16 = _mm256_packs_epi32(q, q);
        const __m256i pairs = _mm256_unpacklo_epi16(q16, q16);
        const __m256i low = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(colourv, _mm256_unpacklo_epi32(pairs, pairs)), c255), 8);
        const __m256i high = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(colourv, _mm256_unpackhi_epi32(pairs, pairs)), c255), 8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 4 * x), _mm256_packus_epi16(low, high));
    }
    blendOverClearSse2(top, bottom, fy, gain, offset, colour, row, x, end);
}

constexpr Kernels kAvx2{weightedMaxAvx2, weightedSumAvx2, lerpAvx2, blendAvx2, blendOverClearAvx2};

#endif

#endif

using RowKernel = void (*)(const float* const*, const float*, int, float*, int, int);

// Zeros in one row where it held values (before) and is not to now (tiles).
void zeroOutside(float* row, const RowTiles& tiles, RowTiles& before)
{
    // Only tiles that held values and are no longer wanted are cleared; the caller overwrites
    // tiles that are in both sets. Example: before {2, 3} and tiles {3, 4} clears tile 2 only.
    before.without(tiles).forEachRun([row](int first, int end) { std::fill(row + first, row + end, 0.0f); });
    before = tiles;
}

// One separable filter of 2 x reach + 1 taps: along the rows of planeA into
// planeB (edge texels repeated), then along the columns back into planeA (edge
// rows repeated). Zero inputs give exactly zero, so only the tiles within
// reach of non-zero ones are worked out; the tiles follow.
void separable(std::vector<float>& planeA, std::vector<float>& planeB, const Weights& weights, int reach,
               RowKernel kernel, PlaneTiles& written)
{
    const int count = 2 * reach + 1;
    Taps taps{};
    PaddedRow padded;
    for (int y = 0; y < kSceneHeight; ++y) {
        float* const dst = planeB.data() + y * kSceneWidth;
        // A row-pass output tile can be non-zero only if an input tile within reach columns is, so
        // the input's tiles grown by reach bound the output.
        const RowTiles out = written.a[static_cast<std::size_t>(y)].grown(reach);
        // written.b records what planeB holds from the previous call, so values left outside out
        // are zeroed before the row is filled again.
        zeroOutside(dst, out, written.b[static_cast<std::size_t>(y)]);
        if (out.empty())
            continue;
        padRow(planeA.data() + y * kSceneWidth, padded);
        for (int k = 0; k < count; ++k)
            taps[static_cast<std::size_t>(k)] = padded.data() + kMaxTaps + k - reach;
        out.forEachRun([&](int first, int end) { kernel(taps.data(), weights.data(), count, dst, first, end); });
    }
    for (int y = 0; y < kSceneHeight; ++y) {
        RowTiles out;
        for (int k = 0; k < count; ++k) {
            // Rows beyond the top or bottom repeat the edge row, and their tiles join the union,
            // so the output covers every place where any tap row is non-zero.
            const int from = std::clamp(y + k - reach, 0, kSceneHeight - 1);
            out |= written.b[static_cast<std::size_t>(from)];
            taps[static_cast<std::size_t>(k)] = planeB.data() + from * kSceneWidth;
        }
        float* const dst = planeA.data() + y * kSceneWidth;
        zeroOutside(dst, out, written.a[static_cast<std::size_t>(y)]);
        out.forEachRun([&](int first, int end) { kernel(taps.data(), weights.data(), count, dst, first, end); });
    }
}

// Separable weighted maximum of radius r (0..15): weight 1 inside, r - R + 1
// on the outermost taps (R = ceil(r)).
void dilate(std::vector<float>& planeA, std::vector<float>& planeB, float r, PlaneTiles& written,
            const Kernels& kernels)
{
    // Example: r = 2.5 gives big = 3 and edge weight 0.5 on the taps at ±3. r = 3 gives an edge
    // weight of 1, and r = 0 gives a single tap of weight 1, which leaves the plane as it is.
    const int big = static_cast<int>(std::ceil(r));
    const float edge = r - static_cast<float>(big) + 1.0f;
    Weights weights{};
    for (int k = -big; k <= big; ++k)
        weights[static_cast<std::size_t>(k + big)] = (k == big || k == -big) ? edge : 1.0f;
    separable(planeA, planeB, weights, big, kernels.weightedMax, written);
}

// Separable Gaussian of the given sigma (taps limited to 15 either side).
void blur(std::vector<float>& planeA, std::vector<float>& planeB, float sigma, PlaneTiles& written,
          const Kernels& kernels)
{
    // Taps span three sigma, capped at kMaxTaps: sigma 2 gives 6 on each side, 13 in all, and
    // sigma 0.1 gives 1.
    const int taps = static_cast<int>(std::min(static_cast<float>(kMaxTaps), std::ceil(3.0f * sigma)));
    Weights weights{};
    float sum = 0.0f;
    for (int k = -taps; k <= taps; ++k) {
        const float w = std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma));
        weights[static_cast<std::size_t>(k + taps)] = w;
        sum += w;
    }
    for (int k = -taps; k <= taps; ++k)
        weights[static_cast<std::size_t>(k + taps)] /= sum;
    separable(planeA, planeB, weights, taps, kernels.weightedSum, written);
}

// The tiles of one mask row holding a byte other than 0.
RowTiles maskTiles(const std::uint8_t* m)
{
    constexpr int kFullTiles = kSceneWidth / kTileColumns;
    // Each full tile is eight mask bytes read as one 64-bit word, and the row ends with a
    // four-column tile read as 32 bits.
    static_assert(kTileColumns == sizeof(std::uint64_t) && kSceneWidth - kFullTiles * kTileColumns == 4);
    RowTiles tiles;
    for (int tile = 0; tile < kFullTiles; ++tile) {
        std::uint64_t bytes = 0;
        // Any non-zero byte makes the word non-zero, so one comparison tests eight columns.
        std::memcpy(&bytes, m + tile * kTileColumns, sizeof bytes);
        if (bytes != 0)
            tiles.add(tile);
    }
    std::uint32_t last = 0;
    std::memcpy(&last, m + kFullTiles * kTileColumns, sizeof last);
    if (last != 0)
        tiles.add(kFullTiles);
    return tiles;
}

} // namespace

PremulColour premultiply(juce::Colour c)
{
    const unsigned a = c.getAlpha();
    return {premultiplied(c.getBlue(), a), premultiplied(c.getGreen(), a), premultiplied(c.getRed(), a), a};
}

const Kernels& plainKernels()
{
    return kPlain;
}

const Kernels* sse2Kernels()
{
#if defined(__SSE2__)
    return &kSse2;
#else
    return nullptr;
#endif
}

const Kernels* avx2Kernels()
{
#if KELVO_UI_AVX2
    // The AVX2 set needs both the build flag and wideKernelsAvailable() reporting true; otherwise
    // callers fall back to a narrower set.
    return wideKernelsAvailable() ? &kAvx2 : nullptr;
#else
    return nullptr;
#endif
}

const Kernels& fastestKernels()
{
    // The widest available set is chosen first: AVX2, then SSE2, then plain.
    if (const Kernels* wide = avx2Kernels())
        return *wide;
    if (const Kernels* sse2 = sse2Kernels())
        return *sse2;
    return kPlain;
}

RowTiles& RowTiles::operator|=(const RowTiles& other)
{
    words[0] |= other.words[0];
    words[1] |= other.words[1];
    return *this;
}

RowTiles& RowTiles::operator&=(const RowTiles& other)
{
    words[0] &= other.words[0];
    words[1] &= other.words[1];
    return *this;
}

RowTiles RowTiles::without(const RowTiles& other) const
{
    RowTiles out;
    // Tiles in this set but not in other, worked out a word at a time.
    out.words = {words[0] & ~other.words[0], words[1] & ~other.words[1]};
    return out;
}

RowTiles RowTiles::all()
{
    RowTiles out;
    // The second word has only its low kTilesPerRow - 64 bits set, so tiles past the row's end
    // never appear.
    out.words = {~std::uint64_t{0}, (std::uint64_t{1} << (kTilesPerRow - 64)) - 1};
    return out;
}

RowTiles RowTiles::grown(int reach) const
{
    // Tile steps needed to cover reach columns, rounded up: with 8-column tiles, a reach of 15
    // gives 2 and a reach of 0 gives 0.
    const int steps = (reach + kTileColumns - 1) / kTileColumns;
    RowTiles out = *this;
    for (int s = 1; s <= steps; ++s) {
        // Each step s ORs in the original bits shifted by s both ways. The cross-word terms carry
        // tiles across the boundary between tile 63 and tile 64.
        out.words[0] |= words[0] << s | words[0] >> s | words[1] << (64 - s);
        out.words[1] |= words[1] << s | words[1] >> s | words[0] >> (64 - s);
    }
    // Growing to the right can set bits past the last tile, so those bits are masked off.
    out.words[1] &= (std::uint64_t{1} << (kTilesPerRow - 64)) - 1;
    return out;
}

void softCoverage(const std::uint8_t* mask, std::size_t stride, float spread, std::vector<float>& planeA,
                  std::vector<float>& planeB, PlaneTiles& written, const Kernels& kernels)
{
    // On first use nothing is known of the planes' contents, so every tile counts as written and
    // the first zeroOutside clears whatever they hold.
    if (!written.known) {
        written.a.fill(RowTiles::all());
        written.b.fill(RowTiles::all());
        written.known = true;
    }
    // Coverage: alpha 13 and above counts as fully covered.
    for (int y = 0; y < kSceneHeight; ++y) {
        const std::uint8_t* const m = mask + static_cast<std::size_t>(y) * stride;
        float* const a = planeA.data() + y * kSceneWidth;
        const RowTiles row = maskTiles(m);
        // The row's mask tiles are kept in written.mask, beside the planes' tiles.
        written.mask[static_cast<std::size_t>(y)] = row;
        zeroOutside(a, row, written.a[static_cast<std::size_t>(y)]);
        row.forEachRun([&](int first, int end) {
            for (int x = first; x < end; ++x)
                a[x] = std::min(1.0f, static_cast<float>(m[x]) * 0.078431375f);
        });
    }

    // A NaN spread counts as no spread.
    const float s = std::isnan(spread) ? 0.0f : spread;
    // Example: spread 4 dilates by radius 3 and then blurs with sigma 2. Spread 0 dilates by 0 and
    // blurs with sigma 0.1, whose outer weights are negligible.
    dilate(planeA, planeB, std::clamp(0.75f * s, 0.0f, 15.0f), written, kernels);
    blur(planeA, planeB, std::max(0.1f, 0.5f * s), written, kernels);
}

void clearTiles(std::uint8_t* mask, std::size_t stride, const Tiles& tiles)
{
    for (int y = 0; y < kSceneHeight; ++y) {
        std::uint8_t* const row = mask + static_cast<std::size_t>(y) * stride;
        // Only the listed tiles are touched, each run zeroing a byte range of its row.
        tiles[static_cast<std::size_t>(y)].forEachRun(
            [row](int first, int end) { std::memset(row + first, 0, static_cast<std::size_t>(end - first)); });
    }
}

void columnTables(int width, float dx, std::vector<std::int32_t>& index, std::vector<float>& frac)
{
    index.resize(static_cast<size_t>(width));
    frac.resize(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        // Pixel centres map to design columns, shifted by dx and clamped to the row. With width
        // twice kSceneWidth and dx 0, pixel 0 maps to -0.25, clamped to 0, and pixel 1 maps to
        // 0.25.
        const float s = std::clamp(
            (static_cast<float>(x) + 0.5f) * static_cast<float>(kSceneWidth) / static_cast<float>(width) - 0.5f + dx,
            0.0f, static_cast<float>(kSceneWidth - 1));
        // Capping the index at kSceneWidth - 2 keeps index + 1 inside the row; the last column is
        // then reached with frac 1.
        const int i = std::min(static_cast<int>(s), kSceneWidth - 2);
        index[static_cast<size_t>(x)] = i;
        frac[static_cast<size_t>(x)] = s - static_cast<float>(i);
    }
}

RowSample rowSample(int y, int height, float dy)
{
    const float s = std::clamp(
        (static_cast<float>(y) + 0.5f) * static_cast<float>(kSceneHeight) / static_cast<float>(height) - 0.5f + dy,
        0.0f, static_cast<float>(kSceneHeight - 1));
    // The same mapping for rows, giving the upper design row j and the weight of row j + 1.
    const int j = std::min(static_cast<int>(s), kSceneHeight - 2);
    return {j, s - static_cast<float>(j)};
}

BackingPass::BackingPass(const std::vector<float>& plane, const Tiles& tiles, const std::vector<std::int32_t>& index,
                         const std::vector<float>& frac, float* top, float* bottom, const Kernels& kernels)
    : plane(plane), tiles(tiles), index(index), frac(frac), kernels(kernels), rows{top, bottom},
      windowEnd(static_cast<int>(index.size()))
{
    // firstPixel[c] is the first pixel whose index is at least c, or width if there is none. The
    // single sweep relies on index never decreasing, which columnTables' mapping gives. Example:
    // index 0, 0, 1, 1, 2 gives firstPixel 0, 2, 4, 5.
    int x = 0;
    const int width = static_cast<int>(index.size());
    for (int c = 0; c <= kSceneWidth; ++c) {
        while (x < width && index[static_cast<std::size_t>(x)] < c)
            ++x;
        firstPixel[static_cast<std::size_t>(c)] = x;
    }
}

void BackingPass::paint(const RowSample& row, float gain, float offset, const PremulColour& colour,
                        std::uint8_t* pixels, const PixelRuns& skip, bool overClear, PixelRuns* done)
{
    // done starts empty even when the row turns out blank, so callers never see runs from an
    // earlier row.
    if (done != nullptr)
        done->count = 0;
    const auto blend = overClear ? kernels.blendOverClear : kernels.blend;
    // ORing into a copy leaves the stored tiles unchanged.
    if ((RowTiles(tiles[static_cast<std::size_t>(row.j)]) |= tiles[static_cast<std::size_t>(row.j + 1)]).empty())
        return; // both design rows are zero: so is every sample
    // Fetching top with bottom's row as keep, then bottom with top's, keeps both rows in the two
    // buffers at once.
    const float* const top = interpolated(row.j, row.j + 1);
    const float* const bottom = interpolated(row.j + 1, row.j);
    int s = 0;
    // s persists across runs because both the pixel runs and the skip runs ascend.
    forEachPixelRun(row.j, row.j + 1, [&](int begin, int end) {
        if (done != nullptr)
            done->runs[static_cast<std::size_t>(done->count++)] = {begin, end};
        // Example: a run [0, 64) with skip [16, 32) blends [0, 16), moves begin to 32, passes that
        // skip run and blends [32, 64).
        while (begin < end) {
            while (s < skip.count && skip.runs[static_cast<std::size_t>(s)].end <= begin)
                ++s;
            const bool skipping = s < skip.count && skip.runs[static_cast<std::size_t>(s)].begin < end;
            // A skip run that starts before begin gives an empty blend, and begin jumps past it.
            const int stop = skipping ? std::max(begin, skip.runs[static_cast<std::size_t>(s)].begin) : end;
            if (begin < stop)
                blend(top, bottom, row.frac, gain, offset, colour, pixels, begin, stop);
            if (!skipping)
                break;
            begin = skip.runs[static_cast<std::size_t>(s)].end;
        }
    });
}

// Pixels whose index lies in [first, end - 2] see only columns of [first, end).
void BackingPass::pixelsWithin(const Tiles& full, int j, PixelRuns& runs) const
{
    runs.count = 0;
    // Only tiles full in both design rows guarantee that every interpolated sample reaches
    // kFillFull.
    RowTiles both = full[static_cast<std::size_t>(j)];
    both &= full[static_cast<std::size_t>(j + 1)];
    both.forEachRun([&](int first, int end) {
        // begin rounds up and stop rounds down to multiples of kVector, so the runs only shrink
        // and stay inside the window.
        const int begin =
            std::max(windowBegin, (firstPixel[static_cast<std::size_t>(first)] + kVector - 1) / kVector * kVector);
        const int stop = std::min(windowEnd, firstPixel[static_cast<std::size_t>(end - 1)] / kVector * kVector);
        if (begin < stop)
            runs.runs[static_cast<std::size_t>(runs.count++)] = {begin, stop};
    });
}

// The rows interpolated so far covered the last window's columns only.
void BackingPass::setWindow(int begin, int end)
{
    windowBegin = begin;
    windowEnd = end;
    // Dropping the cached rows forces them to be interpolated again over the new window's columns.
    rowOf = {-1, -1};
}

// A pixel sees design columns index and index + 1: those of a run of tiles
// [first, end) see index from first - 1 to end - 1. Widening a run only adds
// pixels the rule leaves as they are; runs that meet once widened are joined,
// so that no pixel is blended twice.
template <class F>
void BackingPass::forEachPixelRun(int firstRow, int lastRow, F&& f) const
{
    RowTiles seen;
    for (int j = firstRow; j <= lastRow; ++j)
        seen |= tiles[static_cast<std::size_t>(j)];
    const int width = static_cast<int>(index.size());
    int begin = 0;
    int stop = 0;
    seen.forEachRun([&](int first, int end) {
        // b rounds down and e rounds up to multiples of kVector, widening the run, and both are
        // then clipped to the window.
        const int b =
            std::max(windowBegin, firstPixel[static_cast<std::size_t>(std::max(0, first - 1))] / kVector * kVector);
        const int e =
            std::min({width, windowEnd, (firstPixel[static_cast<std::size_t>(end)] + kVector - 1) / kVector * kVector});
        if (b >= e)
            return;
        // A run that starts after the current one ends begins a new run. One that starts at or
        // before its end, after widening, is merged into it.
        if (b > stop) {
            if (begin < stop)
                f(begin, stop);
            begin = b;
        }
        stop = e;
    });
    // The last run is still open when the tiles run out, so it is emitted here.
    if (begin < stop)
        f(begin, stop);
}

// Design row j interpolated along x, into the buffer not holding row keep.
// It is worked out where a pixel row pairing it with either neighbour needs
// it, so that it serves both before being replaced.
const float* BackingPass::interpolated(int j, int keep)
{
    // Two-entry cache: each row buffer remembers which design row it holds.
    for (std::size_t s = 0; s < 2; ++s)
        if (rowOf[s] == j)
            return rows[s];
    // The buffer holding keep is never overwritten, so the row paired with this one stays valid.
    const std::size_t s = rowOf[0] == keep ? 1 : 0;
    float* const dst = rows[s];
    // Pixel rows j - 1 to j + 1 are the only ones that pair with j, so interpolating over the
    // union of their runs lets the result serve either pairing.
    forEachPixelRun(std::max(0, j - 1), std::min(kSceneHeight - 1, j + 1), [&](int begin, int end) {
        kernels.lerp(plane.data() + j * kSceneWidth, index.data(), frac.data(), dst, begin, end);
    });
    // The row is valid only within the current window until setWindow clears the cache.
    rowOf[s] = j;
    return rows[s];
}

namespace {

// The fill's q is 0 at coverage up to 0.4375 and 255 from 0.5625 on; an
// interpolated sample lies between its four texels (to within rounding, far
// inside both margins), so tiles whose texels all lie on one side give their
// pixels' q without working it out.
constexpr float kFillNone = 0.4375f;
constexpr float kFillFull = 0.5625f;

// Whether any of the texels [x, end) is above kFillNone, and whether all are
// kFillFull or more.
void classifyTile(const float* row, int x, int end, bool& active, bool& full)
{
#if defined(__SSE2__)
    // A whole 8-column tile takes the two-vector test. The final four-column tile, or a build
    // without SSE2, takes the loop.
    if (end - x == kTileColumns) {
        const __m128 a = _mm_loadu_ps(row + x);
        const __m128 b = _mm_loadu_ps(row + x + 4);
        const __m128 none = _mm_set1_ps(kFillNone);
        const __m128 all = _mm_set1_ps(kFillFull);
        // cmpgt is false for NaN, as the loop's comparison is, so both paths agree.
        active = _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(a, none), _mm_cmpgt_ps(b, none))) != 0;
        full = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(a, all), _mm_cmpge_ps(b, all))) == 0xf;
        return;
    }
#endif
    active = false;
    full = true;
    for (int i = x; i < end; ++i) {
        // Example: texels 0.3 and 0.7 make a tile active but not full.
        active = active || row[i] > kFillNone;
        full = full && row[i] >= kFillFull;
    }
}

// Among the tiles: those with a texel above kFillNone, and those whose every
// texel is kFillFull or more.
void fillTiles(const std::vector<float>& plane, const Tiles& tiles, Tiles& active, Tiles& full)
{
    for (int y = 0; y < kSceneHeight; ++y) {
        const float* const row = plane.data() + y * kSceneWidth;
        RowTiles& a = active[static_cast<std::size_t>(y)];
        RowTiles& f = full[static_cast<std::size_t>(y)];
        // Both sets are rebuilt from empty on every call; tiles outside tiles stay out of both.
        a = {};
        f = {};
        tiles[static_cast<std::size_t>(y)].forEachRun([&](int first, int end) {
            // x steps one tile at a time, and the last tile is cut at end, giving the four-column
            // tile.
            for (int x = first; x < end; x += kTileColumns) {
                bool anyActive = false;
                bool allFull = false;
                classifyTile(row, x, std::min(end, x + kTileColumns), anyActive, allFull);
                if (anyActive)
                    a.add(x / kTileColumns);
                if (allFull)
                    f.add(x / kTileColumns);
            }
        });
    }
}

// Zeros over the pixels of a row's [begin, end) outside both sets of runs
// (which lie inside it).
void clearOutside(std::uint8_t* row, int begin, int end, const PixelRuns& a, const PixelRuns& b)
{
    int cursor = begin;
    int i = 0;
    int j = 0;
    while (i < a.count || j < b.count) {
        // Merges the two lists by start so gaps are found in order. With a = [8, 16) and b = [24,
        // 32) in a window [0, 40), it clears [0, 8), [16, 24) and [32, 40).
        const bool fromA = j >= b.count
            || (i < a.count && a.runs[static_cast<std::size_t>(i)].begin < b.runs[static_cast<std::size_t>(j)].begin);
        const PixelRuns::Run run =
            fromA ? a.runs[static_cast<std::size_t>(i++)] : b.runs[static_cast<std::size_t>(j++)];
        if (run.begin > cursor)
            std::memset(row + 4 * cursor, 0, static_cast<std::size_t>(run.begin - cursor) * 4);
        // max keeps overlapping runs from moving the cursor backward.
        cursor = std::max(cursor, run.end);
    }
    if (end > cursor)
        std::memset(row + 4 * cursor, 0, static_cast<std::size_t>(end - cursor) * 4);
}

} // namespace

void paintBacking(const std::vector<float>& plane, const Tiles& tiles, const std::vector<std::int32_t>& shadowIndex,
                  const std::vector<float>& shadowFrac, const std::vector<std::int32_t>& fillIndex,
                  const std::vector<float>& fillFrac, const PremulColour& shadow, const PremulColour& fill, float* work,
                  const BackingTarget& target, const std::vector<PixelRect>& windows, bool clearFirst,
                  const Kernels& kernels)
{
    Tiles active;
    Tiles full;
    // The fill uses only active tiles, because elsewhere every sample gives q = 0 under the fill's
    // gain and offset.
    fillTiles(plane, tiles, active, full);
    const auto w = static_cast<std::size_t>(target.width);
    // The work buffer holds four rows of target width, two per pass for its cached design rows.
    BackingPass shadowPass(plane, tiles, shadowIndex, shadowFrac, work, work + w, kernels);
    BackingPass fillPass(plane, active, fillIndex, fillFrac, work + 2 * w, work + 3 * w, kernels);
    const bool shadowVisible = shadow.a != 0;
    // An opaque fill at full coverage replaces a pixel with the colour itself,
    // whatever the shadow left there.
    const bool opaque = fill.a == 255;
    // Built as in the SSE2 blend: blue, green, red and 255 as one 32-bit pixel.
    const std::uint32_t solid = fill.b | fill.g << 8 | fill.r << 16 | 255u << 24;
    PixelRuns covered;
    PixelRuns shadowed;
    for (const PixelRect& window : windows) {
        // Each window restarts both passes' row caches, so rows are interpolated only over that
        // window's columns.
        shadowPass.setWindow(window.x0, window.x1);
        fillPass.setWindow(window.x0, window.x1);
        for (int y = window.y0; y < window.y1; ++y) {
            std::uint8_t* const row = target.pixels + static_cast<std::size_t>(y) * target.rowBytes;
            // The fill samples the plane with no vertical offset. The shadow below uses -2,
            // reading two design rows higher, so it lands lower than the fill.
            const RowSample fillRow = rowSample(y, target.height, 0.0f);
            covered.count = 0;
            if (opaque)
                fillPass.pixelsWithin(full, fillRow.j, covered);
            // Pixels are independent, so doing the whole row's shadow before its
            // fill keeps the per-pixel order shadow then fill.
            shadowed.count = 0;
            // Covered pixels are skipped because the fill replaces them, and shadowed records
            // which pixels the shadow touched so clearing can spare them. A transparent shadow
            // skips the pass entirely.
            if (shadowVisible)
                shadowPass.paint(rowSample(y, target.height, -2.0f), 0.9f, 0.0f, shadow, row, covered, clearFirst,
                                 &shadowed);
            // Writes the solid pixels as whole 32-bit words.
            for (int r = 0; r < covered.count; ++r) {
                const PixelRuns::Run run = covered.runs[static_cast<std::size_t>(r)];
                std::fill(reinterpret_cast<std::uint32_t*>(row) + run.begin,
                          reinterpret_cast<std::uint32_t*>(row) + run.end, solid);
            }
            if (clearFirst)
                clearOutside(row, window.x0, window.x1, shadowed, covered);
            // The fill blends over clear only when no shadow ran; otherwise it would erase the
            // shadow under it. Covered pixels are skipped because they are already written.
            fillPass.paint(fillRow, 8.0f, -3.5f, fill, row, covered, clearFirst && !shadowVisible);
        }
    }
}

} // namespace kelvo::ui::backing
