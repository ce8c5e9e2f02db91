// The bloom knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <cmath>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

ArtInput withBloom(float v, int tick, float level)
{
    ArtInput in = input(v, tick);
    in.bloomLevel = level;
    return in;
}

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const juce::Colour inner = p.periwinkle.interpolatedWith(juce::Colour(0xFFFFFFFFu), 0.35f);
    const Expect outerRing = both(p.periwinkle, p.periwinkle.darker(0.7f), 1.2f);
    const Expect middleRing = both(p.rose, p.rose.darker(0.7f), 1.2f);
    const Expect innerRing = both(inner, inner.darker(0.7f), 1.2f);
    const Expect centre = both(p.violet, p.violet.darker(0.6f), 1.2f);
    const Expect sparkle = fillOnly(p.lilac, 0.875f); // at tick 0 the pulse is halfway

    return {
        {"bloom v0", KnobKey::bloom, input(0.0f), {innerRing, centre, sparkle}},
        {"bloom v0.15", KnobKey::bloom, input(0.15f), {innerRing, centre, sparkle}},
        {"bloom v0.16", KnobKey::bloom, input(0.16f), {middleRing, innerRing, centre, sparkle}},
        {"bloom v0.48", KnobKey::bloom, input(0.48f), {middleRing, innerRing, centre, sparkle}},
        {"bloom v0.49", KnobKey::bloom, input(0.49f), {outerRing, middleRing, innerRing, centre, sparkle}},
        {"bloom v1", KnobKey::bloom, input(1.0f), {outerRing, middleRing, innerRing, centre, sparkle}},
        // The pulse near its top: 0.75 + 0.25 (0.5 sin 1.4 + 0.5).
        {"bloom v1 t2",
         KnobKey::bloom,
         withBloom(1.0f, 2, 5.0f),
         {outerRing, middleRing, innerRing, centre, fillOnly(p.lilac, 0.998181f)}},
    };
}

TEST(BloomArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

TEST(BloomArt, LevelLengthensTheSparkle)
{
    // At tick 0 the sparkle is not turned: its reach shows directly in its height.
    const auto quiet = tightBounds(knobArt(KnobKey::bloom, withBloom(0.5f, 0, 0.0f)).back().path);
    const auto loud = tightBounds(knobArt(KnobKey::bloom, withBloom(0.5f, 0, 2.0f)).back().path);
    EXPECT_NEAR(loud.getHeight() - quiet.getHeight(), 8.0f, 1e-3f);
    EXPECT_NEAR(loud.getCentreY(), 46.0f, 1e-3f);
    // Not limited: a level of 10 reaches 20 units further.
    const auto huge = tightBounds(knobArt(KnobKey::bloom, withBloom(0.5f, 0, 10.0f)).back().path);
    EXPECT_NEAR(huge.getHeight() - quiet.getHeight(), 40.0f, 1e-3f);
}

TEST(BloomArt, RingsHoldTheirPetals)
{
    const auto layers = knobArt(KnobKey::bloom, input(1.0f, 3));
    ASSERT_EQ(layers.size(), 5u);
    const std::size_t petals[] = {14, 11, 8};
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_EQ(subPaths(layers[r].path).size(), petals[r]) << r;
    // Outer petals reach further out than inner ones.
    EXPECT_GT(tightBounds(layers[0].path).getWidth(), tightBounds(layers[1].path).getWidth());
    EXPECT_GT(tightBounds(layers[1].path).getWidth(), tightBounds(layers[2].path).getWidth());
}

// Mean turn of a ring's petals about the centre between two ticks, in degrees
// (positive is clockwise on screen).
float meanTurn(const juce::Path& before, const juce::Path& after)
{
    auto centreAngle = [](const std::vector<juce::Point<float>>& petal) {
        juce::Rectangle<float> box(petal.front(), petal.front());
        for (auto const& pt : petal)
            box = box.getUnion(juce::Rectangle<float>(pt, pt));
        return std::atan2(box.getCentreY() - 46.0f, box.getCentreX() - 46.0f);
    };
    const auto a = subPaths(before);
    const auto b = subPaths(after);
    float sum = 0.0f;
    for (std::size_t j = 0; j < a.size(); ++j) {
        float d = centreAngle(b[j]) - centreAngle(a[j]);
        d = std::remainder(d, 2.0f * juce::MathConstants<float>::pi);
        sum += d;
    }
    return juce::radiansToDegrees(sum / static_cast<float>(a.size()));
}

TEST(BloomArt, RingsTurnAgainstEachOther)
{
    // 0.6 degrees a tick, the middle ring -0.36; each petal also sways by up to 2 degrees.
    const auto before = knobArt(KnobKey::bloom, input(1.0f, 0));
    const auto after = knobArt(KnobKey::bloom, input(1.0f, 20));
    EXPECT_NEAR(meanTurn(before[0].path, after[0].path), 12.0f, 1.0f);
    EXPECT_NEAR(meanTurn(before[1].path, after[1].path), -7.2f, 1.0f);
    EXPECT_NEAR(meanTurn(before[2].path, after[2].path), 12.0f, 1.0f);
}

} // namespace
} // namespace kelvo::ui
