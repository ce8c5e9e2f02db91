// The width knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);

    return {
        {"width v0", KnobKey::width, input(0.0f), {strokeOnly(p.haze, 3.5f), both(p.verb, p.ink, 1.5f)}},
        {"width v0.15", KnobKey::width, input(0.15f), {strokeOnly(p.haze, 3.5f), both(p.verb, p.ink, 1.5f)}},
        {"width v0.151",
         KnobKey::width,
         input(0.151f),
         {strokeOnly(p.haze, 3.5f), both(p.verb, p.ink, 1.5f), strokeOnly(p.ink, 2.0f, 0.6f)}},
        {"width v1",
         KnobKey::width,
         input(1.0f),
         {strokeOnly(p.haze, 3.5f), both(p.verb, p.ink, 1.5f), strokeOnly(p.ink, 2.0f, 0.6f)}},
    };
}

TEST(WidthArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

TEST(WidthArt, BracketsSpreadWithTheValue)
{
    // At tick 0 the half spread is 17 v + 6 and each bracket bulges out by half its control offset.
    for (float v : {0.0f, 0.5f, 1.0f}) {
        const auto brackets = tightBounds(knobArt(KnobKey::width, input(v))[0].path);
        const float s = 17.0f * v + 6.0f;
        const float b = 4.0f * v + 5.0f;
        EXPECT_NEAR(brackets.getWidth(), 2.0f * s + b, 0.02f) << v;
        EXPECT_NEAR(brackets.getCentreX(), 46.0f, 1e-4f) << v;
    }
}

} // namespace
} // namespace kelvo::ui
