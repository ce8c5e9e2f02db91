// A backed group repainted over the one the content layer holds from the last
// pass: only where it differs, and to the same pixels as a whole repaint.

#include "ui/render/GroupDamage.h"
#include "tests/render/RenderTestSupport.h"
#include "ui/render/Scene.h"
#include "ui/render/SkiaPainterCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

const juce::Colour kBacking(0xffe8dcc0);
const juce::Colour kShadow(0x40000000);

// One shape of a frame's group.
struct Shape {
    juce::Path path;
    Style style;
};

juce::Path ellipse(float x, float y, float w, float h)
{
    juce::Path p;
    p.addEllipse(x, y, w, h);
    return p;
}

juce::Path curve(float x, float y)
{
    juce::Path p;
    p.startNewSubPath(x, y);
    p.quadraticTo(x + 30.0f, y - 25.0f, x + 60.0f, y);
    p.cubicTo(x + 80.0f, y + 20.0f, x + 100.0f, y - 10.0f, x + 120.0f, y + 5.0f);
    return p;
}

// Shapes apart, touching, overlapping and within each other's backing.
std::vector<Shape> scene()
{
    return {
        {ellipse(40, 40, 60, 60), fillOnly(juce::Colour(0xff224466))},
        {ellipse(55, 55, 30, 30), strokeOnly(juce::Colour(0xffcc4411), 2.0f)},
        {rect(110, 50, 40, 20), fillOnly(juce::Colour(0xff118833))},
        {curve(200, 120), strokeOnly(juce::Colour(0xff333333), 1.5f)},
        {rect(330, 90, 120, 8), fillOnly(juce::Colour(0x99aa2266))},
        {ellipse(340, 100, 20, 20), Style{juce::Colour(0xff5577aa), juce::Colour(0xff000000), 0.5f, 0.8f}},
        {rect(480, 250, 90, 90), fillOnly(juce::Colour(0xff886622))},
        {curve(470, 300), strokeOnly(juce::Colour(0xffffffff), 3.0f)},
        {rect(20, 330, 200, 30), strokeOnly(juce::Colour(0xff446688), 1.0f)},
    };
}

// One pass of the ink: optionally a path into the content layer before the
// group, the group, and optionally a wash with a second group over it.
struct Frame {
    std::vector<Shape> shapes = scene();
    float spread = 5.0f;
    bool drawBefore = false;
    bool secondGroup = false;
    bool comparedWithRecord = false; // same layer, scale and backing as the last pass's group
};

// Paints in a fixed order: the content layer opens, an optional path goes into it ahead of the
// group, then the backed group and, optionally, a translucent wash with a second group over it,
// before the layer closes.
void paintFrame(Painter& painter, const Frame& frame)
{
    painter.beginContent();
    if (frame.drawBefore)
        painter.path(rect(300, 20, 10, 10), fillOnly(juce::Colour(0xff000000)));
    painter.beginBacked(kBacking, frame.spread, kShadow);
    for (const Shape& s : frame.shapes)
        painter.path(s.path, s.style);
    painter.endBacked();
    if (frame.secondGroup) {
        // The wash covers the whole 620 x 400 scene at alpha 0xcc, so the second group lies over
        // every part of the first.
        painter.path(rect(0, 0, 620, 400), fillOnly(juce::Colour(0xccf0f0f0)));
        painter.beginBacked(kBacking.withSaturation(0.0f), 5.0f, kShadow);
        painter.path(ellipse(250, 150, 120, 80), fillOnly(juce::Colour(0xff202020)));
        painter.endBacked();
    }
    painter.endContent();
}

// Amplitude 0 gives no displacement, so repainted and fresh images can be compared byte for byte.
const BoilState kStill{1, 0.0f, 0.03f}; // the content composited unshifted

std::vector<std::uint8_t> paintWith(PainterCache& cache, float scale, const Frame& frame)
{
    // The image is the 620 x 400 scene at the test's scale, e.g. 930 x 600 at 1.5.
    auto image = argbImage(static_cast<int>(620 * scale), static_cast<int>(400 * scale));
    paintFrame(*makeImagePainter(image, scale, kStill, cache), frame);
    return pixels(image);
}

// The change is applied to a fresh scene() each time, so frames do not build on one another: the
// second move of shape 2 is (4, 1.5) from its first place, not from (-6, 3).
Frame changed(void (*change)(std::vector<Shape>&), bool comparedWithRecord = true)
{
    Frame f;
    change(f.shapes);
    f.comparedWithRecord = comparedWithRecord;
    return f;
}

