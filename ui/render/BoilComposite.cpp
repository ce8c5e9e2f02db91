#include "ui/render/BoilComposite.h"

#include "ui/render/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#define KELVO_BOIL_SSE2 1
#include <immintrin.h>
#else
#define KELVO_BOIL_SSE2 0
#endif

#if KELVO_BOIL_SSE2 && KELVO_UI_AVX2
#define KELVO_BOIL_AVX2 1
#else
#define KELVO_BOIL_AVX2 0
#endif

namespace kelvo::ui {

namespace {

constexpr float kInv255 = 0.003921569f;

// The boil's shift for every noise channel byte n under every alpha a, in
// units of the amplitude: n / 255 x T[a] - 0.5 with the reciprocal table
// T[0] = 0, T[a] = 255 / a that unpremultiplies the channel. Row a holds the
// 256 values of n.
const std::vector<float>& shiftTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(256 * 256);
        for (int a = 0; a < 256; ++a) {
            const float reciprocal = a == 0 ? 0.0f : 1.0f / (static_cast<float>(a) * kInv255);
            for (int n = 0; n < 256; ++n)
                t[static_cast<size_t>(a * 256 + n)] = static_cast<float>(n) * kInv255 * reciprocal - 0.5f;
        }
        return t;
    }();
    return table;
}

// One premultiplied pixel over another, rounding the kept part exactly.
// An opaque source or a clear destination makes it a plain copy.
void sourceOver(std::uint8_t* dst, const std::uint8_t* s)
{
    const unsigned a = s[3];
    if (a == 0)
        return;
    std::uint32_t old;
    std::memcpy(&old, dst, 4);
    if (a == 255 || old == 0) {
        std::memcpy(dst, s, 4);
        return;
    }
    for (int i = 0; i < 4; ++i) {
        const unsigned u = dst[i] * (255u - a);
        dst[i] = static_cast<std::uint8_t>(((u + ((u + 128u) >> 8) + 128u) >> 8) + s[i]);
    }
}

// Pixels x0 <= x < x1 of row y, one at a time.
void plainSpan(const BoilPixels& p, const float* shifts, int y, int x0, int x1)
{
    if (x0 >= x1)
        return;
    const auto fWidth = static_cast<float>(p.width);
    const auto fHeight = static_cast<float>(p.height);
    const float cy = static_cast<float>(y) + 0.5f;
    const std::uint8_t* n = p.noise + static_cast<size_t>(y) * p.noiseStride + static_cast<size_t>(x0) * 4;
    std::uint8_t* dst = p.target + static_cast<size_t>(y) * p.targetStride + static_cast<size_t>(x0) * 4;
    for (int x = x0; x < x1; ++x, n += 4, dst += 4) {
        const float* const shift = shifts + static_cast<size_t>(n[3]) * 256;
        const float fx = shift[n[p.redByte]] * p.k + (static_cast<float>(x) + 0.5f);
        const float fy = shift[n[1]] * p.k + cy;
        // 0 <= floor(v) < size exactly when 0 <= v < size, and then
        // floor is truncation. Tested as floats first, so that a huge
        // or NaN displacement simply falls outside.
        if (!(fx >= 0.0f && fx < fWidth && fy >= 0.0f && fy < fHeight))
            continue;
        sourceOver(dst, p.content + static_cast<size_t>(fy) * p.contentStride + static_cast<size_t>(fx) * 4);
    }
}

#if KELVO_BOIL_SSE2

