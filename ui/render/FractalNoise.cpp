#include "ui/render/FractalNoise.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace kelvo::ui {

namespace {

constexpr int kBlockMask = FractalNoise::kBlock - 1;
constexpr int kPositionOffset = 4096; // added to every noise position before its cell is taken
constexpr int kRandMaximum = 2147483647; // 2^31 - 1

// The shader's own random sequence (Park and Miller's minimal standard),
// started from the seed as it starts it.
class Random {
public:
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
    return (t * t) * (3.0f - 2.0f * t);
}

struct Cell {
    int index;
    float fraction;
};

Cell cellAt(float position)
{
    const float shifted = position + static_cast<float>(kPositionOffset);
    const int index = static_cast<int>(std::floor(shifted));
    return {index, shifted - static_cast<float>(index)};
}

// The unit vector along (x, y), or zero for a vector too short to have a direction.
void normalise(float& x, float& y)
{
    constexpr float nearlyZero = 1.0f / 4096.0f;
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
    for (auto& channel : noise) {
        for (int i = 0; i < kBlock; ++i) {
            selector[i] = static_cast<std::uint8_t>(i);
            channel[i][0] = random.next() % (2 * kBlock);
            channel[i][1] = random.next() % (2 * kBlock);
        }
    }
    for (int i = kBlock - 1; i > 0; --i) {
        const std::uint8_t k = selector[i];
        const int j = random.next() % kBlock;
        selector[i] = selector[j];
        selector[j] = k;
    }
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < kBlock; ++i) {
            const int* const n = noise[c][selector[i]];
            float x = static_cast<float>(n[0] - kBlock) * (1.0f / kBlock);
            float y = static_cast<float>(n[1] - kBlock) * (1.0f / kBlock);
            normalise(x, y);
            gradientX[i].channel[c] = gradientX[i + kBlock].channel[c] = x;
            gradientY[i].channel[c] = gradientY[i + kBlock].channel[c] = y;
        }
    }

    // Pixel centres sit at whole coordinates counted from one.
    columns.resize(static_cast<std::size_t>(std::max(width, 0)));
    for (int x = 0; x < width; ++x) {
        float position = static_cast<float>(x + 1) * frequency;
        for (auto& column : columns[static_cast<std::size_t>(x)]) {
            const Cell cell = cellAt(position);
            column = {cell.fraction, smoothCurve(cell.fraction), selector[cell.index & kBlockMask],
                      selector[(cell.index + 1) & kBlockMask]};
            position *= 2.0f;
        }
    }
}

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

// Four pixels' channel values in [0, 255] (each pixel's lanes R, G, B, A) as
// premultiplied N32 pixels, plain or greyed by the saturation-0 matrix.
void storeQuad(__m128 p0, __m128 p1, __m128 p2, __m128 p3, bool grey, std::uint32_t* out)
{
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    const __m128i a = _mm_cvttps_epi32(p3);
    // (c * a + 128 + ((c * a + 128) >> 8)) >> 8: c times a over 255, rounded.
    const auto premultiply = [&](__m128 channel) {
        const __m128i product = _mm_add_epi32(_mm_mullo_epi16(_mm_cvttps_epi32(channel), a), _mm_set1_epi32(128));
        return _mm_srli_epi32(_mm_add_epi32(product, _mm_srli_epi32(product, 8)), 8);
    };
    const __m128i r = premultiply(p0);
    const __m128i g = premultiply(p1);
    const __m128i b = premultiply(p2);
    __m128i pixels;
    if (!grey) {
        pixels = _mm_or_si128(_mm_or_si128(b, _mm_slli_epi32(g, 8)),
                              _mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(a, 24)));
    } else {
        // The colour matrix works on unpremultiplied values in [0, 1].
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 zero = _mm_setzero_ps();
        const __m128 toUnit = _mm_set1_ps(1.0f / 255.0f);
        const __m128 alpha = _mm_mul_ps(_mm_cvtepi32_ps(a), toUnit);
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
        const __m128i level = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(greyOut, toByte), half));
        const __m128i alphaByte = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(alphaOut, toByte), half));
        pixels = _mm_or_si128(_mm_or_si128(level, _mm_slli_epi32(level, 8)),
                              _mm_or_si128(_mm_slli_epi32(level, 16), _mm_slli_epi32(alphaByte, 24)));
        // A transparent pixel stays transparent black.
        pixels = _mm_andnot_si128(_mm_castps_si128(_mm_cmpeq_ps(alpha, zero)), pixels);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pixels);
}

} // namespace

