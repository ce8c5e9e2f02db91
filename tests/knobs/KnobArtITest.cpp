// Haze, rate, width, bloom, decay and shine: layer counts and styles over a
// table of inputs, and the geometry each drawing promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <algorithm>
#include <cmath>

namespace kelvo::ui {
namespace {

using namespace test;

// One row of the style table: a label that SCOPED_TRACE attaches to failures, the knob to draw,
// its input, and the styles expected for each layer in drawing order, so the list length is also
// the expected layer count.
struct StyleCase {
    const char* name;
    KnobKey key;
    ArtInput in;
    std::vector<Expect> expected;
};

// Starts from the usual input for this value and tick and overrides only bloomLevel, since the
// sparkle's pulse and reach depend on it.
ArtInput withBloom(float v, int tick, float level)
{
    ArtInput in = input(v, tick);
    in.bloomLevel = level;
    return in;
}

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const auto night = palette(Look::night);
    // Periwinkle mixed 35% of the way towards opaque white; the inner petal ring's fill, and its
    // outline is this colour darkened.
    juce::Colour const inner = p.periwinkle.interpolatedWith(juce::Colour(0xFFFFFFFFu), 0.35f);
    const Expect outerRing = both(p.periwinkle, p.periwinkle.darker(0.7f), 1.2f);
    const Expect middleRing = both(p.rose, p.rose.darker(0.7f), 1.2f);
    const Expect innerRing = both(inner, inner.darker(0.7f), 1.2f);
    const Expect centre = both(p.violet, p.violet.darker(0.6f), 1.2f);
    const Expect sparkle = fillOnly(p.lilac, 0.875f); // at tick 0 the pulse is halfway
    // Four layers whose count stays fixed: decay at 0 expects all four even though layer 2 (the
    // stream) has an empty path there.
    const std::vector<Expect> hourglass{both(p.mint, p.ink, 1.5f), both(p.mint, p.ink, 1.5f), strokeOnly(p.ink, 1.5f),
                                        strokeOnly(p.ink, 3.0f)};

    // Neighbouring rows bracket each threshold: width gains its third layer between 0.15 and
    // 0.151, bloom its middle ring between 0.15 and 0.16 and its outer ring between 0.48 and 0.49.
    // Haze stroke width is 3.5 + v: 4.0 at v 0.5 and 4.5 at v 1, with three rings and four rings
    // respectively.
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

