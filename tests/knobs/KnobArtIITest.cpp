// Tint, mix, choir, breathe and burn: layer counts and styles over a table of
// inputs, and the geometry each drawing promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace kelvo::ui {
namespace {

using namespace test;

ArtInput choirInput(float v, int interval, int mode, int tick = 0)
{
    // The look follows the mode only for 0 to 3 and falls back to off otherwise, but the raw mode
    // is still stored, so the drawing sees values such as 7.
    ArtInput in = input(v, tick, mode >= 0 && mode <= 3 ? static_cast<Look>(mode) : Look::off);
    in.interval = interval;
    in.mode = mode;
    return in;
}

ArtInput levelInput(KnobKey key, float v, float level, int tick = 0)
{
    ArtInput in = input(v, tick);
    // Any key other than breathe writes the burn level.
    if (key == KnobKey::breathe)
        in.breatheLevel = level;
    else
        in.burnLevel = level;
    return in;
}

// One row of the style table: name labels failures through SCOPED_TRACE, and expected lists the
// layer styles in drawing order.
struct StyleCase {
    const char* name;
    KnobKey key;
    ArtInput in;
    std::vector<Expect> expected;
};

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const auto dusk = palette(Look::dusk);
    const auto night = palette(Look::night);
    // Sun and moon are fixed colours, not palette entries, so the night tint row still expects the
    // same moon while amber, ink and paper follow the look.
    juce::Colour const sun(0xFFF2B66Du);
    juce::Colour const moon(0xFF9CC7ECu);
    // Entrance ramp shared by breathe, choir and burn: smooth applied to v over 0.35, so v 0.021
    // feeds it 0.06.
    const auto e = [](float v) { return smooth(v / 0.35f); };

