#include "ui/editor/context/PaperTexture.h"

#include <algorithm>
#include <cmath>

namespace kelvo::ui {

namespace {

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
{}

PaperTexture::~PaperTexture() = default;

void PaperTexture::rebuild(const Palette&, int, float, float, float, float, float, float, float, float, float, int,
                           float, float, float, float, float, float, float, float, float, float, float, float, float)
{}

} // namespace kelvo::ui
