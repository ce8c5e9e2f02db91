/*
 * Builds a seeded, shuffled lattice of per-channel unit gradients and produces fractal noise one
 * texture row at a time. The constructor fills gradientX and gradientY, storing each entry twice
 * so lattice offsets never wrap, and records where every column falls in its cell per octave. For
 * each row, row() calls rowAt per octave, multiplies the vertical gradients by the row's fraction
 * into stack tables, and passes them to the pixel loops. widePixels (AVX2 builds on capable CPUs)
 * covers whole groups of eight, and narrowPixels covers the rest. Both loops pack premultiplied
 * BGRA pixels, optionally greyed.
 */
#include "ui/render/FractalNoise.h"

#include "ui/render/WideKernels.h"

#include <emmintrin.h>
#if KELVO_UI_AVX2
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace kelvo::ui {

namespace {

// kBlock is a power of two, so masking with it wraps any non-negative cell index into [0, 255],
// the way a modulo would.
constexpr int kBlockMask = FractalNoise::kBlock - 1;
// Because 4096 is a multiple of 256, (n + 4096) & 255 equals n & 255 for any integer n, so the
// offset does not change which lattice entry a cell maps to.
constexpr int kPositionOffset = 4096; // added to every noise position before its cell is taken
constexpr int kRandMaximum = 2147483647; // 2^31 - 1

// The shader's own random sequence (Park and Miller's minimal standard),
// started from the seed as it starts it.
class Random {
public:
    // The seed is truncated to int, and non-positive values are folded into the positive range.
    // For example, seed 0 becomes 1 and seed -5 becomes 6. Large values are clamped to
    // kRandMaximum - 1.
    explicit Random(float seed) : state(static_cast<int>(seed))
    {
        if (state <= 0)
            state = -(state % (kRandMaximum - 1)) + 1;
        if (state > kRandMaximum - 1)
            state = kRandMaximum - 1;
    }

    int next()
    {
        constexpr int a = 16807; // 7^5
        constexpr int q = 127773; // m / a
        constexpr int r = 2836; // m % a
        // This is Schrage's method for a * state mod m without 32-bit overflow: a * (state % q) is
        // at most 16807 * 127772, which is below 2^31. The difference lies in (-m, m), and adding
        // m to a non-positive result keeps state in [1, m - 1].
        int result = a * (state % q) - r * (state / q);
        if (result <= 0)
            result += kRandMaximum;
        state = result;
        return result;
    }

private:
    int state;
};

float smoothCurve(float t)
{
    // The curve is 3t^2 - 2t^3: it gives 0 at 0, 1 at 1 and 0.5 at 0.5. For t = 0.25 it gives
    // 0.0625 * 2.5 = 0.15625.
    return (t * t) * (3.0f - 2.0f * t);
}

struct Cell {
    int index;
    float fraction;
};

Cell cellAt(float position)
{
    // Example: position 1.3 shifts to 4097.3, giving index 4097 (lattice entry 1) and a fraction
    // of about 0.3.
    const float shifted = position + static_cast<float>(kPositionOffset);
    const int index = static_cast<int>(std::floor(shifted));
    return {index, shifted - static_cast<float>(index)};
}

// The unit vector along (x, y), or zero for a vector too short to have a direction.
void normalise(float& x, float& y)
{
    constexpr float nearlyZero = 1.0f / 4096.0f;
    // The squared length is compared with the squared threshold, so only vectors that are kept
    // need a square root.
    const float length2 = x * x + y * y;
    if (length2 <= nearlyZero * nearlyZero) {
        x = 0.0f;
        y = 0.0f;
        return;
    }
    const float scale = 1.0f / std::sqrt(length2);
    x *= scale;
    y *= scale;
}

} // namespace

FractalNoise::FractalNoise(int seed, float frequencyPerUnit, float scale, int width_, bool grey_)
    // The frequency goes to pixels the shader's way: through its period.
    : frequency(1.0f / ((1.0f / frequencyPerUnit) * scale)), width(width_), grey(grey_)
{
    Random random(static_cast<float>(seed));
    std::uint8_t selector[kBlock];
    int noise[4][kBlock][2];
    // The order of draws fixes every output byte. First come 2048 draws (four channels, 256
    // entries, x then y), then the 255 shuffle draws; reordering them changes the whole texture.
    for (auto& channel : noise) {
        for (int i = 0; i < kBlock; ++i) {
            selector[i] = static_cast<std::uint8_t>(i);
            // Raw components fall in [0, 511]. After subtracting kBlock and dividing by kBlock
            // they span [-1, 0.996]; for example, 384 becomes 0.5.
            channel[i][0] = random.next() % (2 * kBlock);
            channel[i][1] = random.next() % (2 * kBlock);
        }
    }
    for (int i = kBlock - 1; i > 0; --i) {
        const std::uint8_t k = selector[i];
        // j is drawn over the whole block rather than [0, i]. Changing that range changes the
        // permutation and therefore every output byte.
        const int j = random.next() % kBlock;
        selector[i] = selector[j];
        selector[j] = k;
    }
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < kBlock; ++i) {
            // Entry i takes the gradient pair chosen by selector[i], so the tables are already in
            // permuted order and a pixel needs no second selector lookup.
            const int* const n = noise[c][selector[i]];
            float x = static_cast<float>(n[0] - kBlock) * (1.0f / kBlock);
            float y = static_cast<float>(n[1] - kBlock) * (1.0f / kBlock);
            normalise(x, y);
            // The copy at i + kBlock lets row() read entry k + r.top for any k and r.top below
            // kBlock without masking, staying within 2 * kBlock entries.
            gradientX[i].channel[c] = gradientX[i + kBlock].channel[c] = x;
            gradientY[i].channel[c] = gradientY[i + kBlock].channel[c] = y;
        }
    }

    // Pixel centres sit at whole coordinates counted from one.
    columns.resize(static_cast<std::size_t>(std::max(width, 0)));
    for (int x = 0; x < width; ++x) {
        float position = static_cast<float>(x + 1) * frequency;
        // Each octave doubles the position; doubling a float is exact, so it matches scaling by
        // 2^octave. Example: x = 9 at 0.025 gives 0.25, then 0.5 for octave 1.
        for (auto& column : columns[static_cast<std::size_t>(x)]) {
            const Cell cell = cellAt(position);
            // left and right are selector values times four: they are offsets in floats into
            // tables of four-float Lanes. The right corner wraps, so cell 255 pairs with entry 0.
            column = {cell.fraction, smoothCurve(cell.fraction), 4 * selector[cell.index & kBlockMask],
                      4 * selector[(cell.index + 1) & kBlockMask]};
            position *= 2.0f;
        }
    }
}