// An unchanged scene is expected to be compared with the record left by the last pass.
Frame kept()
{
    Frame f;
    f.comparedWithRecord = true;
    return f;
}

TEST(GroupDamageTest, RepaintOverTheLastGroupGivesTheWholeRepaint)
{
    struct Case {
        std::string name;
        std::vector<Frame> frames; // after a first, whole one of the scene
    };
    // The spread 6 differs from the 5 the previous pass recorded, so this frame is not compared;
    // spreadKept repeats 6 and is.
    Frame spreadChanged = kept();
    spreadChanged.spread = 6.0f;
    spreadChanged.comparedWithRecord = false;
    Frame spreadKept = spreadChanged;
    spreadKept.comparedWithRecord = true;
    // Left uncompared by default; the Frame{} after it is also uncompared, and only the kept()
    // that follows is compared again.
    Frame drawnBefore;
    drawnBefore.drawBefore = true;
    // The group itself is unchanged, so this frame is still expected to be compared despite the
    // wash and second group painted after it.
    Frame withSecondGroup = kept();
    withSecondGroup.secondGroup = true;

    const std::vector<Case> cases = {
        {"nothing changed", {kept(), kept()}},
        {"a shape moves into its neighbour's backing",
         {changed([](auto& s) { s[2].path.applyTransform(juce::AffineTransform::translation(-6.0f, 3.0f)); }),
          changed([](auto& s) { s[2].path.applyTransform(juce::AffineTransform::translation(4.0f, 1.5f)); })}},
        {"a colour and a stroke width change",
         {changed([](auto& s) { s[5].style.fill = juce::Colour(0xff11aa11); }),
          changed([](auto& s) { s[7].style.strokeWidth = 5.0f; })}},
        {"shapes come in and go",
         {changed([](auto& s) {
              // Inserting at 4 shifts every later shape up by one index, so the list no longer
              // lines up with the record item for item.
              s.insert(s.begin() + 4, {ellipse(300, 200, 40, 40), fillOnly(juce::Colour(0xff990000))});
          }),
          changed([](auto& s) { s.erase(s.begin() + 6, s.begin() + 8); }), kept()}},
        {"a shape grows over the others", {changed([](auto& s) { s[4].path = rect(20, 20, 580, 360); })}},
        {"the spread changes", {spreadChanged, spreadKept}},
        {"something else in the layer first, then the group alone", {drawnBefore, Frame{}, kept()}},
        {"a second group over the first", {withSecondGroup, Frame{}, kept()}},
    };
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " at scale " + std::to_string(scale));
            PainterCache cache;
            // A whole first pass of the unchanged scene fills the cache, giving each case's first
            // frame something to be compared with.
            paintWith(cache, scale, Frame{});
            for (std::size_t i = 0; i < c.frames.size(); ++i) {
                const Frame& frame = c.frames[i];
                cache.store().layerDamage.tiles.reset(0, 0, 1); // so that a damage found shows
                const auto repainted = paintWith(cache, scale, frame);
                // A cache with no history paints the frame whole; the repaint over the old layer
                // must match it exactly.
                PainterCache fresh;
                EXPECT_EQ(repainted, paintWith(fresh, scale, frame)) << "frame " << i;
                // A non-empty tile set is taken as the sign that the group was compared with the
                // record, even when nothing changed.
                EXPECT_EQ(cache.store().layerDamage.tiles.tileCount() > 0, frame.comparedWithRecord) << "frame " << i;
            }
        }
    }
}

