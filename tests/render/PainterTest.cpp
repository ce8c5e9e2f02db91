// The painter's contract: clearing, paths and paint colours, the content
// layer and its boil displacement, noise caching, background and overlay.

#include "tests/render/RenderTestSupport.h"
#include "ui/render/SkiaPainterCache.h"

#include <SkCanvas.h>
#include <SkImage.h>
#include <SkImageInfo.h>
#include <SkPaint.h>
#include <SkPath.h>
#include <SkPixmap.h>
#include <SkSurface.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace kelvo::ui {
namespace {

using namespace test;

BoilState boilOf(int seed, float amplitude, float frequency = 0.03f)
{
    BoilState b;
    b.seed = seed;
    b.amplitude = amplitude;
    b.frequency = frequency;
    return b;
}

// Puts a constant noise texture in the boil slot the painter will look up,
// so that the displacement is known exactly.
void injectBoilNoise(PainterCache& cache, const BoilState& boil, int w, int h, Bgra value)
{
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < data.size(); i += 4)
        std::copy(value.begin(), value.end(), data.begin() + static_cast<std::ptrdiff_t>(i));
    const SkPixmap pm(SkImageInfo::MakeN32Premul(w, h), data.data(), static_cast<size_t>(w * 4));
    auto& slot = cache.store().boil[static_cast<std::size_t>(boil.seed & 7)];
    slot.image = SkImage::MakeRasterCopy(pm);
    slot.seed = boil.seed;
    slot.width = w;
    slot.height = h;
    slot.frequency = boil.frequency;
}

class PainterTest : public ::testing::Test {
protected:
    PainterCache cache;
    BoilState still = boilOf(1, 0.0f);
};

TEST_F(PainterTest, CreationClearsTheImage)
{
    auto image = argbImage(16, 12, juce::Colours::red);
    ASSERT_EQ(pixel(image, 3, 3)[3], 255);
    makeImagePainter(image, 1.0f, still, cache).reset();
    for (const auto byte : pixels(image))
        ASSERT_EQ(byte, 0);
}

// What was in the image before never shows, whichever call comes first: the
// background that writes every pixel itself, one that falls back to Skia's
// draws (translucent colour, paper not covering), a path, an overlay, nothing.
TEST_F(PainterTest, WhatTheImageHeldNeverShows)
{
    const auto paper = argbImage(8, 6, juce::Colour(0x80406080));
    const auto ink = argbImage(24, 16, juce::Colour(0x40102030));
    using Use = void (*)(Painter&, const juce::Image&, const juce::Image&);
    const std::pair<const char*, Use> uses[] = {
        {"one-pass background",
         [](Painter& p, const juce::Image& pp, const juce::Image&) {
             p.background(juce::Colour(0xFFF3DCE2), pp, 3.0f, 1, 0.0f);
         }},
        {"translucent background",
         [](Painter& p, const juce::Image& pp, const juce::Image&) {
             p.background(juce::Colour(0x80F3DCE2), pp, 3.0f, 1, 0.0f);
         }},
        {"uncovering paper",
         [](Painter& p, const juce::Image& pp, const juce::Image&) {
             p.background(juce::Colour(0xFFF3DCE2), pp, 1.0f, 1, 0.0f);
         }},
        {"path",
         [](Painter& p, const juce::Image&, const juce::Image&) {
             p.path(rect(2, 2, 6, 5), fillOnly(juce::Colours::blue));
         }},
        {"overlay", [](Painter& p, const juce::Image&, const juce::Image& i) { p.overlay(i); }},
        {"nothing", [](Painter&, const juce::Image&, const juce::Image&) {}},
    };
    for (const auto& [name, use] : uses) {
        SCOPED_TRACE(name);
        auto dirty = argbImage(24, 16, juce::Colours::red);
        auto clean = argbImage(24, 16);
        for (juce::Image* image : {&dirty, &clean}) {
            auto painter = makeImagePainter(*image, 1.0f, still, cache);
            use(*painter, paper, ink);
        }
        EXPECT_EQ(pixels(dirty), pixels(clean));
        if (use != uses[5].second) { // and what was drawn stays
            EXPECT_NE(pixels(clean), pixels(argbImage(24, 16)));
        }
    }
}