// Unlike columns, the row's lattice rows are not passed through selector. A pixel reads gradient
// entry r.top + selector[column cell], which stays below 512 because the tables are doubled.
FractalNoise::Row FractalNoise::rowAt(int y, int octave) const
{
    float position = static_cast<float>(y + 1) * frequency;
    for (int o = 0; o < octave; ++o)
        position *= 2.0f;
    const Cell cell = cellAt(position);
    return {cell.fraction, smoothCurve(cell.fraction), cell.index & kBlockMask, (cell.index + 1) & kBlockMask};
}

namespace {

// The products of a row's lattice gradients with its vertical fractions, by
// the column's lattice entry: the same for every pixel of the row.
struct alignas(16) RowProducts {
    FractalNoise::Lanes top[FractalNoise::kBlock];
    FractalNoise::Lanes bottom[FractalNoise::kBlock];
};

// What a row's pixels read, by octave.
struct RowTables {
    const float* topX[FractalNoise::kOctaves]; // gradients of the cell's top row, by column lattice entry
    const float* bottomX[FractalNoise::kOctaves];
    const float* topY[FractalNoise::kOctaves]; // their vertical parts times the vertical fractions
    const float* bottomY[FractalNoise::kOctaves];
    float smooth[FractalNoise::kOctaves]; // the vertical blend weight
    const std::array<FractalNoise::Column, FractalNoise::kOctaves>* columns;
};

// One pixel's four channels: two octaves of gradient noise, summed with
// halving weights, mapped to [0, 1] and then to [0, 255].
inline __m128 narrowPixel(const RowTables& t, int x)
{
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    __m128 octave[FractalNoise::kOctaves];
    for (int o = 0; o < FractalNoise::kOctaves; ++o) {
        const FractalNoise::Column& column = t.columns[x][o];
        const int left = column.left;
        const int right = column.right;
        const __m128 fx = _mm_set1_ps(column.fraction);
        const __m128 fxRight = _mm_sub_ps(fx, one);
        const __m128 sx = _mm_set1_ps(column.smooth);
        // u is the dot product of the top-left gradient with the pixel's offset from that corner.
        // The vertical half of the product was already multiplied by the row fraction in row().
        __m128 u = _mm_add_ps(_mm_mul_ps(_mm_load_ps(t.topX[o] + left), fx), _mm_load_ps(t.topY[o] + left));
        // The right corner's horizontal offset is fraction - 1, because the pixel lies to its
        // left.
        __m128 v = _mm_add_ps(_mm_mul_ps(_mm_load_ps(t.topX[o] + right), fxRight), _mm_load_ps(t.topY[o] + right));
        const __m128 a = _mm_add_ps(u, _mm_mul_ps(_mm_sub_ps(v, u), sx));
        v = _mm_add_ps(_mm_mul_ps(_mm_load_ps(t.bottomX[o] + right), fxRight), _mm_load_ps(t.bottomY[o] + right));
        u = _mm_add_ps(_mm_mul_ps(_mm_load_ps(t.bottomX[o] + left), fx), _mm_load_ps(t.bottomY[o] + left));
        const __m128 b = _mm_add_ps(u, _mm_mul_ps(_mm_sub_ps(v, u), sx));
        // The two horizontal blends are joined with the row's smooth weight. The bottom corners
        // used fraction - 1 for their vertical part in row().
        octave[o] = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(t.smooth[o])));
    }
    const __m128 sum = _mm_add_ps(octave[0], _mm_mul_ps(octave[1], half));
    // Octave 1 counts half as much. The sum is halved and raised by 0.5 before clamping; for
    // example, a sum of 0.2 becomes 0.6 and then 153.
    const __m128 unit = _mm_add_ps(_mm_mul_ps(sum, half), half);
    return _mm_mul_ps(_mm_max_ps(_mm_min_ps(unit, one), _mm_setzero_ps()), _mm_set1_ps(255.0f));
}

