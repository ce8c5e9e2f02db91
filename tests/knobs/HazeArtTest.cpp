// The haze knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const auto night = palette(Look::night);

    return {
        // Two rings at phases 0 and 0.5: the one at 0 has no width yet.
        {"haze v0", KnobKey::haze, input(0.0f), {strokeOnly(p.haze, 3.5f, 0.95f)}},
        {"haze v0 t1", KnobKey::haze, input(0.0f, 1), {strokeOnly(p.haze, 3.5f, 0.95f)}},
        // The first ring is halfway through its fade-in.
        {"haze v0 t5",
         KnobKey::haze,
         input(0.0f, 5),
         {strokeOnly(p.haze, 1.75f, 0.95f), strokeOnly(p.haze, 3.5f, 0.95f)}},
        // The second ring is fading out, 0.6 of the way through.
        {"haze v0 t35",
         KnobKey::haze,
         input(0.0f, 35),
         {strokeOnly(p.haze, 3.5f, 0.95f), strokeOnly(p.haze, 1.232f, 0.95f)}},
        {"haze v0.5", KnobKey::haze, input(0.5f), std::vector<Expect>(3, strokeOnly(p.haze, 4.0f, 0.95f))},
        // 3 v is exactly 2.5 in single precision and rounds to the even 2: four rings, not five.
        {"haze v5/6", KnobKey::haze, input(0.8333333f),
         std::vector<Expect>(3, strokeOnly(p.haze, 3.5f + 0.8333333f, 0.95f))},
        {"haze v1", KnobKey::haze, input(1.0f), std::vector<Expect>(4, strokeOnly(p.haze, 4.5f, 0.95f))},
        {"haze night", KnobKey::haze, input(0.5f, 0, Look::night),
         std::vector<Expect>(3, strokeOnly(night.haze, 4.0f, 0.95f))},
    };
}

TEST(HazeArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

// Rings higher up are wider: they widen as they rise.
TEST(HazeArt, RingsWidenAsTheyRise)
{
    const auto layers = knobArt(KnobKey::haze, input(0.5f));
    ASSERT_EQ(layers.size(), 3u);
    const float centres[] = {55.0f, 46.0f, 37.0f}; // phases 0.25, 0.5, 0.75
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto box = tightBounds(layers[i].path);
        EXPECT_NEAR(box.getCentreY(), centres[i], 0.05f) << i;
        if (i > 0) {
            EXPECT_GT(box.getWidth(), tightBounds(layers[i - 1].path).getWidth()) << i;
        }
    }
}

} // namespace
} // namespace kelvo::ui