// Images the painter cannot wrap give a painter that does nothing, never a crash.
TEST_F(PainterTest, UnusableImagesGiveAPainterThatDoesNothing)
{
    juce::Image rgb(juce::Image::RGB, 8, 8, true);
    rgb.clear(rgb.getBounds(), juce::Colours::orange);
    juce::Image mono(juce::Image::SingleChannel, 8, 8, true);
    mono.clear(mono.getBounds(), juce::Colours::white);
    juce::Image null;

    for (juce::Image* image : {&null, &rgb, &mono}) {
        const juce::Image before = image->createCopy();
        {
            auto painter = makeImagePainter(*image, 1.0f, boilOf(2, 3.0f), cache);
            ASSERT_NE(painter, nullptr);
            painter->background(juce::Colours::blue, argbImage(4, 4, juce::Colours::green), 3.0f, 1, 1.0f);
            painter->beginContent();
            painter->beginBacked(juce::Colours::white, 5.0f, juce::Colours::black);
            painter->path(rect(0, 0, 8, 8), fillOnly(juce::Colours::black));
            painter->endBacked();
            painter->path(rect(0, 0, 8, 8), fillOnly(juce::Colours::black));
            painter->endContent();
            painter->overlay(argbImage(8, 8, juce::Colours::white));
        }
        if (image->isValid()) {
            const juce::Image::BitmapData a(*image, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData b(before, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < a.height; ++y)
                ASSERT_EQ(
                    std::memcmp(a.getLinePointer(y), b.getLinePointer(y), static_cast<size_t>(a.width * a.pixelStride)),
                    0);
        }
    }
    EXPECT_EQ(cache.store().content, nullptr);
    EXPECT_EQ(cache.store().boil[2].image, nullptr);
}

// alpha x opacity rounded to nearest with halves to even, capped at 255.
TEST_F(PainterTest, PaintAlphaRounding)
{
    struct Case {
        std::uint8_t alpha;
        float opacity;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0x80, 0.5f, 64}, {0xFF, 1.2f, 255}, {0xFF, 1.0f, 255}, {5, 0.5f, 2},
        {7, 0.5f, 4},     {200, 0.25f, 50},  {1, 0.4f, 0},      {255, 0.002f, 1},
    };
    for (const auto& c : cases) {
        auto image = argbImage(8, 8);
        {
            auto painter = makeImagePainter(image, 1.0f, still, cache);
            painter->path(rect(0, 0, 8, 8), fillOnly(juce::Colours::white.withAlpha(c.alpha), c.opacity));
        }
        EXPECT_EQ(pixel(image, 4, 4)[3], c.expected) << int(c.alpha) << " x " << c.opacity;
    }
}

TEST_F(PainterTest, OpacityAndStrokeWidthRules)
{
    auto draw = [&](const Style& style) {
        auto image = argbImage(40, 40);
        makeImagePainter(image, 1.0f, still, cache)->path(rect(10, 10, 20, 20), style);
        return pixels(image);
    };
    Style both = fillOnly(juce::Colours::red);
    both.stroke = juce::Colours::blue;
    both.strokeWidth = 4.0f;

    Style invisible = both;
    invisible.opacity = 0.0f;
    Style negative = both;
    negative.opacity = -1.0f;
    Style nan = both;
    nan.opacity = std::numeric_limits<float>::quiet_NaN();
    const auto blank = std::vector<std::uint8_t>(40 * 40 * 4, 0);
    EXPECT_EQ(draw(invisible), blank);
    EXPECT_EQ(draw(negative), blank);
    EXPECT_EQ(draw(nan), blank);

    Style noWidth = both;
    noWidth.strokeWidth = 0.0f;
    EXPECT_EQ(draw(noWidth), draw(fillOnly(juce::Colours::red)));
    EXPECT_NE(draw(both), draw(fillOnly(juce::Colours::red)));
}

TEST_F(PainterTest, PathsWithoutSegmentsDrawNothing)
{
    juce::Path empty;
    juce::Path moves;
    moves.startNewSubPath(5, 5);
    moves.startNewSubPath(20, 20);
    juce::Path closedPoint;
    closedPoint.startNewSubPath(10, 10);
    closedPoint.closeSubPath();

    Style s = strokeOnly(juce::Colours::black, 6.0f);
    s.fill = juce::Colours::black;
    for (const auto* p : {&empty, &moves, &closedPoint}) {
        auto image = argbImage(32, 32);
        makeImagePainter(image, 1.0f, still, cache)->path(*p, s);
        for (const auto byte : pixels(image))
            ASSERT_EQ(byte, 0);
    }
}

