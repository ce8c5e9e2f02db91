// The choir knob's drawing: layer counts and styles over a table of inputs, and the geometry it promises.

#include "tests/knobs/KnobArtTestSupport.h"

#include <string>
#include <utility>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

ArtInput choirInput(float v, int interval, int mode, int tick = 0)
{
    ArtInput in = input(v, tick, mode >= 0 && mode <= 3 ? static_cast<Look>(mode) : Look::off);
    in.interval = interval;
    in.mode = mode;
    return in;
}

std::vector<StyleCase> styleCases()
{
    const auto p = palette(Look::off);
    const auto dusk = palette(Look::dusk);
    const auto night = palette(Look::night);

    return {
        {"choir v0", KnobKey::choir, choirInput(0.0f, 2, 0), {strokeOnly(p.lilac, 2.2f, 0.85f)}},
        {"choir v0.02",
         KnobKey::choir,
         choirInput(0.02f, 2, 3),
         {strokeOnly(dusk.lilac, 2.2f, 0.85f - 0.45f * entrance(0.02f))}},
        {"choir v0.021",
         KnobKey::choir,
         choirInput(0.021f, 2, 0),
         {strokeOnly(p.lilac, 2.2f, 0.85f - 0.45f * entrance(0.021f)), strokeOnly(p.ink, 3.421f, entrance(0.021f)),
          strokeOnly(p.lilac.interpolatedWith(p.haze, 0.65f * 0.021f + 0.35f), 1.621f, entrance(0.021f))}},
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
    };
}

TEST(ChoirArt, LayerCountsAndStyles)
{
    expectStyleCases(styleCases());
}

// A Lissajous figure with the ratio p:q turns back 2p times across and 2q times up and down.
void expectFigure(const Layer& layer, int p, int q)
{
    const auto pts = points(layer.path);
    ASSERT_EQ(pts.size(), 241u);
    EXPECT_EQ(turningPoints(pts, true), 2 * p);
    EXPECT_EQ(turningPoints(pts, false), 2 * q);
}

TEST(ChoirArt, FiguresFollowIntervalAndMode)
{
    struct Case {
        int interval;
        int mode;
        std::vector<std::pair<int, int>> figures; // ghosts first, then the main voices
    };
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
        ASSERT_EQ(layers.size(), 1 + 2 * c.figures.size());
        for (std::size_t f = 0; f < c.figures.size(); ++f) {
            // The ink outline and the coloured line trace the same figure.
            EXPECT_TRUE(layers[1 + 2 * f].path == layers[2 + 2 * f].path);
            expectFigure(layers[1 + 2 * f], c.figures[f].first, c.figures[f].second);
        }
    }
}

TEST(ChoirArt, RingAndVoicesGrowWithTheValue)
{
    for (float v : {0.0f, 0.5f, 1.0f}) {
        const auto layers = knobArt(KnobKey::choir, choirInput(v, 2, 0));
        const float radius = 17.0f + 14.0f * v * v * (3.0f - 2.0f * v);
        const auto ring = tightBounds(layers[0].path);
        EXPECT_NEAR(ring.getWidth(), 2.0f * radius, 1e-3f) << v;
        EXPECT_NEAR(ring.getCentreX(), 46.0f, 1e-3f);
        EXPECT_NEAR(ring.getCentreY(), 45.0f, 1e-3f);
        if (layers.size() > 1) {
            EXPECT_NEAR(tightBounds(layers.back().path).getHeight(), 2.0f * radius, 1e-2f) << v;
        }
    }
}

} // namespace
} // namespace kelvo::ui
