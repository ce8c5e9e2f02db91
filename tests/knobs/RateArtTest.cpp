// The rate knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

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
        {"rate v0", KnobKey::rate, input(0.0f), {strokeOnly(p.haze, 4.0f), strokeOnly(p.ink, 1.5f, 0.3f)}},
        {"rate v1 t9", KnobKey::rate, input(1.0f, 9), {strokeOnly(p.haze, 4.0f), strokeOnly(p.ink, 1.5f, 0.3f)}},
        {"rate night",
         KnobKey::rate,
         input(0.4f, 0, Look::night),
         {strokeOnly(night.haze, 4.0f), strokeOnly(night.ink, 1.5f, 0.3f)}},
    };
}

TEST(RateArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

TEST(RateArt, WaveHasMorePeriodsAtHigherValues)
{
    struct Case {
        float v;
        int extremes; // f = 4 v + 0.5 periods give 2 f peaks and troughs
    };
    for (const auto c : {Case{0.0f, 1}, Case{0.5f, 5}, Case{1.0f, 9}}) {
        const auto layers = knobArt(KnobKey::rate, input(c.v));
        const auto wave = points(layers[0].path);
        ASSERT_EQ(wave.size(), 49u);
        EXPECT_EQ(turningPoints(wave, false), c.extremes) << c.v;
        const auto box = tightBounds(layers[0].path);
        EXPECT_FLOAT_EQ(box.getX(), 22.0f);
        EXPECT_FLOAT_EQ(box.getRight(), 70.0f);
        EXPECT_LE(box.getBottom(), 57.0f + 1e-4f);
        EXPECT_GE(box.getY(), 35.0f - 1e-4f);
    }
}

} // namespace
} // namespace kelvo::ui
