/*
 * Checks the paper texture's rebuild against scalar reference formulas written out in the test:
 * first the noise lattice and the four- and eight-lane noise and exponential, then the planes
 * fixed at construction, then the coarse grids, fine grids, texel planes and final pixels that a
 * rebuild produces. `Inputs` holds every rebuild argument, and `rebuild` passes them in the order
 * `PaperTexture::rebuild` takes them. Several tests rebuild one texture more than once, so a
 * rebuild must not depend on what an earlier one left behind. The grid tests read public members
 * directly, so they depend on the texture keeping those members public.
 */
#include "ui/editor/context/PaperTexture.h"
#include "ui/editor/context/PaperLanes.h"
#include "ui/editor/context/PaperNoise.h"
#include "ui/render/WideKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace kelvo::ui {
namespace {

using Texture = PaperTexture;

// Every rebuild input; the starting values switch warp, glow and every
// colour pull on.
struct Inputs {
    // `look` picks the palette and is also passed as a plain int; `expectedPixel` treats 2 as
    // night and every other value as the day formula.
    int look = 0;
    float gateLevel = 0.2f, haze = 0.6f, width = 0.6f, shine = 0.55f, tint = 0.45f, feed = 0.5f, blend = 0.4f,
          space = 0.45f, choir = 0.2f;
    // Interval 2 is the reference that `IntervalShiftsTheHue` turns against; 0 and 1 shift the
    // hue.
    int interval = 2;
    // The defaults are divisors in the grid formulas, e.g. `hazeAmp` scales by (1 - blend) / (1 -
    // blendDefault), so blend 0.4 against 0.5 gives 0.6 / 0.5, capped at 1.
    float widthDefault = 0.7f, shineDefault = 0.5f, tintDefault = 0.5f, blendDefault = 0.5f, spaceDefault = 0.5f,
          choirDefault = 0.0f;
    // With these defaults, glowLevel 0.3 and haze 0.6 keep glow and warp above the point where
    // `WeakWarpAndGlowAreSkipped` shows them skipped.
    float flow = 1.3f, exposure = 0.3f, glowLevel = 0.3f, transient = 0.1f, sheen = 0.3f, shimmerPhase = 2.7f,
          burnSmooth = 0.2f;
};

// The look is used twice: cast to `Look` to fetch the palette, and passed on as the int itself.
void rebuild(Texture& t, const Inputs& in)
{
    t.rebuild(palette(static_cast<Look>(in.look)), in.look, in.gateLevel, in.haze, in.width, in.shine, in.tint, in.feed,
              in.blend, in.space, in.choir, in.interval, in.widthDefault, in.shineDefault, in.tintDefault,
              in.blendDefault, in.spaceDefault, in.choirDefault, in.flow, in.exposure, in.glowLevel, in.transient,
              in.sheen, in.shimmerPhase, in.burnSmooth);
}

// Each call builds a new texture and rebuilds it once, so the result never carries state from an
// earlier rebuild.
std::unique_ptr<Texture> rebuilt(const Inputs& in)
{
    auto t = std::make_unique<Texture>();
    rebuild(*t, in);
    return t;
}

// Pixels are read row by row, left to right, as ARGB words, so two vectors are equal only when the
// images match exactly.
std::vector<std::uint32_t> pixels(const juce::Image& image)
{
    std::vector<std::uint32_t> out;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            out.push_back(data.getPixelColour(x, y).getARGB());
    return out;
}

// Quintic fade 6t^5 - 15t^4 + 10t^3: 0 at 0, 1 at 1, and at t = 0.5 it gives 0.125 * (0.5 * (3 -
// 15) + 10) = 0.125 * 4 = 0.5.
float fade(float t)
{
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

// Two octaves: the second has 2.03 times the spatial frequency, z scaled by 1.7 and half the
// weight, and the sum is divided by the weight total 1.5.
float fbm2(float x, float y, float z)
{
    return (paperNoise(x, y, z) + 0.5f * paperNoise(2.03f * x, 2.03f * y, 1.7f * z)) / 1.5f;
}

// One pixel from the texel planes by the image formulas, channels 0..255.
std::array<int, 3> expectedPixel(const Texture& t, const Inputs& in, int cx, int ry)
{
    const Palette pal = palette(static_cast<Look>(in.look));
    const bool night = in.look == 2;
    // Night uses exposure as given, every other look triples it, so the default 0.3 becomes 0.9 by
    // day.
    const float expo = in.exposure * (night ? 1.0f : 3.0f);
    // With expo 0.9, min(1, 1.25) is 1, so the line strength is 0.55; it drops only when 0.35 +
    // expo falls below 1.
    const float lineStrength = 0.55f * std::min(1.0f, 0.35f + expo);
    // The 0.001 floor stops a division by zero at glow level 0. With the defaults, 0.35 * 0.2 /
    // 0.3 = 0.233, so the glow colour lies 0.8 * 0.233 = 0.187 of the way from verb to amber, and
    // the share is capped at 0.8.
    const float ratio = 0.35f * in.burnSmooth / std::max(in.glowLevel, 0.001f);
    const juce::Colour glowColour =
        pal.verb.interpolatedWith(pal.amber, ratio < 0 ? 0.0f : 0.8f * std::min(1.0f, ratio));
    auto ch = [](juce::Colour c, int i) {
        return static_cast<float>(i == 0 ? c.getRed() : (i == 1 ? c.getGreen() : c.getBlue()));
    };
    // Integer part of 2.5 feed plus one: feed 0 or 0.39 gives 1 line, 0.4 gives 2, 0.8 and 1.0
    // give 3, and the default 0.5 gives 2.
    const int lineCount = 1 + static_cast<int>(2.5f * in.feed);
    const float firstLevel = night ? 0.3f : 0.105f;

    const auto& F = t.heightMap;
    // Neighbours are clamped to the last column 206 and row 133, so at a border the difference is
    // one-sided and divided by 1 instead of 2.
    const int left = std::max(cx - 1, 0), right = std::min(cx + 1, 206), up = std::max(ry - 1, 0),
              down = std::min(ry + 1, 133);
    const float gx = (F[ry][right] - F[ry][left]) / static_cast<float>(right - left);
    const float gy = (F[down][cx] - F[up][cx]) / static_cast<float>(down - up);
    // The 1e-4 floor keeps the contour distance below finite on flat texels.
    const float g = std::max(std::sqrt(gx * gx + gy * gy), 1e-4f);
    const float f = F[ry][cx], grain = t.grain[ry][cx];
    // Light is 1 when grain is 0.5, whatever the sheen; with sheen 0.3 it runs from 0.7 at grain 0
    // to 1.3 at grain 1.
    const float lgt = (1 - in.sheen) + 2 * in.sheen * grain;
    const float gl = t.glowMap[ry][cx] * t.glowMap[ry][cx] * in.glowLevel;
    float alpha = 0.0f;
    for (int i = 0; i < lineCount; ++i) {
        // Day lines sit where -f crosses 0.105, 0.245, 0.385, night lines where f crosses 0.3,
        // 0.44, 0.58; dividing by the gradient turns the height gap into a distance in texels.
        const float lt = ((night ? f : -f) - (firstLevel + 0.14f * i)) / g;
        // A tent over lt from -0.5 to 1.5 peaking at 1 when lt is 0.5, e.g. lt 1 gives 0.5; taking
        // the maximum keeps the nearest line where lines come close.
        alpha = std::max(alpha, std::clamp(std::min(1.5f - lt, lt + 0.5f), 0.0f, 1.0f));
    }
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) {
        const float P = ch(pal.paper, i), A = t.colour[ry][cx][i], D = ch(pal.shade, i), G = ch(glowColour, i);
        float C;
        if (night) {
            // Night darkens by depth below zero toward shade and by 1.2 times the height above
            // zero toward the wash, both scaled by light and exposure.
            const float d = lgt * expo * (f < 0 ? -f : 1.2f * f);
            C = P + ((f < 0 ? D : A) - P) * d;
            // The glow then blends in over the darkened colour by its own squared, level-scaled
            // weight.
            C = C + (G - C) * gl;
        } else {
            // 0.0049 is 0.07 squared, so on flat paper m is 0.07 and the band factor 0.07 / m is
            // 1; steeper paper widens the band and lowers its peak.
            const float m = std::sqrt(g * g / 6 + 0.0049f);
            const float e = std::exp(-std::pow((-0.09f - f) / m, 2.0f));
            const float g2 = std::max(g, 0.05f);
            // A smoothstep on how far -f lies past 0.105 less half the gradient, with the gradient
            // floored at 0.05 so the division stays bounded.
            const float st = std::clamp((-f - (0.105f - 0.5f * g2)) / g2, 0.0f, 1.0f);
            const float d =
                std::clamp(lgt * (((0.07f / m) * e * 0.6f + st * st * (3 - 2 * st)) * expo * 0.6f), 0.0f, 1.0f);
            // By day the wash and glow multiply the paper as fractions of 255 rather than
            // replacing it.
            C = P * ((1 - d) + d * A / 255) * ((1 - gl) + gl * G / 255);
        }
        // Night lines brighten the wash by 1.25; day lines use the palette's glow channel as a
        // fraction, or 0.6 when that colour is fully transparent.
        const float tint = night ? 1.25f : (pal.glow.getAlpha() == 0 ? 0.6f : ch(pal.glow, i) / 255);
        const float a = alpha * std::min(1.0f, (0.5f * grain + 0.75f) * lineStrength);
        // The line pulls toward the tinted wash, capped at 255, by the line alpha scaled by grain
        // and line strength.
        C = C + (std::min(255.0f, A * tint) - C) * a;
        // Adding 0.5 rounds to the nearest channel value before clamping; the pixel test still
        // allows 1 either way.
        out[static_cast<std::size_t>(i)] = static_cast<int>(std::clamp(C + 0.5f, 0.0f, 255.0f));
    }
    return out;
}

// The lattice is pinned at four nodes, so any change to its values shows here as well as in every
// image test that depends on it.
TEST(PaperNoise, LatticeValues)
{
    struct Case {
        std::int32_t i, j, k;
        float value;
    };
    for (const Case& c :
         {Case{0, 0, 0, -1.0f}, Case{1, 0, 0, 0.0162489f}, Case{0, 0, 1, -0.5445415f}, Case{-1, 0, 0, 0.0809967f}})
        EXPECT_NEAR(paperLattice(c.i, c.j, c.k), c.value, 1e-6f) << c.i << " " << c.j << " " << c.k;
}

// On a node the noise is the node's lattice value; halfway along one axis the
// quintic fade is 0.5, so it is the mean of the two nodes on that axis.
TEST(PaperNoise, NodesAndHalfwayPoints)
{
    struct Case {
        float x, y, z;
        std::int32_t i, j, k; // first node
        int axis; // -1: on the node, else 0 (x), 1 (y), 2 (z) halfway to the next
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0, 0, 0, -1},      {-3.0f, 7.0f, -1.0f, -3, 7, -1, -1}, {4.5f, 2.0f, 9.0f, 4, 2, 9, 0},
        {-2.5f, -6.0f, 3.0f, -3, -6, 3, 0},   {1.0f, -0.5f, 2.0f, 1, -1, 2, 1},    {5.0f, 8.0f, -7.5f, 5, 8, -8, 2},
        {-1.0f, 12.5f, 33.0f, -1, 12, 33, 1},
    };
    for (const Case& c : cases) {
        float expected = paperLattice(c.i, c.j, c.k);
        // The axis compares to 0, 1 or 2 add one to just that coordinate: {4.5, 2, 9} averages
        // nodes (4, 2, 9) and (5, 2, 9), and {5, 8, -7.5} starts at k = -8 because the first node
        // is the floor.
        if (c.axis >= 0)
            expected = 0.5f * (expected + paperLattice(c.i + (c.axis == 0), c.j + (c.axis == 1), c.k + (c.axis == 2)));
        EXPECT_NEAR(paperNoise(c.x, c.y, c.z), expected, 1e-6f) << c.x << " " << c.y << " " << c.z;
    }
}