// Four pixels' channel values in [0, 255] (each pixel's lanes R, G, B, A) as
// premultiplied N32 pixels, plain or greyed by the saturation-0 matrix.
inline void narrowStore(__m128 p0, __m128 p1, __m128 p2, __m128 p3, bool grey, std::uint32_t* out)
{
    // After the transpose, p0 holds four reds, p1 four greens, p2 four blues and p3 four alphas.
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    const __m128i a = _mm_cvttps_epi32(p3);
    // (c * a + 128 + ((c * a + 128) >> 8)) >> 8: c times a over 255, rounded.
    const auto premultiply = [&](__m128 channel) {
        // Both factors are at most 255, so the 16-bit multiply's low half holds the whole product
        // (at most 65025) and the high half is 0. Example: c = 200 and a = 128 give 25728, then
        // (25728 + 100) >> 8 = 100.
        const __m128i product = _mm_add_epi32(_mm_mullo_epi16(_mm_cvttps_epi32(channel), a), _mm_set1_epi32(128));
        return _mm_srli_epi32(_mm_add_epi32(product, _mm_srli_epi32(product, 8)), 8);
    };
    const __m128i r = premultiply(p0);
    const __m128i g = premultiply(p1);
    const __m128i b = premultiply(p2);
    __m128i pixels;
    if (!grey) {
        // From the low byte up, each pixel holds B, G, R, A.
        pixels = _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)),
                              _mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(a, 24)));
    } else {
        // The colour matrix works on unpremultiplied values in [0, 1].
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 zero = _mm_setzero_ps();
        const __m128 toUnit = _mm_set1_ps(1.0f / 255.0f);
        const __m128 alpha = _mm_mul_ps(_mm_cvtepi32_ps(a), toUnit);
        // For alpha 0 this yields infinities or NaN; the mask applied after packing discards those
        // lanes.
        const __m128 unpremultiply = _mm_div_ps(one, alpha);
        const __m128 red = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(r), toUnit), unpremultiply);
        const __m128 green = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(g), toUnit), unpremultiply);
        const __m128 blue = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(b), toUnit), unpremultiply);
        const __m128 luminance =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.213f), red), _mm_mul_ps(_mm_set1_ps(0.715f), green)),
                       _mm_mul_ps(_mm_set1_ps(0.072f), blue));
        const __m128 alphaOut = _mm_max_ps(_mm_min_ps(alpha, one), zero);
        const __m128 greyOut = _mm_mul_ps(_mm_max_ps(_mm_min_ps(luminance, one), zero), alphaOut);
        const __m128 toByte = _mm_set1_ps(255.0f);
        const __m128 half = _mm_set1_ps(0.5f);
        // Adding 0.5 before truncating rounds to nearest, so 0.5 becomes 127.5 + 0.5, which
        // truncates to 128.
        const __m128i level = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(greyOut, toByte), half));
        const __m128i alphaByte = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(alphaOut, toByte), half));
        pixels = _mm_or_si128(_mm_or_si128(level, _mm_slli_epi32(level, 8)),
                              _mm_or_si128(_mm_slli_epi32(level, 16), _mm_slli_epi32(alphaByte, 24)));
        // A transparent pixel stays transparent black.
        pixels = _mm_andnot_si128(_mm_castps_si128(_mm_cmpeq_ps(alpha, zero)), pixels);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
}