TEST_F(PainterTest, WindingRuleAndRoundStrokes)
{
    juce::Path nested = rect(4, 4, 24, 24);
    nested.addRectangle(12, 12, 8, 8);
    for (const bool nonZero : {true, false}) {
        nested.setUsingNonZeroWinding(nonZero);
        auto image = argbImage(32, 32);
        makeImagePainter(image, 1.0f, still, cache)->path(nested, fillOnly(juce::Colours::black));
        EXPECT_EQ(pixel(image, 6, 6)[3], 255);
        EXPECT_EQ(pixel(image, 16, 16)[3], nonZero ? 255 : 0) << "non-zero " << nonZero;
    }

    // A stroke of width 10 from (20, 20) to (40, 20): round caps reach 5
    // units beyond the ends, and it is drawn at twice the size at scale 2.
    juce::Path line;
    line.startNewSubPath(20, 20);
    line.lineTo(40, 20);
    auto image = argbImage(120, 80);
    makeImagePainter(image, 2.0f, still, cache)->path(line, strokeOnly(juce::Colours::black, 10.0f));
    EXPECT_EQ(pixel(image, 2 * 17, 2 * 20)[3], 255); // inside the start cap
    EXPECT_EQ(pixel(image, 2 * 43, 2 * 20)[3], 255); // inside the end cap
    EXPECT_EQ(pixel(image, 2 * 16, 2 * 24)[3], 0); // outside the rounded corner
    EXPECT_EQ(pixel(image, 2 * 30, 2 * 26)[3], 0); // beyond the stroke's half width
}

// Skia's own drawing of a path with a style, as the painter's contract puts it.
void drawDirectly(SkCanvas& canvas, const juce::Path& path, const Style& style)
{
    SkPath sk;
    sk.setFillType(path.isUsingNonZeroWinding() ? SkPath::kWinding_FillType : SkPath::kEvenOdd_FillType);
    for (juce::Path::Iterator it(path); it.next();) {
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath:
            sk.moveTo(it.x1, it.y1);
            break;
        case juce::Path::Iterator::lineTo:
            sk.lineTo(it.x1, it.y1);
            break;
        case juce::Path::Iterator::quadraticTo:
            sk.quadTo(it.x1, it.y1, it.x2, it.y2);
            break;
        case juce::Path::Iterator::cubicTo:
            sk.cubicTo(it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
            break;
        case juce::Path::Iterator::closePath:
            sk.close();
            break;
        }
    }
    SkPaint paint;
    paint.setAntiAlias(true);
    if (style.fill.has_value()) {
        paint.setColor(style.fill->getARGB());
        canvas.drawPath(sk, paint);
    }
    if (style.stroke.has_value()) {
        paint.setStyle(SkPaint::kStroke_Style);
        paint.setStrokeWidth(style.strokeWidth);
        paint.setStrokeCap(SkPaint::kRound_Cap);
        paint.setStrokeJoin(SkPaint::kRound_Join);
        paint.setColor(style.stroke->getARGB());
        canvas.drawPath(sk, paint);
    }
}