// Source-over of four source pixels s onto four destination pixels d by the
// plain rule's arithmetic, in 16-bit lanes: with v = u + 128 (below 65536),
// (v + (v >> 8)) >> 8 is (v x 257) >> 16, one high multiply. Its copy cases
// need no test: a source alpha of 255 or a clear destination make u 0, and
// the sum is the source byte. Lanes whose source alpha is 0 keep d.
__m128i over4(__m128i d, __m128i s)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_srli_epi32(s, 24);
    const __m128i inverse = _mm_sub_epi32(_mm_set1_epi32(255), alpha);
    const __m128i inverse16 = _mm_or_si128(inverse, _mm_slli_epi32(inverse, 16));
    const auto keptPart = [](__m128i d16, __m128i a16) {
        const __m128i v = _mm_add_epi16(_mm_mullo_epi16(d16, a16), _mm_set1_epi16(128));
        return _mm_mulhi_epu16(v, _mm_set1_epi16(257));
    };
    const __m128i low = keptPart(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(inverse16, inverse16));
    const __m128i high = keptPart(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(inverse16, inverse16));
    // The kept part fits a byte; the source is added modulo 256 like the
    // plain rule's byte store.
    const __m128i blended = _mm_add_epi8(_mm_packus_epi16(low, high), s);
    const __m128i keep = _mm_cmpeq_epi32(alpha, zero);
    return _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, blended));
}

// The shift table's entries for four noise bytes n (as floats) under the
// reciprocals of their alphas, by the table's own operations in its order.
__m128 shift4(__m128 n, __m128 reciprocal)
{
    return _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(n, _mm_set1_ps(kInv255)), reciprocal), _mm_set1_ps(0.5f));
}

// The content pixel (x, y) for a lane pair packed as x | y << 32.
std::uint32_t contentAt(const BoilPixels& p, std::uint64_t xy)
{
    std::uint32_t s;
    std::memcpy(&s, p.content + (xy >> 32) * p.contentStride + (xy & 0xffffffffu) * 4, 4);
    return s;
}

// Prefetches go one cache line (16 pixels) at a time, 128 pixels ahead.
constexpr int kPrefetchStep = 16;
constexpr int kPrefetchLead = 128;

// Pixels x0 <= x < x1 of row y, four at a time, with the table's arithmetic
// done in the lanes rather than looked up.
void sse2Span(const BoilPixels& p, const float* shifts, int y, int x0, int x1)
{
    const __m128 k = _mm_set1_ps(p.k);
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 fWidth = _mm_set1_ps(static_cast<float>(p.width));
    const __m128 fHeight = _mm_set1_ps(static_cast<float>(p.height));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i lowByte = _mm_set1_epi32(0xff);
    const __m128i redShift = _mm_cvtsi32_si128(8 * p.redByte);
    const int vectorEnd = x0 + ((x1 - x0) & ~3);
    const std::uint8_t* noiseRow = p.noise + static_cast<size_t>(y) * p.noiseStride;
    std::uint8_t* dstRow = p.target + static_cast<size_t>(y) * p.targetStride;
    const __m128 cy = _mm_set1_ps(static_cast<float>(y) + 0.5f);
    // The noise and the target are fetched ahead; the content rows in reach
    // are in the cache already, their tiles just found.
    for (int x = x0; x < vectorEnd; x += 4) {
        if ((x - x0) % kPrefetchStep == 0 && x + kPrefetchStep + kPrefetchLead <= p.width) {
            const size_t ahead = static_cast<size_t>(x + kPrefetchLead) * 4;
            _mm_prefetch(reinterpret_cast<const char*>(noiseRow + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(dstRow + ahead), _MM_HINT_T0);
        }
        const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noiseRow + x * 4));
        const __m128 alpha = _mm_cvtepi32_ps(_mm_srli_epi32(n, 24));
        // T[0] = 0, T[a] = 1 / (a x (1/255)), divided exactly like the table.
        const __m128 reciprocal =
            _mm_andnot_ps(_mm_cmpeq_ps(alpha, zero), _mm_div_ps(one, _mm_mul_ps(alpha, _mm_set1_ps(kInv255))));
        const __m128 sx = shift4(_mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(n, redShift), lowByte)), reciprocal);
        const __m128 sy = shift4(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(n, 8), lowByte)), reciprocal);
        const __m128 cx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), lanes)), half);
        const __m128 fx = _mm_add_ps(_mm_mul_ps(sx, k), cx);
        const __m128 fy = _mm_add_ps(_mm_mul_ps(sy, k), cy);
        // Ordered comparisons: a NaN lane is outside.
        const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(fx, zero), _mm_cmplt_ps(fx, fWidth)),
                                         _mm_and_ps(_mm_cmpge_ps(fy, zero), _mm_cmplt_ps(fy, fHeight)));
        if (_mm_movemask_ps(inside) == 0)
            continue;
        // Lanes outside read pixel (0, 0) and are then cleared.
        const __m128i insideBits = _mm_castps_si128(inside);
        const __m128i sxi = _mm_and_si128(_mm_cvttps_epi32(fx), insideBits);
        const __m128i syi = _mm_and_si128(_mm_cvttps_epi32(fy), insideBits);
        const __m128i low = _mm_unpacklo_epi32(sxi, syi);
        const __m128i high = _mm_unpackhi_epi32(sxi, syi);
        const auto lane = [](__m128i pair) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(pair)); };
        const __m128i s =
            _mm_and_si128(_mm_setr_epi32(static_cast<int>(contentAt(p, lane(low))),
                                         static_cast<int>(contentAt(p, lane(_mm_unpackhi_epi64(low, low)))),
                                         static_cast<int>(contentAt(p, lane(high))),
                                         static_cast<int>(contentAt(p, lane(_mm_unpackhi_epi64(high, high))))),
                          insideBits);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(s, 24), _mm_setzero_si128())) == 0xffff)
            continue;
        auto* const dst = reinterpret_cast<__m128i*>(dstRow + x * 4);
        _mm_storeu_si128(dst, over4(_mm_loadu_si128(dst), s));
    }
    plainSpan(p, shifts, y, vectorEnd, x1);
}

