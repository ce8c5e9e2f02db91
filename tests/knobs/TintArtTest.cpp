// The tint knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

// Each row lists the rays, the body and the bite, in that order. The ray opacities fit 1 − 1.3 v
// clamped at 0 (v 0.5 gives 0.35), and the body's fill blends the two literal colours by v.
std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const auto night = palette(Look::night);
    // In the night row only the palette colours change; the body keeps the same literal moon
    // colour.
    const juce::Colour sun(0xFFF2B66Du);
    const juce::Colour moon(0xFF9CC7ECu);

    return {
        {"tint v0",
         KnobKey::tint,
         input(0.0f),
         {strokeOnly(p.amber, 3.0f, 1.0f), both(sun, p.ink, 2.5f), both(p.paper, p.ink, 2.0f, 0.0f)}},
        {"tint v0.5",
         KnobKey::tint,
         input(0.5f, 8),
         {strokeOnly(p.amber, 3.0f, 0.35f), both(sun.interpolatedWith(moon, 0.5f), p.ink, 2.5f),
          both(p.paper, p.ink, 2.0f, 0.8f)}},
        // The rays are gone from 1 / 1.3 on.
        {"tint v0.77",
         KnobKey::tint,
         input(0.77f),
         {strokeOnly(p.amber, 3.0f, 0.0f), both(sun.interpolatedWith(moon, 0.77f), p.ink, 2.5f),
          both(p.paper, p.ink, 2.0f, 1.0f)}},
        {"tint v1",
         KnobKey::tint,
         input(1.0f),
         {strokeOnly(p.amber, 3.0f, 0.0f), both(moon, p.ink, 2.5f), both(p.paper, p.ink, 2.0f)}},
        {"tint night",
         KnobKey::tint,
         input(1.0f, 0, Look::night),
         {strokeOnly(night.amber, 3.0f, 0.0f), both(moon, night.ink, 2.5f), both(night.paper, night.ink, 2.0f)}},
    };
}

// Runs every row of the table through the shared checker, which traces failures by the row's name.
TEST(TintArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

// The rays are two-point sub-paths. A first ray that starts at (46, 27) and reaches (65, 46) after
// 60 ticks puts the centre at (46, 46) with its inner end 19 away, turned 60 · 1.5 = 90 degrees.
TEST(TintArt, RaysShrinkAndTurnWhileTheBiteSlidesIn)
{
    const auto sun = knobArt(KnobKey::tint, input(0.0f));
    const auto rays = subPaths(sun[0].path);
    ASSERT_EQ(rays.size(), 8u);
    for (const auto& ray : rays)
        EXPECT_NEAR(ray[0].getDistanceFrom(ray[1]), 9.0f, 1e-4f);
    EXPECT_NEAR(rays[0][0].x, 46.0f, 1e-4f); // the first ray points up
    EXPECT_NEAR(rays[0][0].y, 27.0f, 1e-4f);
    // 1.5 degrees a tick: after 60 ticks it points right.
    const auto turned = subPaths(knobArt(KnobKey::tint, input(0.0f, 60))[0].path);
    EXPECT_NEAR(turned[0][0].x, 65.0f, 1e-3f);
    EXPECT_NEAR(turned[0][0].y, 46.0f, 1e-3f);

    // At v 1 the eight sub-paths remain but each collapses to a point of length 0.
    const auto moon = knobArt(KnobKey::tint, input(1.0f));
    for (const auto& ray : subPaths(moon[0].path))
        EXPECT_NEAR(ray[0].getDistanceFrom(ray[1]), 0.0f, 1e-4f);
    // The bite's box is centred at x 54 here and at x 62 for the sun, so it slides 8 units left as
    // v goes from 0 to 1; at v 0 it is drawn at opacity 0.
    const auto bite = tightBounds(moon[2].path);
    EXPECT_NEAR(bite.getCentreX(), 54.0f, 1e-3f);
    EXPECT_NEAR(bite.getCentreY(), 42.4f, 1e-3f);
    EXPECT_NEAR(bite.getWidth(), 26.0f, 1e-2f);
    EXPECT_NEAR(tightBounds(sun[2].path).getCentreX(), 62.0f, 1e-3f);
}

} // namespace
} // namespace kelvo::ui
