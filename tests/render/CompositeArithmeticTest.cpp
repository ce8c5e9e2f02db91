// The painter's two hand-written composites (the boil displacement of the
// content layer and the backing of a backed group) against their plain
// per-pixel rules, written here the straightforward way, over pixels of every
// kind: clear, opaque and translucent on both sides.

#include "tests/render/RenderTestSupport.h"
#include "ui/render/BoilComposite.h"
#include "ui/render/SkiaPainterCache.h"

#include <SkCanvas.h>
#include <SkImage.h>
#include <SkImageInfo.h>
#include <SkPixmap.h>
#include <SkSurface.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kelvo::ui {
namespace {

using namespace test;

// Random premultiplied pixels: a third clear, a third opaque, a third translucent.
std::vector<std::uint8_t> randomPixels(int w, int h, unsigned seed)
{
    // Seeded, so a given seed yields the same bytes on every run and a failing case can be
    // reproduced exactly.
    std::mt19937 random(seed);
    // Four bytes per pixel with alpha in the last byte, as every reader below indexes them.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 4));
    for (std::size_t i = 0; i < out.size(); i += 4) {
        // Kind 0 gives a clear pixel, kind 1 an opaque one, and kind 2 a translucent one with
        // alpha between 1 and 254.
        const unsigned kind = random() % 3;
        const unsigned alpha = kind == 0 ? 0u : (kind == 1 ? 255u : 1u + random() % 254u);
        // Each colour byte is drawn from 0..alpha, so the pixel stays premultiplied. For example,
        // alpha 100 gives colour bytes from 0 to 100, and a clear pixel is all zero.
        for (int c = 0; c < 3; ++c)
            out[i + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(alpha == 0 ? 0 : random() % (alpha + 1));
        out[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return out;
}

juce::Image imageOf(const std::vector<std::uint8_t>& bytes, int w, int h)
{
    // Copied row by row through getLinePointer, so the image's own line stride is used rather than
    // an assumed w*4.
    auto image = argbImage(w, h);
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(y * w * 4), w * 4, data.getLinePointer(y));
    return image;
}

// old x (255 - a) / 255, rounded exactly, plus the source: source-over.
std::uint8_t over(std::uint8_t old, unsigned a, unsigned add)
{
    // u / 255, rounded to nearest, computed with shifts. For example, old 200 under a = 128: u =
    // 25400, (25400+128)>>8 = 99, (25400+99+128)>>8 = 100, and 25400/255 = 99.6 also rounds to
    // 100.
    const unsigned u = old * (255u - a);
    // The sum is cast to a byte, so bytes that are not premultiplied wrap modulo 256; every kernel
    // compared against this rule must give that same result.
    return static_cast<std::uint8_t>(((u + ((u + 128u) >> 8) + 128u) >> 8) + add);
}

// --- background --------------------------------------------------------------

// The background as Skia's own three draws: the colour, the paper magnified
// (nearest texel) under the painter's scale, the grain 1:1 at its paint alpha.
std::vector<std::uint8_t> backgroundBySkia(juce::Colour colour, const SkPixmap& paper, const SkImage& grain,
                                           float scale, float paperScale, int grainAlpha, int w, int h)
{
    // Starts fully clear, so the first source-over draw of the colour leaves exactly that colour.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 4), 0);
    const auto surface = SkSurface::MakeRasterDirect(
        SkImageInfo::Make(w, h, kBGRA_8888_SkColorType, kPremul_SkAlphaType), out.data(), static_cast<size_t>(w * 4));
    SkCanvas* canvas = surface->getCanvas();
    // The scale applies only to the colour and paper draws. resetMatrix below puts the grain back
    // on device pixels 1:1.
    canvas->scale(scale, scale);
    canvas->drawColor(colour.getARGB(), SkXfermode::kSrcOver_Mode);
    // The paper covers its own size times paperScale in design units. 207 x 3 = 621 by 134 x 3 =
    // 402 covers 620 x 400, but 207 x 2 = 414 by 268 does not, which leaves the colour showing
    // beyond it.
    const auto dst =
        SkRect::MakeWH(static_cast<float>(paper.width()) * paperScale, static_cast<float>(paper.height()) * paperScale);
    canvas->drawImageRect(SkImage::MakeFromRaster(paper, nullptr, nullptr), dst, nullptr);
    SkPaint paint;
    // The grain's alpha is carried on the paint, so the grain image itself stays unchanged between
    // alphas.
    paint.setAlpha(static_cast<U8CPU>(grainAlpha));
    canvas->resetMatrix();
    canvas->drawImage(&grain, 0.0f, 0.0f, &paint);
    return out;
}

TEST(CompositeArithmetic, BackgroundMatchesSkiasOwnDraws)
{
    struct Case {
        int w;
        int h;
        float paperScale;
        juce::Colour colour;
    };
    const juce::Colour paperColour(0xFFF3DCE2);
    // The editor's sizes (scale = width / 620), an odd width whose rows start
    // unaligned, a paper that does not cover the image and a translucent colour.
    const Case cases[] = {{620, 400, 3.0f, paperColour},
                          {775, 500, 3.0f, paperColour},
                          {933, 602, 3.0f, paperColour},
                          {1000, 645, 3.0f, paperColour},
                          {1240, 800, 3.0f, paperColour},
                          {620, 400, 2.0f, paperColour},
                          {930, 600, 3.0f, paperColour.withAlpha(0.5f)}};
    const int paperWidth = 207;
    const int paperHeight = 134;
    const auto paperBytes = randomPixels(paperWidth, paperHeight, 13);
    const auto paper = imageOf(paperBytes, paperWidth, paperHeight);
    const SkPixmap paperPixels(SkImageInfo::MakeN32Premul(paperWidth, paperHeight), paperBytes.data(),
                               static_cast<size_t>(paperWidth * 4));
    for (const auto& c : cases) {
        // Design width 620 maps to pixels. For example, 620 gives 1.0, 1240 gives 2.0 and 933
        // gives about 1.505.
        const float scale = static_cast<float>(c.w) / 620.0f;
        // Seed 17 for every size, so each grain is the same random field cut to that size.
        const auto grainBytes = randomPixels(c.w, c.h, 17);
        const SkPixmap grainPixels(SkImageInfo::MakeN32Premul(c.w, c.h), grainBytes.data(),
                                   static_cast<size_t>(c.w * 4));
        const auto grain = SkImage::MakeRasterCopy(grainPixels);
        PainterCache cache; // one per size: the texel tables are found once, then reused
        const bool wide = cache.store().wideRows; // the baseline rows too, where wider ones run here
        // If the default row mode is already the baseline, the same mode simply runs twice.
        for (const bool wideRows : {wide, false})
            for (const float alpha : {0.08f, 0.5f, 0.997f, 0.0f, 1.0f}) {
                SCOPED_TRACE(testing::Message()
                             << c.w << "x" << c.h << " paper scale " << c.paperScale << " colour alpha "
                             << int(c.colour.getAlpha()) << " grain alpha " << alpha << (wideRows ? " wide" : ""));
                // Set before the painter is made, for this alpha's draw.
                cache.store().wideRows = wideRows;
                // Slot 5 is the one background() is asked for by its fourth argument.
                cache.store().grain[5] = {grain, 5, c.w, c.h, 0.9f};
                auto image = argbImage(c.w, c.h);
                // The painter is a temporary, so it is destroyed at the end of this statement,
                // before the image is read.
                makeImagePainter(image, scale, BoilState{}, cache)->background(c.colour, paper, c.paperScale, 5, alpha);
                const int grainAlpha = static_cast<int>(std::lround(alpha * 255.0f));
                // Exact byte equality with no tolerance, since both sides are expected to round
                // alike.
                EXPECT_EQ(pixels(image),
                          backgroundBySkia(c.colour, paperPixels, *grain, scale, c.paperScale, grainAlpha, c.w, c.h));
            }
    }
}

// Ink as the overlay meets it, in runs of sixteen pixels (Skia's blocks) of
// one kind each: clear, opaque, translucent, mixed, and clear alphas over
// colour bytes (not premultiplied, where Skia's blocks and its row tail differ).
std::vector<std::uint8_t> inkPixels(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x0 = 0; x0 < w; x0 += 16) {
            // Kind 0 is clear, 1 opaque, 2 translucent, 3 mixed per pixel, and 4 alpha 0 with
            // arbitrary colour bytes.
            const unsigned kind = random() % 5;
            for (int x = x0; x < std::min(w, x0 + 16); ++x) {
                // In a mixed block, each pixel picks its own kind from clear, opaque or
                // translucent.
                const unsigned pick = kind == 3 ? random() % 3 : kind;
                const unsigned alpha = pick == 0 || pick == 4 ? 0u : (pick == 1 ? 255u : 1u + random() % 254u);
                std::uint8_t* p = out.data() + static_cast<std::size_t>((y * w + x) * 4);
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(pick == 4 ? random() % 256 : random() % (alpha + 1));
                p[3] = static_cast<std::uint8_t>(alpha);
            }
        }
    return out;
}

// Skia's drawImage of ink, 1:1 and with no paint, over the pixels of under.
std::vector<std::uint8_t> overBySkia(std::vector<std::uint8_t> under, const std::vector<std::uint8_t>& ink, int w,
                                     int h)
{
    const auto info = SkImageInfo::Make(w, h, kBGRA_8888_SkColorType, kPremul_SkAlphaType);
    // Draws into the by-value copy of under and returns it, so the caller's vector is left alone.
    const auto surface = SkSurface::MakeRasterDirect(info, under.data(), static_cast<size_t>(w * 4));
    const SkPixmap inkPixmap(info, ink.data(), static_cast<size_t>(w * 4));
    surface->getCanvas()->drawImage(SkImage::MakeFromRaster(inkPixmap, nullptr, nullptr).get(), 0.0f, 0.0f, nullptr);
    return under;
}

TEST(CompositeArithmetic, InkOverlayMatchesSkiasDrawImage)
{
    const bool wide = PainterCache{}.store().wideRows;
    for (const bool wideRows : {wide, false}) {
        // Rows of every length up to three blocks and a tail, over clear and
        // over coloured pixels.
        for (int n = 1; n <= 50; ++n)
            for (const bool dirty : {false, true}) {
                SCOPED_TRACE(testing::Message() << "row of " << n << (dirty ? " over colour" : " over clear")
                                                << (wideRows ? " wide" : ""));
                const auto ink = inkPixels(n, 1, static_cast<unsigned>(n));
                auto under = dirty ? randomPixels(n, 1, 100u + static_cast<unsigned>(n))
                                   : std::vector<std::uint8_t>(static_cast<std::size_t>(n * 4), 0);
                // Computed on a copy before overRow rewrites under in place.
                const auto expected = overBySkia(under, ink, n, 1);
                // Blends in place through 32-bit views of the same bytes, one word per pixel.
                overRow(reinterpret_cast<std::uint32_t*>(under.data()),
                        reinterpret_cast<const std::uint32_t*>(ink.data()), n, wideRows);
                EXPECT_EQ(under, expected);
            }

        // Through the painter: the background, then the ink laid over it in
        // the same pass, against Skia's own draws of both.
        const juce::Colour paperColour(0xFFF3DCE2);
        // The same paper size and seed as the background test.
        const auto paperBytes = randomPixels(207, 134, 13);
        const auto paper = imageOf(paperBytes, 207, 134);
        const SkPixmap paperPixels(SkImageInfo::MakeN32Premul(207, 134), paperBytes.data(), 207 * 4);
        for (const auto& [w, h] : {std::pair{620, 400}, std::pair{933, 602}, std::pair{1240, 800}}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << (wideRows ? " wide" : ""));
            const float scale = static_cast<float>(w) / 620.0f;
            const auto grainBytes = randomPixels(w, h, 17);
            const auto grain = SkImage::MakeRasterCopy(
                SkPixmap(SkImageInfo::MakeN32Premul(w, h), grainBytes.data(), static_cast<size_t>(w * 4)));
            const auto inkBytes = inkPixels(w, h, 19);
            const auto ink = imageOf(inkBytes, w, h);
            PainterCache cache;
            cache.store().wideRows = wideRows;
            cache.store().grain[5] = {grain, 5, w, h, 0.9f};
            auto image = argbImage(w, h, juce::Colours::red); // whatever it held never shows
            {
                // Scoped, so the painter is destroyed before the image is read below.
                auto painter = makeImagePainter(image, scale, BoilState{}, cache);
                painter->background(paperColour, paper, 3.0f, 5, 0.08f);
                painter->overlay(ink);
            }
            // 0.08 x 255 = 20.4 rounds to 20, the alpha background() was given as 0.08.
            const int grainAlpha = static_cast<int>(std::lround(0.08f * 255.0f));
            // The expected result is built in the same order as the painter's pass: Skia's
            // background first, then the ink drawn over it.
            EXPECT_EQ(pixels(image),
                      overBySkia(backgroundBySkia(paperColour, paperPixels, *grain, scale, 3.0f, grainAlpha, w, h),
                                 inkBytes, w, h));
        }
    }
}

// --- boil ------------------------------------------------------------------

// Every image pixel takes the content pixel its noise points at, if inside.
std::vector<std::uint8_t> boilRule(std::vector<std::uint8_t> image, const SkPixmap& content, const SkPixmap& noise,
                                   float k, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The noise pixel at (x, y): byte 2 steers x, byte 1 steers y, and byte 3 is its
            // alpha.
            const auto* n = static_cast<const std::uint8_t*>(noise.addr(x, y));
            // t undoes the premultiplication, since n[3] x 0.003921569 brings alpha to about 0..1.
            // Alpha 0 gives t = 0, so both shifts become -0.5 x k.
            const float t = n[3] == 0 ? 0.0f : 1.0f / (static_cast<float>(n[3]) * 0.003921569f);
            // Shift = (unpremultiplied channel - 0.5) x k, measured from the pixel centre. For
            // example, with k = 4 and x = 10, an opaque channel of 255 gives fx = 12.5 and sx =
            // 12, while a channel of 0 gives fx = 8.5 and sx = 8.
            const float fx = (static_cast<float>(n[2]) * 0.003921569f * t - 0.5f) * k + (static_cast<float>(x) + 0.5f);
            const float fy = (static_cast<float>(n[1]) * 0.003921569f * t - 0.5f) * k + (static_cast<float>(y) + 0.5f);
            const float sx = std::floor(fx);
            const float sy = std::floor(fy);
            // Written as a negated range test so that NaN coordinates, which fail every
            // comparison, are skipped as well. Infinite shifts fall outside the range.
            if (!(sx >= 0.0f && sx < static_cast<float>(w) && sy >= 0.0f && sy < static_cast<float>(h)))
                continue;
            const auto* s = static_cast<const std::uint8_t*>(content.addr(static_cast<int>(sx), static_cast<int>(sy)));
            // A clear source leaves the target untouched, even when its colour bytes are not zero.
            if (s[3] == 0)
                continue;
            std::uint8_t* d = image.data() + static_cast<std::size_t>((y * w + x) * 4);
            // All four bytes, alpha included, go through the same source-over with the source's
            // alpha.
            for (int i = 0; i < 4; ++i)
                d[i] = over(d[i], s[3], s[i]);
        }
    return image;
}

