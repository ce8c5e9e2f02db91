// The backing's vector kernels (four and eight lanes, where this build and
// CPU have them) against their rules written out plainly, bit for bit: the
// weighted maximum and sum, the resampling along x, the coverage blend, and
// the whole soft coverage with its zero rows and columns skipped.

#include "ui/render/BackedGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kelvo::ui::backing {
namespace {

// Pairs a kernel set with the label that SCOPED_TRACE prints, so a failed comparison names which
// set produced it.
struct Named {
    std::string name;
    const Kernels* kernels;
};

// The plain set is always listed first; the four- and eight-lane sets join only when their getters
// return non-null. On a CPU without them, each test checks the plain set against its rule alone.
std::vector<Named> everyKernelSet()
{
    std::vector<Named> sets{{"plain", &plainKernels()}};
    if (sse2Kernels() != nullptr)
        sets.push_back({"sse2", sse2Kernels()});
    if (avx2Kernels() != nullptr)
        sets.push_back({"avx2", avx2Kernels()});
    return sets;
}

// Compares bytes, not values: +0.0 and -0.0 count as different, while two NaNs with equal bits
// count as the same. The size check must come first, because memcmp reads a.size() floats from
// both.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Coverage-like values: a third exactly zero, some exactly one, the rest between.
std::vector<float> randomCoverage(std::size_t n, unsigned seed)
{
    // A fixed seed makes each run see the same data, and different seeds give different rows.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> out(n);
    for (auto& v : out) {
        // Kinds 0 and 1 give exactly zero (a third), kind 2 gives exactly one (a sixth), and kinds
        // 3 to 5 draw from the uniform distribution.
        const unsigned kind = random() % 6;
        v = kind < 2 ? 0.0f : (kind == 2 ? 1.0f : unit(random));
    }
    return out;
}

// Spans of every length from 1 to 40 at the row's start, middle and end, and whole rows.
std::vector<std::pair<int, int>> spansOver(int width)
{
    // Whole row first, then the row trimmed by one at each end, whose end is width - 1.
    std::vector<std::pair<int, int>> out{{0, width}, {1, width - 1}};
    for (int n = 1; n <= 40; ++n) {
        out.emplace_back(0, n);
        // Centred span; for width 620 and n = 5 this is 308..313.
        out.emplace_back(width / 2 - n / 2, width / 2 - n / 2 + n);
        // Spans ending at the row's end reach the tail left over after whole vectors.
        out.emplace_back(width - n, width);
    }
    return out;
}

TEST(BackingKernels, WeightedMaximumAndSumFollowTheirRules)
{
    const int width = kSceneWidth;
    // None of these tap counts is a multiple of four or eight; 1 and 3 also fall below one
    // four-lane vector.
    for (const int count : {1, 3, 9, 17, 31}) {
        std::vector<std::vector<float>> rows;
        std::vector<const float*> taps;
        for (int k = 0; k < count; ++k)
            rows.push_back(randomCoverage(static_cast<std::size_t>(width), static_cast<unsigned>(k + 1)));
        for (const auto& row : rows)
            taps.push_back(row.data());
        std::vector<float> weights(static_cast<std::size_t>(count), 1.0f);
        // Full weight inside and 0.75 on the two outermost taps, the same shape that
        // softCoverageRule's grow gives for a fractional reach.
        weights.front() = weights.back() = 0.75f;
        // Seed 99 is used for the sum weights, which are not normalised; the rule does not need
        // them to sum to 1.
        std::vector<float> gauss = randomCoverage(static_cast<std::size_t>(count), 99);

        for (const auto& [begin, end] : spansOver(width)) {
            // Prefilled with -1 so that a kernel writing outside [begin, end), or skipping an
            // element inside it, shows as a bit difference.
            std::vector<float> maxRule(static_cast<std::size_t>(width), -1.0f);
            std::vector<float> sumRule(static_cast<std::size_t>(width), -1.0f);
            for (int x = begin; x < end; ++x) {
                // The maximum starts at 0, so an all-zero column yields +0.0 and never a negative
                // value.
                float m = 0.0f;
                float s = 0.0f;
                for (int k = 0; k < count; ++k) {
                    m = std::max(m, weights[static_cast<std::size_t>(k)] * taps[static_cast<std::size_t>(k)][x]);
                    // The sum runs in tap order from k = 0 upward; because float addition is not
                    // associative, bit equality requires each kernel to add in this same order.
                    s += gauss[static_cast<std::size_t>(k)] * taps[static_cast<std::size_t>(k)][x];
                }
                maxRule[static_cast<std::size_t>(x)] = m;
                sumRule[static_cast<std::size_t>(x)] = s;
            }
            for (const auto& set : everyKernelSet()) {
                SCOPED_TRACE(set.name + " taps " + std::to_string(count) + " span " + std::to_string(begin) + ".."
                             + std::to_string(end));
                std::vector<float> maxOut(static_cast<std::size_t>(width), -1.0f);
                std::vector<float> sumOut(static_cast<std::size_t>(width), -1.0f);
                // Both calls take one row pointer and one weight per tap and must write only
                // [begin, end) of the output.
                set.kernels->weightedMax(taps.data(), weights.data(), count, maxOut.data(), begin, end);
                set.kernels->weightedSum(taps.data(), gauss.data(), count, sumOut.data(), begin, end);
                EXPECT_TRUE(sameBits(maxOut, maxRule));
                EXPECT_TRUE(sameBits(sumOut, sumRule));
            }
        }
    }
}

// Column tables of widths below, at and above the design width (samples
// further apart than eight texels, exactly one apart, closer), both offsets.
TEST(BackingKernels, ResamplingAlongXFollowsItsRule)
{
    const std::vector<float> row = randomCoverage(static_cast<std::size_t>(kSceneWidth), 5);
    // At 620 output columns the samples are one texel apart. At 62 they are ten texels apart, and
    // 1240 and 1860 are two and three times the density.
    for (const int width : {62, 77, 620, 701, 930, 1240, 1860}) {
        for (const float dx : {0.0f, -1.0f}) {
            std::vector<std::int32_t> index;
            std::vector<float> frac;
            // The rule reads row[i + 1], so it relies on every index that columnTables writes
            // being at most kSceneWidth - 2.
            columnTables(width, dx, index, frac);
            for (const auto& [begin, end] : spansOver(width)) {
                std::vector<float> rule(static_cast<std::size_t>(width), -1.0f);
                for (int x = begin; x < end; ++x) {
                    const auto i = static_cast<std::size_t>(index[static_cast<std::size_t>(x)]);
                    // Interpolates as a + (b - a) * f; a kernel using a * (1 - f) + b * f would
                    // differ in the last bits.
                    rule[static_cast<std::size_t>(x)] =
                        row[i] + (row[i + 1] - row[i]) * frac[static_cast<std::size_t>(x)];
                }
                for (const auto& set : everyKernelSet()) {
                    SCOPED_TRACE(set.name + " width " + std::to_string(width) + " span " + std::to_string(begin) + ".."
                                 + std::to_string(end));
                    std::vector<float> out(static_cast<std::size_t>(width), -1.0f);
                    set.kernels->lerp(row.data(), index.data(), frac.data(), out.data(), begin, end);
                    EXPECT_TRUE(sameBits(out, rule));
                }
            }
        }
    }
}

// Pixels of every kind (and the blend as over clear ones, whatever they hold)
// under coverage runs that give q = 0, 255 and values between, in runs long
// enough for whole vectors of each and mixed ones.
TEST(BackingKernels, CoverageBlendFollowsItsRule)
{
    // 203 is 25 eight-lane vectors plus 3, so whole spans end in a partial vector.
    const int width = 203;
    std::mt19937 random(17);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * 4));
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned kind = random() % 3;
        // Each pixel is clear, opaque, or has an alpha between 1 and 254.
        const unsigned alpha = kind == 0 ? 0u : (kind == 1 ? 255u : 1u + random() % 254u);
        for (std::size_t c = 0; c < 3; ++c)
            pixels[i + c] = static_cast<std::uint8_t>(alpha == 0 ? 0 : random() % (alpha + 1));
        pixels[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    std::vector<float> top(static_cast<std::size_t>(width));
    std::vector<float> bottom(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        // Runs of 16 columns cycle through the four kinds. For example, x = 40 gives run 2, so t =
        // 0.03 * (40 % 37) = 0.09.
        const int run = x / 16 % 4; // zero, full, mixed, edge
        const float t = run == 0 ? 0.0f : (run == 1 ? 1.0f : (run == 2 ? 0.03f * static_cast<float>(x % 37) : 0.5f));
        top[static_cast<std::size_t>(x)] = t;
        // Only the edge run has bottom different from top, so fy changes the blended coverage only
        // there.
        bottom[static_cast<std::size_t>(x)] = run == 3 ? 0.4375f + 0.004f * static_cast<float>(x % 33) : t;
    }

    struct Case {
        juce::Colour colour;
        float gain;
        float offset;
        float fy;
    };
    // The fill's gain 8 and offset -3.5 make a steep ramp: cover 0.4375 gives 0, 0.5 gives q =
    // 128, and 0.5625 gives 255. The shadow's gain of 0.9 caps q at 0.9 * 255 + 0.5 = 230.
    const Case cases[] = {
        {juce::Colour(0xfff0e6d2), 8.0f, -3.5f, 0.0f}, // opaque fill
        {juce::Colour(0xfff0e6d2), 8.0f, -3.5f, 0.625f},
        {juce::Colour(0x80336699), 8.0f, -3.5f, 0.3f}, // translucent fill
        {juce::Colour(0xff000000), 0.9f, 0.0f, 0.5f}, // opaque shadow
        {juce::Colour(0x40201008), 0.9f, 0.0f, 1.0f},
        {juce::Colour(0x00000000), 0.9f, 0.0f, 0.25f}, // shadow alpha 0
        {juce::Colour(0x00ffffff), 8.0f, -3.5f, 0.0f}, // fill alpha 0
    };
    for (const auto& c : cases) {
        // Rule and kernels share the same premultiplied bytes.
        const PremulColour colour = premultiply(c.colour);
        for (const auto& [begin, end] : spansOver(width)) {
            // Takes the pixels by value and returns the blended copy, so the same rule serves both
            // the given pixels and clear ones.
            const auto ruleOver = [&](std::vector<std::uint8_t> rule) {
                for (int x = begin; x < end; ++x) {
                    const float t = top[static_cast<std::size_t>(x)];
                    const float cover = t + (bottom[static_cast<std::size_t>(x)] - t) * c.fy;
                    const auto q =
                        static_cast<unsigned>(std::clamp((c.gain * cover + c.offset) * 255.0f + 0.5f, 0.0f, 255.0f));
                    // A q of 0 leaves the pixel exactly as it was.
                    if (q == 0)
                        continue;
                    // (c * q + 255) >> 8 scales c by q/255; with c = 255 and q = 255 it gives
                    // 65280 >> 8 = 255, and with c = 0 it gives 0.
                    const unsigned sa = (colour.a * q + 255u) >> 8;
                    // Channel order b, g, r, a matches the BGRA byte order of the pixels.
                    const unsigned add[4] = {(colour.b * q + 255u) >> 8, (colour.g * q + 255u) >> 8,
                                             (colour.r * q + 255u) >> 8, sa};
                    std::uint8_t* px = rule.data() + static_cast<std::size_t>(x * 4);
                    for (int i = 0; i < 4; ++i)
                        px[i] = static_cast<std::uint8_t>(((px[i] * (255u - sa) + 255u) >> 8) + add[i]);
                }
                return rule;
            };
            const std::vector<std::uint8_t> rule = ruleOver(pixels);
            // The clear-pixel rule is the expected result for blendOverClear.
            const std::vector<std::uint8_t> clearRule = ruleOver(std::vector<std::uint8_t>(pixels.size(), 0));
            for (const auto& set : everyKernelSet()) {
                SCOPED_TRACE(set.name + " colour " + c.colour.toString().toStdString() + " span "
                             + std::to_string(begin) + ".." + std::to_string(end));
                std::vector<std::uint8_t> out = pixels;
                set.kernels->blend(top.data(), bottom.data(), c.fy, c.gain, c.offset, colour, out.data(), begin, end);
                EXPECT_EQ(out, rule);
                // Whatever the span held, it becomes the blend over clear pixels.
                std::vector<std::uint8_t> clear = pixels;
                // The span starts with random content, yet must end up as the blend over clear
                // pixels; pixels outside the span must stay untouched.
                set.kernels->blendOverClear(top.data(), bottom.data(), c.fy, c.gain, c.offset, colour, clear.data(),
                                            begin, end);
                std::vector<std::uint8_t> expected = pixels;
                // The expected result is the original pixels outside the span and the clear rule
                // inside it.
                std::copy(clearRule.begin() + 4 * begin, clearRule.begin() + 4 * end, expected.begin() + 4 * begin);
                EXPECT_EQ(clear, expected);
            }
        }
    }
}