// Pixels [x, end) four at a time, the last group partly.
void narrowPixels(const RowTables& t, int x, int end, bool grey, std::uint32_t* out)
{
    // Example: width 10 runs full groups at 0 and 4. Pixels 8 and 9 then go through the partial
    // path with zero-filled lanes, and only those two are copied out, so out is never written past
    // width.
    for (; x + 4 <= end; x += 4)
        narrowStore(narrowPixel(t, x), narrowPixel(t, x + 1), narrowPixel(t, x + 2), narrowPixel(t, x + 3), grey,
                    out + x);
    if (x < end) {
        __m128 last[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (int i = 0; x + i < end; ++i)
            last[i] = narrowPixel(t, x + i);
        std::uint32_t quad[4];
        narrowStore(last[0], last[1], last[2], last[3], grey, quad);
        for (int i = 0; x + i < end; ++i)
            out[x + i] = quad[i];
    }
}

#if KELVO_UI_AVX2
// The same steps eight lanes wide: two pixels' channels per vector.

KELVO_AVX2_INLINE __m256 pairLoad(const float* low, const float* high)
{
    // Aligned loads need 16-byte addresses. Lanes and RowProducts are 16-byte aligned, and every
    // offset is a multiple of four floats.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(low)), _mm_load_ps(high), 1);
}

KELVO_AVX2_INLINE __m256 pairSet(float low, float high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(low)), _mm_set1_ps(high), 1);
}