// Paths are converted once and kept while the same path comes again, and
// strokes are outlined ahead for the canvas and for a backed group's mask:
// the pixels stay Skia's own for every width (hairlines at a pixel or less
// included) and scale, on a fresh and on a warm cache, when a path changes
// between passes, and in the mask.
TEST_F(PainterTest, KeptPathsDrawAsSkiaDrawsThem)
{
    const juce::Colour ink(0xff203040);
    const juce::Colour red = juce::Colours::red.withAlpha(0.7f);
    juce::Path curve;
    curve.startNewSubPath(4, 30);
    curve.cubicTo(14, 2, 30, 44, 44, 10);
    curve.quadraticTo(52, 2, 60, 20);
    juce::Path zigzag;
    zigzag.startNewSubPath(6, 40);
    for (int i = 1; i < 10; ++i)
        zigzag.lineTo(6.0f + 5.5f * static_cast<float>(i), i % 2 == 0 ? 40.0f : 33.0f);
    // Lines with a segment of no length and one of nearly none.
    juce::Path stutter;
    stutter.startNewSubPath(10, 12);
    stutter.lineTo(20, 20);
    stutter.lineTo(20, 20);
    stutter.lineTo(30, 14);
    stutter.lineTo(30.000045f, 14.0f);
    stutter.lineTo(40, 24);
    juce::Path triangle;
    triangle.addTriangle(30, 6, 58, 40, 36, 44);
    juce::Path ellipse;
    ellipse.addEllipse(8, 6, 26, 17);
    juce::Path ring = ellipse;
    ring.addEllipse(14, 10, 12, 8);
    ring.setUsingNonZeroWinding(false);

    std::vector<std::pair<juce::Path, Style>> calls;
    for (const float width : {0.5f, 0.66f, 0.9f, 1.0f, 1.2f, 2.2f, 3.5f, 7.0f}) {
        calls.emplace_back(curve, strokeOnly(ink, width));
        calls.emplace_back(zigzag, strokeOnly(red, width));
        calls.emplace_back(stutter, strokeOnly(ink, width));
    }
    Style both = fillOnly(red);
    both.stroke = ink;
    both.strokeWidth = 2.5f;
    calls.emplace_back(triangle, both);
    calls.emplace_back(ring, fillOnly(ink));
    calls.emplace_back(ellipse, strokeOnly(ink, 0.8f));

    auto changed = calls;
    changed[3].first.applyTransform(juce::AffineTransform::translation(0.25f, 0.5f));
    changed[25].first = curve; // another shape at that place

    const juce::Colour clear = juce::Colours::transparentBlack; // a backing that adds nothing
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        const int w = static_cast<int>(64 * scale);
        const int h = static_cast<int>(48 * scale);
        for (const auto* pass : {&calls, &calls, &changed, &changed, &calls}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " pass " << (pass == &calls ? "first" : "changed"));
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(w * h * 4), 0);
            const auto direct = SkSurface::MakeRasterDirect(SkImageInfo::MakeN32Premul(w, h), expected.data(),
                                                            static_cast<size_t>(w * 4));
            direct->getCanvas()->scale(scale, scale);
            std::vector<std::uint8_t> expectedMask(64 * 48, 0);
            const auto mask = SkSurface::MakeRasterDirect(SkImageInfo::MakeA8(64, 48), expectedMask.data(), 64);
            for (const auto& [path, style] : *pass) {
                drawDirectly(*direct->getCanvas(), path, style);
                drawDirectly(*mask->getCanvas(), path, style);
            }

            auto plain = argbImage(w, h);
            auto backed = argbImage(w, h);
            {
                auto painter = makeImagePainter(plain, scale, still, cache);
                for (const auto& [path, style] : *pass)
                    painter->path(path, style);
            }
            {
                auto painter = makeImagePainter(backed, scale, still, cache);
                painter->beginBacked(clear, 3.0f, clear);
                for (const auto& [path, style] : *pass)
                    painter->path(path, style);
                painter->endBacked();
            }
            EXPECT_EQ(pixels(plain), expected);
            EXPECT_EQ(pixels(backed), expected);

            SkPixmap silhouette;
            ASSERT_TRUE(cache.store().mask->peekPixels(&silhouette));
            bool maskMatches = true;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x)
                    maskMatches &= *silhouette.addr8(x, y) == expectedMask[static_cast<std::size_t>(y * 64 + x)];
            EXPECT_TRUE(maskMatches);
        }
    }
}

TEST_F(PainterTest, WrongStateCallsAndDiscardedLayers)
{
    auto reference = argbImage(40, 40);
    makeImagePainter(reference, 1.0f, still, cache)->path(rect(5, 5, 10, 10), fillOnly(juce::Colours::red));

    // endContent and endBacked with nothing open leave the image alone.
    auto image = argbImage(40, 40);
    {
        auto painter = makeImagePainter(image, 1.0f, still, cache);
        painter->path(rect(5, 5, 10, 10), fillOnly(juce::Colours::red));
        painter->endContent();
        painter->endBacked();
    }
    EXPECT_EQ(pixels(image), pixels(reference));

    // Destroying the painter with an open content layer (and a backed group
    // inside it) leaves the image as it was before beginContent.
    {
        auto painter = makeImagePainter(image, 1.0f, still, cache);
        painter->path(rect(5, 5, 10, 10), fillOnly(juce::Colours::red));
        painter->beginContent();
        painter->path(rect(20, 20, 10, 10), fillOnly(juce::Colours::blue));
        painter->beginBacked(juce::Colours::white, 5.0f, juce::Colours::black);
        painter->path(rect(2, 2, 30, 30), fillOnly(juce::Colours::green));
        painter->endBacked();
    }
    EXPECT_EQ(pixels(image), pixels(reference));

    // A group left open is dropped: its paths are never drawn.
    {
        auto painter = makeImagePainter(image, 1.0f, still, cache);
        painter->path(rect(5, 5, 10, 10), fillOnly(juce::Colours::red));
        painter->beginBacked(juce::Colours::white, 5.0f, juce::Colours::black);
        painter->path(rect(20, 20, 10, 10), fillOnly(juce::Colours::blue));
    }
    EXPECT_EQ(pixels(image), pixels(reference));
}

