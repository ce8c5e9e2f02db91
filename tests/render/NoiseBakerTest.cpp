// The noise textures made in bands, ahead of use on the workers or at once on
// the caller, against Skia drawing the same shader in one go; and what the
// painter cache asks the workers for.

#include "ui/render/NoiseBaker.h"
#include "tests/render/RenderTestSupport.h"
#include "ui/render/FractalNoise.h"
#include "ui/render/SkiaPainterCache.h"

#include <SkBitmap.h>
#include <SkCanvas.h>
#include <SkColorFilter.h>
#include <SkColorMatrix.h>
#include <SkPaint.h>
#include <SkPerlinNoiseShader.h>
#include <SkPixmap.h>
#include <SkSurface.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

// Skia's own paint for a key's texture: its fractal noise shader, greyed for the grain.
SkPaint skiaNoisePaint(const NoiseKey& key)
{
    SkPaint paint;
    paint.setShader(
        SkPerlinNoiseShader::MakeFractalNoise(key.frequency, key.frequency, 2, static_cast<float>(key.seed), nullptr));
    if (key.grey) {
        SkColorMatrix matrix;
        matrix.setSaturation(0.0f);
        paint.setColorFilter(SkColorFilter::MakeMatrixFilterRowMajor255(matrix.fMat));
    }
    return paint;
}

// The texture as one drawPaint of the shader over a fresh surface.
sk_sp<SkImage> skiaNoise(const NoiseKey& key)
{
    const auto surface = SkSurface::MakeRaster(SkImageInfo::MakeN32Premul(key.width, key.height));
    SkCanvas* const canvas = surface->getCanvas();
    canvas->scale(key.scale, key.scale);
    const SkPaint paint = skiaNoisePaint(key);
    canvas->drawPaint(paint);
    return surface->makeImageSnapshot();
}

// Number of bytes in which two textures differ (all of them when either is missing or the sizes differ).
long differingBytes(const sk_sp<SkImage>& a, const sk_sp<SkImage>& b)
{
    SkPixmap pa;
    SkPixmap pb;
    if (a == nullptr || b == nullptr || !a->peekPixels(&pa) || !b->peekPixels(&pb) || pa.width() != pb.width()
        || pa.height() != pb.height())
        return -1;
    long differing = 0;
    for (int y = 0; y < pa.height(); ++y) {
        const auto* ra = static_cast<const std::uint8_t*>(pa.addr(0, y));
        const auto* rb = static_cast<const std::uint8_t*>(pb.addr(0, y));
        for (int i = 0; i < pa.width() * 4; ++i)
            differing += ra[i] != rb[i];
    }
    return differing;
}

// Sizes with a partial last band, the editor's scales, boil and grain.
const NoiseKey kKeys[] = {
    {1, 0.03f, 620, 400, 1.0f, false}, {4, 0.9f, 775, 500, 1.25f, true},    {7, 0.03f, 930, 600, 1.5f, false},
    {3, 0.3f, 64, 41, 0.1f, true},     {-2, 0.03f, 333, 17, 0.537f, false},
};

TEST(NoiseBaker, TexturesMatchSkiasWhoeverDrawsTheBands)
{
    for (const auto& key : kKeys) {
        SCOPED_TRACE(testing::Message() << key.width << "x" << key.height << " seed " << key.seed);
        const auto reference = skiaNoise(key);

        NoiseBaker alone; // no workers: every band on this thread
        EXPECT_EQ(differingBytes(alone.take(key), reference), 0);

        // Made ahead: the workers and this thread share the bands, and a
        // later key is taken before an earlier one.
        NoiseBaker shared;
        const NoiseKey other{key.seed + 1, key.frequency, key.width, key.height, key.scale, key.grey};
        shared.prepare({other, key});
        EXPECT_EQ(differingBytes(shared.take(key), reference), 0);
        EXPECT_EQ(differingBytes(shared.take(other), skiaNoise(other)), 0);
        EXPECT_EQ(shared.pending(), 0);
    }
}

// The shader drawn by Skia over rows [first, key.height) of a fresh surface.
SkBitmap skiaRows(const NoiseKey& key, int first)
{
    SkBitmap bitmap;
    bitmap.allocN32Pixels(key.width, key.height);
    bitmap.eraseColor(SK_ColorTRANSPARENT);
    SkCanvas canvas(bitmap);
    canvas.clipRect(SkRect::MakeLTRB(0.0f, static_cast<float>(first), static_cast<float>(key.width),
                                     static_cast<float>(key.height)));
    canvas.scale(key.scale, key.scale);
    const SkPaint paint = skiaNoisePaint(key);
    canvas.drawPaint(paint);
    return bitmap;
}