#endif

#if KELVO_BOIL_AVX2

// over4's kept part of sixteen 16-bit lanes.
KELVO_AVX2_INLINE __m256i keptPart8(__m256i d16, __m256i inverse16)
{
    const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(d16, inverse16), _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(v, _mm256_set1_epi16(257));
}

// over4 for eight pixels. Unpacking works within each 128-bit half, and so
// does the byte shuffle that spreads each source alpha's inverse over the
// 16-bit lanes of its pixel.
KELVO_AVX2_INLINE __m256i over8(__m256i d, __m256i s)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i inverse = _mm256_xor_si256(s, _mm256_set1_epi32(-1)); // 255 - byte
    const __m256i lowAlphas = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, //
                                               3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i highAlphas = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, //
                                                11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    const __m256i low = keptPart8(_mm256_unpacklo_epi8(d, zero), _mm256_shuffle_epi8(inverse, lowAlphas));
    const __m256i high = keptPart8(_mm256_unpackhi_epi8(d, zero), _mm256_shuffle_epi8(inverse, highAlphas));
    const __m256i blended = _mm256_add_epi8(_mm256_packus_epi16(low, high), s);
    const __m256i keep = _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), zero);
    return _mm256_blendv_epi8(blended, d, keep);
}

KELVO_AVX2_INLINE __m256 shift8(__m256 n, __m256 reciprocal)
{
    return _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(n, _mm256_set1_ps(kInv255)), reciprocal), _mm256_set1_ps(0.5f));
}

// Whether every content pixel's byte offset fits a 32-bit lane.
bool offsetsFitLanes(const BoilPixels& p)
{
    return p.contentStride <= static_cast<size_t>(INT32_MAX) / static_cast<size_t>(p.height);
}