// Only what changed, and what is drawn over it, is repainted.
TEST(GroupDamageTest, DamageCoversTheChangedItemsAndWhatLiesOverThem)
{
    const auto item = [](float x, float y, float w, float h, SkColor colour) {
        SkPath path;
        path.addRect(SkRect::MakeXYWH(x, y, w, h));
        SkPaint paint;
        paint.setAntiAlias(true);
        paint.setColor(colour);
        return std::pair<SkPath, SkPaint>(path, paint);
    };
    // Items 1 and 2 overlap (x 100..120 and 105..145), while items 0 and 3 stand apart from the
    // others.
    const BackedItems before = {item(10, 10, 20, 20, SK_ColorRED), item(100, 10, 20, 20, SK_ColorBLUE),
                                item(105, 15, 40, 40, SK_ColorGREEN), item(300, 200, 50, 50, SK_ColorBLACK)};
    const std::vector<float> plane(static_cast<std::size_t>(kSceneWidth) * kSceneHeight, 0.0f);
    const backing::Tiles noTiles{};
    // Scale 2 maps the design to 1240 x 800 pixels: item 3 at (300, 200) with size 50 covers
    // pixels 600..700 by 400..500, the recoloured case's damaged rectangle.
    const SkMatrix matrix = SkMatrix::MakeScale(2.0f);
    int layer = 0;
    GroupRecord record;
    // The record is made from `before`, which serves as both item lists, at the same layer, size,
    // matrix, backing and spread that the cases reuse.
    remember(record, {&layer, 1240, 800, matrix, kBacking, kShadow, 5.0f, before, before, plane, noTiles});

    struct Case {
        const char* name;
        BackedItems now;
        std::vector<std::uint8_t> redraw;
        SkIRect damaged; // lies in the damage (for a move: the neighbour drawn over it)
        SkIRect spared; // lies outside it
    };
    // Moving item 1 two units right marks it and item 2, which is drawn over it, for redraw; the
    // damaged rectangle 210..290 by 30..110 is item 2 at scale 2.
    BackedItems moved = before;
    moved[1] = item(102, 10, 20, 20, SK_ColorBLUE);
    BackedItems recoloured = before;
    recoloured[3].second.setColor(SK_ColorWHITE);
    BackedItems inserted = before;
    // The new item becomes index 1 and is the only one redrawn; at scale 2 it covers 1000..1020 by
    // 600..620.
    inserted.insert(inserted.begin() + 1, item(500, 300, 10, 10, SK_ColorRED));
    BackedItems removed = before;
    // No remaining item is redrawn, yet the damage must still cover 20..60, where the removed item
    // 0 was drawn at scale 2.
    removed.erase(removed.begin());
    const Case cases[] = {
        {"kept", before, {0, 0, 0, 0}, SkIRect::MakeEmpty(), SkIRect::MakeWH(1240, 800)},
        {"moved under a neighbour",
         moved,
         {0, 1, 1, 0},
         SkIRect::MakeLTRB(210, 30, 290, 110),
         SkIRect::MakeLTRB(0, 0, 80, 80)},
        {"recoloured alone",
         recoloured,
         {0, 0, 0, 1},
         SkIRect::MakeLTRB(600, 400, 700, 500),
         SkIRect::MakeLTRB(0, 0, 300, 120)},
        {"one more",
         inserted,
         {0, 1, 0, 0, 0},
         SkIRect::MakeLTRB(1000, 600, 1020, 620),
         SkIRect::MakeLTRB(0, 0, 300, 120)},
        {"one fewer", removed, {0, 0, 0}, SkIRect::MakeLTRB(20, 20, 60, 60), SkIRect::MakeLTRB(200, 20, 290, 110)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupDamage damage;
        ASSERT_TRUE(findDamage(
            record, {&layer, 1240, 800, matrix, kBacking, kShadow, 5.0f, c.now, c.now, plane, noTiles}, damage));
        EXPECT_EQ(damage.redraw, c.redraw);
        // The kept case has an empty damaged rectangle, so only its spared check applies.
        EXPECT_TRUE(c.damaged.isEmpty() || damage.tiles.covers(c.damaged));
        EXPECT_FALSE(damage.tiles.touches(c.spared));
    }

    // What the layer held cannot be repainted over: another layer, size,
    // matrix or backing.
    int otherLayer = 0;
    const SkMatrix otherMatrix = SkMatrix::MakeScale(1.5f);
    // Each entry differs from the record in one field: layer pointer, size 930 x 600, matrix
    // scale, backing colour (kShadow in its place), or spread 4.
    const GroupDraw others[] = {
        {&otherLayer, 1240, 800, matrix, kBacking, kShadow, 5.0f, before, before, plane, noTiles},
        {&layer, 930, 600, matrix, kBacking, kShadow, 5.0f, before, before, plane, noTiles},
        {&layer, 1240, 800, otherMatrix, kBacking, kShadow, 5.0f, before, before, plane, noTiles},
        {&layer, 1240, 800, matrix, kShadow, kShadow, 5.0f, before, before, plane, noTiles},
        {&layer, 1240, 800, matrix, kBacking, kShadow, 4.0f, before, before, plane, noTiles},
    };
    for (const GroupDraw& other : others) {
        GroupDamage damage;
        EXPECT_FALSE(findDamage(record, other, damage));
    }
}

} // namespace
} // namespace kelvo::ui