// Odd and even widths (a partial last group of four), the editor's scales,
// the boil's and the grain's frequencies, rows near the top and the bottom of
// tall textures, seeds from the edges of the range.
struct RowCase {
    NoiseKey key;
    int first; // rows compared: [first, key.height)
};
const RowCase kRowCases[] = {
    {{1, 0.03f, 620, 400, 1.0f, false}, 392},     {{1, 0.9f, 620, 400, 1.0f, true}, 0},
    {{2, 0.03f, 931, 600, 1.5f, true}, 590},      {{3, 0.9f, 929, 600, 1.5f, false}, 595},
    {{5, 0.03f, 1240, 800, 2.0f, false}, 0},      {{6, 0.9f, 1241, 800, 2.0f, true}, 790},
    {{7, 0.9f, 1861, 1200, 3.0f, true}, 1193},    {{4, 0.05f, 1858, 1200, 3.0f, false}, 1195},
    {{-2, 0.3f, 33, 40, 0.537f, false}, 0},       {{0, 0.9f, 1, 9, 1.25f, true}, 0},
    {{2147483000, 0.2f, 77, 11, 1.0f, false}, 0},
};

TEST(FractalNoise, RowsAreSkiasShaderDrawn)
{
    for (const auto& [key, first] : kRowCases) {
        SCOPED_TRACE(testing::Message() << key.width << "x" << key.height << " seed " << key.seed << " frequency "
                                        << key.frequency << " scale " << key.scale << (key.grey ? " grey" : ""));
        const SkBitmap reference = skiaRows(key, first);
        const FractalNoise noise(key.seed, key.frequency, key.scale, key.width, key.grey);
        std::vector<std::uint32_t> row(static_cast<std::size_t>(key.width));
        for (const auto kernel : {FractalNoise::Kernel::narrow, FractalNoise::Kernel::wide}) {
            int differing = 0;
            for (int y = first; y < key.height; ++y) {
                noise.row(y, row.data(), kernel);
                differing += std::memcmp(row.data(), reference.getAddr32(0, y), row.size() * 4) != 0;
            }
            EXPECT_EQ(differing, 0) << (kernel == FractalNoise::Kernel::wide ? "wide" : "narrow") << " rows differ";
        }
    }
}

TEST(NoiseBaker, AnEmptySizeGivesNoTexture)
{
    NoiseBaker baker;
    EXPECT_EQ(baker.take({1, 0.03f, 0, 400, 1.0f, false}), nullptr);
    baker.prepare({{1, 0.03f, 620, 0, 1.0f, false}});
    EXPECT_EQ(baker.take({1, 0.03f, 620, 0, 1.0f, false}), nullptr);
    EXPECT_EQ(baker.pending(), 0);
}

// A frame through a cache whose noise was made ahead equals one through a
// cache that makes it on first use, seed after seed.
TEST(NoiseBaker, FramesAreTheSameWithTexturesMadeAhead)
{
    constexpr int w = 248;
    constexpr int h = 160;
    constexpr float scale = 0.4f;
    PainterCache ahead;
    PainterCache onUse;
    ahead.prepareNoise(w, h, scale, 0.03f, {2, 3, 1});
    for (int seed = 1; seed <= 3; ++seed) {
        const BoilState boil{seed, 6.0f, 0.03f};
        juce::Image frames[2] = {argbImage(w, h), argbImage(w, h)};
        PainterCache* caches[2] = {&ahead, &onUse};
        for (int i = 0; i < 2; ++i) {
            auto painter = makeImagePainter(frames[i], scale, boil, *caches[i]);
            painter->background(juce::Colour(0xfff4ecd8), juce::Image(), 3.0f, seed, 0.5f);
            painter->beginContent();
            painter->path(rect(20.0f, 20.0f, 300.0f, 200.0f), Style{juce::Colour(0xff203040), {}, 0.0f, 1.0f});
            painter->endContent();
        }
        EXPECT_EQ(pixels(frames[0]), pixels(frames[1])) << "seed " << seed;
    }
}

TEST(NoiseBaker, TheCacheAsksOnlyForTexturesItDoesNotHold)
{
    PainterCache cache;
    auto image = argbImage(64, 40);
    {
        auto painter = makeImagePainter(image, 0.1f, BoilState{1, 1.0f, 0.03f}, cache);
        painter->background(juce::Colours::white, juce::Image(), 3.0f, 1, 0.1f);
        painter->beginContent();
        painter->endContent();
    }
    const auto& baker = cache.store().noiseBaker;
    struct Case {
        int width;
        int height;
        std::vector<int> seeds;
        int pending; // boil and grain of every seed not held at that size
    };
    const Case cases[] = {
        {64, 40, {1}, 0}, // seed 1 is held: nothing to make
        {64, 40, {1, 2, 3}, 4},
        {64, 40, {3, 3}, 2}, // a seed asked twice is made once
        {80, 50, {1}, 2}, // a new size: the old size's waiting textures are dropped
    };
    for (const auto& c : cases) {
        cache.prepareNoise(c.width, c.height, 0.1f, 0.03f, c.seeds);
        EXPECT_EQ(baker.pending(), c.pending) << c.width << " with " << c.seeds.size() << " seeds";
    }
}

} // namespace
} // namespace kelvo::ui