    // The sketch strokes fade out as e rises, with opacity 0.85 times one minus e.
    auto breatheSketch = [&](float v) {
        float const o = 0.85f * (1.0f - e(v));
        return std::vector<Expect>{strokeOnly(p.lilac, 1.8f, o), strokeOnly(p.lilac, 1.5f, o)};
    };
    // Blob outline, stream outline and coloured stream widen by v (3, 4.2 and 2.6 at v 1) and
    // share e as alpha; the stream colour moves from light haze to haze with v.
    auto breatheFull = [&](float v) {
        return std::vector<Expect>{both(p.lilac, p.ink, v + 2.0f, e(v)), strokeOnly(p.ink, v + 3.2f, e(v)),
                                   strokeOnly(p.hazeLight.interpolatedWith(p.haze, v), v + 1.6f, e(v))};
    };
    auto joined = [](std::vector<Expect> a, const std::vector<Expect>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The outer flame moves from lilac and light haze toward verb and ink with e, and its outline
    // is 0.8 v plus 1.8 wide, which is 2.6 at v 1, as the burn v1 row expects.
    auto outerFlame = [&](float v) {
        return both(p.lilac.interpolatedWith(p.verb, e(v)), p.hazeLight.interpolatedWith(p.ink, e(v)), 0.8f * v + 1.8f);
    };

    // Rows straddle each switch: the tint rays fade to zero by 0.77 while the bite fades in; mix
    // adds its haze fill above 0.01 and its paper stroke above 0.15; choir voices are 3.4 plus v
    // and 1.6 plus v wide (3.421 and 1.621 at 0.021) until ghosts appear, then ghosts take 3.5 and
    // 1.7 and the main voices 4.4 and 2.6; burn adds two fills above 0.02, the brighter one at 0.5
    // plus half the level, e.g. 0.75 at level 0.5.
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

        {"choir v0", KnobKey::choir, choirInput(0.0f, 2, 0), {strokeOnly(p.lilac, 2.2f, 0.85f)}},
        {"choir v0.02",
         KnobKey::choir,
         choirInput(0.02f, 2, 3),
         {strokeOnly(dusk.lilac, 2.2f, 0.85f - 0.45f * e(0.02f))}},
        {"choir v0.021",
         KnobKey::choir,
         choirInput(0.021f, 2, 0),
         {strokeOnly(p.lilac, 2.2f, 0.85f - 0.45f * e(0.021f)), strokeOnly(p.ink, 3.421f, e(0.021f)),
          strokeOnly(p.lilac.interpolatedWith(p.haze, 0.65f * 0.021f + 0.35f), 1.621f, e(0.021f))}},
        // No ghosts until their fade reaches 0.01, just after 0.435.
        {"choir v0.43",
         KnobKey::choir,
         choirInput(0.43f, 2, 0),
         {strokeOnly(p.lilac, 2.2f, 0.4f), strokeOnly(p.ink, 3.83f),
          strokeOnly(p.lilac.interpolatedWith(p.haze, 0.65f * 0.43f + 0.35f), 2.03f)}},
        {"choir v1 off",
         KnobKey::choir,
         choirInput(1.0f, 2, 0),
         {strokeOnly(p.lilac, 2.2f, 0.4f), strokeOnly(p.ink, 3.5f),
          strokeOnly(p.lilac.interpolatedWith(p.wash3, 0.5f), 1.7f), strokeOnly(p.ink, 4.4f),
          strokeOnly(p.haze, 2.6f)}},
        {"choir v1 night",
         KnobKey::choir,
         choirInput(1.0f, 2, 2),
         {strokeOnly(night.lilac, 2.2f, 0.4f), strokeOnly(night.ink, 3.5f),
          strokeOnly(night.lilac.interpolatedWith(night.wash3, 0.5f), 1.7f), strokeOnly(night.ink, 4.4f),
          strokeOnly(night.haze, 2.6f)}},
        {"choir v1 dusk",
         KnobKey::choir,
         choirInput(1.0f, 2, 3),
         {strokeOnly(dusk.lilac, 2.2f, 0.4f), strokeOnly(dusk.ink, 3.5f),
          strokeOnly(dusk.lilac.interpolatedWith(dusk.wash3, 0.5f), 1.7f), strokeOnly(dusk.ink, 3.5f),
          strokeOnly(dusk.lilac.interpolatedWith(dusk.wash3, 0.5f), 1.7f), strokeOnly(dusk.ink, 4.4f),
          strokeOnly(dusk.haze, 2.6f), strokeOnly(dusk.ink, 4.4f),
          strokeOnly(dusk.wash2.interpolatedWith(dusk.verb, 0.4f * 1.0f + 0.3f), 2.6f)}},
        // A mode outside 0..3 draws like off.
        {"choir v1 mode 7",
         KnobKey::choir,
         choirInput(1.0f, 2, 7),
         {strokeOnly(p.lilac, 2.2f, 0.4f), strokeOnly(p.ink, 3.5f),
          strokeOnly(p.lilac.interpolatedWith(p.wash3, 0.5f), 1.7f), strokeOnly(p.ink, 4.4f),
          strokeOnly(p.haze, 2.6f)}},

        {"breathe v0", KnobKey::breathe, input(0.0f), breatheSketch(0.0f)},
        {"breathe v0.02", KnobKey::breathe, input(0.02f), breatheSketch(0.02f)},
        {"breathe v0.021", KnobKey::breathe, input(0.021f), joined(breatheSketch(0.021f), breatheFull(0.021f))},
        {"breathe v0.32", KnobKey::breathe, input(0.32f), joined(breatheSketch(0.32f), breatheFull(0.32f))},
        {"breathe v0.33", KnobKey::breathe, input(0.33f), breatheFull(0.33f)},
        {"breathe v1 level 1", KnobKey::breathe, levelInput(KnobKey::breathe, 1.0f, 1.0f), breatheFull(1.0f)},

        {"burn v0", KnobKey::burn, input(0.0f), {both(p.lilac, p.hazeLight, 1.8f)}},
        {"burn v0.02", KnobKey::burn, input(0.02f), {outerFlame(0.02f)}},
        {"burn v0.021",
         KnobKey::burn,
         input(0.021f),
         {outerFlame(0.021f), fillOnly(p.amber, e(0.021f)), fillOnly(p.amber.brighter(0.5f), 0.5f * e(0.021f))}},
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

TEST(KnobArtII, LayerCountsAndStyles)
{
    for (const auto& c : styleCases()) {
        // Each row runs under its name, so a failure shows which row and knob broke.
        SCOPED_TRACE(c.name);
        expectStyles(knobArt(c.key, c.in), c.expected);
    }
}

TEST(KnobArtII, TintRaysShrinkAndTurnWhileTheBiteSlidesIn)
{
    const auto sun = knobArt(KnobKey::tint, input(0.0f));
    const auto rays = subPaths(sun[0].path);
    // At v 0 the sun has eight rays, each 9 long; the first ray's outer point (46, 27) lies 19
    // above the centre (46, 46).
    ASSERT_EQ(rays.size(), 8u);
    for (const auto& ray : rays)
        EXPECT_NEAR(ray[0].getDistanceFrom(ray[1]), 9.0f, 1e-4f);
    EXPECT_NEAR(rays[0][0].x, 46.0f, 1e-4f); // the first ray points up
    EXPECT_NEAR(rays[0][0].y, 27.0f, 1e-4f);
    // 1.5 degrees a tick: after 60 ticks it points right.
    const auto turned = subPaths(knobArt(KnobKey::tint, input(0.0f, 60))[0].path);
    // At 1.5 degrees a tick, 60 ticks make 90 degrees clockwise on screen, which takes that point
    // to (65, 46).
    EXPECT_NEAR(turned[0][0].x, 65.0f, 1e-3f);
    EXPECT_NEAR(turned[0][0].y, 46.0f, 1e-3f);

    const auto moon = knobArt(KnobKey::tint, input(1.0f));
    // At v 1 every ray has shrunk to zero length but is still present as a subpath.
    for (const auto& ray : subPaths(moon[0].path))
        EXPECT_NEAR(ray[0].getDistanceFrom(ray[1]), 0.0f, 1e-4f);
    // The bite is 26 wide, so radius 13, and sits at x 54 on the moon and x 62 on the sun: it
    // slides left by 8 as the value goes from 0 to 1.
    const auto bite = tightBounds(moon[2].path);
    EXPECT_NEAR(bite.getCentreX(), 54.0f, 1e-3f);
    EXPECT_NEAR(bite.getCentreY(), 42.4f, 1e-3f);
    EXPECT_NEAR(bite.getWidth(), 26.0f, 1e-2f);
    EXPECT_NEAR(tightBounds(sun[2].path).getCentreX(), 62.0f, 1e-3f);
}

TEST(KnobArtII, MixLiquidRisesAndBubblesWrapWithinIt)
{
    const auto full = knobArt(KnobKey::mix, input(1.0f));
    const auto liquid = tightBounds(full[0].path);
    EXPECT_GE(liquid.getY(), 32.0f - 1e-4f); // surface at 34, waving by 2
    EXPECT_LE(liquid.getY(), 34.0f);
    // The liquid also stays between x 28 and 64.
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
        // The larger bubble, the first subpath, keeps a height of 3.6 at every tick.
        EXPECT_NEAR(y1 - y0, 3.6f, 1e-3f);
        EXPECT_LE(centre, 64.0f + 1e-4f);
        EXPECT_GT(centre, 64.0f - 28.0f);
        // The bubble rises, so its centre y falls from tick to tick; a rise in y can only mean it
        // wrapped back to the bottom.
        if (t > 0 && centre > previous)
            ++wraps;
        previous = centre;
        lowest = std::max(lowest, centre);
        highest = std::min(highest, centre);
    }
    EXPECT_EQ(wraps, 5); // 1.2 units a tick over 120 ticks: 144 units, five times the span
    // A spread above 26 of the 28 span shows the bubble crosses nearly the whole span, not a short
    // stretch repeated.
    EXPECT_GT(lowest - highest, 26.0f);
}

// A Lissajous figure with the ratio p:q turns back 2p times across and 2q times up and down.
void expectFigure(const Layer& layer, int p, int q)
{
    const auto pts = points(layer.path);
    // Each figure is sampled as 241 points; turningPoints counts direction reversals along x when
    // its flag is true and along y when it is false.
    ASSERT_EQ(pts.size(), 241u);
    EXPECT_EQ(turningPoints(pts, true), 2 * p);
    EXPECT_EQ(turningPoints(pts, false), 2 * q);
}

TEST(KnobArtII, ChoirFiguresFollowIntervalAndMode)
{
    struct Case {
        int interval;
        int mode;
        std::vector<std::pair<int, int>> figures; // ghosts first, then the main voices
    };
    // Intervals clamp to 0..2, giving fourth 4:3, fifth 3:2 and octave 2:1; night swaps p and q,
    // and dusk draws both the ghost pair and the main pair in both orientations, so four figures.
    const Case cases[] = {
        {2, 0, {{3, 2}, {2, 1}}}, // octave with fifth ghosts
        {1, 0, {{2, 1}, {3, 2}}}, // fifth with octave ghosts
        {0, 1, {{2, 1}, {4, 3}}}, // fourth with octave ghosts
        {5, 0, {{2, 1}, {2, 1}}}, // limited to the octave, ghosts compare the raw value
        {-3, 0, {{2, 1}, {4, 3}}}, // limited to the fourth
        {2, 2, {{2, 3}, {1, 2}}}, // night: transposed and turning the other way
        {2, 3, {{3, 2}, {2, 3}, {2, 1}, {1, 2}}}, // dusk: both
        {0, 3, {{2, 1}, {1, 2}, {4, 3}, {3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval) + " mode " + std::to_string(c.mode));
        const auto layers = knobArt(KnobKey::choir, choirInput(1.0f, c.interval, c.mode));
        // One ring, plus an ink layer and a coloured layer for each figure: 5 layers normally, 9
        // in dusk.
        ASSERT_EQ(layers.size(), 1 + 2 * c.figures.size());
        for (std::size_t f = 0; f < c.figures.size(); ++f) {
            // The ink outline and the coloured line trace the same figure.
            EXPECT_TRUE(layers[1 + 2 * f].path == layers[2 + 2 * f].path);
            expectFigure(layers[1 + 2 * f], c.figures[f].first, c.figures[f].second);
        }
    }
}

TEST(KnobArtII, ChoirRingAndVoicesGrowWithTheValue)
{
    for (float v : {0.0f, 0.5f, 1.0f}) {
        const auto layers = knobArt(KnobKey::choir, choirInput(v, 2, 0));
        // The radius grows from 17 to 31 along a smoothstep: v 0.5 gives 17 plus 14 times 0.5,
        // i.e. 24.
        const float radius = 17.0f + 14.0f * v * v * (3.0f - 2.0f * v);
        const auto ring = tightBounds(layers[0].path);
        EXPECT_NEAR(ring.getWidth(), 2.0f * radius, 1e-3f) << v;
        EXPECT_NEAR(ring.getCentreX(), 46.0f, 1e-3f);
        EXPECT_NEAR(ring.getCentreY(), 45.0f, 1e-3f);
        // At v 0 only the ring is drawn, so the voice check is skipped; otherwise the last voice
        // spans exactly the ring's diameter in height.
        if (layers.size() > 1) {
            EXPECT_NEAR(tightBounds(layers.back().path).getHeight(), 2.0f * radius, 1e-2f) << v;
        }
    }
}

TEST(KnobArtII, BreatheLevelShrinksBlobAndShortensStreams)
{
    auto measure = [](float level) {
        auto const layers = knobArt(KnobKey::breathe, levelInput(KnobKey::breathe, 1.0f, level, 4));
        auto const streams = subPaths(layers[1].path);
        EXPECT_EQ(streams.size(), 2u);
        // Each stream is its start point, a cubic to its end, then the curl.
        float const length1 = streams[0][0].x - streams[0][3].x;
        float const length2 = streams[1][0].x - streams[1][3].x;
        // Blob width and each stream's horizontal run, start x minus end x; a positive run means
        // the stream's start lies right of its end.
        return std::tuple{tightBounds(layers[0].path).getWidth(), length1, length2};
    };
    const auto [blob0, long0, short0] = measure(0.0f);
    const auto [blob1, long1, short1] = measure(1.0f);
    // Level 1 gives a 0.55 blob and halves both streams, while the short stream stays 0.7 of the
    // long: 28 and 19.6 at level 0, 14 and 9.8 at level 1.
    EXPECT_NEAR(blob1 / blob0, 0.55f, 1e-4f);
    EXPECT_NEAR(long1 / long0, 0.5f, 1e-4f);
    EXPECT_NEAR(short0 / long0, 0.7f, 1e-4f);
    EXPECT_NEAR(short1 / long1, 0.7f, 1e-4f);
    EXPECT_NEAR(long0, 28.0f, 1e-4f);

    // Levels are limited to 0..1; not-a-number counts as 0.
    const auto at = [](float level) { return knobArt(KnobKey::breathe, levelInput(KnobKey::breathe, 0.6f, level, 4)); };
    EXPECT_TRUE(sameLayers(at(3.0f), at(1.0f)));
    EXPECT_TRUE(sameLayers(at(-1.0f), at(0.0f)));
    EXPECT_TRUE(sameLayers(at(std::numeric_limits<float>::quiet_NaN()), at(0.0f)));
    // A mid level must change the drawing, otherwise the clamping checks above would also pass if
    // the level were ignored.
    EXPECT_FALSE(sameLayers(at(0.5f), at(0.0f)));
}

TEST(KnobArtII, BreatheStreamsEndInACurl)
{
    const float v = 0.5f;
    const auto layers = knobArt(KnobKey::breathe, input(v, 0));
    const auto stream = subPaths(layers.back().path)[0];
    // At v 0.5 the curl radius is 2.5, and its centre sits straight above the cubic's end point,
    // index 3 after the start and two control points.
    const float r = 2.0f + v;
    const juce::Point<float> end = stream[3];
    const juce::Point<float> centre{end.x, end.y - r};
    // The curl starts at the bottom of its circle and stays on it.
    for (std::size_t i = 3; i < stream.size(); ++i)
        EXPECT_NEAR(stream[i].getDistanceFrom(centre), r, 1e-3f) << i;
    // The curl stops to the right of its centre and slightly above it, at offsets of about 2.469
    // and -0.391 for this radius.
    EXPECT_NEAR(stream.back().x, centre.x + 0.9876884f * r, 1e-3f);
    EXPECT_NEAR(stream.back().y, centre.y - 0.1564342f * r, 1e-3f);
}

// How far the flame reaches above its base point.
float reachUp(const std::vector<Layer>& layers)
{
    // The base point's y is 56, so a flame whose top edge is at y 20 reaches 36.
    return 56.0f - tightBounds(layers[0].path).getY();
}

TEST(KnobArtII, BurnFlameGrowsTonguesWithValueAndLevel)
{
    // At 0 a nearly round flame of radius 11 about (46, 56).
    for (const auto& pt : points(knobArt(KnobKey::burn, input(0.0f, 5))[0].path)) {
        const float d = pt.getDistanceFrom({46.0f, 56.0f});
        // Every sampled point lies within 6 percent of radius 11, between 10.34 and 11.66 from the
        // base point.
        EXPECT_GE(d, 11.0f * 0.94f - 1e-3f);
        EXPECT_LE(d, 11.0f * 1.06f + 1e-3f);
    }
    // No tongues up to 0.05: nothing reaches beyond the wobble.
    for (const auto& pt : points(knobArt(KnobKey::burn, input(0.05f, 5))[0].path))
        EXPECT_LE(pt.getDistanceFrom({46.0f, 56.0f}), 11.55f * (1.0f + 0.072f) + 1e-3f);
    // With grown tongues the flame reaches well beyond its wobble.
    float furthest = 0.0f;
    // The tongues move with the tick, so the furthest reach over ticks 0 to 20 must beat 22 times
    // 1.3 plus 5, i.e. 33.6.
    for (int t = 0; t <= 20; ++t)
        furthest = std::max(furthest, reachUp(knobArt(KnobKey::burn, levelInput(KnobKey::burn, 1.0f, 1.0f, t))));
    EXPECT_GT(furthest, 22.0f * (1.0f + 0.3f) + 5.0f);
    // The burn level lengthens the upward tongue: the point straight above the base moves up.
    for (int t : {0, 5, 13}) {
        const auto up = [t](float level) {
            auto const pts = points(knobArt(KnobKey::burn, levelInput(KnobKey::burn, 0.5f, level, t))[0].path);
            return 56.0f - pts[120].y; // the point at three quarters of the turn, straight up
        };
        // At value 0.5, level 1 must lift that point more than 3.5 above where level 0 puts it, at
        // each of the three ticks.
        EXPECT_GT(up(1.0f) - up(0.0f), 3.5f) << t;
    }

    // The core swells with the level.
    for (float level : {0.0f, 1.0f}) {
        const auto core = tightBounds(knobArt(KnobKey::burn, levelInput(KnobKey::burn, 1.0f, level))[2].path);
        // The third layer, the core, is 7.92 wide at level 0 and 12.32 at level 1, and its centre
        // stays at (43.36, 58.2) for both levels.
        EXPECT_NEAR(core.getWidth(), 2.0f * (0.18f + 0.1f * level) * 22.0f, 1e-2f) << level;
        EXPECT_NEAR(core.getCentreX(), 46.0f - 0.12f * 22.0f, 1e-3f);
        EXPECT_NEAR(core.getCentreY(), 56.0f + 0.1f * 22.0f, 1e-3f);
    }
    const auto at = [](float level) { return knobArt(KnobKey::burn, levelInput(KnobKey::burn, 0.6f, level, 2)); };
    // Levels above 1 draw like level 1, and NaN draws like level 0.
    EXPECT_TRUE(sameLayers(at(5.0f), at(1.0f)));
    EXPECT_TRUE(sameLayers(at(std::numeric_limits<float>::quiet_NaN()), at(0.0f)));
}

TEST(KnobArtII, BurnInnerFlameIsASmallerCopy)
{
    const auto layers = knobArt(KnobKey::burn, input(0.8f, 3));
    ASSERT_EQ(layers.size(), 3u);
    const auto outer = tightBounds(layers[0].path);
    const auto inner = tightBounds(layers[1].path);
    // The inner flame is between 45 and 75 percent of the outer flame's width, and its bounds lie
    // inside the outer flame's bounds.
    EXPECT_LT(inner.getWidth(), 0.75f * outer.getWidth());
    EXPECT_GT(inner.getWidth(), 0.45f * outer.getWidth());
    EXPECT_TRUE(outer.contains(inner));
}

} // namespace
} // namespace kelvo::ui
