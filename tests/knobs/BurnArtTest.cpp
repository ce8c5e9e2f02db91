// The burn knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    auto outerFlame = [&](float v) {
        return both(p.lilac.interpolatedWith(p.verb, entrance(v)), p.hazeLight.interpolatedWith(p.ink, entrance(v)),
                    0.8f * v + 1.8f);
    };

    return {
        {"burn v0", KnobKey::burn, input(0.0f), {both(p.lilac, p.hazeLight, 1.8f)}},
        {"burn v0.02", KnobKey::burn, input(0.02f), {outerFlame(0.02f)}},
        {"burn v0.021",
         KnobKey::burn,
         input(0.021f),
         {outerFlame(0.021f), fillOnly(p.amber, entrance(0.021f)),
          fillOnly(p.amber.brighter(0.5f), 0.5f * entrance(0.021f))}},
        {"burn v1",
         KnobKey::burn,
         input(1.0f),
         {both(p.verb, p.ink, 2.6f), fillOnly(p.amber), fillOnly(p.amber.brighter(0.5f), 0.5f)}},
        {"burn v1 level 1",
         KnobKey::burn,
         levelInput(KnobKey::burn, 1.0f, 1.0f),
         {both(p.verb, p.ink, 2.6f), fillOnly(p.amber), fillOnly(p.amber.brighter(0.5f), 1.0f)}},
        {"burn v1 level 0.5",
         KnobKey::burn,
         levelInput(KnobKey::burn, 1.0f, 0.5f),
         {both(p.verb, p.ink, 2.6f), fillOnly(p.amber), fillOnly(p.amber.brighter(0.5f), 0.75f)}},
    };
}

TEST(BurnArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

// How far the flame reaches above its base point.
float reachUp(const std::vector<Layer>& layers)
{
    return 56.0f - tightBounds(layers[0].path).getY();
}

TEST(BurnArt, FlameGrowsTonguesWithValueAndLevel)
{
    // At 0 a nearly round flame of radius 11 about (46, 56).
    for (const auto& pt : points(knobArt(KnobKey::burn, input(0.0f, 5))[0].path)) {
        const float d = pt.getDistanceFrom({46.0f, 56.0f});
        EXPECT_GE(d, 11.0f * 0.94f - 1e-3f);
        EXPECT_LE(d, 11.0f * 1.06f + 1e-3f);
    }
    // No tongues up to 0.05: nothing reaches beyond the wobble.
    for (const auto& pt : points(knobArt(KnobKey::burn, input(0.05f, 5))[0].path))
        EXPECT_LE(pt.getDistanceFrom({46.0f, 56.0f}), 11.55f * (1.0f + 0.072f) + 1e-3f);
    // With grown tongues the flame reaches well beyond its wobble.
    float furthest = 0.0f;
    for (int t = 0; t <= 20; ++t)
        furthest = std::max(furthest, reachUp(knobArt(KnobKey::burn, levelInput(KnobKey::burn, 1.0f, 1.0f, t))));
    EXPECT_GT(furthest, 22.0f * (1.0f + 0.3f) + 5.0f);
    // The burn level lengthens the upward tongue: the point straight above the base moves up.
    for (int t : {0, 5, 13}) {
        const auto up = [t](float level) {
            const auto pts = points(knobArt(KnobKey::burn, levelInput(KnobKey::burn, 0.5f, level, t))[0].path);
            return 56.0f - pts[120].y; // the point at three quarters of the turn, straight up
        };
        EXPECT_GT(up(1.0f) - up(0.0f), 3.5f) << t;
    }

    // The core swells with the level.
    for (float level : {0.0f, 1.0f}) {
        const auto core = tightBounds(knobArt(KnobKey::burn, levelInput(KnobKey::burn, 1.0f, level))[2].path);
        EXPECT_NEAR(core.getWidth(), 2.0f * (0.18f + 0.1f * level) * 22.0f, 1e-2f) << level;
        EXPECT_NEAR(core.getCentreX(), 46.0f - 0.12f * 22.0f, 1e-3f);
        EXPECT_NEAR(core.getCentreY(), 56.0f + 0.1f * 22.0f, 1e-3f);
    }
    const auto at = [](float level) { return knobArt(KnobKey::burn, levelInput(KnobKey::burn, 0.6f, level, 2)); };
    EXPECT_TRUE(sameLayers(at(5.0f), at(1.0f)));
    EXPECT_TRUE(sameLayers(at(std::numeric_limits<float>::quiet_NaN()), at(0.0f)));
}

TEST(BurnArt, InnerFlameIsASmallerCopy)
{
    const auto layers = knobArt(KnobKey::burn, input(0.8f, 3));
    ASSERT_EQ(layers.size(), 3u);
    const auto outer = tightBounds(layers[0].path);
    const auto inner = tightBounds(layers[1].path);
    EXPECT_LT(inner.getWidth(), 0.75f * outer.getWidth());
    EXPECT_GT(inner.getWidth(), 0.45f * outer.getWidth());
    EXPECT_TRUE(outer.contains(inner));
}

} // namespace
} // namespace kelvo::ui