TEST(CompositeArithmetic, BoilFollowsItsPerPixelRule)
{
    struct Case {
        int w;
        int h;
        float scale;
        float amplitude;
    };
    const Case cases[] = {
        {62, 40, 0.1f, 40.0f}, {93, 60, 0.15f, 12.0f}, {124, 80, 0.2f, 0.0f}, {77, 51, 0.125f, 90.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " amplitude " << c.amplitude);
        PainterCache cache;
        // The 3 matches the boil slot filled below.
        const BoilState boil{3, c.amplitude, 0.03f};
        const auto noiseBytes = randomPixels(c.w, c.h, 11);
        const SkPixmap noise(SkImageInfo::MakeN32Premul(c.w, c.h), noiseBytes.data(), static_cast<size_t>(c.w * 4));
        auto& slot = cache.store().boil[3];
        slot = {SkImage::MakeRasterCopy(noise), 3, c.w, c.h, 0.03f};

        // Different seeds, so the layer underneath and the content differ pixel by pixel.
        const auto underneath = imageOf(randomPixels(c.w, c.h, 5), c.w, c.h);
        const auto drawn = imageOf(randomPixels(c.w, c.h, 7), c.w, c.h);
        auto image = argbImage(c.w, c.h);
        std::vector<std::uint8_t> before;
        {
            // The order matters. The underneath is drawn first and snapshotted, and only the
            // drawing between beginContent and endContent becomes the content the boil displaces
            // over that snapshot.
            auto painter = makeImagePainter(image, c.scale, boil, cache);
            painter->overlay(underneath);
            before = pixels(image);
            painter->beginContent();
            painter->overlay(drawn);
            painter->endContent();
        }
        SkPixmap content;
        // peekPixels only succeeds for raster-backed pixels. The assertion stops this case if the
        // content cannot be read directly.
        ASSERT_TRUE(cache.store().content->peekPixels(&content));
        // The displacement in pixels is amplitude times scale. For example, 40 x 0.1 = 4, and the
        // amplitude-0 case gives k = 0, which means no shift.
        EXPECT_EQ(pixels(image), boilRule(before, content, noise, c.amplitude * c.scale, c.w, c.h));
    }
}

