// Backed groups: the soft backing and shadow under a group of paths, its
// growth with the spread, its offsets and its independence of the scale.

#include "tests/render/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvo::ui {
namespace {

using namespace test;

const juce::Colour kBacking(0xff336699);
const juce::Colour kShadow(0xff000000);
const juce::Colour kInk(0xffcc2200);
const juce::Colour kNone(0x00000000);

// One group holding the 100 x 100 square at (200, 150), drawn over a
// transparent scene at the given scale.
juce::Image backedSquare(float scale, float spread, juce::Colour fill, juce::Colour shadow, PainterCache& cache)
{
    auto image = argbImage(static_cast<int>(620 * scale), static_cast<int>(400 * scale));
    const BoilState boil;
    auto painter = makeImagePainter(image, scale, boil, cache);
    painter->beginBacked(fill, spread, shadow);
    painter->path(rect(200, 150, 100, 100), fillOnly(kInk));
    painter->endBacked();
    return image;
}

// First and last pixel with any alpha along a row or a column.
struct Extent {
    int first = -1;
    int last = -1;
    float centre() const { return 0.5f * static_cast<float>(first + last); }
};

Extent rowExtent(const juce::Image& image, int y)
{
    Extent e;
    for (int x = 0; x < image.getWidth(); ++x)
        if (pixel(image, x, y)[3] != 0) {
            if (e.first < 0)
                e.first = x;
            e.last = x;
        }
    return e;
}

Extent columnExtent(const juce::Image& image, int x)
{
    Extent e;
    for (int y = 0; y < image.getHeight(); ++y)
        if (pixel(image, x, y)[3] != 0) {
            if (e.first < 0)
                e.first = y;
            e.last = y;
        }
    return e;
}

class BackedGroupTest : public ::testing::Test {
protected:
    PainterCache cache;
};

// The backing's left edge moves out with the spread: no growth at 0 (or
// below), about 0.75 x spread units, at most 15 units from a spread of 20 on.
TEST_F(BackedGroupTest, GrowthFollowsTheSpread)
{
    struct Case {
        float spread;
        int lowest; // range of the first covered column on row 200
        int highest;
    };
    const Case cases[] = {
        {0.0f, 200, 200},  {-3.0f, 200, 200}, {std::numeric_limits<float>::quiet_NaN(), 200, 200},
        {2.0f, 197, 199},  {5.0f, 194, 197},  {10.0f, 190, 194},
        {20.0f, 182, 186}, {40.0f, 182, 186}, {std::numeric_limits<float>::infinity(), 182, 186},
    };
    for (const auto& c : cases) {
        const auto image = backedSquare(1.0f, c.spread, kBacking, kNone, cache);
        const Extent e = rowExtent(image, 200);
        EXPECT_GE(e.first, c.lowest) << "spread " << c.spread;
        EXPECT_LE(e.first, c.highest) << "spread " << c.spread;
        // Symmetric growth on the right.
        EXPECT_EQ(e.last - 299, 200 - e.first) << "spread " << c.spread;
    }
    // A negative spread is exactly spread 0.
    EXPECT_EQ(pixels(backedSquare(1.0f, -3.0f, kBacking, kShadow, cache)),
              pixels(backedSquare(1.0f, 0.0f, kBacking, kShadow, cache)));
}

TEST_F(BackedGroupTest, BackingIsTheFillColourUnderThePaths)
{
    const auto image = backedSquare(1.0f, 5.0f, kBacking, kNone, cache);
    // Just outside the square: full backing colour, premultiplied BGRA.
    EXPECT_EQ(pixel(image, 199, 200), (Bgra{0x99, 0x66, 0x33, 0xff}));
    EXPECT_EQ(pixel(image, 250, 148), (Bgra{0x99, 0x66, 0x33, 0xff}));
    // The paths are drawn on top.
    EXPECT_EQ(pixel(image, 250, 200), (Bgra{0x00, 0x22, 0xcc, 0xff}));
    // Far away: nothing.
    EXPECT_EQ(pixel(image, 100, 100)[3], 0);

    // A translucent backing colour is premultiplied.
    const auto soft = backedSquare(1.0f, 5.0f, juce::Colour(0x80ff8000), kNone, cache);
    EXPECT_EQ(pixel(soft, 199, 200), (Bgra{0x00, 0x40, 0x80, 0x80}));
}

// The shadow lies 1 unit right and 2 units down of the backing; a fill with
// alpha 0 adds nothing and a shadow with alpha 0 is skipped.
TEST_F(BackedGroupTest, ShadowOffsetAndTransparentColours)
{
    const auto backingOnly = backedSquare(1.0f, 5.0f, kBacking, kNone, cache);
    const auto shadowOnly = backedSquare(1.0f, 5.0f, kNone, kShadow, cache);

    const Extent fillRow = rowExtent(backingOnly, 200);
    const Extent shadowRow = rowExtent(shadowOnly, 200);
    EXPECT_NEAR(shadowRow.centre() - fillRow.centre(), 1.0f, 0.5f);
    const Extent fillColumn = columnExtent(backingOnly, 250);
    const Extent shadowColumn = columnExtent(shadowOnly, 250);
    EXPECT_NEAR(shadowColumn.centre() - fillColumn.centre(), 2.0f, 0.5f);
    // The shadow fades out further than the backing's sharp edge.
    EXPECT_LT(shadowRow.first, fillRow.first);

    // Full shadow coverage reaches 230 of 255 (229 when the blur sums to a
    // hair under 1), seen just below the square where the shadow is deepest.
    const auto wide = backedSquare(1.0f, 40.0f, kNone, kShadow, cache);
    EXPECT_GE(pixel(wide, 250, 251)[3], 229);
    EXPECT_LE(pixel(wide, 250, 251)[3], 230);

    // Both transparent: exactly the paths drawn without a group.
    auto plain = argbImage(620, 400);
    makeImagePainter(plain, 1.0f, BoilState{}, cache)->path(rect(200, 150, 100, 100), fillOnly(kInk));
    EXPECT_EQ(pixels(backedSquare(1.0f, 5.0f, kNone, kNone, cache)), pixels(plain));
}

TEST_F(BackedGroupTest, EmptyGroupsAndRestartedGroups)
{
    // No paths: coverage 0 everywhere, nothing painted, also in the content layer.
    auto image = argbImage(310, 200);
    {
        auto painter = makeImagePainter(image, 0.5f, BoilState{}, cache);
        painter->beginBacked(kBacking, 5.0f, kShadow);
        painter->endBacked();
        painter->beginContent();
        painter->beginBacked(kBacking, 5.0f, kShadow);
        painter->endBacked();
        painter->endContent();
    }
    for (const auto byte : pixels(image))
        ASSERT_EQ(byte, 0);

    // beginBacked again drops what was collected so far.
    auto restarted = argbImage(620, 400);
    {
        auto painter = makeImagePainter(restarted, 1.0f, BoilState{}, cache);
        painter->beginBacked(kBacking, 5.0f, kShadow);
        painter->path(rect(40, 40, 30, 30), fillOnly(kInk));
        painter->beginBacked(kBacking, 5.0f, kNone);
        painter->path(rect(400, 300, 30, 30), fillOnly(kInk));
        painter->endBacked();
    }
    EXPECT_EQ(pixel(restarted, 55, 55)[3], 0);
    EXPECT_EQ(pixel(restarted, 36, 55)[3], 0);
    EXPECT_EQ(pixel(restarted, 415, 315), (Bgra{0x00, 0x22, 0xcc, 0xff}));
    EXPECT_EQ(pixel(restarted, 399, 315), (Bgra{0x99, 0x66, 0x33, 0xff}));
}

// Shapes at the scene's edge grow as if the edge texels went on outward.
TEST_F(BackedGroupTest, ShapesTouchingTheEdge)
{
    auto image = argbImage(620, 400);
    {
        auto painter = makeImagePainter(image, 1.0f, BoilState{}, cache);
        painter->beginBacked(kBacking, 5.0f, kNone);
        painter->path(rect(0, 100, 40, 50), fillOnly(kInk));
        painter->endBacked();
    }
    // One unit above the shape the backing is full both at the edge and inside.
    EXPECT_EQ(pixel(image, 0, 99), pixel(image, 20, 99));
    EXPECT_EQ(pixel(image, 0, 99), (Bgra{0x99, 0x66, 0x33, 0xff}));
    const Extent e = columnExtent(image, 0);
    const Extent inner = columnExtent(image, 20);
    EXPECT_EQ(e.first, inner.first);
    EXPECT_EQ(e.last, inner.last);
}

// The backing is computed at design resolution: scale 2 shows the same shape
// at twice the pixel size.
TEST_F(BackedGroupTest, SameShapeAtScaleOneAndTwo)
{
    for (const float spread : {0.0f, 5.0f, 12.0f}) {
        SCOPED_TRACE(spread);
        const auto one = backedSquare(1.0f, spread, kBacking, juce::Colour(0x593B1F66), cache);
        const auto two = backedSquare(2.0f, spread, kBacking, juce::Colour(0x593B1F66), cache);
        // Rows away from the horizontal edges, whose exact crossing the two
        // pixel grids sample at different heights.
        for (const int y : {148, 170, 200, 230}) {
            // Covered width of a design row, in design units.
            float widthOne = 0.0f;
            for (int x = 0; x < 620; ++x)
                widthOne += pixel(one, x, y)[3] / 255.0f;
            float widthTwo = 0.0f;
            for (int row : {2 * y, 2 * y + 1})
                for (int x = 0; x < 1240; ++x)
                    widthTwo += pixel(two, x, row)[3] / 255.0f;
            widthTwo /= 4.0f;
            EXPECT_NEAR(widthTwo, widthOne, 1.0f) << "row " << y;
        }
        const Extent a = rowExtent(one, 200);
        const Extent b = rowExtent(two, 400);
        EXPECT_NEAR(static_cast<float>(b.first) / 2.0f, static_cast<float>(a.first), 1.0f);
        EXPECT_NEAR(static_cast<float>(b.last) / 2.0f, static_cast<float>(a.last), 1.0f);
        const Extent c = columnExtent(one, 250);
        const Extent d = columnExtent(two, 500);
        EXPECT_NEAR(static_cast<float>(d.first) / 2.0f, static_cast<float>(c.first), 1.0f);
        EXPECT_NEAR(static_cast<float>(d.last) / 2.0f, static_cast<float>(c.last), 1.0f);
    }
}

} // namespace
} // namespace kelvo::ui
