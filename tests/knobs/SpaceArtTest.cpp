// The space knob's room: layer counts and styles over a table of values, the
// receding back wall and the sight lines that break into dashes.

#include "tests/knobs/KnobArtTestSupport.h"

#include <cmath>

namespace kelvo::ui {
namespace {

using namespace test;

std::vector<Layer> room(float v, int tick = 0, Look look = Look::off)
{
    return knobArt(KnobKey::space, input(v, tick, look));
}

// The back wall's layer: the fifth, or the sixth once the backdrop is drawn (from about 0.29).
std::size_t backWall(float v)
{
    return v > 0.29f ? 5 : 4;
}

std::vector<Expect> expectedRoom(float v, const Palette& p)
{
    const float b = smooth((v - 0.25f) / 0.65f);
    const float o = 1.0f - 0.88f * smooth((v - 0.15f) / 0.85f);
    const int stars = static_cast<int>(std::floor(11.0f * (v - 0.35f)));

    std::vector<Expect> out;
    if (b > 0.01f)
        out.push_back(fillOnly(p.wash1, 0.92f * b));
    out.push_back(fillOnly(p.lilac, o));
    out.push_back(fillOnly(p.mint.interpolatedWith(p.lilac, 0.35f), o));
    out.push_back(fillOnly(p.mint, o));
    out.push_back(fillOnly(p.mint.interpolatedWith(p.lilac, 0.6f), o));
    out.push_back(both(p.mint.brighter(0.25f), p.green, 1.5f, 0.8f * o + 0.2f));
    out.push_back(strokeOnly(v > 0.5f ? p.lilac : p.green, 2.0f, 0.9f));
    if (stars >= 1)
        out.push_back(fillOnly(p.verb));
    if (b > 0.3f)
        out.push_back(fillOnly(p.lilac, smooth(2.0f * (b - 0.3f))));
    out.push_back(strokeOnly(p.ink, 3.2f));
    return out;
}

TEST(SpaceArt, LayerCountsAndStyles)
{
    struct Case {
        float v;
        std::size_t layers;
    };
    // 7, plus the backdrop (from about 0.29), the stars (from 0.4409) and the dust (from about 0.49).
    const Case cases[] = {{0.0f, 7},  {0.25f, 7}, {0.3f, 8},   {0.44f, 8},
                          {0.45f, 9}, {0.5f, 10}, {0.75f, 10}, {1.0f, 10}};
    for (Look look : {Look::off, Look::night})
        for (const auto& c : cases) {
            SCOPED_TRACE("v " + std::to_string(c.v));
            const auto layers = room(c.v, 3, look);
            EXPECT_EQ(layers.size(), c.layers);
            expectStyles(layers, expectedRoom(c.v, palette(look)));
        }

    // The ends, with the numbers written out.
    const auto p = palette(Look::off);
    expectStyles(room(0.0f),
                 {fillOnly(p.lilac), fillOnly(p.mint.interpolatedWith(p.lilac, 0.35f)), fillOnly(p.mint),
                  fillOnly(p.mint.interpolatedWith(p.lilac, 0.6f)), both(p.mint.brighter(0.25f), p.green, 1.5f),
                  strokeOnly(p.green, 2.0f, 0.9f), strokeOnly(p.ink, 3.2f)});
    expectStyles(room(1.0f),
                 {fillOnly(p.wash1, 0.92f), fillOnly(p.lilac, 0.12f),
                  fillOnly(p.mint.interpolatedWith(p.lilac, 0.35f), 0.12f), fillOnly(p.mint, 0.12f),
                  fillOnly(p.mint.interpolatedWith(p.lilac, 0.6f), 0.12f),
                  both(p.mint.brighter(0.25f), p.green, 1.5f, 0.296f), strokeOnly(p.lilac, 2.0f, 0.9f),
                  fillOnly(p.verb), fillOnly(p.lilac), strokeOnly(p.ink, 3.2f)});
}

TEST(SpaceArt, BackWallRecedesWithTheValueAndDriftsWithTheTick)
{
    // At tick 0 the drift terms are 0: half size 15 - 11 v about (46, 47).
    for (float v : {0.0f, 0.5f, 1.0f}) {
        const auto layers = room(v);
        const auto wall = tightBounds(layers[backWall(v)].path);
        const float h = 15.0f - 11.0f * v;
        EXPECT_NEAR(wall.getWidth(), 2.0f * h, 1e-4f) << v;
        EXPECT_NEAR(wall.getHeight(), 2.0f * h, 1e-4f) << v;
        EXPECT_NEAR(wall.getCentreX(), 46.0f, 1e-4f) << v;
        EXPECT_NEAR(wall.getCentreY(), 47.0f, 1e-4f) << v;
    }
    // Over time the half size breathes by 0.6 and the wall sways sideways by up to 1.2 v.
    for (int t = 0; t < 200; t += 7) {
        const auto wall = tightBounds(room(1.0f, t)[5].path);
        EXPECT_GE(wall.getWidth(), 2.0f * 3.4f - 1e-4f);
        EXPECT_LE(wall.getWidth(), 2.0f * 4.6f + 1e-4f);
        EXPECT_LE(std::abs(wall.getCentreX() - 46.0f), 1.2f + 1e-4f);
        EXPECT_NEAR(wall.getCentreY(), 47.0f, 1e-4f);
    }
}

TEST(SpaceArt, SightLinesBreakIntoDashesAsTheRoomDeepens)
{
    struct Case {
        float v;
        bool dashed;
        float dash;
        float gap;
    };
    const Case cases[] = {{0.0f, false, 0, 0},         {0.2f, false, 0, 0},      {0.207f, false, 0, 0},
                          {0.21f, true, 5.16f, 0.07f}, {0.5f, true, 4.0f, 2.1f}, {1.0f, true, 2.0f, 5.6f}};
    for (const auto& c : cases) {
        SCOPED_TRACE("v " + std::to_string(c.v));
        const auto layers = room(c.v, 9);
        const auto lines = subPaths(layers[backWall(c.v) + 1].path);
        if (!c.dashed) {
            ASSERT_EQ(lines.size(), 4u);
            // Outer corners to the matching back-wall corners.
            EXPECT_EQ(lines[0][0], (juce::Point<float>{21.0f, 22.0f}));
            EXPECT_EQ(lines[2][0], (juce::Point<float>{71.0f, 72.0f}));
            continue;
        }
        ASSERT_GT(lines.size(), 4u);
        const juce::Point<float> corners[] = {{21.0f, 22.0f}, {71.0f, 22.0f}, {71.0f, 72.0f}, {21.0f, 72.0f}};
        std::size_t full = 0;
        std::size_t starts = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(lines[i].size(), 2u);
            const float len = lines[i][0].getDistanceFrom(lines[i][1]);
            EXPECT_LE(len, c.dash + 1e-3f);
            if (std::abs(len - c.dash) < 1e-3f)
                ++full;
            // Each line starts at its outer corner; every further dash one period after the last.
            if (lines[i][0] == corners[starts % 4])
                ++starts;
            else {
                EXPECT_NEAR(lines[i - 1][0].getDistanceFrom(lines[i][0]), c.dash + c.gap, 1e-3f) << i;
            }
        }
        EXPECT_EQ(starts, 4u);
        EXPECT_GE(full, lines.size() - 4); // only the last dash of a line may be cut short
    }
}

TEST(SpaceArt, StarsAppearOneByOneAndTheLastThreeAreSmaller)
{
    struct Case {
        float v;
        std::size_t stars;
    };
    for (const auto c :
         {Case{0.44f, 0}, Case{0.45f, 1}, Case{0.5f, 1}, Case{0.6f, 2}, Case{0.8f, 4}, Case{0.99f, 7}, Case{1.0f, 7}}) {
        const auto layers = room(c.v);
        const bool hasStars = c.stars > 0;
        if (!hasStars) {
            for (const auto& layer : layers)
                EXPECT_NE(layer.style.fill, std::optional<juce::Colour>(palette(Look::off).verb)) << c.v;
            continue;
        }
        EXPECT_EQ(subPaths(layers[backWall(c.v) + 2].path).size(), c.stars) << c.v;
    }

    // At tick 0 star j has radius (0.3 sin(1.7 j) + 0.7) (3 v + 3), times 0.7 from the fifth on.
    const auto stars = subPaths(room(1.0f)[7].path);
    ASSERT_EQ(stars.size(), 7u);
    const float centres[7][2] = {{28, 33}, {63, 35}, {35, 61}, {59, 62}, {46, 30}, {25, 50}, {67, 51}};
    for (std::size_t j = 0; j < 7; ++j) {
        float r = (0.3f * std::sin(1.7f * static_cast<float>(j)) + 0.7f) * 6.0f;
        if (j >= 4)
            r *= 0.7f;
        EXPECT_NEAR(stars[j][0].x, centres[j][0], 1e-4f) << j;
        EXPECT_NEAR(stars[j][0].y, centres[j][1] - r, 1e-4f) << j;
    }
}

TEST(SpaceArt, FrameOvershootsTheCorners)
{
    const auto frame = subPaths(room(0.6f, 5).back().path);
    ASSERT_EQ(frame.size(), 4u);
    const auto box = tightBounds(room(0.6f, 5).back().path);
    EXPECT_FLOAT_EQ(box.getX(), 19.2f);
    EXPECT_FLOAT_EQ(box.getY(), 20.2f);
    EXPECT_FLOAT_EQ(box.getRight(), 71.9f);
    EXPECT_FLOAT_EQ(box.getBottom(), 73.8f);
}

} // namespace
} // namespace kelvo::ui