// Pixels x0 and x1 (low and high half), as narrowPixel makes each.
KELVO_AVX2_INLINE __m256 widePair(const RowTables& t, int x0, int x1)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256 octave[FractalNoise::kOctaves];
    for (int o = 0; o < FractalNoise::kOctaves; ++o) {
        const FractalNoise::Column& c0 = t.columns[x0][o];
        const FractalNoise::Column& c1 = t.columns[x1][o];
        const int left0 = c0.left;
        const int left1 = c1.left;
        const int right0 = c0.right;
        const int right1 = c1.right;
        const __m256 fx = pairSet(c0.fraction, c1.fraction);
        const __m256 fxRight = _mm256_sub_ps(fx, one);
        const __m256 sx = pairSet(c0.smooth, c1.smooth);
        __m256 u = _mm256_add_ps(_mm256_mul_ps(pairLoad(t.topX[o] + left0, t.topX[o] + left1), fx),
                                 pairLoad(t.topY[o] + left0, t.topY[o] + left1));
        __m256 v = _mm256_add_ps(_mm256_mul_ps(pairLoad(t.topX[o] + right0, t.topX[o] + right1), fxRight),
                                 pairLoad(t.topY[o] + right0, t.topY[o] + right1));
        const __m256 a = _mm256_add_ps(u, _mm256_mul_ps(_mm256_sub_ps(v, u), sx));
        v = _mm256_add_ps(_mm256_mul_ps(pairLoad(t.bottomX[o] + right0, t.bottomX[o] + right1), fxRight),
                          pairLoad(t.bottomY[o] + right0, t.bottomY[o] + right1));
        u = _mm256_add_ps(_mm256_mul_ps(pairLoad(t.bottomX[o] + left0, t.bottomX[o] + left1), fx),
                          pairLoad(t.bottomY[o] + left0, t.bottomY[o] + left1));
        const __m256 b = _mm256_add_ps(u, _mm256_mul_ps(_mm256_sub_ps(v, u), sx));
        octave[o] = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_set1_ps(t.smooth[o])));
    }
    const __m256 sum = _mm256_add_ps(octave[0], _mm256_mul_ps(octave[1], half));
    const __m256 unit = _mm256_add_ps(_mm256_mul_ps(sum, half), half);
    return _mm256_mul_ps(_mm256_max_ps(_mm256_min_ps(unit, one), _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

KELVO_AVX2_INLINE __m256i widePremultiply(__m256 channel, __m256i a)
{
    const __m256i product =
        _mm256_add_epi32(_mm256_mullo_epi16(_mm256_cvttps_epi32(channel), a), _mm256_set1_epi32(128));
    return _mm256_srli_epi32(_mm256_add_epi32(product, _mm256_srli_epi32(product, 8)), 8);
}

// Eight pixels from four pairs (pixels k and k + 4 in pair k), as narrowStore.
KELVO_AVX2_INLINE void wideStore(__m256 q0, __m256 q1, __m256 q2, __m256 q3, bool grey, std::uint32_t* out)
{
    // AVX unpack and shuffle work within each 128-bit half. The low half therefore transposes
    // pixels k = 0..3 and the high half pixels 4..7, which is why widePixels pairs x + k with x +
    // k + 4.
    const __m256 t0 = _mm256_unpacklo_ps(q0, q1);
    const __m256 t1 = _mm256_unpacklo_ps(q2, q3);
    const __m256 t2 = _mm256_unpackhi_ps(q0, q1);
    const __m256 t3 = _mm256_unpackhi_ps(q2, q3);
    const __m256i a = _mm256_cvttps_epi32(_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m256i r = widePremultiply(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0)), a);
    const __m256i g = widePremultiply(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2)), a);
    const __m256i b = widePremultiply(_mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0)), a);
    __m256i pixels;
    if (!grey) {
        pixels = _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                                 _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(a, 24)));
    } else {
        const __m256 one = _mm256_set1_ps(1.0f);
        const __m256 zero = _mm256_setzero_ps();
        const __m256 toUnit = _mm256_set1_ps(1.0f / 255.0f);
        const __m256 alpha = _mm256_mul_ps(_mm256_cvtepi32_ps(a), toUnit);
        const __m256 unpremultiply = _mm256_div_ps(one, alpha);
        const __m256 red = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(r), toUnit), unpremultiply);
        const __m256 green = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(g), toUnit), unpremultiply);
        const __m256 blue = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(b), toUnit), unpremultiply);
        const __m256 luminance = _mm256_add_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.213f), red), _mm256_mul_ps(_mm256_set1_ps(0.715f), green)),
            _mm256_mul_ps(_mm256_set1_ps(0.072f), blue));
        const __m256 alphaOut = _mm256_max_ps(_mm256_min_ps(alpha, one), zero);
        const __m256 greyOut = _mm256_mul_ps(_mm256_max_ps(_mm256_min_ps(luminance, one), zero), alphaOut);
        const __m256 toByte = _mm256_set1_ps(255.0f);
        const __m256 half = _mm256_set1_ps(0.5f);
        const __m256i level = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(greyOut, toByte), half));
        const __m256i alphaByte = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(alphaOut, toByte), half));
        pixels = _mm256_or_si256(_mm256_or_si256(level, _mm256_slli_epi32(level, 8)),
                                 _mm256_or_si256(_mm256_slli_epi32(level, 16), _mm256_slli_epi32(alphaByte, 24)));
        pixels = _mm256_andnot_si256(_mm256_castps_si256(_mm256_cmp_ps(alpha, zero, _CMP_EQ_OQ)), pixels);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixels);
}

