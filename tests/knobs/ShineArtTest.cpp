// The shine knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

// Each row gives a value, the layer count it must yield, the number of twinkles and the base
// colour the later layers are built from. The base runs lilac to mint over the first half with
// weight 2 v (v 0.3 gives 0.6) and mint to sky over the second half with weight 2 (v − 0.5).
TEST(ShineArt, LayerCountsAndStyles)
{
    const auto p = palette(Look::off);
    struct Case {
        float v;
        std::size_t layers;
        std::size_t twinkles;
        juce::Colour base;
    };
    const Case cases[] = {
        {0.0f, 12, 0, p.lilac},
        {0.1f, 12, 0, p.lilac.interpolatedWith(p.mint, 0.2f)},
        {0.15f, 13, 0, p.lilac.interpolatedWith(p.mint, 0.3f)},
        {0.2f, 13, 0, p.lilac.interpolatedWith(p.mint, 0.4f)},
        {0.3f, 14, 1, p.lilac.interpolatedWith(p.mint, 0.6f)},
        {0.45f, 14, 2, p.lilac.interpolatedWith(p.mint, 0.9f)},
        {0.5f, 14, 2, p.mint},
        {0.65f, 14, 3, p.mint.interpolatedWith(p.sky, 2.0f * (0.65f - 0.5f))},
        {0.85f, 14, 4, p.mint.interpolatedWith(p.sky, 2.0f * (0.85f - 0.5f))},
        {1.0f, 14, 4, p.sky},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("v " + std::to_string(c.v));
        const auto layers = knobArt(KnobKey::shine, input(c.v, 6));
        ASSERT_EQ(layers.size(), c.layers);
        // The first ten layers are the filled facets, all at full opacity with no stroke; their
        // colours are checked by the next test.
        for (std::size_t k = 0; k < 10; ++k) {
            EXPECT_TRUE(layers[k].style.fill.has_value());
            EXPECT_FALSE(layers[k].style.stroke.has_value());
            EXPECT_EQ(layers[k].style.strokeWidth, 0.0f);
            EXPECT_EQ(layers[k].style.opacity, 1.0f);
        }
        // Everything after the facets is compared as one table: two ink strokes, then the glow
        // from 13 layers and the filled star with its ink stroke at 14.
        const std::vector<Layer> tail(layers.begin() + 10, layers.end());
        std::vector<Expect> expected{strokeOnly(p.ink, 1.5f, 0.45f), strokeOnly(p.ink, 3.2f)};
        if (c.layers >= 13) {
            // The glow's opacity is the smooth ease of (v − 0.1) / 0.3, written out by hand: v 0.3
            // gives x 2/3 and 4/9 · 5/3 ≈ 0.741.
            const float x = std::clamp((c.v - 0.1f) / 0.3f, 0.0f, 1.0f);
            expected.push_back(fillOnly(c.base.brighter(2.0f), x * x * (3.0f - 2.0f * x)));
        }
        if (c.layers == 14)
            expected.push_back(both(c.base.brighter(0.5f), p.ink, 1.6f));
        expectStyles(tail, expected);
        // Only the fourteenth layer carries twinkles, one sub-path each, so their count is checked
        // only when it exists.
        if (c.layers == 14) {
            EXPECT_EQ(subPaths(layers[13].path).size(), c.twinkles);
        }
    }
}

TEST(ShineArt, IsLitFromTheUpperLeft)
{
    auto brightness = [](juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); };
    const auto layers = knobArt(KnobKey::shine, input(1.0f));
    std::size_t brightest = 0, darkest = 0;
    // The search starts with index 0 as both candidates; the strict comparisons keep the earlier
    // layer on a tie.
    for (std::size_t k = 1; k < 10; ++k) {
        if (brightness(*layers[k].style.fill) > brightness(*layers[brightest].style.fill))
            brightest = k;
        if (brightness(*layers[k].style.fill) < brightness(*layers[darkest].style.fill))
            darkest = k;
    }
    EXPECT_EQ(brightest, 8u); // from the upper left tip towards the top
    EXPECT_EQ(darkest, 3u); // facing down and right
    // The outline joins ten points: five tips and five notches at half the radius around (46, 49).
    const auto outline = points(layers[11].path);
    ASSERT_EQ(outline.size(), 10u);
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_NEAR(outline[k].getDistanceFrom({46.0f, 49.0f}), k % 2 == 0 ? 27.0f : 13.5f, 1e-3f) << k;
    // An x equal to the centre's puts the first point straight above or below it; with radius 27
    // this is the tip.
    EXPECT_NEAR(outline[0].x, 46.0f, 1e-4f); // first tip straight up at tick 0
}

} // namespace
} // namespace kelvo::ui