// sse2Span eight pixels at a time. The content pixels are fetched one by one
// from offsets worked out in the lanes: a gather is slower here.
KELVO_AVX2 void avx2Span(const BoilPixels& p, const float* shifts, int y, int x0, int x1)
{
    const __m256 k = _mm256_set1_ps(p.k);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 fWidth = _mm256_set1_ps(static_cast<float>(p.width));
    const __m256 fHeight = _mm256_set1_ps(static_cast<float>(p.height));
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i lowByte = _mm256_set1_epi32(0xff);
    const __m256i alphaBytes = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i redShift = _mm_cvtsi32_si128(8 * p.redByte);
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(p.contentStride));
    const int vectorEnd = x0 + ((x1 - x0) & ~7);
    const std::uint8_t* noiseRow = p.noise + static_cast<size_t>(y) * p.noiseStride;
    std::uint8_t* dstRow = p.target + static_cast<size_t>(y) * p.targetStride;
    const __m256 cy = _mm256_set1_ps(static_cast<float>(y) + 0.5f);
    alignas(32) std::int32_t offsets[8];
    for (int x = x0; x < vectorEnd; x += 8) {
        if ((x - x0) % kPrefetchStep == 0 && x + kPrefetchStep + kPrefetchLead <= p.width) {
            const size_t ahead = static_cast<size_t>(x + kPrefetchLead) * 4;
            _mm_prefetch(reinterpret_cast<const char*>(noiseRow + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(dstRow + ahead), _MM_HINT_T0);
        }
        const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noiseRow + x * 4));
        const __m256 alpha = _mm256_cvtepi32_ps(_mm256_srli_epi32(n, 24));
        const __m256 reciprocal = _mm256_andnot_ps(_mm256_cmp_ps(alpha, zero, _CMP_EQ_OQ),
                                                   _mm256_div_ps(one, _mm256_mul_ps(alpha, _mm256_set1_ps(kInv255))));
        const __m256 sx =
            shift8(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(n, redShift), lowByte)), reciprocal);
        const __m256 sy = shift8(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(n, 8), lowByte)), reciprocal);
        const __m256 cx = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), lanes)), half);
        const __m256 fx = _mm256_add_ps(_mm256_mul_ps(sx, k), cx);
        const __m256 fy = _mm256_add_ps(_mm256_mul_ps(sy, k), cy);
        const __m256 inside =
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(fx, zero, _CMP_GE_OQ), _mm256_cmp_ps(fx, fWidth, _CMP_LT_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(fy, zero, _CMP_GE_OQ), _mm256_cmp_ps(fy, fHeight, _CMP_LT_OQ)));
        if (_mm256_movemask_ps(inside) == 0)
            continue;
        // Lanes outside read pixel (0, 0) and are then cleared.
        const __m256i insideBits = _mm256_castps_si256(inside);
        const __m256i column = _mm256_and_si256(_mm256_cvttps_epi32(fx), insideBits);
        const __m256i row = _mm256_and_si256(_mm256_cvttps_epi32(fy), insideBits);
        _mm256_store_si256(reinterpret_cast<__m256i*>(offsets),
                           _mm256_add_epi32(_mm256_mullo_epi32(row, stride), _mm256_slli_epi32(column, 2)));
        std::uint32_t fetched[8];
        for (int i = 0; i < 8; ++i)
            std::memcpy(&fetched[i], p.content + offsets[i], 4);
        const __m256i s = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fetched)), insideBits);
        if (_mm256_testz_si256(s, alphaBytes))
            continue;
        auto* const dst = reinterpret_cast<__m256i*>(dstRow + x * 4);
        _mm256_storeu_si256(dst, over8(_mm256_loadu_si256(dst), s));
    }
    sse2Span(p, shifts, y, vectorEnd, x1);
}

#endif

void span(const BoilPixels& p, BoilKernel kernel, const float* shifts, int y, int x0, int x1)
{
#if KELVO_BOIL_AVX2
    if (kernel == BoilKernel::avx2 && offsetsFitLanes(p)) {
        avx2Span(p, shifts, y, x0, x1);
        return;
    }
#endif
#if KELVO_BOIL_SSE2
    if (kernel != BoilKernel::plain) {
        sse2Span(p, shifts, y, x0, x1);
        return;
    }
#endif
    (void)kernel;
    plainSpan(p, shifts, y, x0, x1);
}