void FractalNoise::row(int y, std::uint32_t* out) const
{
    RowProducts products[kOctaves];
    Row rows[kOctaves];
    for (int o = 0; o < kOctaves; ++o) {
        rows[o] = rowAt(y, o);
        const __m128 top = _mm_set1_ps(rows[o].fraction);
        const __m128 bottom = _mm_set1_ps(rows[o].fraction - 1.0f);
        for (int k = 0; k < kBlock; ++k) {
            _mm_store_ps(products[o].top[k].channel,
                         _mm_mul_ps(_mm_load_ps(gradientY[static_cast<std::size_t>(k + rows[o].top)].channel), top));
            _mm_store_ps(
                products[o].bottom[k].channel,
                _mm_mul_ps(_mm_load_ps(gradientY[static_cast<std::size_t>(k + rows[o].bottom)].channel), bottom));
        }
    }

    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 toByte = _mm_set1_ps(255.0f);
    // One pixel's four channels: two octaves of gradient noise, summed with
    // halving weights, mapped to [0, 1] and then to [0, 255].
    const auto pixel = [&](int x) {
        __m128 octave[kOctaves];
        for (int o = 0; o < kOctaves; ++o) {
            const Column& column = columns[static_cast<std::size_t>(x)][o];
            const float* const topX = gradientX[static_cast<std::size_t>(rows[o].top)].channel;
            const float* const bottomX = gradientX[static_cast<std::size_t>(rows[o].bottom)].channel;
            const float* const topY = products[o].top[0].channel;
            const float* const bottomY = products[o].bottom[0].channel;
            const int left = column.left * 4;
            const int right = column.right * 4;
            const __m128 fx = _mm_set1_ps(column.fraction);
            const __m128 fxRight = _mm_sub_ps(fx, one);
            const __m128 sx = _mm_set1_ps(column.smooth);
            __m128 u = _mm_add_ps(_mm_mul_ps(_mm_load_ps(topX + left), fx), _mm_load_ps(topY + left));
            __m128 v = _mm_add_ps(_mm_mul_ps(_mm_load_ps(topX + right), fxRight), _mm_load_ps(topY + right));
            const __m128 a = _mm_add_ps(u, _mm_mul_ps(_mm_sub_ps(v, u), sx));
            v = _mm_add_ps(_mm_mul_ps(_mm_load_ps(bottomX + right), fxRight), _mm_load_ps(bottomY + right));
            u = _mm_add_ps(_mm_mul_ps(_mm_load_ps(bottomX + left), fx), _mm_load_ps(bottomY + left));
            const __m128 b = _mm_add_ps(u, _mm_mul_ps(_mm_sub_ps(v, u), sx));
            octave[o] = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_set1_ps(rows[o].smooth)));
        }
        const __m128 sum = _mm_add_ps(octave[0], _mm_mul_ps(octave[1], half));
        const __m128 unit = _mm_add_ps(_mm_mul_ps(sum, half), half);
        return _mm_mul_ps(_mm_max_ps(_mm_min_ps(unit, one), zero), toByte);
    };

    int x = 0;
    for (; x + 4 <= width; x += 4)
        storeQuad(pixel(x), pixel(x + 1), pixel(x + 2), pixel(x + 3), grey, out + x);
    if (x < width) {
        __m128 last[4] = {zero, zero, zero, zero};
        for (int i = 0; x + i < width; ++i)
            last[i] = pixel(x + i);
        std::uint32_t quad[4];
        storeQuad(last[0], last[1], last[2], last[3], grey, quad);
        for (int i = 0; x + i < width; ++i)
            out[x + i] = quad[i];
    }
}

} // namespace kelvo::ui