// The content layer is kept from pass to pass (and its pixels across sizes):
// whatever an earlier pass left there never shows, whichever call comes first
// inside it, the same size again or after a size change.
TEST_F(PainterTest, WhatTheContentLayerHeldNeverShows)
{
    const auto ink = argbImage(30, 20, juce::Colour(0x80203040));
    using Use = void (*)(Painter&, const juce::Image&);
    const std::pair<const char*, Use> uses[] = {
        {"backed group",
         [](Painter& p, const juce::Image&) {
             p.beginBacked(juce::Colour(0xff336699), 5.0f, juce::Colour(0x80000000));
             p.path(rect(200, 100, 120, 80), fillOnly(juce::Colours::red));
             p.endBacked();
         }},
        {"empty group",
         [](Painter& p, const juce::Image&) {
             p.beginBacked(juce::Colour(0xff336699), 5.0f, juce::Colour(0x80000000));
             p.endBacked();
         }},
        {"path, then a group",
         [](Painter& p, const juce::Image&) {
             p.path(rect(0, 0, 620, 400), fillOnly(juce::Colour(0x40ffffff)));
             p.beginBacked(juce::Colour(0xff336699), 5.0f, juce::Colour(0x80000000));
             p.path(rect(50, 50, 40, 40), fillOnly(juce::Colours::red));
             p.endBacked();
         }},
        {"overlay", [](Painter& p, const juce::Image& i) { p.overlay(i); }},
        {"nothing", [](Painter&, const juce::Image&) {}},
    };
    const auto pass = [&](PainterCache& c, float scale, Use use) {
        auto image = argbImage(static_cast<int>(620 * scale), static_cast<int>(400 * scale));
        auto painter = makeImagePainter(image, scale, still, c);
        painter->beginContent();
        use(*painter, ink);
        painter->endContent();
        painter.reset();
        return pixels(image);
    };
    const Use stale = [](Painter& p, const juce::Image&) {
        p.path(rect(0, 0, 620, 400), fillOnly(juce::Colours::green));
        p.beginBacked(juce::Colours::white, 5.0f, juce::Colours::black);
        p.path(rect(10, 10, 600, 380), fillOnly(juce::Colours::blue));
        p.endBacked();
    };
    for (const float before : {0.1f, 0.2f}) {
        for (const auto& [name, use] : uses) {
            SCOPED_TRACE(testing::Message() << name << ", after a pass at scale " << before);
            PainterCache used;
            pass(used, before, stale);
            PainterCache fresh;
            EXPECT_EQ(pass(used, 0.1f, use), pass(fresh, 0.1f, use));
        }
    }
}

TEST_F(PainterTest, OverlayIsOneToOneAndClipped)
{
    auto source = argbImage(50, 50); // larger than the target
    test::setPixel(source, 3, 4, {10, 20, 30, 255});
    test::setPixel(source, 19, 9, {1, 2, 3, 255});
    test::setPixel(source, 7, 7, {0, 0, 64, 128}); // translucent: blended source-over

    auto image = argbImage(20, 10);
    {
        auto painter = makeImagePainter(image, 2.0f, still, cache); // the scale must not apply
        painter->path(rect(0, 0, 10, 5), fillOnly(juce::Colours::white));
        painter->overlay(source);
    }
    EXPECT_EQ(pixel(image, 3, 4), (Bgra{10, 20, 30, 255}));
    EXPECT_EQ(pixel(image, 19, 9), (Bgra{1, 2, 3, 255}));
    EXPECT_EQ(pixel(image, 6, 8), (Bgra{255, 255, 255, 255})); // not at twice the position
    const Bgra blended = pixel(image, 7, 7);
    EXPECT_NEAR(blended[0], 127, 1);
    EXPECT_NEAR(blended[2], 191, 1);
    EXPECT_EQ(blended[3], 255);
}

// --- content layer and boil -----------------------------------------------

void drawScene(Painter& painter)
{
    juce::Path wave;
    wave.startNewSubPath(10, 30);
    wave.cubicTo(40, 0, 70, 60, 110, 30);
    painter.path(wave, strokeOnly(juce::Colours::darkviolet, 3.0f));
    painter.path(rect(20, 40, 30, 20), fillOnly(juce::Colours::orange.withAlpha(0.6f)));
    juce::Path blob;
    blob.addEllipse(70, 35, 30, 25);
    Style s = fillOnly(juce::Colours::teal, 0.8f);
    s.stroke = juce::Colours::black;
    s.strokeWidth = 1.5f;
    painter.path(blob, s);
}

