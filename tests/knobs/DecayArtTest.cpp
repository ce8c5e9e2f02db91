// The decay knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

// The four hourglass layers keep the same styles at every tested value and tick; only the look
// changes, and it changes only the palette the colours come from.
std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const auto night = palette(Look::night);
    const std::vector<Expect> hourglass{both(p.mint, p.ink, 1.5f), both(p.mint, p.ink, 1.5f), strokeOnly(p.ink, 1.5f),
                                        strokeOnly(p.ink, 3.0f)};

    return {
        {"decay v0", KnobKey::decay, input(0.0f), hourglass},
        {"decay v0.03", KnobKey::decay, input(0.03f), hourglass},
        {"decay v1", KnobKey::decay, input(1.0f, 17), hourglass},
        {"decay night",
         KnobKey::decay,
         input(0.5f, 0, Look::night),
         {both(night.mint, night.ink, 1.5f), both(night.mint, night.ink, 1.5f), strokeOnly(night.ink, 1.5f),
          strokeOnly(night.ink, 3.0f)}},
    };
}

TEST(DecayArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

TEST(DecayArt, SandMovesFromPileToTopWithTheValue)
{
    const auto full = knobArt(KnobKey::decay, input(1.0f));
    // From empty to full the sand surface rises from y 44 to 29 while the pile top drops from y 54
    // to 63, so sand leaves the pile as the value grows.
    EXPECT_NEAR(tightBounds(full[0].path).getY(), 29.0f, 1e-4f); // sand surface
    EXPECT_NEAR(tightBounds(full[1].path).getY(), 63.0f, 1e-3f); // a pile 3 high
    const auto empty = knobArt(KnobKey::decay, input(0.0f));
    EXPECT_NEAR(tightBounds(empty[0].path).getY(), 44.0f, 1e-4f);
    EXPECT_NEAR(tightBounds(empty[1].path).getY(), 54.0f, 1e-3f); // 12 high
    // The stream layer stays in the list even when its path is empty, up to 0.03, so it keeps
    // index 2; it first draws at 0.031.
    EXPECT_TRUE(empty[2].path.isEmpty());
    EXPECT_TRUE(knobArt(KnobKey::decay, input(0.03f))[2].path.isEmpty());
    EXPECT_FALSE(knobArt(KnobKey::decay, input(0.031f))[2].path.isEmpty());
}

TEST(DecayArt, StreamStepsDownAndRepeatsEveryThreeTicks)
{
    // The first dash starts at 46 plus 2 times the tick modulo 3, and negative ticks wrap the same
    // way, so tick -1 gives 50, like tick 2.
    const float firstDash[] = {50.0f, 46.0f, 48.0f, 50.0f, 46.0f, 48.0f, 50.0f}; // ticks -1 .. 5
    for (int t = -1; t <= 5; ++t) {
        const auto dashes = subPaths(knobArt(KnobKey::decay, input(0.5f, t))[2].path);
        ASSERT_FALSE(dashes.empty());
        EXPECT_FLOAT_EQ(dashes.front().front().y, firstDash[t + 1]) << t;
        // At v 0.5 the pile top is 67 minus 7.5, i.e. 59.5; every dash must be vertical at x 46,
        // at most 3 long, and end no lower than that.
        const float pileTop = 67.0f - (3.0f + 9.0f * 0.5f);
        for (const auto& dash : dashes) {
            ASSERT_EQ(dash.size(), 2u);
            EXPECT_FLOAT_EQ(dash[0].x, 46.0f);
            EXPECT_LE(dash[1].y - dash[0].y, 3.0f);
            EXPECT_LE(dash[1].y, pileTop);
        }
    }
}

} // namespace
} // namespace kelvo::ui
