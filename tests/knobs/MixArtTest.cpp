// The mix knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <algorithm>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const auto night = palette(Look::night);

    return {
        {"mix v0", KnobKey::mix, input(0.0f), {strokeOnly(p.ink, 3.0f)}},
        {"mix v0.01", KnobKey::mix, input(0.01f), {strokeOnly(p.ink, 3.0f)}},
        {"mix v0.011", KnobKey::mix, input(0.011f), {fillOnly(p.haze, 0.85f), strokeOnly(p.ink, 3.0f)}},
        {"mix v0.15", KnobKey::mix, input(0.15f), {fillOnly(p.haze, 0.85f), strokeOnly(p.ink, 3.0f)}},
        {"mix v0.151",
         KnobKey::mix,
         input(0.151f),
         {fillOnly(p.haze, 0.85f), strokeOnly(p.paper, 1.5f), strokeOnly(p.ink, 3.0f)}},
        {"mix v1 night",
         KnobKey::mix,
         input(1.0f, 0, Look::night),
         {fillOnly(night.haze, 0.85f), strokeOnly(night.paper, 1.5f), strokeOnly(night.ink, 3.0f)}},
    };
}

TEST(MixArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

TEST(MixArt, LiquidRisesAndBubblesWrapWithinIt)
{
    const auto full = knobArt(KnobKey::mix, input(1.0f));
    const auto liquid = tightBounds(full[0].path);
    EXPECT_GE(liquid.getY(), 32.0f - 1e-4f); // surface at 34, waving by 2
    EXPECT_LE(liquid.getY(), 34.0f);
    EXPECT_GE(liquid.getX(), 28.0f);
    EXPECT_LE(liquid.getRight(), 64.0f);

    // The larger bubble rises from y 64 and wraps within a span of 28.
    float lowest = 0.0f, highest = 100.0f;
    float previous = 0.0f;
    int wraps = 0;
    for (int t = 0; t < 120; ++t) {
        const auto bubbles = subPaths(knobArt(KnobKey::mix, input(1.0f, t))[1].path);
        ASSERT_EQ(bubbles.size(), 2u);
        float y0 = 1e9f, y1 = -1e9f;
        for (const auto& pt : bubbles[0]) {
            y0 = std::min(y0, pt.y);
            y1 = std::max(y1, pt.y);
        }
        const float centre = 0.5f * (y0 + y1);
        EXPECT_NEAR(y1 - y0, 3.6f, 1e-3f);
        EXPECT_LE(centre, 64.0f + 1e-4f);
        EXPECT_GT(centre, 64.0f - 28.0f);
        if (t > 0 && centre > previous)
            ++wraps;
        previous = centre;
        lowest = std::max(lowest, centre);
        highest = std::min(highest, centre);
    }
    EXPECT_EQ(wraps, 5); // 1.2 units a tick over 120 ticks: 144 units, five times the span
    EXPECT_GT(lowest - highest, 26.0f);
}

} // namespace
} // namespace kelvo::ui