        {"rate v0", KnobKey::rate, input(0.0f), {strokeOnly(p.haze, 4.0f), strokeOnly(p.ink, 1.5f, 0.3f)}},
        {"rate v1 t9", KnobKey::rate, input(1.0f, 9), {strokeOnly(p.haze, 4.0f), strokeOnly(p.ink, 1.5f, 0.3f)}},
        {"rate night",
         KnobKey::rate,
         input(0.4f, 0, Look::night),
         {strokeOnly(night.haze, 4.0f), strokeOnly(night.ink, 1.5f, 0.3f)}},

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

// Every row runs even after a failure; SCOPED_TRACE names the row in the report.
TEST(KnobArtI, LayerCountsAndStyles)
{
    for (const auto& c : styleCases()) {
        SCOPED_TRACE(c.name);
        expectStyles(knobArt(c.key, c.in), c.expected);
    }
}

// Rings higher up are wider: they widen as they rise.
TEST(KnobArtI, HazeRingsWidenAsTheyRise)
{
    // At v 0.5 and tick 0 there are three rings, listed from lowest to highest on screen.
    const auto layers = knobArt(KnobKey::haze, input(0.5f));
    ASSERT_EQ(layers.size(), 3u);
    // The centres fall by 9 units per quarter of phase, which fits a centre at 64 - 36 × phase.
    const float centres[] = {55.0f, 46.0f, 37.0f}; // phases 0.25, 0.5, 0.75
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto box = tightBounds(layers[i].path);
        EXPECT_NEAR(box.getCentreY(), centres[i], 0.05f) << i;
        if (i > 0) {
            // Compared only with the previous ring, so the widths must rise strictly with the
            // layer index.
            EXPECT_GT(box.getWidth(), tightBounds(layers[i - 1].path).getWidth()) << i;
        }
    }
}

TEST(KnobArtI, RateWaveHasMorePeriodsAtHigherValues)
{
    struct Case {
        float v;
        int extremes; // f = 4 v + 0.5 periods give 2 f peaks and troughs
    };
    // Worked from the formula: v 0 gives 0.5 periods and 1 extreme, v 0.5 gives 2.5 periods and 5,
    // v 1 gives 4.5 periods and 9.
    for (const auto c : {Case{0.0f, 1}, Case{0.5f, 5}, Case{1.0f, 9}}) {
        const auto layers = knobArt(KnobKey::rate, input(c.v));
        const auto wave = points(layers[0].path);
        // 49 points spanning x 22 to 70, a 48-unit width. The wave stays within y 35 to 57, which
        // is 11 either side of 46, and the 1e-4 slack allows for float rounding.
        ASSERT_EQ(wave.size(), 49u);
        EXPECT_EQ(turningPoints(wave, false), c.extremes) << c.v;
        const auto box = tightBounds(layers[0].path);
        EXPECT_FLOAT_EQ(box.getX(), 22.0f);
        EXPECT_FLOAT_EQ(box.getRight(), 70.0f);
        EXPECT_LE(box.getBottom(), 57.0f + 1e-4f);
        EXPECT_GE(box.getY(), 35.0f - 1e-4f);
    }
}

TEST(KnobArtI, WidthBracketsSpreadWithTheValue)
{
    // At tick 0 the half spread is 17 v + 6 and each bracket bulges out by half its control offset.
    for (float v : {0.0f, 0.5f, 1.0f}) {
        const auto brackets = tightBounds(knobArt(KnobKey::width, input(v))[0].path);
        // Worked: v 0.5 gives s 14.5 and b 7, so a width of 36; v 0 gives 17 and v 1 gives 55. The
        // brackets stay centred on x 46.
        const float s = 17.0f * v + 6.0f;
        const float b = 4.0f * v + 5.0f;
        EXPECT_NEAR(brackets.getWidth(), 2.0f * s + b, 0.02f) << v;
        EXPECT_NEAR(brackets.getCentreX(), 46.0f, 1e-4f) << v;
    }
}

TEST(KnobArtI, BloomLevelLengthensTheSparkle)
{
    // At tick 0 the sparkle is not turned: its reach shows directly in its height.
    const auto quiet = tightBounds(knobArt(KnobKey::bloom, withBloom(0.5f, 0, 0.0f)).back().path);
    // The sparkle is the last layer. Level 2 adds 8 units of height, or 4 per unit of level.
    const auto loud = tightBounds(knobArt(KnobKey::bloom, withBloom(0.5f, 0, 2.0f)).back().path);
    EXPECT_NEAR(loud.getHeight() - quiet.getHeight(), 8.0f, 1e-3f);
    // The centre stays at 46, so the extra length is shared evenly above and below.
    EXPECT_NEAR(loud.getCentreY(), 46.0f, 1e-3f);
    // Not limited: a level of 10 reaches 20 units further.
    const auto huge = tightBounds(knobArt(KnobKey::bloom, withBloom(0.5f, 0, 10.0f)).back().path);
    EXPECT_NEAR(huge.getHeight() - quiet.getHeight(), 40.0f, 1e-3f);
}

TEST(KnobArtI, BloomRingsHoldTheirPetals)
{
    // At v 1 all five layers are present: three petal rings, then the centre, then the sparkle.
    const auto layers = knobArt(KnobKey::bloom, input(1.0f, 3));
    ASSERT_EQ(layers.size(), 5u);
    // Petal counts from the outer ring to the inner ring drop by 3 each step. Each petal is one
    // sub-path.
    std::size_t const petals[] = {14, 11, 8};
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
    // Uses the centre of a petal's bounding box, not its first point, so a petal's angle is
    // measured about the knob centre (46, 46).
    auto centreAngle = [](const std::vector<juce::Point<float>>& petal) {
        juce::Rectangle<float> box(petal.front(), petal.front());
        for (auto const& pt : petal)
            box = box.getUnion(juce::Rectangle<float>(pt, pt));
        return std::atan2(box.getCentreY() - 46.0f, box.getCentreX() - 46.0f);
    };
    const auto a = subPaths(before);
    const auto b = subPaths(after);
    float sum = 0.0f;
    // Petals are paired by index, so both paths must list the same petals in the same order.
    for (std::size_t j = 0; j < a.size(); ++j) {
        float d = centreAngle(b[j]) - centreAngle(a[j]);
        // Wraps each difference into [-π, π]. Without this, a petal crossing the ±π seam would
        // count as nearly a full turn.
        d = std::remainder(d, 2.0f * juce::MathConstants<float>::pi);
        sum += d;
    }
    return juce::radiansToDegrees(sum / static_cast<float>(a.size()));
}

TEST(KnobArtI, BloomRingsTurnAgainstEachOther)
{
    // 0.6 degrees a tick, the middle ring -0.36; each petal also sways by up to 2 degrees.
    const auto before = knobArt(KnobKey::bloom, input(1.0f, 0));
    const auto after = knobArt(KnobKey::bloom, input(1.0f, 20));
    EXPECT_NEAR(meanTurn(before[0].path, after[0].path), 12.0f, 1.0f);
    EXPECT_NEAR(meanTurn(before[1].path, after[1].path), -7.2f, 1.0f);
    EXPECT_NEAR(meanTurn(before[2].path, after[2].path), 12.0f, 1.0f);
}

TEST(KnobArtI, DecaySandMovesFromPileToTopWithTheValue)
{
    // Moving from v 1 to v 0 lowers the sand surface from 29 to 44 and lowers the pile top from 63
    // to 54.
    const auto full = knobArt(KnobKey::decay, input(1.0f));
    EXPECT_NEAR(tightBounds(full[0].path).getY(), 29.0f, 1e-4f); // sand surface
    EXPECT_NEAR(tightBounds(full[1].path).getY(), 63.0f, 1e-3f); // a pile 3 high
    const auto empty = knobArt(KnobKey::decay, input(0.0f));
    EXPECT_NEAR(tightBounds(empty[0].path).getY(), 44.0f, 1e-4f);
    EXPECT_NEAR(tightBounds(empty[1].path).getY(), 54.0f, 1e-3f); // 12 high
    EXPECT_TRUE(empty[2].path.isEmpty());
    // The stream switches on between v 0.03 and 0.031.
    EXPECT_TRUE(knobArt(KnobKey::decay, input(0.03f))[2].path.isEmpty());
    EXPECT_FALSE(knobArt(KnobKey::decay, input(0.031f))[2].path.isEmpty());
}

TEST(KnobArtI, DecayStreamStepsDownAndRepeatsEveryThreeTicks)
{
    // The first dash moves down 2 units a tick and wraps back to 46 every three ticks. Indexing
    // with t + 1 covers tick -1, which matches ticks 2 and 5, so the cycle holds for negative
    // ticks too.
    const float firstDash[] = {50.0f, 46.0f, 48.0f, 50.0f, 46.0f, 48.0f, 50.0f}; // ticks -1 .. 5
    for (int t = -1; t <= 5; ++t) {
        const auto dashes = subPaths(knobArt(KnobKey::decay, input(0.5f, t))[2].path);
        ASSERT_FALSE(dashes.empty());
        EXPECT_FLOAT_EQ(dashes.front().front().y, firstDash[t + 1]) << t;
        // At v 0.5 this is 67 - 7.5 = 59.5. Every dash is a vertical two-point segment on x 46, at
        // most 3 long, that ends at or above this line.
        const float pileTop = 67.0f - (3.0f + 9.0f * 0.5f);
        for (const auto& dash : dashes) {
            ASSERT_EQ(dash.size(), 2u);
            EXPECT_FLOAT_EQ(dash[0].x, 46.0f);
            EXPECT_LE(dash[1].y - dash[0].y, 3.0f);
            EXPECT_LE(dash[1].y, pileTop);
        }
    }
}

TEST(KnobArtI, ShineLayerCountsAndStyles)
{
    const auto p = palette(Look::off);
    struct Case {
        float v;
        std::size_t layers;
        std::size_t twinkles;
        juce::Colour base;
    };
    // The layer count is 12 below v 0.15, 13 up to v 0.2 and 14 from v 0.3. The base colour moves
    // from lilac to mint across v 0 to 0.5 (fraction 2v), then from mint to sky across v 0.5 to 1.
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
        // The first ten layers are the facets: fill only, fully opaque.
        for (std::size_t k = 0; k < 10; ++k) {
            EXPECT_TRUE(layers[k].style.fill.has_value());
            EXPECT_FALSE(layers[k].style.stroke.has_value());
            EXPECT_EQ(layers[k].style.strokeWidth, 0.0f);
            EXPECT_EQ(layers[k].style.opacity, 1.0f);
        }
        const std::vector<Layer> tail(layers.begin() + 10, layers.end());
        // The tail starts with a faint ink stroke at layer 10 and the star's outline at layer 11
        // (the outline test reads layer 11).
        std::vector<Expect> expected{strokeOnly(p.ink, 1.5f, 0.45f), strokeOnly(p.ink, 3.2f)};
        if (c.layers >= 13) {
            // The glow's opacity is a smoothstep over v 0.1 to 0.4. For example, v 0.15 gives x =
            // 1/6 and opacity ≈ 0.074, and v 0.3 gives x = 2/3 and opacity ≈ 0.741. Values beyond
            // 0.4 clamp to 1.
            const float x = std::clamp((c.v - 0.1f) / 0.3f, 0.0f, 1.0f);
            expected.push_back(fillOnly(c.base.brighter(2.0f), x * x * (3.0f - 2.0f * x)));
        }
        if (c.layers == 14)
            expected.push_back(both(c.base.brighter(0.5f), p.ink, 1.6f));
        expectStyles(tail, expected);
        if (c.layers == 14) {
            // Twinkles are counted as the sub-paths of the last layer.
            EXPECT_EQ(subPaths(layers[13].path).size(), c.twinkles);
        }
    }
}

TEST(KnobArtI, ShineIsLitFromTheUpperLeft)
{
    // Brightness is the plain sum of the red, green and blue channels. The strict comparisons
    // below keep the lower index on ties.
    auto brightness = [](juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); };
    const auto layers = knobArt(KnobKey::shine, input(1.0f));
    std::size_t brightest = 0, darkest = 0;
    // Starts at 1 because facet 0 is the starting candidate for both the brightest and the
    // darkest.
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
    // Even indices are tips at radius 27 and odd indices are notches at 13.5, measured from (46,
    // 49).
    for (std::size_t k = 0; k < 10; ++k)
        EXPECT_NEAR(outline[k].getDistanceFrom({46.0f, 49.0f}), k % 2 == 0 ? 27.0f : 13.5f, 1e-3f) << k;
    EXPECT_NEAR(outline[0].x, 46.0f, 1e-4f); // first tip straight up at tick 0
}

} // namespace
} // namespace kelvo::ui