// Bytes that need not be premultiplied pixels at all: colour above alpha
// (also under alpha 0), beside clear, opaque and translucent pixels.
std::vector<std::uint8_t> anyPixels(int w, int h, unsigned seed)
{
    // Starts from premultiplied pixels, then about one pixel in four gets colour bytes drawn from
    // 0..255 regardless of its alpha.
    std::vector<std::uint8_t> out = randomPixels(w, h, seed);
    // seed + 1, so this stream differs from the one that made the pixels.
    std::mt19937 random(seed + 1);
    for (std::size_t i = 0; i < out.size(); i += 4)
        if (random() % 4 == 0)
            for (std::size_t c = 0; c < 3; ++c)
                out[i + c] = static_cast<std::uint8_t>(random() % 256);
    return out;
}

// Content that is clear but for one block and the two far corners, so that
// whole tiles of it are clear.
void keepBlockAndCorners(std::vector<std::uint8_t>& pixels, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The block runs from w/3 to w/2 inclusive across and from h/4 to h/2 down. For
            // example, with 37 x 23 that is columns 12..18 and rows 5..11.
            const bool block = x >= w / 3 && x < w / 2 + 1 && y >= h / 4 && y < h / 2 + 1;
            const bool corner = (x == 0 && y == 0) || (x == w - 1 && y == h - 1);
            if (!block && !corner)
                std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 4), 4, std::uint8_t{0});
        }
}