TEST_F(PainterTest, ZeroAmplitudeCompositesTheContentUnshifted)
{
    for (const float scale : {1.0f, 1.5f, 2.0f}) {
        const int w = static_cast<int>(120 * scale);
        const int h = static_cast<int>(70 * scale);
        auto direct = argbImage(w, h);
        drawScene(*makeImagePainter(direct, scale, still, cache));

        auto layered = argbImage(w, h);
        {
            auto painter = makeImagePainter(layered, scale, boilOf(3, 0.0f), cache);
            painter->beginContent();
            drawScene(*painter);
            painter->endContent();
        }
        EXPECT_EQ(pixels(layered), pixels(direct)) << "scale " << scale;
    }
}

// With a known noise texture every pixel takes the content pixel the noise
// points at: value 0 moves the source half the amplitude up and left, value 1
// half the amplitude down and right, red for x and green for y.
TEST_F(PainterTest, BoilDisplacementFollowsTheNoise)
{
    struct Case {
        Bgra noise; // blue, green, red, alpha as stored
        float scale;
        float amplitude;
        int dx; // image pixel (x, y) shows content pixel (x + dx, y + dy)
        int dy;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 1.0f, 4.0f, -2, -2}, // alpha 0 counts as value 0 on both axes
        {{0, 0, 0, 255}, 1.0f, 4.0f, -2, -2},
        {{0, 0, 255, 255}, 1.0f, 4.0f, 2, -2}, // red 1: x from the right; green 0: y from above
        {{0, 128, 0, 128}, 1.0f, 4.0f, -2, 2}, // premultiplied: green 128 of alpha 128 is 1
        {{0, 127, 127, 254}, 1.0f, 6.0f, 0, 0}, // 0.5 stays in place
        {{0, 0, 0, 255}, 2.0f, 2.0f, -2, -2}, // the amplitude is in design units
    };
    const int w = 24;
    const int h = 20;
    const Bgra ink{200, 100, 50, 255};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dx " << c.dx << " dy " << c.dy << " scale " << c.scale);
        PainterCache local;
        const auto boil = boilOf(5, c.amplitude);
        injectBoilNoise(local, boil, w, h, c.noise);

        auto image = argbImage(w, h);
        {
            auto painter = makeImagePainter(image, c.scale, boil, local);
            // Background before the layer: shows wherever the source falls outside.
            painter->path(rect(0, 0, w / c.scale, h / c.scale), fillOnly(juce::Colour(0xff102030)));
            painter->beginContent();
            // One opaque content pixel at (10, 8).
            painter->path(rect(10 / c.scale, 8 / c.scale, 1 / c.scale, 1 / c.scale),
                          fillOnly(juce::Colour(ink[2], ink[1], ink[0], ink[3])));
            painter->endContent();
        }
        const Bgra background{0x30, 0x20, 0x10, 255};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool source = x + c.dx == 10 && y + c.dy == 8;
                ASSERT_EQ(pixel(image, x, y), source ? ink : background) << x << "," << y;
            }
    }
}

// The boil never reads outside the content: displacements that point off the
// image (or are not numbers) leave the pixel as it was.
TEST_F(PainterTest, BoilNeverReadsOutsideTheImage)
{
    const int w = 40;
    const int h = 30;
    const Bgra background{0x30, 0x20, 0x10, 255};
    const Bgra content{0, 0, 255, 255};

    // Constant noise 0 (then 1) moves every source 2 pixels up-left (then
    // down-right): the two rows and columns at that edge keep the background.
    for (std::uint8_t const value : {0, 255}) {
        PainterCache local;
        const auto boil = boilOf(6, 4.0f);
        injectBoilNoise(local, boil, w, h, {0, value, value, 255});
        auto image = argbImage(w, h);
        {
            auto painter = makeImagePainter(image, 1.0f, boil, local);
            painter->path(rect(0, 0, w, h), fillOnly(juce::Colour(0xff102030)));
            painter->beginContent();
            painter->path(rect(0, 0, w, h), fillOnly(juce::Colours::red));
            painter->endContent();
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool outside = value == 0 ? (x < 2 || y < 2) : (x >= w - 2 || y >= h - 2);
                ASSERT_EQ(pixel(image, x, y), outside ? background : content) << x << "," << y;
            }
    }

    // Real noise textures with extreme amplitudes.
    for (const float amplitude :
         {1.0e6f, -1.0e9f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        auto image = argbImage(w, h);
        {
            auto painter = makeImagePainter(image, 1.0f, boilOf(2, amplitude), cache);
            painter->path(rect(0, 0, w, h), fillOnly(juce::Colour(0xff102030)));
            painter->beginContent();
            painter->path(rect(0, 0, w, h), fillOnly(juce::Colours::red));
            painter->endContent();
        }
        int kept = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Bgra p = pixel(image, x, y);
                ASSERT_TRUE(p == background || p == content) << amplitude << " at " << x << "," << y;
                kept += p == background;
            }
        EXPECT_GT(kept, w * h / 2) << amplitude;
    }
}

