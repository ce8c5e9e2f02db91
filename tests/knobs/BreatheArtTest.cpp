// The breathe knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

// Values sit on both sides of each switch: only the two-stroke sketch up to 0.02, the sketch plus
// the full drawing from 0.021 through 0.32, and the full drawing alone from 0.33, with the sketch
// layers always listed first.
std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    auto breatheSketch = [&](float v) {
        // The sketch fades as the full drawing enters: its opacity is 0.85 times one minus
        // entrance(v), so it reaches zero when entrance reaches one.
        const float o = 0.85f * (1.0f - entrance(v));
        return std::vector<Expect>{strokeOnly(p.lilac, 1.8f, o), strokeOnly(p.lilac, 1.5f, o)};
    };
    auto breatheFull = [&](float v) {
        // Blob outline, stream outline and coloured stream all thicken by v, e.g. 3, 4.2 and 2.6
        // at v 1, and all three use entrance(v) as alpha.
        return std::vector<Expect>{both(p.lilac, p.ink, v + 2.0f, entrance(v)),
                                   strokeOnly(p.ink, v + 3.2f, entrance(v)),
                                   strokeOnly(p.hazeLight.interpolatedWith(p.haze, v), v + 1.6f, entrance(v))};
    };
    // Takes the first list by value and appends the second, so the sketch layers stay ahead of the
    // full drawing's layers.
    auto joined = [](std::vector<Expect> a, const std::vector<Expect>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    return {
        {"breathe v0", KnobKey::breathe, input(0.0f), breatheSketch(0.0f)},
        {"breathe v0.02", KnobKey::breathe, input(0.02f), breatheSketch(0.02f)},
        {"breathe v0.021", KnobKey::breathe, input(0.021f), joined(breatheSketch(0.021f), breatheFull(0.021f))},
        {"breathe v0.32", KnobKey::breathe, input(0.32f), joined(breatheSketch(0.32f), breatheFull(0.32f))},
        {"breathe v0.33", KnobKey::breathe, input(0.33f), breatheFull(0.33f)},
        {"breathe v1 level 1", KnobKey::breathe, levelInput(KnobKey::breathe, 1.0f, 1.0f), breatheFull(1.0f)},
    };
}

TEST(BreatheArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

TEST(BreatheArt, LevelShrinksBlobAndShortensStreams)
{
    auto measure = [](float level) {
        const auto layers = knobArt(KnobKey::breathe, levelInput(KnobKey::breathe, 1.0f, level, 4));
        const auto streams = subPaths(layers[1].path);
        EXPECT_EQ(streams.size(), 2u);
        // Each stream is its start point, a cubic to its end, then the curl.
        const float length1 = streams[0][0].x - streams[0][3].x;
        const float length2 = streams[1][0].x - streams[1][3].x;
        // Blob width and each stream's horizontal run, start x minus end x; a positive run means
        // the stream's start lies right of its end.
        return std::tuple{tightBounds(layers[0].path).getWidth(), length1, length2};
    };
    const auto [blob0, long0, short0] = measure(0.0f);
    const auto [blob1, long1, short1] = measure(1.0f);
    // Level 1 gives a 0.55 blob and halves both streams, while the short stream stays 0.7 of the
    // long one: 28 and 19.6 at level 0, 14 and 9.8 at level 1.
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

TEST(BreatheArt, StreamsEndInACurl)
{
    const float v = 0.5f;
    const auto layers = knobArt(KnobKey::breathe, input(v, 0));
    const auto stream = subPaths(layers.back().path)[0];
    // At v 0.5 the curl radius is 2.5, and its centre sits straight above the cubic's end point,
    // which is index 3 after the start and two control points.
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

} // namespace
} // namespace kelvo::ui