TEST(CompositeArithmetic, FastBoilKernelsAndTheClearTileSkipFollowTheRule)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int w;
        int h;
        float k;
        bool premultipliedNoise; // else noise channels may exceed their alpha: shifts up to 254.5
        bool sparseContent;
    };
    // The cases include a single pixel, negative, zero, NaN, infinite and huge k, and widths just
    // above and below multiples of 64.
    const Case cases[] = {
        {37, 23, 3.0f, true, false},  {37, 23, 3.0f, true, true},    {1, 1, 5.0f, true, false},
        {3, 7, 2.0f, false, false},   {130, 20, 7.8f, true, true},   {130, 20, 7.8f, false, true},
        {19, 45, -6.0f, true, true},  {50, 30, 0.0f, true, true},    {40, 20, nan, true, true},
        {40, 20, inf, true, false},   {40, 20, -inf, false, true},   {33, 17, 1e30f, false, false},
        {70, 40, 40.0f, false, true}, {129, 9, 0.4f, true, true},    {64, 64, 90.0f, true, true},
        {96, 96, 60.0f, true, true},  {200, 120, 50.0f, true, true},
    };
    // The plain kernel always runs, and the vector kernels run only where this machine supports
    // them.
    std::vector<BoilKernel> kernels{BoilKernel::plain};
    for (const BoilKernel kernel : {BoilKernel::sse2, BoilKernel::avx2})
        if (boilKernelAvailable(kernel))
            kernels.push_back(kernel);
    // Incremented before each use, so every generated buffer in every case has its own seed.
    unsigned seed = 20;
    ContentTiles tiles; // kept from case to case, like the painter's across sizes
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k " << c.k << (c.premultipliedNoise ? "" : " raw")
                                        << (c.sparseContent ? " sparse" : ""));
        const auto noise = c.premultipliedNoise ? randomPixels(c.w, c.h, ++seed) : anyPixels(c.w, c.h, ++seed);
        auto content = anyPixels(c.w, c.h, ++seed);
        if (c.sparseContent)
            keepBlockAndCorners(content, c.w, c.h);
        const auto target = anyPixels(c.w, c.h, ++seed);
        const auto info = SkImageInfo::MakeN32Premul(c.w, c.h);
        const auto stride = static_cast<std::size_t>(c.w * 4);
        const SkPixmap noisePixmap(info, noise.data(), stride);
        const SkPixmap contentPixmap(info, content.data(), stride);
        // The rule runs on the raw bytes, so values that are not premultiplied and colour under
        // zero alpha are judged as the rule judges them.
        const auto expected = boilRule(target, contentPixmap, noisePixmap, c.k, c.w, c.h);

        // Confirms each case's noise really is, or really is not, premultiplied, so the flag names
        // what was generated.
        ASSERT_EQ(premultipliedNoise(noise.data(), stride, c.w, c.h, 2), c.premultipliedNoise);
        for (const BoilKernel kernel : kernels)
            for (const bool skipClearTiles : {false, true}) {
                SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel) << " skip " << skipClearTiles);
                auto out = target;
                BoilPixels pixels;
                pixels.noise = noise.data();
                pixels.noiseStride = stride;
                // Premultiplied noise is only claimed when the skip is on and the noise actually
                // is premultiplied, so raw noise is never presented as premultiplied.
                pixels.noisePremultiplied = skipClearTiles && c.premultipliedNoise;
                pixels.content = content.data();
                pixels.contentStride = stride;
                // A null tile table turns the clear-tile skip off for this run.
                pixels.contentTiles = skipClearTiles ? &tiles : nullptr;
                pixels.target = out.data();
                pixels.targetStride = stride;
                pixels.width = c.w;
                pixels.height = c.h;
                pixels.k = c.k;
                // Every kernel, with and without the skip, must match the rule byte for byte.
                boilComposite(pixels, kernel);
                EXPECT_EQ(out, expected);
            }
    }
}