// The soft coverage written out over the whole plane: coverage, weighted
// maximum along rows then columns, Gaussian along rows then columns, edges
// repeated.
std::vector<float> softCoverageRule(const std::vector<std::uint8_t>& mask, std::size_t stride, float spread)
{
    const int w = kSceneWidth;
    const int h = kSceneHeight;
    std::vector<float> a(static_cast<std::size_t>(w * h));
    std::vector<float> b(a.size());
    // Row-major access into a plane exactly kSceneWidth wide; it returns a reference so the same
    // helper can write.
    const auto at = [w](std::vector<float>& p, int x, int y) -> float& {
        return p[static_cast<std::size_t>(y * w + x)];
    };
    // Mask 13 gives 13 * 0.078431375 ≈ 1.02, which is capped at 1, while mask 12 gives about 0.94.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(a, x, y) =
                std::min(1.0f,
                         static_cast<float>(mask[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)])
                             * 0.078431375f);

    // A NaN spread counts as 0, a negative spread ends up at r = 0 through the clamp, and an
    // infinite spread reaches the cap of 15.
    const float s = std::isnan(spread) ? 0.0f : spread;
    const float r = std::clamp(0.75f * s, 0.0f, 15.0f);
    const int big = static_cast<int>(std::ceil(r));
    // Inner offsets have weight 1 and the two outermost ±big have weight r - big + 1. Spread 5
    // gives r = 3.75, big = 4 and weight 0.75; spread 12.3 gives r = 9.225, big = 10 and weight
    // 0.225; at r = 0 only offset 0 remains, with weight 1.
    const auto grow = [&](int k) { return k == big || k == -big ? r - static_cast<float>(big) + 1.0f : 1.0f; };
    // Maximum along rows into b, then along columns back into a. Clamped indices repeat the edge
    // texels, as if the shape continued past the scene.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0.0f;
            for (int k = -big; k <= big; ++k)
                m = std::max(m, grow(k) * at(a, std::clamp(x + k, 0, w - 1), y));
            at(b, x, y) = m;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0.0f;
            for (int k = -big; k <= big; ++k)
                m = std::max(m, grow(k) * at(b, x, std::clamp(y + k, 0, h - 1)));
            at(a, x, y) = m;
        }

    // The floor of 0.1 avoids dividing by zero at spread 0. There, taps = 1 and the ±1 weights are
    // exp(-50), so the pass leaves values nearly unchanged; spread 5 gives sigma 2.5 and 8 taps on
    // each side.
    const float sigma = std::max(0.1f, 0.5f * s);
    const int taps = static_cast<int>(std::min(15.0f, std::ceil(3.0f * sigma)));
    std::vector<float> g;
    float sum = 0.0f;
    for (int k = -taps; k <= taps; ++k) {
        g.push_back(std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma)));
        sum += g.back();
    }
    // Normalising keeps a flat region at its level, up to float rounding.
    for (auto& v : g)
        v /= sum;
    // Gaussian along rows into b, then along columns into a; the result ends in a, which is the
    // plane compared with planeA.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float t = 0.0f;
            for (int k = -taps; k <= taps; ++k)
                t += g[static_cast<std::size_t>(k + taps)] * at(a, std::clamp(x + k, 0, w - 1), y);
            at(b, x, y) = t;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float t = 0.0f;
            for (int k = -taps; k <= taps; ++k)
                t += g[static_cast<std::size_t>(k + taps)] * at(b, x, std::clamp(y + k, 0, h - 1));
            at(a, x, y) = t;
        }
    return a;
}