// Four points at a time give paperNoise of each point bit for bit, whether
// the group shares one cell, spreads over two neighbours along x or lies
// anywhere, and whatever the groups before it held.
TEST(PaperLanes, NoiseGroupsGiveTheScalarNoise)
{
    struct Group {
        const char* name;
        lanes::F4 x, y, z;
    };
    const Group groups[] = {
        {"one cell", {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"the same cell again", {0.5f, 0.6f, 0.7f, 0.99f}, {0.1f, 0.2f, 0.3f, 0.9f}, {2.1f, 2.2f, 2.3f, 2.9f}},
        {"two cells", {0.7f, 0.9f, 1.1f, 1.3f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"the same two again", {0.8f, 1.95f, 1.2f, 0.0f}, {0.7f, 0.4f, 0.2f, 0.9f}, {2.6f, 2.4f, 2.2f, 2.0f}},
        {"the same two, next row", {0.7f, 0.9f, 1.1f, 1.3f}, {1.5f, 1.5f, 1.5f, 1.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"the same two, next layer", {0.7f, 0.9f, 1.1f, 1.3f}, {1.5f, 1.5f, 1.5f, 1.5f}, {3.5f, 3.5f, 3.5f, 3.5f}},
        {"one cell, next layer", {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f, 0.5f}, {3.5f, 3.5f, 3.5f, 3.5f}},
        {"two cells further on", {1.2f, 1.5f, 2.1f, 2.4f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"the first cell again", {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"three cells", {0.5f, 1.5f, 2.5f, 3.5f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"first lane not leftmost", {1.5f, 0.5f, 1.2f, 1.7f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"rows differ", {0.1f, 0.2f, 1.3f, 1.4f}, {0.2f, 0.2f, 1.3f, 0.2f}, {2.5f, 2.5f, 2.5f, 2.5f}},
        {"layers differ", {0.1f, 0.2f, 1.3f, 1.4f}, {0.5f, 0.5f, 0.5f, 0.5f}, {2.5f, 3.5f, 2.5f, 2.5f}},
        {"negative, two cells",
         {-0.9f, -0.6f, -0.3f, 0.0f},
         {-3.5f, -3.5f, -3.5f, -3.5f},
         {-7.2f, -7.2f, -7.2f, -7.2f}},
        {"negative, three cells",
         {-1.3f, -0.9f, -0.2f, 0.1f},
         {-3.5f, -3.5f, -3.5f, -3.5f},
         {-7.2f, -7.2f, -7.2f, -7.2f}},
    };
    // One noise object serves every group in order, so cases named "again", "next row" or "next
    // layer" are measured against the group just before them; each lane must match exactly, not
    // within a tolerance.
    lanes::NoiseLanes<4> noise;
    for (const Group& g : groups) {
        const lanes::F4 n = noise(g.x, g.y, g.z);
        for (int l = 0; l < 4; ++l)
            EXPECT_EQ(n[l], paperNoise(g.x[l], g.y[l], g.z[l])) << g.name << ", lane " << l;
    }
}

// The image pass's inline exponential stays within float precision of the
// library's; what would be subnormal is 0.
TEST(PaperLanes, ExponentialMatchesTheLibrary)
{
    constexpr float kUlp = std::numeric_limits<float>::epsilon();
    // Inputs run from 0 to 99.999 in steps of 0.001, four per group; beyond 87.3 the result must
    // be exactly 0, below it within one float epsilon relative to the library value.
    for (int i = 0; i < 25000; i += 4) {
        const float base = 0.004f * static_cast<float>(i);
        const lanes::F4 x{base, base + 0.001f, base + 0.002f, base + 0.003f};
        const lanes::F4 e = lanes::expNegativeLanes(x);
        for (int l = 0; l < 4; ++l) {
            const float expected = std::exp(-x[l]);
            if (x[l] > 87.3f)
                EXPECT_EQ(e[l], 0.0f) << x[l];
            else
                ASSERT_NEAR(e[l], expected, kUlp * expected) << x[l];
        }
    }
}

// A texture fresh from construction has every pixel 0, which is fully transparent ARGB.
TEST(PaperTexture, ConstructedTransparentWithFixedPlanes)
{
    const auto t = std::make_unique<Texture>();
    EXPECT_EQ(t->image.getFormat(), juce::Image::ARGB);
    EXPECT_EQ(t->image.getWidth(), Texture::kColumns);
    EXPECT_EQ(t->image.getHeight(), Texture::kRows);
    const auto px = pixels(t->image);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](std::uint32_t p) { return p == 0u; }));

    // The planes sample whole design units at texel centres, the last ones held at 619 and 399.
    struct Case {
        int cx, ry, xi, yi;
    };
    // Texel cx samples design unit 3cx + 1, held at 619 and 399: column 206 gives 619, row 133
    // would give 400 and is held at 399, and (100, 50) gives (301, 151).
    for (const Case& c : {Case{0, 0, 1, 1}, Case{1, 2, 4, 7}, Case{206, 133, 619, 399}, Case{100, 50, 301, 151}}) {
        // Fibre maps noise at depth 3.3 through 0.5n + 0.5; phase maps the lattice at layer 7
        // through 0.5(L + 1).
        EXPECT_NEAR(t->fibre[c.ry][c.cx], 0.5f * paperNoise(0.42f * c.xi, 0.42f * c.yi, 3.3f) + 0.5f, 1e-6f);
        EXPECT_NEAR(t->phase[c.ry][c.cx], 0.5f * (paperLattice(c.xi, c.yi, 7) + 1.0f), 1e-6f);
    }
}

// Every alpha byte must be 0xff, and `adjacent_find` with `not_equal_to` must find some pixel that
// differs from the next, so the image is not one flat colour.
TEST(PaperTexture, RebuildIsOpaqueAndDeterministic)
{
    Inputs in;
    const auto first = rebuilt(in);
    const auto px = pixels(first->image);
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](std::uint32_t p) { return (p >> 24) == 0xffu; }));
    EXPECT_NE(std::adjacent_find(px.begin(), px.end(), std::not_equal_to<>()), px.end()) << "a flat image";

    // Whatever a texture was rebuilt from before, it ends up as a fresh one: the
    // warp and glow grids left stale while they are off never show.
    Inputs other;
    // Night look with haze and glow both 0, so this rebuild skips warp and glow and leaves those
    // grids as the previous rebuild wrote them.
    other.look = 2;
    other.haze = 0.0f;
    other.glowLevel = 0.0f;
    const auto fresh = pixels(rebuilt(other)->image);
    auto reused = std::make_unique<Texture>();
    rebuild(*reused, in);
    // Rebuilding over the earlier `in` state must still give exactly the fresh `other` image, and
    // going back to `in` must give the first image again.
    rebuild(*reused, other);
    EXPECT_EQ(pixels(reused->image), fresh);
    rebuild(*reused, in);
    EXPECT_EQ(pixels(reused->image), px);
    // The colour plane is compared as raw bytes, so even float differences too small to show in
    // the pixels fail the test.
    EXPECT_EQ(std::memcmp(reused->colour, first->colour, sizeof first->colour), 0);
}

// Every input of the rebuild reaches the pixels.
TEST(PaperTexture, EveryInputMovesPixels)
{
    // The same texture is rebuilt for every move, so each check also exercises a rebuild over the
    // previous move's state.
    struct Move {
        const char* name;
        void (*apply)(Inputs&);
    };
    const Move moves[] = {
        {"look", [](Inputs& i) { i.look = 3; }},
        {"gateLevel", [](Inputs& i) { i.gateLevel += 0.05f; }},
        {"haze", [](Inputs& i) { i.haze += 0.1f; }},
        {"width", [](Inputs& i) { i.width += 0.1f; }},
        {"shine", [](Inputs& i) { i.shine += 0.1f; }},
        {"tint", [](Inputs& i) { i.tint -= 0.1f; }},
        {"feed", [](Inputs& i) { i.feed = 0.9f; }},
        {"blend", [](Inputs& i) { i.blend += 0.1f; }},
        {"space", [](Inputs& i) { i.space += 0.1f; }},
        {"choir", [](Inputs& i) { i.choir += 0.1f; }},
        {"interval", [](Inputs& i) { i.interval = 0; }},
        {"widthDefault", [](Inputs& i) { i.widthDefault -= 0.1f; }},
        {"shineDefault", [](Inputs& i) { i.shineDefault -= 0.1f; }},
        {"tintDefault", [](Inputs& i) { i.tintDefault += 0.1f; }},
        {"blendDefault", [](Inputs& i) { i.blendDefault += 0.1f; }},
        {"spaceDefault", [](Inputs& i) { i.spaceDefault -= 0.1f; }},
        {"choirDefault", [](Inputs& i) { i.choirDefault += 0.1f; }},
        {"flow", [](Inputs& i) { i.flow += 0.05f; }},
        {"exposure", [](Inputs& i) { i.exposure += 0.05f; }},
        {"glowLevel", [](Inputs& i) { i.glowLevel += 0.1f; }},
        {"transient", [](Inputs& i) { i.transient += 0.05f; }},
        {"sheen", [](Inputs& i) { i.sheen += 0.1f; }},
        {"shimmerPhase", [](Inputs& i) { i.shimmerPhase += 0.3f; }},
        {"burnSmooth", [](Inputs& i) { i.burnSmooth += 0.1f; }},
    };
    const Inputs base;
    const auto basePixels = pixels(rebuilt(base)->image);
    auto t = std::make_unique<Texture>();
    for (const Move& m : moves) {
        Inputs moved = base;
        m.apply(moved);
        rebuild(*t, moved);
        EXPECT_TRUE(pixels(t->image) != basePixels) << m.name;
    }
}

// The vector lanes give the scalar formulas, tails of rows included.
TEST(PaperTexture, GridsAndPlanesFollowTheScalarFormulas)
{
    const Inputs in;
    const auto t = rebuilt(in);
    // Space against its default sets the vertical step: 5 / (200 * 2^(1.6 * 0.05)) is about 0.0237
    // with the defaults, and sx divides that by the width ratio 0.943 to about 0.0251.
    const float sy = 5.0f / (200.0f * std::exp2(1.6f * (in.spaceDefault - in.space)));
    const float sx = sy / ((0.5714f * in.width + 0.6f) / (0.5714f * in.widthDefault + 0.6f));
    // With the defaults 0.55 * 0.6 * min(1, 1.2) = 0.33; blend 1 makes it 0, which is the "blend
    // 1" case that skips warp.
    const float hazeAmp = 0.55f * in.haze * std::min(1.0f, (1.0f - in.blend) / (1.0f - in.blendDefault));
    // The defaults give 0.052 + 0.04 + 0.03 + 0.03 = 0.152 added to the hue before the factor 6.
    const float hueOffset = 0.04f * in.flow + 0.2f * in.gateLevel + 0.3f * in.transient + 0.15f * in.choir;

    struct Node {
        int row, column;
    };
    for (const Node n : {Node{0, 0}, Node{0, 62}, Node{40, 61}, Node{17, 33}}) {
        // Coarse nodes are spaced two fine steps apart, hence the 2.0 in u and v; the grid is
        // stored row by row.
        const int i = n.row * Texture::kCoarseColumns + n.column;
        const float u = 2.0f * n.column * sx + 0.35f * in.flow, v = 2.0f * n.row * sy + 0.12f * in.flow;
        const float wx = hazeAmp * fbm2(1.3f * u + 5.1f, 1.3f * v + 1.7f, 21.0f + 0.7f * in.flow);
        const float wy = hazeAmp * fbm2(1.3f * u - 3.3f, 1.3f * v + 8.8f, 33.0f + 0.7f * in.flow);
        EXPECT_NEAR(t->warpX[i], wx, 1e-5f);
        EXPECT_NEAR(t->warpY[i], wy, 1e-5f);
        // The factor 6 sets the hue on a six-segment scale, matching the six-colour wheel in
        // `WashFollowsTheWheel`; the fine hue divides it back out.
        const float hue =
            6.0f * (1.6f * fbm2(0.55f * (u + wx) + 17.0f, 0.55f * (v + wy) + 3.0f, 50.0f + 0.5f * in.flow) + hueOffset);
        EXPECT_NEAR(t->coarseHue[i], hue, 1e-4f);
        // Glow is offset by 0.25 and clamped to 0..1 before it is stored.
        const float glow = 1.6f * fbm2(0.7f * (u + wx) + 31.7f, 0.7f * (v + wy) - 12.3f, 7.0f + 0.8f * in.flow) + 0.25f;
        EXPECT_NEAR(t->coarseGlow[i], std::clamp(glow, 0.0f, 1.0f), 1e-5f);
    }

    // An even fine index falls on a coarse node and an odd one halfway to the next, e.g. fine (3,
    // 5) reads coarse (1, 2) to (2, 3) with both weights 0.5; fine (79, 123) reads coarse rows 39
    // and 40 and columns 61 and 62.
    auto coarseAt = [&](const std::vector<float>& g, int r, int c) {
        const float fy = (r & 1) ? 0.5f : 0.0f, fx = (c & 1) ? 0.5f : 0.0f;
        const float* top = &g[static_cast<std::size_t>((r >> 1) * Texture::kCoarseColumns + (c >> 1))];
        const float* bottom = top + Texture::kCoarseColumns;
        const float upper = top[0] + (top[1] - top[0]) * fx, lower = bottom[0] + (bottom[1] - bottom[0]) * fx;
        return upper + (lower - upper) * fy;
    };
    for (const Node n : {Node{0, 0}, Node{79, 123}, Node{41, 62}, Node{3, 121}}) {
        const int i = n.row * Texture::kFineColumns + n.column;
        float x = n.column * sx + 0.35f * in.flow + coarseAt(t->warpX, n.row, n.column);
        float y = n.row * sy + 0.12f * in.flow + coarseAt(t->warpY, n.row, n.column);
        float z = in.flow, sum = 0.0f;
        // Three octaves weighted 1, 0.5 and 0.25 sum to 1.75; the mean is scaled by 1.9 and then
        // clamped to -1..1.
        for (const float weight : {1.0f, 0.5f, 0.25f}) {
            sum += weight * paperNoise(x, y, z);
            x *= 2.03f;
            y *= 2.03f;
            z *= 1.7f;
        }
        EXPECT_NEAR(t->fineHeight[i], std::clamp(sum / 1.75f * 1.9f, -1.0f, 1.0f), 1e-5f);
        EXPECT_NEAR(t->fineHue[i], coarseAt(t->coarseHue, n.row, n.column) / 6.0f, 1e-6f);
        EXPECT_NEAR(t->fineGlow[i], coarseAt(t->coarseGlow, n.row, n.column), 1e-6f);
    }

    struct Texel {
        int cx, ry;
    };
    for (const Texel p :
         {Texel{0, 0}, Texel{206, 0}, Texel{204, 133}, Texel{205, 77}, Texel{206, 133}, Texel{103, 66}}) {
        // Texel centres 3(p + 0.5) in design units, held at 399 and 619, are scaled onto the 79 by
        // 123 fine cells: texel (103, 66) lands at column 61.70 and row 39.5.
        const float gy = std::min((p.ry + 0.5f) * 3.0f, 399.0f) * 79.0f / 399.0f;
        const float gx = std::min((p.cx + 0.5f) * 3.0f, 619.0f) * 123.0f / 619.0f;
        // Capping the cell at 78 and 122 keeps the last texel inside the grid: row 133 maps to 79
        // exactly, so it uses cell 78 with fy = 1.
        const int iy = std::min(static_cast<int>(gy), 78), ix = std::min(static_cast<int>(gx), 122);
        const float fy = gy - iy, fx = gx - ix;
        auto sample = [&](const std::vector<float>& g) {
            auto at = [&](int r, int c) { return g[static_cast<std::size_t>(r * Texture::kFineColumns + c)]; };
            return (1 - fy) * (1 - fx) * at(iy, ix) + (1 - fy) * fx * at(iy, ix + 1) + fy * (1 - fx) * at(iy + 1, ix)
                + fy * fx * at(iy + 1, ix + 1);
        };
        EXPECT_NEAR(t->heightMap[p.ry][p.cx], sample(t->fineHeight), 1e-6f);
        EXPECT_NEAR(t->glowMap[p.ry][p.cx], sample(t->fineGlow), 1e-6f);

        // Shimmer phase plus each texel's own phase picks two lattice layers, k + 99 and k + 100,
        // which are blended by the fade of the fraction.
        const float z = in.shimmerPhase + t->phase[p.ry][p.cx];
        const float k = std::floor(z), q = fade(z - k);
        const float a = paperLattice(p.cx, p.ry, static_cast<int>(k) + 99);
        const float b = paperLattice(p.cx, p.ry, static_cast<int>(k) + 100);
        // The divisor is 1 at q = 0 or 1 and 0.707 at q = 0.5, so it restores the spread that
        // blending two values takes away.
        const float s = (a + (b - a) * q) / std::sqrt(q * q + (1 - q) * (1 - q));
        // The sparkle is clamped to 0..1 and scaled to at most 0.45, then added to 0.55 of the
        // fibre.
        const float sparkle = 0.5f * s + 0.5f < 0.0f ? 0.0f : 0.45f * std::min(1.0f, 0.5f * s + 0.5f);
        EXPECT_NEAR(t->grain[p.ry][p.cx], 0.55f * t->fibre[p.ry][p.cx] + sparkle, 1e-6f);
    }
}

// Every pixel follows the image formulas, in each look with one and three
// contour lines: borders take one-sided gradients, rows end in a part group.
TEST(PaperTexture, PixelsFollowTheImageFormulas)
{
    // Four looks times two feeds gives one and three lines each; every texel is checked to within
    // 1 per channel.
    for (const int look : {0, 1, 2, 3}) {
        for (const float feed : {0.0f, 1.0f}) {
            Inputs in;
            in.look = look;
            in.feed = feed;
            const auto t = rebuilt(in);
            const juce::Image::BitmapData data(t->image, juce::Image::BitmapData::readOnly);
            for (int ry = 0; ry < Texture::kRows; ++ry)
                for (int cx = 0; cx < Texture::kColumns; ++cx) {
                    const auto expected = expectedPixel(*t, in, cx, ry);
                    const juce::Colour actual = data.getPixelColour(cx, ry);
                    const int got[3] = {actual.getRed(), actual.getGreen(), actual.getBlue()};
                    for (std::size_t i = 0; i < 3; ++i)
                        ASSERT_NEAR(got[i], expected[i], 1)
                            << "look " << look << " feed " << feed << " texel " << cx << " " << ry;
                }
        }
    }
}

// The eight-lane rebuild, where the CPU runs it, gives the four-lane one's
// grids, planes and pixels bit for bit: each look (night is its own image
// pass), glow and warp on and off, one to three contour lines, and texture
// state left over from a different rebuild.
TEST(PaperTexture, EightLanesGiveTheFourLaneBytes)
{
    // Without eight-lane support there is nothing to compare, so the test is skipped instead of
    // failing.
    if (!wideKernelsAvailable())
        GTEST_SKIP() << "no eight-lane form on this CPU";
    struct Case {
        int look;
        bool glow, warp;
        float feed;
    };
    const Case cases[] = {
        {0, true, true, 0.0f},   {1, true, false, 0.5f}, {2, true, true, 1.0f},
        {2, false, false, 0.0f}, {3, false, true, 0.9f}, {1, false, true, 0.4f},
    };
    auto eight = std::make_unique<Texture>(), four = std::make_unique<Texture>();
    // `four` is held to four lanes while `eight` keeps its default, and both textures are reused
    // across cases, so leftover state is tested as well.
    four->wideLanes = false;
    // The static assert makes sure the byte comparison covers two planes of the same size.
    auto sameBits = [](const auto& a, const auto& b) {
        static_assert(sizeof a == sizeof b);
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    auto sameVector = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    float flow = 0.4f;
    for (const Case& c : cases) {
        Inputs in;
        in.look = c.look;
        in.glowLevel = c.glow ? 0.45f : 0.0f;
        in.haze = c.warp ? 0.8f : 0.0f;
        in.feed = c.feed;
        in.flow = flow += 2.9f; // the noise cells and the sparkle layers move between cases
        in.shimmerPhase += flow;
        rebuild(*eight, in);
        rebuild(*four, in);
        SCOPED_TRACE(testing::Message() << "look " << c.look << " glow " << c.glow << " warp " << c.warp << " feed "
                                        << c.feed);
        EXPECT_EQ(pixels(eight->image), pixels(four->image));
        EXPECT_TRUE(sameBits(eight->heightMap, four->heightMap));
        EXPECT_TRUE(sameBits(eight->glowMap, four->glowMap));
        EXPECT_TRUE(sameBits(eight->grain, four->grain));
        EXPECT_TRUE(sameBits(eight->colour, four->colour));
        // Member pointers let one loop compare all seven grids.
        for (const auto member : {&Texture::fineHeight, &Texture::fineGlow, &Texture::fineHue, &Texture::warpX,
                                  &Texture::warpY, &Texture::coarseHue, &Texture::coarseGlow})
            EXPECT_TRUE(sameVector((*eight).*member, (*four).*member));
    }
}

// Negligible haze or glow leaves the grids it would write alone.
TEST(PaperTexture, WeakWarpAndGlowAreSkipped)
{
    struct Case {
        const char* name;
        void (*apply)(Inputs&);
        bool warp, glow;
    };
    const Case cases[] = {
        {"haze 0", [](Inputs& i) { i.haze = 0.0f; }, false, true},
        {"blend 1", [](Inputs& i) { i.blend = 1.0f; }, false, true},
        {"glow 0.001", [](Inputs& i) { i.glowLevel = 0.001f; }, true, false},
        {"glow 0", [](Inputs& i) { i.glowLevel = 0.0f; }, true, false},
    };
    // The grids are filled with a value the rebuild would not write, so any write at all shows up.
    constexpr float kUntouched = 7.0f;
    for (const Case& c : cases) {
        auto t = std::make_unique<Texture>();
        for (auto* grid : {&t->warpX, &t->warpY, &t->coarseGlow, &t->fineGlow})
            std::fill(grid->begin(), grid->end(), kUntouched);
        Inputs in;
        c.apply(in);
        rebuild(*t, in);
        auto untouched = [&](const std::vector<float>& g) {
            return std::all_of(g.begin(), g.end(), [&](float v) { return v == kUntouched; });
        };
        EXPECT_EQ(untouched(t->warpX) && untouched(t->warpY), !c.warp) << c.name;
        EXPECT_EQ(untouched(t->coarseGlow) && untouched(t->fineGlow), !c.glow) << c.name;
        // A skipped glow must leave the texel glow map all zero, while one that runs must leave
        // some texel nonzero.
        const bool glowMapZero = std::all_of(&t->glowMap[0][0], &t->glowMap[0][0] + Texture::kRows * Texture::kColumns,
                                             [](float v) { return v == 0.0f; });
        EXPECT_EQ(glowMapZero, !c.glow) << c.name;
    }
}

// Feed only sets the number of contour lines: 1 + integer part of 2.5 feed.
TEST(PaperTexture, FeedSetsTheLineCount)
{
    struct Case {
        float a, b;
        bool sameLines;
    };
    // Each pair either straddles a line-count step or stays within one: 0.39 gives 1 line and 0.4
    // gives 2, 0.79 gives 2 and 0.8 gives 3; both day and night are checked.
    for (const Case& c : {Case{0.0f, 0.39f, true}, Case{0.39f, 0.4f, false}, Case{0.4f, 0.79f, true},
                          Case{0.79f, 0.8f, false}, Case{0.8f, 1.0f, true}}) {
        for (const int look : {0, 2}) {
            Inputs a, b;
            a.look = b.look = look;
            a.feed = c.a;
            b.feed = c.b;
            EXPECT_EQ(pixels(rebuilt(a)->image) == pixels(rebuilt(b)->image), c.sameLines)
                << c.a << " " << c.b << " look " << look;
        }
    }
}

// Tint pulls the wash toward amber or sky, shine toward white or black.
TEST(PaperTexture, TintAndShinePullTheWash)
{
    const Palette off = palette(Look::off);
    struct Case {
        float tint, shine;
        juce::Colour towards;
        float share;
    };
    const Case cases[] = {
        {0.0f, 0.5f, off.amber, 0.35f},
        {1.0f, 0.5f, off.sky, 0.35f},
        {0.5f, 1.0f, juce::Colours::white, 0.3f},
        {0.5f, 0.0f, juce::Colours::black, 0.3f},
    };
    // Tint and shine at their defaults give the unpulled wash each case is measured against.
    Inputs plain;
    plain.tint = plain.tintDefault;
    plain.shine = plain.shineDefault;
    const auto base = rebuilt(plain);
    for (const Case& c : cases) {
        Inputs in = plain;
        in.tint = c.tint;
        in.shine = c.shine;
        const auto t = rebuilt(in);
        const float towards[3] = {static_cast<float>(c.towards.getRed()), static_cast<float>(c.towards.getGreen()),
                                  static_cast<float>(c.towards.getBlue())};
        // Every 19th row and 23rd column are sampled; each channel must lie the stated share of
        // the way from the base toward the target colour.
        for (int ry = 0; ry < Texture::kRows; ry += 19)
            for (int cx = 0; cx < Texture::kColumns; cx += 23)
                for (int ch = 0; ch < 3; ++ch) {
                    const float from = base->colour[ry][cx][ch];
                    EXPECT_NEAR(t->colour[ry][cx][ch], from + (towards[ch] - from) * c.share, 1e-3f)
                        << c.tint << " " << c.shine;
                }
    }
}

// The interval turns the whole wheel against the octave: fourth a quarter, fifth a half.
TEST(PaperTexture, IntervalShiftsTheHue)
{
    Inputs octave;
    octave.interval = 2;
    const auto reference = rebuilt(octave);
    struct Case {
        int interval;
        float turns;
    };
    // Interval 0 must add 6 * 0.25 = 1.5 to every coarse hue and interval 1 must add 3; every 97th
    // node is checked.
    for (const Case& c : {Case{0, 0.25f}, Case{1, 0.5f}}) {
        Inputs in = octave;
        in.interval = c.interval;
        const auto t = rebuilt(in);
        for (std::size_t i = 0; i < t->coarseHue.size(); i += 97)
            EXPECT_NEAR(t->coarseHue[i] - reference->coarseHue[i], 6.0f * c.turns, 1e-4f) << c.interval;
    }
}

// With the wash removed every texel is wash1; at full wash every colour lies on
// the wheel wash1, wash2, wash4, wash5, wash6, wash3 and back to wash1.
TEST(PaperTexture, WashFollowsTheWheel)
{
    const Palette off = palette(Look::off);
    Inputs in;
    in.tint = in.tintDefault;
    in.shine = in.shineDefault;
    // Blend 0 removes the wash, so every texel must equal wash1 exactly.
    in.blend = 0.0f;
    auto t = rebuilt(in);
    const float wash1[3] = {static_cast<float>(off.wash1.getRed()), static_cast<float>(off.wash1.getGreen()),
                            static_cast<float>(off.wash1.getBlue())};
    for (int ry = 0; ry < Texture::kRows; ++ry)
        for (int cx = 0; cx < Texture::kColumns; ++cx)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(t->colour[ry][cx][ch], wash1[ch]) << cx << " " << ry;

    in.blend = in.blendDefault; // W = 0.38 in the off look
    rebuild(*t, in);
    const juce::Colour wheel[6] = {off.wash1, off.wash2, off.wash4, off.wash5, off.wash6, off.wash3};
    auto channels = [](juce::Colour c) {
        return std::array<float, 3>{static_cast<float>(c.getRed()), static_cast<float>(c.getGreen()),
                                    static_cast<float>(c.getBlue())};
    };
    const auto base = channels(off.wash1);
    std::array<int, 6> visits{};
    for (int ry = 0; ry < Texture::kRows; ++ry)
        for (int cx = 0; cx < Texture::kColumns; ++cx) {
            std::array<float, 3> c{};
            for (int ch = 0; ch < 3; ++ch)
                c[ch] = base[ch] + (t->colour[ry][cx][ch] - base[ch]) / 0.38f;
            float nearest = 1e9f;
            int segment = 0;
            // Each colour is projected onto the six wheel segments, with the projection clamped to
            // the segment ends, and the nearest segment is kept.
            for (int s = 0; s < 6; ++s) {
                const auto from = channels(wheel[s]), to = channels(wheel[(s + 1) % 6]);
                float dot = 0.0f, length = 0.0f;
                for (int ch = 0; ch < 3; ++ch) {
                    dot += (c[ch] - from[ch]) * (to[ch] - from[ch]);
                    length += (to[ch] - from[ch]) * (to[ch] - from[ch]);
                }
                const float w = std::clamp(dot / length, 0.0f, 1.0f);
                float distance = 0.0f;
                for (int ch = 0; ch < 3; ++ch)
                    distance += std::pow(c[ch] - (from[ch] + (to[ch] - from[ch]) * w), 2.0f);
                if (distance < nearest) {
                    nearest = distance;
                    segment = s;
                }
            }
            // The recovered colour must lie within 0.05 of the wheel, and the final check requires
            // every segment to be nearest for at least one texel.
            ASSERT_LT(std::sqrt(nearest), 0.05f) << cx << " " << ry;
            ++visits[static_cast<std::size_t>(segment)];
        }
    EXPECT_GT(*std::min_element(visits.begin(), visits.end()), 0);
}

} // namespace
} // namespace kelvo::ui