// --- backing -----------------------------------------------------------------

struct Premul {
    // The fields are in memory order, blue first and alpha last, matching how blendAt indexes
    // px[0..3].
    unsigned b, g, r, a;
};

Premul premul(juce::Colour c)
{
    const auto p = [&](unsigned v) {
        // Channel x alpha / 255, rounded exactly as in over(). For example, 240 at alpha 128 gives
        // 30720 -> 120, and 30720/255 = 120.5 also falls to 120.
        const unsigned t = v * c.getAlpha();
        return (t + ((t + 128u) >> 8) + 128u) >> 8;
    };
    // Alpha is kept as is. Only the colour channels are scaled by it.
    return {p(c.getBlue()), p(c.getGreen()), p(c.getRed()), c.getAlpha()};
}

// Bilinear sample of the 620 x 400 soft coverage for pixel (x, y), offset in design units.
float coverageAt(const std::vector<float>& plane, int x, int y, int w, int h, float dx, float dy)
{
    // Maps the pixel centre onto the 620-wide plane, adds the offset and clamps. For example, at w
    // = 1240, x = 0 gives 0.25 - 0.5 = -0.25, which clamps to 0.
    const float sx =
        std::clamp((static_cast<float>(x) + 0.5f) * 620.0f / static_cast<float>(w) - 0.5f + dx, 0.0f, 619.0f);
    const float sy =
        std::clamp((static_cast<float>(y) + 0.5f) * 400.0f / static_cast<float>(h) - 0.5f + dy, 0.0f, 399.0f);
    // Capped at 618 so that i + 1 stays inside the plane. At sx = 619, i = 618 and fx = 1, which
    // takes column 619 whole.
    const int i = std::min(static_cast<int>(sx), 618);
    const int j = std::min(static_cast<int>(sy), 398);
    const float fx = sx - static_cast<float>(i);
    const float fy = sy - static_cast<float>(j);
    // The plane is row-major, 620 floats per row.
    const auto at = [&](int col, int row) { return plane[static_cast<std::size_t>(row * 620 + col)]; };
    const float top = at(i, j) + (at(i + 1, j) - at(i, j)) * fx;
    const float bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * fx;
    return top + (bottom - top) * fy;
}