// The range of the shift table, and of its part that premultiplied noise
// (channel byte at most its alpha) can reach.
struct ShiftRange {
    float lowest = 0.0f;
    float highest = 0.0f;
    float highestPremultiplied = 0.0f;
};

const ShiftRange& shiftRange()
{
    static const ShiftRange range = [] {
        const std::vector<float>& t = shiftTable();
        ShiftRange r{t[0], t[0], t[0]};
        for (int a = 0; a < 256; ++a)
            for (int n = 0; n < 256; ++n) {
                const float v = t[static_cast<size_t>(a * 256 + n)];
                r.lowest = std::min(r.lowest, v);
                r.highest = std::max(r.highest, v);
                if (n <= a)
                    r.highestPremultiplied = std::max(r.highestPremultiplied, v);
            }
        return r;
    }();
    return range;
}

// How far from a pixel, in whole pixels along either axis, its source can
// lie: lo <= floor(v) - i <= hi for the coordinate v computed at index i.
// Generous by two pixels for the float roundings; unusable (false) when the
// amplitude is not finite or the move is too large to be worth bounding.
bool reach(const BoilPixels& p, int& lo, int& hi)
{
    const ShiftRange& range = shiftRange();
    const double highest = p.noisePremultiplied ? range.highestPremultiplied : range.highest;
    const double a = static_cast<double>(p.k) * range.lowest;
    const double b = static_cast<double>(p.k) * highest;
    const double least = std::min(a, b);
    const double most = std::max(a, b);
    constexpr double kLargest = 1 << 20;
    if (!(least > -kLargest && most < kLargest) || p.width >= (1 << 22) || p.height >= (1 << 22))
        return false;
    lo = static_cast<int>(std::floor(least + 0.5)) - 2;
    hi = static_cast<int>(std::ceil(most + 0.5)) + 2;
    return true;
}

// Marks which tiles of one row of 32-bit pixels hold a byte other than 0.
void findRowTiles(const std::uint8_t* row, int width, std::uint8_t* used)
{
    constexpr int kTile = ContentTiles::kTile;
    const int tilesPerRow = (width + kTile - 1) / kTile;
    int t = 0;
#if KELVO_BOIL_SSE2
    for (; t < width / kTile; ++t) {
        const auto* px = reinterpret_cast<const __m128i*>(row + static_cast<size_t>(t) * kTile * 4);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(px), _mm_loadu_si128(px + 1)),
                                         _mm_or_si128(_mm_loadu_si128(px + 2), _mm_loadu_si128(px + 3)));
        used[t] = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xffff ? 1 : 0;
    }
#endif
    for (; t < tilesPerRow; ++t) {
        const size_t begin = static_cast<size_t>(t) * kTile * 4;
        const size_t end = static_cast<size_t>(std::min((t + 1) * kTile, width)) * 4;
        std::uint32_t any = 0;
        for (size_t i = begin; i < end; i += 4) {
            std::uint32_t word;
            std::memcpy(&word, row + i, 4);
            any |= word;
        }
        used[t] = any != 0 ? 1 : 0;
    }
}