// Pixels [0, end) eight at a time; returns where it stopped.
KELVO_AVX2 int widePixels(const RowTables& t, int end, bool grey, std::uint32_t* out)
{
    int x = 0;
    // Example: width 13 runs one group of eight and returns 8; narrowPixels then does 8..11 as a
    // group and 12 alone.
    for (; x + 8 <= end; x += 8)
        wideStore(widePair(t, x, x + 4), widePair(t, x + 1, x + 5), widePair(t, x + 2, x + 6),
                  widePair(t, x + 3, x + 7), grey, out + x);
    return x;
}
#endif

} // namespace

bool FractalNoise::wideAvailable()
{
    return wideKernelsAvailable();
}

void FractalNoise::row(int y, std::uint32_t* out, Kernel kernel) const
{
    // products[o].top[k] holds gradientY[k + r.top] times the fraction, indexed from the row's
    // lattice row. Adding a column's left offset to topY therefore lands on the same entry that
    // topX + left reaches.
    RowProducts products[kOctaves];
    RowTables tables{};
    tables.columns = columns.data();
    for (int o = 0; o < kOctaves; ++o) {
        const Row r = rowAt(y, o);
        const __m128 top = _mm_set1_ps(r.fraction);
        const __m128 bottom = _mm_set1_ps(r.fraction - 1.0f);
        for (int k = 0; k < kBlock; ++k) {
            _mm_store_ps(products[o].top[k].channel,
                         _mm_mul_ps(_mm_load_ps(gradientY[static_cast<std::size_t>(k + r.top)].channel), top));
            _mm_store_ps(products[o].bottom[k].channel,
                         _mm_mul_ps(_mm_load_ps(gradientY[static_cast<std::size_t>(k + r.bottom)].channel), bottom));
        }
        tables.topX[o] = gradientX[static_cast<std::size_t>(r.top)].channel;
        tables.bottomX[o] = gradientX[static_cast<std::size_t>(r.bottom)].channel;
        tables.topY[o] = products[o].top[0].channel;
        tables.bottomY[o] = products[o].bottom[0].channel;
        tables.smooth[o] = r.smooth;
    }

    int x = 0;
#if KELVO_UI_AVX2
    // Without AVX2 in the build or the CPU, x stays 0 and narrowPixels produces the whole row.
    if (kernel == Kernel::wide && wideAvailable())
        x = widePixels(tables, width, grey, out);
#else
    (void)kernel;
#endif
    narrowPixels(tables, x, width, grey, out);
}

} // namespace kelvo::ui