void blendAt(std::uint8_t* px, const Premul& c, float a)
{
    // Coverage becomes a byte weight, rounded and clamped, so coverage below 0 or above 1 is held
    // to 0..255.
    const auto q = static_cast<unsigned>(std::clamp(a * 255.0f + 0.5f, 0.0f, 255.0f));
    if (q == 0)
        return;
    // Approximates / 255 with +255 and >> 8 rather than the exact form used in over(). For
    // example, 255 x 255 gives 255, and 128 x 128 gives 64.
    const unsigned sa = (c.a * q + 255u) >> 8;
    const unsigned add[4] = {(c.b * q + 255u) >> 8, (c.g * q + 255u) >> 8, (c.r * q + 255u) >> 8, sa};
    for (int i = 0; i < 4; ++i)
        px[i] = static_cast<std::uint8_t>(((px[i] * (255u - sa) + 255u) >> 8) + add[i]);
}

// Per pixel: the shadow (1 unit right, 2 down, 0.9 of the coverage), then the fill's soft edge.
std::vector<std::uint8_t> backingRule(std::vector<std::uint8_t> image, const std::vector<float>& plane,
                                      juce::Colour fill, juce::Colour shadow, int w, int h)
{
    const Premul f = premul(fill);
    const Premul s = premul(shadow);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = image.data() + static_cast<std::size_t>((y * w + x) * 4);
            // A shadow with zero alpha is skipped entirely. Sampling at (-1, -2) puts the shadow 1
            // unit right and 2 down from the coverage.
            if (s.a != 0)
                blendAt(px, s, 0.9f * coverageAt(plane, x, y, w, h, -1.0f, -2.0f));
            // Fill weight 8c - 3.5 is zero at coverage 0.4375 and below, and full at 0.5625 and
            // above, which leaves a narrow soft edge. It is drawn after the shadow, so the fill
            // covers it.
            blendAt(px, f, 8.0f * coverageAt(plane, x, y, w, h, 0.0f, 0.0f) - 3.5f);
        }
    return image;
}