// Composites only the pixels of each row within reach of a used content tile.
void compositeUsedTiles(const BoilPixels& p, BoilKernel kernel, const float* shifts, int lo, int hi)
{
    constexpr int kTile = ContentTiles::kTile;
    ContentTiles& tiles = *p.contentTiles;
    const int count = (p.width + kTile - 1) / kTile;
    tiles.tilesPerRow = count;
    tiles.used.resize(static_cast<size_t>(count) * static_cast<size_t>(p.height));
    // Per tile column, the used content tiles in rows top..bottom, the rows
    // within reach of target row y; the window slides down one row at a time.
    // A content row's tiles are found as the window first takes it in: the
    // row is then still in the cache when the spans read it.
    std::vector<int>& inReach = tiles.inReach;
    inReach.assign(static_cast<size_t>(count), 0);
    const auto usedRow = [&](int row) {
        return tiles.used.data() + static_cast<size_t>(row) * static_cast<size_t>(count);
    };
    const auto addRow = [&](int row, int step) {
        const std::uint8_t* used = usedRow(row);
        for (int t = 0; t < count; ++t)
            inReach[static_cast<size_t>(t)] += used[t] * step;
    };
    int windowTop = 0;
    int windowBottom = -1;
    for (int y = 0; y < p.height; ++y) {
        const int top = std::max(0, y + lo);
        const int bottom = std::min(p.height - 1, y + hi);
        while (windowBottom < bottom) {
            ++windowBottom;
            findRowTiles(p.content + static_cast<size_t>(windowBottom) * p.contentStride, p.width,
                         usedRow(windowBottom));
            if (windowBottom >= windowTop)
                addRow(windowBottom, 1);
        }
        for (; windowTop < top; ++windowTop)
            if (windowTop <= windowBottom)
                addRow(windowTop, -1);
        if (top > bottom)
            continue;
        // Pixel x reaches content columns x + lo .. x + hi: a run of used
        // tiles is reached from its columns less hi up to its columns less lo.
        // The spans are widened to whole groups of eight pixels, so that
        // only the image's last columns take the narrower forms.
        int spanStart = 0;
        int spanEnd = 0;
        for (int t = 0; t < count;) {
            if (inReach[static_cast<size_t>(t)] == 0) {
                ++t;
                continue;
            }
            const int run = t;
            while (t < count && inReach[static_cast<size_t>(t)] > 0)
                ++t;
            const int from = std::max(0, run * kTile - hi) & ~7;
            const int to = std::min(p.width, (t * kTile - lo + 7) & ~7);
            if (from > spanEnd) {
                span(p, kernel, shifts, y, spanStart, spanEnd);
                spanStart = from;
            }
            spanEnd = to;
        }
        span(p, kernel, shifts, y, spanStart, spanEnd);
    }
}

} // namespace

bool premultipliedNoise(const std::uint8_t* noise, std::size_t stride, int width, int height, int redByte)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* n = noise + static_cast<size_t>(y) * stride;
        unsigned over = 0;
        for (int x = 0; x < width; ++x, n += 4)
            over |= static_cast<unsigned>(n[redByte] > n[3]) | static_cast<unsigned>(n[1] > n[3]);
        if (over != 0)
            return false;
    }
    return true;
}

bool boilKernelAvailable(BoilKernel kernel)
{
    switch (kernel) {
    case BoilKernel::plain:
        return true;
    case BoilKernel::sse2:
        return KELVO_BOIL_SSE2 != 0;
    case BoilKernel::avx2:
#if KELVO_BOIL_AVX2
        return wideKernelsAvailable();
#else
        return false;
#endif
    }
    return false;
}

BoilKernel fastestBoilKernel()
{
    for (const BoilKernel kernel : {BoilKernel::avx2, BoilKernel::sse2})
        if (boilKernelAvailable(kernel))
            return kernel;
    return BoilKernel::plain;
}

void boilComposite(const BoilPixels& pixels, BoilKernel kernel)
{
    if (pixels.width <= 0 || pixels.height <= 0 || !boilKernelAvailable(kernel))
        return;
    const float* const shifts = shiftTable().data();
    int lo = 0;
    int hi = 0;
    if (pixels.contentTiles != nullptr && reach(pixels, lo, hi)) {
        compositeUsedTiles(pixels, kernel, shifts, lo, hi);
        return;
    }
    for (int y = 0; y < pixels.height; ++y)
        span(pixels, kernel, shifts, y, 0, pixels.width);
}

} // namespace kelvo::ui