// Texels on all four edges and corners, lone texels, faint ones (below the
// full-coverage alpha of 13), a block, and long empty stretches of rows; the
// mask rows padded beyond the scene width.
TEST(BackingKernels, SoftCoverageFollowsItsRuleAndItsSpans)
{
    // Each mask row carries 12 bytes of padding beyond the scene width.
    const std::size_t stride = kSceneWidth + 12;
    std::vector<std::uint8_t> mask(stride * kSceneHeight, 0);
    const auto set = [&](int x, int y, std::uint8_t v) {
        mask[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = v;
    };
    for (const auto& [x, y] : {std::pair{0, 0}, {619, 0}, {0, 399}, {619, 399}, {310, 0}, {0, 200}, {619, 120}})
        set(x, y, 255);
    set(100, 60, 5);
    set(101, 60, 12);
    set(102, 60, 13);
    set(400, 250, 1);
    for (int y = 150; y < 190; ++y)
        for (int x = 200; x < 260; ++x)
            set(x, y, static_cast<std::uint8_t>(40 + (x * 7 + y * 3) % 216));
    // The padding is set to full coverage, so any read past the scene width would show up in the
    // result; the rule never reads it.
    for (std::size_t y = 0; y < kSceneHeight; ++y)
        std::fill(mask.begin() + static_cast<std::ptrdiff_t>(y * stride + kSceneWidth),
                  mask.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride), std::uint8_t{255});

    // The spreads cover the fractional outer tap (12.3), the cap (20), a negative value and NaN.
    for (const float spread : {0.0f, 5.0f, 12.3f, 20.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const std::vector<float> rule = softCoverageRule(mask, stride, spread);
        for (const auto& kernels : everyKernelSet()) {
            SCOPED_TRACE(kernels.name + " spread " + std::to_string(spread));
            // Planes holding an earlier group's values.
            std::vector<float> planeA(rule.size(), 0.5f);
            std::vector<float> planeB(rule.size(), 0.5f);
            PlaneTiles written;
            softCoverage(mask.data(), stride, spread, planeA, planeB, written, *kernels.kernels);
            EXPECT_TRUE(sameBits(planeA, rule));
            for (int y = 0; y < kSceneHeight; ++y) {
                for (int x = 0; x < kSceneWidth; ++x) {
                    // Wherever the record leaves a tile of a row unmarked, the rule must be
                    // exactly zero; x / kTileColumns selects the tile. ASSERT stops at the first
                    // failing texel.
                    if (!written.a[static_cast<std::size_t>(y)].has(x / kTileColumns)) {
                        ASSERT_EQ(rule[static_cast<std::size_t>(y * kSceneWidth + x)], 0.0f) << x << ", " << y;
                    }
                }
            }
        }
    }
}

// One record of the planes carried through groups whose coverage grows,
// shrinks, vanishes and comes back: the zeros it lets stand must be there.
TEST(BackingKernels, SoftCoverageKeepsItsPlanesRecordAcrossGroups)
{
    // No padding here; each row is exactly the scene width.
    const std::size_t stride = kSceneWidth;
    const auto maskOf = [&](std::initializer_list<std::array<int, 4>> blocks) {
        std::vector<std::uint8_t> mask(stride * kSceneHeight, 0);
        // Each block is the half-open rectangle [x0, x1) × [y0, y1), filled with 200, well above
        // full coverage.
        for (const auto& [x0, y0, x1, y1] : blocks)
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    mask[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = 200;
        return mask;
    };
    // Block edges on and beside tile edges, the last (narrower) tile, the scene's edges.
    const std::vector<std::vector<std::uint8_t>> masks = {
        maskOf({{0, 0, 620, 400}}),
        maskOf({{7, 30, 9, 60}, {16, 100, 24, 101}, {300, 0, 340, 400}, {616, 390, 620, 400}}),
        maskOf({}),
        maskOf({{100, 200, 101, 201}, {612, 0, 620, 3}}),
        maskOf({{0, 0, 620, 400}}),
    };
    // One pair of planes and one record per kernel set run through every mask and spread, so each
    // call starts from the state the previous call left.
    for (const auto& kernels : everyKernelSet()) {
        std::vector<float> planeA(static_cast<std::size_t>(kSceneWidth * kSceneHeight), 0.5f);
        std::vector<float> planeB(planeA.size(), 0.5f);
        PlaneTiles written;
        for (std::size_t i = 0; i < masks.size(); ++i) {
            // Spread 5 followed by 0 also shrinks the coverage within a single mask.
            for (const float spread : {5.0f, 0.0f}) {
                SCOPED_TRACE(kernels.name + " mask " + std::to_string(i) + " spread " + std::to_string(spread));
                softCoverage(masks[i].data(), stride, spread, planeA, planeB, written, *kernels.kernels);
                // The rule is computed fresh from the mask alone, so anything left over from an
                // earlier, larger group would break bit equality.
                EXPECT_TRUE(sameBits(planeA, softCoverageRule(masks[i], stride, spread)));
            }
        }
    }
}

} // namespace
} // namespace kelvo::ui::backing