TEST(CompositeArithmetic, BackingFollowsItsPerPixelRule)
{
    struct Case {
        int w;
        int h;
        juce::Colour fill;
        juce::Colour shadow;
        float spread;
    };
    const Case cases[] = {
        {620, 400, juce::Colour(0xfff0e6d2), juce::Colour(0x40201008), 5.0f}, // opaque fill
        {930, 600, juce::Colour(0x80336699), juce::Colour(0xff000000), 5.0f}, // translucent fill, opaque shadow
        {1240, 800, juce::Colour(0xccf4ecd8), juce::Colour(0x00000000), 3.0f}, // no shadow
        {701, 453, juce::Colour(0xff102030), juce::Colour(0x33000000), 12.0f},
    };
    // A translucent stroke over an opaque fill, so the group's path itself blends over the
    // backing.
    Style ink;
    ink.fill = juce::Colour(0xffcc2200);
    ink.stroke = juce::Colour(0x99003366);
    ink.strokeWidth = 2.5f;
    juce::Path shapes;
    shapes.addEllipse(40.0f, 30.0f, 120.0f, 90.0f);
    shapes.addRoundedRectangle(250.0f, 120.0f, 200.0f, 160.0f, 20.0f);
    shapes.addTriangle(0.0f, 400.0f, 80.0f, 300.0f, 160.0f, 400.0f);
    shapes.addStar({540.0f, 80.0f}, 5, 20.0f, 60.0f);
    // Thin bars by the edges of the backing's column tiles and of the scene.
    shapes.addRectangle(7.0f, 150.0f, 2.0f, 60.0f);
    // A one-unit bar starting on a half unit, so its edges fall between pixels at most scales.
    shapes.addRectangle(15.5f, 230.0f, 1.0f, 30.0f);
    shapes.addRectangle(604.0f, 200.0f, 16.0f, 3.0f);

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const float scale = static_cast<float>(c.w) / 620.0f;
        const auto underneath = imageOf(randomPixels(c.w, c.h, 3), c.w, c.h);
        PainterCache cache;
        auto image = argbImage(c.w, c.h);
        std::vector<std::uint8_t> before;
        {
            auto painter = makeImagePainter(image, scale, BoilState{}, cache);
            painter->overlay(underneath);
            before = pixels(image);
            // The backing is only laid down around the paths drawn between beginBacked and
            // endBacked.
            painter->beginBacked(c.fill, c.spread, c.shadow);
            painter->path(shapes, ink);
            painter->endBacked();
        }

        // The rule's backing, then the group's path drawn on top as the painter draws it.
        const auto backed = imageOf(backingRule(before, cache.store().planeA, c.fill, c.shadow, c.w, c.h), c.w, c.h);
        // A separate cache, so the expected drawing shares no kept state with the painter under
        // test.
        PainterCache other;
        auto expected = argbImage(c.w, c.h);
        {
            auto painter = makeImagePainter(expected, scale, BoilState{}, other);
            // The rule's result goes down as an image, then the same shapes and style are drawn
            // over it, as the group draws them.
            painter->overlay(backed);
            painter->path(shapes, ink);
        }
        EXPECT_EQ(pixels(image), pixels(expected));
    }
}

} // namespace
} // namespace kelvo::ui
