/*
 * Computes 3-D value noise. paperLattice mixes an integer node's coordinates with wrap-around
 * 32-bit multiplies and xor-shifts into a value in -1..1. paperNoise blends the eight lattice
 * values around a point, using a quintic fade on each axis.
 */
#include "ui/editor/context/PaperNoise.h"

#include <cmath>

namespace kelvo::ui {

namespace {

float fade(float t)
{
    // This is 6t^5 - 15t^4 + 10t^3. It is 0 at t = 0 and 1 at t = 1, with zero slope and curvature
    // at both ends, so neighbouring cells join smoothly. t = 0.5 gives 0.5.
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

} // namespace

float paperLattice(std::int32_t i, std::int32_t j, std::int32_t k)
{
    std::uint32_t h = (static_cast<std::uint32_t>(i) * 374761393u) ^ (static_cast<std::uint32_t>(j) * 668265263u)
        ^ (static_cast<std::uint32_t>(k) * 1274126177u);
    h ^= h >> 13;
    h *= 1274126177u;
    h ^= h >> 16;
    // The product by the reciprocal rounds to the same float as the quotient
    // 2 h / (2^32 - 1) - 1 for every 32-bit h, and is much cheaper.
    return static_cast<float>(static_cast<double>(h) * (2.0 / 4294967295.0) - 1.0);
}

float paperNoise(float x, float y, float z)
{
    // Floor rather than truncation, so negative coordinates pick the node below: x = -0.25 gives
    // node -1 and fraction 0.75.
    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    const auto i = static_cast<std::int32_t>(fx), j = static_cast<std::int32_t>(fy), k = static_cast<std::int32_t>(fz);
    const float qx = fade(x - fx), qy = fade(y - fy), qz = fade(z - fz);
    auto plane = [&](std::int32_t kk) {
        const float a = paperLattice(i, j, kk), b = paperLattice(i + 1, j, kk);
        const float c = paperLattice(i, j + 1, kk), d = paperLattice(i + 1, j + 1, kk);
        const float top = a + (b - a) * qx, bottom = c + (d - c) * qx;
        return top + (bottom - top) * qy;
    };
    // Each plane blends its four nodes along x, then along y; the two planes are then blended
    // along z.
    const float near = plane(k), far = plane(k + 1);
    return near + (far - near) * qz;
}

} // namespace kelvo::ui