// --- noise textures ----------------------------------------------------------

std::uint32_t boilId(const PainterCache& cache, int seed)
{
    const auto& image = cache.store().boil[static_cast<std::size_t>(seed & 7)].image;
    return image != nullptr ? image->uniqueID() : 0;
}

void openContent(juce::Image& image, const BoilState& boil, PainterCache& cache)
{
    auto painter = makeImagePainter(image, 1.0f, boil, cache);
    painter->beginContent();
    painter->endContent();
}

TEST_F(PainterTest, NoiseSlotsAreReusedPerSeedAndRemadeOnChange)
{
    auto image = argbImage(64, 40);

    std::set<std::uint32_t> firstRound;
    for (int seed = 1; seed <= 7; ++seed) {
        openContent(image, boilOf(seed, 1.0f), cache);
        const auto& slot = cache.store().boil[static_cast<std::size_t>(seed)];
        ASSERT_NE(slot.image, nullptr);
        EXPECT_EQ(slot.seed, seed);
        EXPECT_EQ(slot.width, 64);
        EXPECT_EQ(slot.height, 40);
        EXPECT_EQ(slot.image->width(), 64);
        firstRound.insert(boilId(cache, seed));
    }
    EXPECT_EQ(firstRound.size(), 7u);
    const SkSurface* content = cache.store().content.get();

    // Seeds 1..7 never evict each other, and the content surface is kept.
    for (int seed = 1; seed <= 7; ++seed) {
        std::uint32_t const before = boilId(cache, seed);
        openContent(image, boilOf(seed, 1.0f), cache);
        EXPECT_EQ(boilId(cache, seed), before) << seed;
    }
    EXPECT_EQ(cache.store().content.get(), content);

    // Seeds 1 and 9 share slot 1: each switch remakes it.
    std::uint32_t const one = boilId(cache, 1);
    openContent(image, boilOf(9, 1.0f), cache);
    EXPECT_EQ(cache.store().boil[1].seed, 9);
    std::uint32_t const nine = boilId(cache, 9);
    EXPECT_NE(nine, one);
    openContent(image, boilOf(1, 1.0f), cache);
    EXPECT_NE(boilId(cache, 1), nine);
    EXPECT_NE(boilId(cache, 1), one);

    // A negative seed uses the low three bits of its two's complement form.
    openContent(image, boilOf(-3, 1.0f), cache);
    EXPECT_EQ(cache.store().boil[5].seed, -3);

    // A new frequency remakes the texture.
    std::uint32_t const before = boilId(cache, 2);
    openContent(image, boilOf(2, 1.0f, 0.05f), cache);
    EXPECT_NE(boilId(cache, 2), before);

    // A new image size remakes texture and content surface on first use, then keeps them.
    auto bigger = argbImage(80, 50);
    std::uint32_t const small = boilId(cache, 3);
    openContent(bigger, boilOf(3, 1.0f), cache);
    EXPECT_NE(boilId(cache, 3), small);
    EXPECT_EQ(cache.store().boil[3].width, 80);
    EXPECT_EQ(cache.store().boil[3].height, 50);
    ASSERT_NE(cache.store().content, nullptr);
    EXPECT_EQ(cache.store().content->width(), 80);
    EXPECT_EQ(cache.store().content->height(), 50);
    std::uint32_t const resized = boilId(cache, 3);
    content = cache.store().content.get();
    openContent(bigger, boilOf(3, 1.0f), cache);
    EXPECT_EQ(boilId(cache, 3), resized);
    EXPECT_EQ(cache.store().content.get(), content);
}

