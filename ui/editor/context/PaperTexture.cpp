#include "ui/editor/context/PaperTexture.h"

#include <algorithm>
#include <cmath>

namespace kelvo::ui {

namespace {

using Texture = PaperTexture;

std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    return h;
}

float fade(float t)
{
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Two octaves; the second scales the whole coordinate, offsets included.
float fbm2(float x, float y, float z)
{
    return (paperNoise(x, y, z) + 0.5f * paperNoise(2.03f * x, 2.03f * y, 1.7f * z)) / 1.5f;
}

struct Rgb {
    float r, g, b;
};

Rgb rgb(juce::Colour c)
{
    return {static_cast<float>(c.getRed()), static_cast<float>(c.getGreen()), static_cast<float>(c.getBlue())};
}

Rgb lerp(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Everything a rebuild derives once from its inputs.
struct Setup {
    float sx, sy;
    float hazeAmp;
    float washAmount;
    float hueOffset;
    float tintAmount;
    Rgb tintColour;
    float shineAmount;
    bool glowOn;
    bool warpOn;
};

float bilinear(const std::vector<float>& grid, int row, int column, float fy, float fx)
{
    const float* top = grid.data() + row * Texture::kCoarseColumns + column;
    const float* bottom = top + Texture::kCoarseColumns;
    const float upper = top[0] + (top[1] - top[0]) * fx;
    const float lower = bottom[0] + (bottom[1] - bottom[0]) * fx;
    return upper + (lower - upper) * fy;
}

void buildCoarse(Texture& t, const Setup& s, float flow)
{
    for (int j = 0; j < Texture::kCoarseRows; ++j) {
        for (int k = 0; k < Texture::kCoarseColumns; ++k) {
            const int n = j * Texture::kCoarseColumns + k;
            float u = static_cast<float>(2 * k) * s.sx + 0.35f * flow;
            float v = static_cast<float>(2 * j) * s.sy + 0.12f * flow;
            if (s.warpOn) {
                t.warpX[n] = s.hazeAmp * fbm2(1.3f * u + 5.1f, 1.3f * v + 1.7f, 21.0f + 0.7f * flow);
                t.warpY[n] = s.hazeAmp * fbm2(1.3f * u - 3.3f, 1.3f * v + 8.8f, 33.0f + 0.7f * flow);
                u += t.warpX[n];
                v += t.warpY[n];
            }
            t.coarseHue[n] = 6.0f * (1.6f * fbm2(0.55f * u + 17.0f, 0.55f * v + 3.0f, 50.0f + 0.5f * flow) + s.hueOffset);
            if (s.glowOn)
                t.coarseGlow[n] =
                    clamp01(1.6f * fbm2(0.7f * u + 31.7f, 0.7f * v - 12.3f, 7.0f + 0.8f * flow) + 0.25f);
        }
    }
}

void buildFine(Texture& t, const Setup& s, float flow)
{
    for (int r = 0; r < Texture::kFineRows; ++r) {
        const int row = r >> 1;
        const float fy = (r & 1) != 0 ? 0.5f : 0.0f;
        for (int c = 0; c < Texture::kFineColumns; ++c) {
            const int n = r * Texture::kFineColumns + c;
            const int column = c >> 1;
            const float fx = (c & 1) != 0 ? 0.5f : 0.0f;
            float u = static_cast<float>(c) * s.sx + 0.35f * flow;
            float v = static_cast<float>(r) * s.sy + 0.12f * flow;
            if (s.warpOn) {
                u += bilinear(t.warpX, row, column, fy, fx);
                v += bilinear(t.warpY, row, column, fy, fx);
            }
            float x = u, y = v, z = flow, weight = 1.0f, sum = 0.0f;
            for (int octave = 0; octave < 3; ++octave) {
                sum += weight * paperNoise(x, y, z);
                x *= 2.03f;
                y *= 2.03f;
                z *= 1.7f;
                weight *= 0.5f;
            }
            t.fineHeight[n] = std::clamp(sum / 1.75f * 1.9f, -1.0f, 1.0f);
            t.fineHue[n] = bilinear(t.coarseHue, row, column, fy, fx) / 6.0f;
            if (s.glowOn)
                t.fineGlow[n] = bilinear(t.coarseGlow, row, column, fy, fx);
        }
    }
}

// Where a texel samples the fine grids: the cell and the weights inside it.
struct FineSample {
    int index;
    float weight;
};

FineSample fineRowOf(int ry)
{
    const float gy = std::min((static_cast<float>(ry) + 0.5f) * 3.0f, 399.0f) * 79.0f / 399.0f;
    const int iy = std::min(static_cast<int>(gy), Texture::kFineRows - 2);
    return {iy, gy - static_cast<float>(iy)};
}

FineSample fineColumnOf(int cx)
{
    const float gx = std::min((static_cast<float>(cx) + 0.5f) * 3.0f, 619.0f) * 123.0f / 619.0f;
    const int ix = std::min(static_cast<int>(gx), Texture::kFineColumns - 2);
    return {ix, gx - static_cast<float>(ix)};
}

float sampleFine(const std::vector<float>& grid, FineSample row, FineSample column)
{
    const float* top = grid.data() + row.index * Texture::kFineColumns + column.index;
    const float* bottom = top + Texture::kFineColumns;
    const float fy = row.weight, fx = column.weight;
    return (1.0f - fy) * (1.0f - fx) * top[0] + (1.0f - fy) * fx * top[1] + fy * (1.0f - fx) * bottom[0]
           + fy * fx * bottom[1];
}

float sparkleOf(int cx, int ry, float z)
{
    const float k = std::floor(z);
    const float q = fade(z - k);
    const auto layer = static_cast<std::int32_t>(k);
    const float a = paperLattice(cx, ry, layer + 99);
    const float b = paperLattice(cx, ry, layer + 100);
    const float s = (a + (b - a) * q) / std::sqrt(q * q + (1.0f - q) * (1.0f - q));
    const float level = 0.5f * s + 0.5f;
    return level < 0.0f ? 0.0f : 0.45f * std::min(1.0f, level);
}

// The wash wheel closes from wash3 back to wash1.
struct WashWheel {
    Rgb colours[6];
};

WashWheel washWheelOf(const Palette& p)
{
    return {{rgb(p.wash1), rgb(p.wash2), rgb(p.wash4), rgb(p.wash5), rgb(p.wash6), rgb(p.wash3)}};
}

Rgb washColour(const WashWheel& wheel, Rgb base, const Setup& s, float h)
{
    const float pos = 6.0f * (h - std::floor(h));
    const int i0 = static_cast<int>(pos) % 6;
    const int i1 = (i0 + 1) % 6;
    const float t = pos - std::floor(pos);
    const float w = t * t * (3.0f - 2.0f * t);
    Rgb c = lerp(base, lerp(wheel.colours[i0], wheel.colours[i1], w), s.washAmount);
    if (s.tintAmount != 0.0f)
        c = lerp(c, s.tintColour, std::abs(s.tintAmount));
    if (s.shineAmount > 0.0f)
        c = lerp(c, Rgb{255.0f, 255.0f, 255.0f}, s.shineAmount);
    else if (s.shineAmount < 0.0f)
        c = {c.r * (1.0f + s.shineAmount), c.g * (1.0f + s.shineAmount), c.b * (1.0f + s.shineAmount)};
    return c;
}

void buildTexels(Texture& t, const Palette& palette, const Setup& s, float shimmerPhase)
{
    const WashWheel wheel = washWheelOf(palette);
    const Rgb base = rgb(palette.wash1);
    FineSample columns[Texture::kColumns];
    for (int cx = 0; cx < Texture::kColumns; ++cx)
        columns[cx] = fineColumnOf(cx);
    for (int ry = 0; ry < Texture::kRows; ++ry) {
        const FineSample row = fineRowOf(ry);
        for (int cx = 0; cx < Texture::kColumns; ++cx) {
            t.heightMap[ry][cx] = sampleFine(t.fineHeight, row, columns[cx]);
            t.glowMap[ry][cx] = s.glowOn ? sampleFine(t.fineGlow, row, columns[cx]) : 0.0f;
            t.grain[ry][cx] = 0.55f * t.fibre[ry][cx] + sparkleOf(cx, ry, shimmerPhase + t.phase[ry][cx]);
            const Rgb c = washColour(wheel, base, s, sampleFine(t.fineHue, row, columns[cx]));
            t.colour[ry][cx][0] = c.r;
            t.colour[ry][cx][1] = c.g;
            t.colour[ry][cx][2] = c.b;
        }
    }
}

// Per-rebuild constants of the image pass.
struct Ink {
    bool night;
    bool glowOn;
    float expo;
    float lineStrength;
    float glowLevel;
    float sheen;
    Rgb paper, shade, glowColour;
    Rgb lineTint;
    float firstLevel;
    int lineCount;
};

Ink inkOf(const Palette& palette, int look, float feed, float exposure, float glowLevel, float sheen,
          float burnSmooth)
{
    Ink ink{};
    ink.night = look == 2;
    ink.glowOn = glowLevel > 0.001f;
    ink.expo = exposure * (ink.night ? 1.0f : 3.0f);
    ink.lineStrength = 0.55f * std::min(1.0f, 0.35f + ink.expo);
    ink.glowLevel = glowLevel;
    ink.sheen = sheen;
    ink.paper = rgb(palette.paper);
    ink.shade = rgb(palette.shade);
    const float ratio = 0.35f * burnSmooth / std::max(glowLevel, 0.001f);
    const float toAmber = ratio < 0.0f ? 0.0f : 0.8f * std::min(1.0f, ratio);
    ink.glowColour = rgb(palette.verb.interpolatedWith(palette.amber, toAmber));
    if (ink.night)
        ink.lineTint = {1.25f, 1.25f, 1.25f};
    else if (palette.glow.getAlpha() == 0)
        ink.lineTint = {0.6f, 0.6f, 0.6f};
    else
        ink.lineTint = {palette.glow.getRed() / 255.0f, palette.glow.getGreen() / 255.0f,
                        palette.glow.getBlue() / 255.0f};
    ink.firstLevel = ink.night ? 0.3f : 0.105f;
    ink.lineCount = 1 + static_cast<int>(2.5f * feed);
    return ink;
}

float channelByte(float c)
{
    return std::clamp(c + 0.5f, 0.0f, 255.0f);
}

void paintImage(Texture& t, const Ink& ink)
{
    juce::Image::BitmapData pixels(t.image, juce::Image::BitmapData::writeOnly);
    const auto& F = t.heightMap;
    for (int ry = 0; ry < Texture::kRows; ++ry) {
        const int up = std::max(ry - 1, 0), down = std::min(ry + 1, Texture::kRows - 1);
        auto* line = reinterpret_cast<std::uint32_t*>(pixels.getLinePointer(ry));
        for (int cx = 0; cx < Texture::kColumns; ++cx) {
            const int left = std::max(cx - 1, 0), right = std::min(cx + 1, Texture::kColumns - 1);
            const float f = F[ry][cx];
            const float gx = (F[ry][right] - F[ry][left]) / static_cast<float>(right - left);
            const float gy = (F[down][cx] - F[up][cx]) / static_cast<float>(down - up);
            const float g = std::max(std::sqrt(gx * gx + gy * gy), 1e-4f);
            const float grain = t.grain[ry][cx];
            const float lgt = (1.0f - ink.sheen) + 2.0f * ink.sheen * grain;
            const Rgb a{t.colour[ry][cx][0], t.colour[ry][cx][1], t.colour[ry][cx][2]};
            Rgb c;
            const float gl = t.glowMap[ry][cx] * t.glowMap[ry][cx] * ink.glowLevel;
            if (ink.night) {
                const float d = lgt * ink.expo * (f < 0.0f ? -f : 1.2f * f);
                c = lerp(ink.paper, f < 0.0f ? ink.shade : a, d);
                if (ink.glowOn)
                    c = lerp(c, ink.glowColour, gl);
            } else {
                const float m = std::sqrt(g * g / 6.0f + 0.0049f);
                const float edge = (-0.09f - f) / m;
                const float e = std::exp(-(edge * edge));
                const float g2 = std::max(g, 0.05f);
                const float st = clamp01((-f - (0.105f - 0.5f * g2)) / g2);
                const float ss = st * st * (3.0f - 2.0f * st);
                const float d = clamp01(lgt * (((0.07f / m) * e * 0.6f + ss) * ink.expo * 0.6f));
                c = {ink.paper.r * ((1.0f - d) + d * a.r / 255.0f), ink.paper.g * ((1.0f - d) + d * a.g / 255.0f),
                     ink.paper.b * ((1.0f - d) + d * a.b / 255.0f)};
                if (ink.glowOn)
                    c = {c.r * ((1.0f - gl) + gl * ink.glowColour.r / 255.0f),
                         c.g * ((1.0f - gl) + gl * ink.glowColour.g / 255.0f),
                         c.b * ((1.0f - gl) + gl * ink.glowColour.b / 255.0f)};
            }
            const float fs = ink.night ? f : -f;
            float alpha = 0.0f;
            for (int i = 0; i < ink.lineCount; ++i) {
                const float lt = (fs - (ink.firstLevel + 0.14f * static_cast<float>(i))) / g;
                alpha = std::max(alpha, clamp01(std::min(1.5f - lt, lt + 0.5f)));
            }
            if (alpha > 0.0f) {
                const Rgb lineColour{std::min(255.0f, a.r * ink.lineTint.r), std::min(255.0f, a.g * ink.lineTint.g),
                                     std::min(255.0f, a.b * ink.lineTint.b)};
                c = lerp(c, lineColour, alpha * std::min(1.0f, (0.5f * grain + 0.75f) * ink.lineStrength));
            }
            line[cx] = 0xff000000u | (static_cast<std::uint32_t>(channelByte(c.r)) << 16)
                       | (static_cast<std::uint32_t>(channelByte(c.g)) << 8)
                       | static_cast<std::uint32_t>(channelByte(c.b));
        }
    }
}

} // namespace

float paperLattice(std::int32_t i, std::int32_t j, std::int32_t k)
{
    const std::uint32_t h = (static_cast<std::uint32_t>(i) * 374761393u) ^ (static_cast<std::uint32_t>(j) * 668265263u)
                            ^ (static_cast<std::uint32_t>(k) * 1274126177u);
    return static_cast<float>(2.0 * mix(h) / 4294967295.0 - 1.0);
}

float paperNoise(float x, float y, float z)
{
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const auto i = static_cast<std::int32_t>(fx), j = static_cast<std::int32_t>(fy), k = static_cast<std::int32_t>(fz);
    const float qx = fade(x - fx), qy = fade(y - fy), qz = fade(z - fz);
    auto plane = [&](std::int32_t kk) {
        const float a = paperLattice(i, j, kk), b = paperLattice(i + 1, j, kk);
        const float c = paperLattice(i, j + 1, kk), d = paperLattice(i + 1, j + 1, kk);
        const float top = a + (b - a) * qx, bottom = c + (d - c) * qx;
        return top + (bottom - top) * qy;
    };
    const float near = plane(k), far = plane(k + 1);
    return near + (far - near) * qz;
}

PaperTexture::PaperTexture()
    : fineHeight(kFineRows * kFineColumns, 0.0f), fineGlow(kFineRows * kFineColumns, 0.0f),
      fineHue(kFineRows * kFineColumns, 0.0f), warpX(kCoarseRows * kCoarseColumns, 0.0f),
      warpY(kCoarseRows * kCoarseColumns, 0.0f), coarseHue(kCoarseRows * kCoarseColumns, 0.0f),
      coarseGlow(kCoarseRows * kCoarseColumns, 0.0f), fibre{}, phase{}, heightMap{}, glowMap{}, grain{}, colour{},
      image(juce::Image::ARGB, kColumns, kRows, true)
{
    for (int ry = 0; ry < kRows; ++ry) {
        const int yi = static_cast<int>(std::min((static_cast<float>(ry) + 0.5f) * 3.0f, 399.0f));
        for (int cx = 0; cx < kColumns; ++cx) {
            const int xi = static_cast<int>(std::min((static_cast<float>(cx) + 0.5f) * 3.0f, 619.0f));
            fibre[ry][cx] = 0.5f * paperNoise(0.42f * static_cast<float>(xi), 0.42f * static_cast<float>(yi), 3.3f) + 0.5f;
            phase[ry][cx] = 0.5f * (paperLattice(xi, yi, 7) + 1.0f);
        }
    }
}

PaperTexture::~PaperTexture() = default;

void PaperTexture::rebuild(const Palette& palette, int look, float gateLevel, float haze, float width, float shine,
                           float tint, float feed, float blend, float space, float choir, int interval,
                           float widthDefault, float shineDefault, float tintDefault, float blendDefault,
                           float spaceDefault, float choirDefault, float flow, float exposure, float glowLevel,
                           float transient, float sheen, float shimmerPhase, float burnSmooth)
{
    static constexpr float kIntervalShift[3] = {0.25f, 0.5f, 0.0f}; // fourth, fifth, octave

    Setup s{};
    const float scale = 200.0f * std::exp2(1.6f * (spaceDefault - space));
    const float widthRatio = (0.5714f * width + 0.6f) / (0.5714f * widthDefault + 0.6f);
    s.sy = 5.0f / scale;
    s.sx = s.sy / widthRatio;
    s.hazeAmp = 0.55f * haze * std::min(1.0f, (1.0f - blend) / std::max(1.0f - blendDefault, 0.01f));
    s.washAmount = std::min(1.0f, blend / std::max(blendDefault, 0.01f)) * palette.washGain * 0.38f;
    s.hueOffset = 0.04f * flow + 0.2f * gateLevel + 0.3f * transient + kIntervalShift[std::clamp(interval, 0, 2)]
                  + 0.15f * (choir - choirDefault);
    s.tintAmount = 0.7f * (tintDefault - tint);
    s.tintColour = rgb(s.tintAmount > 0.0f ? palette.amber : palette.sky);
    s.shineAmount = 0.6f * (shine - shineDefault);
    s.glowOn = glowLevel > 0.001f;
    s.warpOn = s.hazeAmp > 0.001f;

    buildCoarse(*this, s, flow);
    buildFine(*this, s, flow);
    buildTexels(*this, palette, s, shimmerPhase);
    paintImage(*this, inkOf(palette, look, feed, exposure, glowLevel, sheen, burnSmooth));
}

} // namespace kelvo::ui