// The noise covers every pixel, also when the image is a little larger than
// the scaled 620 x 400 scene.
TEST_F(PainterTest, NoiseCoversTheWholeSurface)
{
    auto image = argbImage(64, 41);
    {
        auto painter = makeImagePainter(image, 0.1f, boilOf(4, 1.0f, 0.3f), cache); // scene is 62 x 40 pixels
        painter->background(juce::Colours::black, juce::Image(), 3.0f, 4, 1.0f);
        painter->beginContent();
        painter->endContent();
    }
    for (const auto* slot : {&cache.store().boil[4], &cache.store().grain[4]}) {
        ASSERT_NE(slot->image, nullptr);
        SkPixmap pm;
        ASSERT_TRUE(slot->image->peekPixels(&pm));
        int bare = 0;
        for (int y = 0; y < 41; ++y)
            bare += *pm.addr32(63, y) == 0;
        for (int x = 0; x < 64; ++x)
            bare += *pm.addr32(x, 40) == 0;
        EXPECT_LT(bare, 10);
    }
}

// --- background ----------------------------------------------------------------

TEST_F(PainterTest, BackgroundPaintsColourPaperAndGreyGrain)
{
    // Colour alone (no paper, no grain visible at alpha 0).
    {
        auto image = argbImage(30, 20);
        makeImagePainter(image, 1.0f, still, cache)->background(juce::Colour(0xff336699), juce::Image(), 3.0f, 1, 0.0f);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(pixel(image, x, y), (Bgra{0x99, 0x66, 0x33, 255}));
    }

    // Paper texels are paperScale design units wide, nearest sampled.
    {
        auto paper = argbImage(2, 2);
        test::setPixel(paper, 0, 0, {255, 0, 0, 255});
        test::setPixel(paper, 1, 0, {0, 255, 0, 255});
        test::setPixel(paper, 0, 1, {0, 0, 255, 255});
        test::setPixel(paper, 1, 1, {9, 9, 9, 255});
        auto image = argbImage(16, 16);
        makeImagePainter(image, 2.0f, still, cache)->background(juce::Colours::white, paper, 3.0f, 1, 0.0f);
        EXPECT_EQ(pixel(image, 0, 0), (Bgra{255, 0, 0, 255}));
        EXPECT_EQ(pixel(image, 5, 5), (Bgra{255, 0, 0, 255}));
        EXPECT_EQ(pixel(image, 6, 0), (Bgra{0, 255, 0, 255}));
        EXPECT_EQ(pixel(image, 11, 5), (Bgra{0, 255, 0, 255}));
        EXPECT_EQ(pixel(image, 2, 8), (Bgra{0, 0, 255, 255}));
        EXPECT_EQ(pixel(image, 11, 11), (Bgra{9, 9, 9, 255}));
        EXPECT_EQ(pixel(image, 12, 12), (Bgra{255, 255, 255, 255})); // beyond the paper
    }

    // A non-ARGB paper is read as what it is.
    {
        juce::Image paper(juce::Image::RGB, 4, 4, true);
        paper.clear(paper.getBounds(), juce::Colour(0xff204060));
        auto image = argbImage(20, 20);
        makeImagePainter(image, 1.0f, still, cache)->background(juce::Colours::white, paper, 3.0f, 1, 0.0f);
        EXPECT_EQ(pixel(image, 5, 5), (Bgra{0x60, 0x40, 0x20, 255}));
        EXPECT_EQ(pixel(image, 15, 15), (Bgra{255, 255, 255, 255}));
    }

    // Grain over black at full opacity: grey (equal channels), varying, same for the same seed.
    {
        auto image = argbImage(48, 32);
        makeImagePainter(image, 1.0f, still, cache)->background(juce::Colours::black, juce::Image(), 3.0f, 5, 1.0f);
        std::set<int> levels;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                const Bgra p = pixel(image, x, y);
                ASSERT_EQ(p[0], p[1]);
                ASSERT_EQ(p[1], p[2]);
                ASSERT_EQ(p[3], 255);
                levels.insert(p[0]);
            }
        EXPECT_GT(levels.size(), 10u);

        auto again = argbImage(48, 32);
        makeImagePainter(again, 1.0f, still, cache)->background(juce::Colours::black, juce::Image(), 3.0f, 5, 1.0f);
        EXPECT_EQ(pixels(again), pixels(image));
        auto other = argbImage(48, 32);
        makeImagePainter(other, 1.0f, still, cache)->background(juce::Colours::black, juce::Image(), 3.0f, 6, 1.0f);
        EXPECT_NE(pixels(other), pixels(image));
    }
}

} // namespace
} // namespace kelvo::ui
