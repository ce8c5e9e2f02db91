// The painter: Skia's CPU raster backend drawing straight into the pixels of
// a juce::Image, with the boil displacement and the backed groups done by hand
// on the raw pixels.

#include "ui/render/BackedGroup.h"
#include "ui/render/BoilComposite.h"
#include "ui/render/Painter.h"
#include "ui/render/Scene.h"
#include "ui/render/SkiaPainterCache.h"

#include <SkCanvas.h>
#include <SkColorPriv.h>
#include <SkImageInfo.h>
#include <SkMatrix.h>
#include <SkPixmap.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KELVO_UI_AVX2
#include <immintrin.h>
#endif

// Every surface here is blue-green-red-alpha in memory, like the framework's
// ARGB images; Skia must be configured so that its native format is the same.
static_assert(kN32_SkColorType == kBGRA_8888_SkColorType, "Skia's native pixel order must be BGRA (SK_R32_SHIFT 16)");

namespace kelvo::ui {

namespace {

constexpr int kPlaneSize = kSceneWidth * kSceneHeight;
constexpr float kGrainFrequency = 0.9f; // cycles per design unit

// A juce colour at an opacity: alpha x opacity rounded to nearest (halves to
// even), capped at 255.
SkColor skColour(juce::Colour colour, float opacity)
{
    const float a = std::nearbyint(static_cast<float>(colour.getAlpha()) * opacity);
    const auto alpha = static_cast<U8CPU>(std::clamp(a, 0.0f, 255.0f));
    return SkColorSetARGB(alpha, colour.getRed(), colour.getGreen(), colour.getBlue());
}

// Every pixel of a raster surface (they can all be peeked) to transparent
// black: the bytes Skia's source-mode fill of transparent would leave,
// without its per-pixel path.
void clear(SkSurface& surface)
{
    SkPixmap pixels;
    if (!surface.peekPixels(&pixels))
        return;
    auto* const base = static_cast<std::uint8_t*>(pixels.writable_addr());
    const size_t rowLength = pixels.info().minRowBytes();
    for (int y = 0; y < pixels.height(); ++y)
        std::memset(base + static_cast<size_t>(y) * pixels.rowBytes(), 0, rowLength);
}

SkImageInfo bgraInfo(int width, int height)
{
    return SkImageInfo::Make(width, height, kBGRA_8888_SkColorType, kPremul_SkAlphaType);
}

// An image the painter can read as 32-bit premultiplied BGRA: the image itself
// when it is ARGB, otherwise a converted copy.
juce::Image asArgb(const juce::Image& image)
{
    if (image.getFormat() == juce::Image::ARGB)
        return image;
    return image.convertedToFormat(juce::Image::ARGB);
}

// Which texel of a paper of the given size Skia's nearest-neighbour
// drawImageRect into dst under matrix (scale and translation only) lays on
// each pixel column and row: the same draw of an image whose pixels hold their
// own column (or row) number, onto one row (or one column) of pixels.
bool findPaperSampling(PaperSampling& s, const SkMatrix& matrix, const SkRect& dst, int paperWidth, int paperHeight,
                       int width, int height)
{
    std::vector<std::uint32_t> numbers(static_cast<std::size_t>(paperWidth) * static_cast<std::size_t>(paperHeight));
    const auto find = [&](bool columns, std::vector<std::int32_t>& out) {
        const int n = columns ? width : height;
        for (int y = 0; y < paperHeight; ++y)
            for (int x = 0; x < paperWidth; ++x)
                numbers[static_cast<std::size_t>(y * paperWidth + x)] =
                    0xFF000000u | static_cast<std::uint32_t>(columns ? x : y);
        const SkPixmap pixmap(bgraInfo(paperWidth, paperHeight), numbers.data(), static_cast<size_t>(paperWidth) * 4);
        const auto image = SkImage::MakeFromRaster(pixmap, nullptr, nullptr);
        std::vector<std::uint32_t> line(static_cast<std::size_t>(n), 0);
        const auto surface = SkSurface::MakeRasterDirect(bgraInfo(columns ? n : 1, columns ? 1 : n), line.data(),
                                                         columns ? static_cast<size_t>(n) * 4 : 4);
        if (image == nullptr || surface == nullptr)
            return false;
        surface->getCanvas()->setMatrix(matrix);
        surface->getCanvas()->drawImageRect(image, dst, nullptr);
        out.resize(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < line.size(); ++i) {
            if ((line[i] >> 24) != 0xFF
                || (line[i] & 0xFFFFFFu) >= static_cast<unsigned>(columns ? paperWidth : paperHeight))
                return false;
            out[i] = static_cast<std::int32_t>(line[i] & 0xFFFFFFu);
        }
        return true;
    };
    s.width = 0; // invalid until both are found
    if (paperWidth > 0xFFFFFF || paperHeight > 0xFFFFFF || !find(true, s.columns) || !find(false, s.rows))
        return false;
    s.matrix = matrix;
    s.paperScale = dst.width() / static_cast<float>(paperWidth);
    s.paperWidth = paperWidth;
    s.paperHeight = paperHeight;
    s.width = width;
    s.height = height;
    s.row.resize(static_cast<std::size_t>(width) + static_cast<std::size_t>(paperWidth));
    return true;
}

#if KELVO_UI_AVX2
// Eight pixels of grain g over base b at a paint alpha given as scale (the
// alpha's 1..256 form in every 16-bit lane): grainRow's rule.
KELVO_AVX2_INLINE __m256i grainOver8(__m256i g, __m256i b, __m256i scale)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(256);
    __m256i halves[2];
    for (int i = 0; i < 2; ++i) {
        const __m256i gi = i == 0 ? _mm256_unpacklo_epi8(g, zero) : _mm256_unpackhi_epi8(g, zero);
        const __m256i bi = i == 0 ? _mm256_unpacklo_epi8(b, zero) : _mm256_unpackhi_epi8(b, zero);
        const __m256i scaled = _mm256_srli_epi16(_mm256_mullo_epi16(gi, scale), 8);
        const __m256i grainAlpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(scaled, 0xFF), 0xFF);
        const __m256i kept = _mm256_srli_epi16(_mm256_mullo_epi16(bi, _mm256_sub_epi16(full, grainAlpha)), 8);
        halves[i] = _mm256_add_epi16(scaled, kept);
    }
    // Unpacking and packing both work within 128-bit lanes: pixel order is kept.
    return _mm256_packus_epi16(halves[0], halves[1]);
}

// The vector form of grainRow below, eight pixels at a time; returns how many
// pixels it did (a multiple of eight).
KELVO_AVX2 int grainRowWide(std::uint32_t* out, const std::uint32_t* base, const std::uint32_t* grain, int n,
                            U8CPU alpha)
{
    const __m256i scale = _mm256_set1_epi16(static_cast<short>(SkAlpha255To256(alpha)));
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grain + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), grainOver8(g, b, scale));
    }
    return x;
}
#endif

// One row of the grain laid over base at a paint alpha (1..254) into out:
// Skia's row blend of an image drawn at a paint alpha, SkBlendARGB32 per pixel.
void grainRow(std::uint32_t* out, const std::uint32_t* base, const std::uint32_t* grain, int n, U8CPU alpha, bool wide)
{
    int x = 0;
#if KELVO_UI_AVX2
    if (wide)
        x = grainRowWide(out, base, grain, n, alpha);
#else
    (void)wide;
#endif
#if defined(__SSE2__)
    // Two pixels at a time in 16-bit lanes: (g x k) >> 8, plus base times
    // 256 less the scaled grain alpha, >> 8. For premultiplied pixels the
    // sums stay below 256, as in Skia's own vector form.
    const __m128i zero = _mm_setzero_si128();
    const __m128i scale = _mm_set1_epi16(static_cast<short>(SkAlpha255To256(alpha)));
    const __m128i full = _mm_set1_epi16(256);
    const auto half = [&](__m128i g, __m128i b) {
        const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(g, scale), 8);
        const __m128i grainAlpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, 0xFF), 0xFF);
        const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(b, _mm_sub_epi16(full, grainAlpha)), 8);
        return _mm_add_epi16(scaled, kept);
    };
    for (; x + 4 <= n; x += 4) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grain + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + x));
        const __m128i lo = half(_mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x)
        out[x] = SkBlendARGB32(grain[x], base[x], alpha);
}

#if defined(__SSE2__)
// Skia's SkPMSrcOver for four pixels, lane for lane: the source plus the
// destination scaled by 256 less the source's alpha, each channel truncated.
inline __m128i srcOver4(__m128i src, __m128i dst)
{
    const __m128i mask = _mm_set1_epi32(0x00FF00FF);
    const __m128i scale = _mm_sub_epi32(_mm_set1_epi32(256), _mm_srli_epi32(src, 24));
    const __m128i both = _mm_or_si128(_mm_slli_epi32(scale, 16), scale);
    const __m128i rb = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(mask, dst), both), 8);
    const __m128i ag = _mm_andnot_si128(mask, _mm_mullo_epi16(_mm_srli_epi16(dst, 8), both));
    return _mm_add_epi32(src, _mm_or_si128(rb, ag));
}
#endif

#if KELVO_UI_AVX2
// srcOver4 for eight pixels.
KELVO_AVX2_INLINE __m256i srcOver8(__m256i src, __m256i dst)
{
    const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i scale = _mm256_sub_epi32(_mm256_set1_epi32(256), _mm256_srli_epi32(src, 24));
    const __m256i both = _mm256_or_si256(_mm256_slli_epi32(scale, 16), scale);
    const __m256i rb = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(mask, dst), both), 8);
    const __m256i ag = _mm256_andnot_si256(mask, _mm256_mullo_epi16(_mm256_srli_epi16(dst, 8), both));
    return _mm256_add_epi32(src, _mm256_or_si256(rb, ag));
}

// overRow's blocks with eight-lane loads; returns how many pixels it did (a
// multiple of sixteen).
KELVO_AVX2 int overRowWide(std::uint32_t* dst, const std::uint32_t* src, int n)
{
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x + 8));
        if (_mm256_testz_si256(_mm256_or_si256(s0, s1), alphaMask))
            continue;
        auto* d0 = reinterpret_cast<__m256i*>(dst + x);
        auto* d1 = reinterpret_cast<__m256i*>(dst + x + 8);
        if (_mm256_testc_si256(_mm256_and_si256(s0, s1), alphaMask)) {
            _mm256_storeu_si256(d0, s0);
            _mm256_storeu_si256(d1, s1);
            continue;
        }
        _mm256_storeu_si256(d0, srcOver8(s0, _mm256_loadu_si256(d0)));
        _mm256_storeu_si256(d1, srcOver8(s1, _mm256_loadu_si256(d1)));
    }
    return x;
}

// grainRow then overRow, block by block of sixteen pixels in one pass: the
// grain is not worked out under opaque ink. Returns how many pixels it did (a
// multiple of sixteen, so that overRow's blocks go on from there).
KELVO_AVX2 int grainAndInkRowWide(std::uint32_t* out, const std::uint32_t* base, const std::uint32_t* grain,
                                  const std::uint32_t* ink, int n, U8CPU alpha)
{
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i scale = _mm256_set1_epi16(static_cast<short>(SkAlpha255To256(alpha)));
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink + x));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink + x + 8));
        auto* d0 = reinterpret_cast<__m256i*>(out + x);
        auto* d1 = reinterpret_cast<__m256i*>(out + x + 8);
        if (_mm256_testc_si256(_mm256_and_si256(s0, s1), alphaMask)) {
            _mm256_storeu_si256(d0, s0);
            _mm256_storeu_si256(d1, s1);
            continue;
        }
        const __m256i g0 = grainOver8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(grain + x)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + x)), scale);
        const __m256i g1 = grainOver8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(grain + x + 8)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + x + 8)), scale);
        if (_mm256_testz_si256(_mm256_or_si256(s0, s1), alphaMask)) {
            _mm256_storeu_si256(d0, g0);
            _mm256_storeu_si256(d1, g1);
            continue;
        }
        _mm256_storeu_si256(d0, srcOver8(s0, g0));
        _mm256_storeu_si256(d1, srcOver8(s1, g1));
    }
    return x;
}
#endif

} // namespace

// Skia m52's row blend of a premultiplied image drawn with no paint: blocks of
// sixteen pixels from the row's start whose alphas are all 0 are left alone,
// those whose alphas are all 255 copied and the rest blended; the pixels past
// the last block are blended unless they are 0, and copied when opaque. For
// premultiplied sources every pixel is simply source-over.
void overRow(std::uint32_t* dst, const std::uint32_t* src, int n, bool wide)
{
    int x = 0;
#if KELVO_UI_AVX2
    if (wide)
        x = overRowWide(dst, src, n);
#else
    (void)wide;
#endif
    for (; x + 16 <= n; x += 16) {
#if defined(__SSE2__)
        const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        const __m128i zero = _mm_setzero_si128();
        __m128i s[4];
        for (int i = 0; i < 4; ++i)
            s[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x) + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(s[0], s[1]), _mm_or_si128(s[2], s[3]));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(any, alphaMask), zero)) == 0xFFFF)
            continue;
        auto* d = reinterpret_cast<__m128i*>(dst + x);
        const __m128i all = _mm_and_si128(_mm_and_si128(s[0], s[1]), _mm_and_si128(s[2], s[3]));
        const bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(all, alphaMask), alphaMask)) == 0xFFFF;
        for (int i = 0; i < 4; ++i)
            _mm_storeu_si128(d + i, opaque ? s[i] : srcOver4(s[i], _mm_loadu_si128(d + i)));
#else
        std::uint32_t any = 0, all = 0xFFFFFFFFu;
        for (int i = 0; i < 16; ++i) {
            any |= src[x + i];
            all &= src[x + i];
        }
        if ((any >> 24) == 0)
            continue;
        for (int i = 0; i < 16; ++i)
            dst[x + i] = (all >> 24) == 0xFF ? src[x + i] : SkPMSrcOver(src[x + i], dst[x + i]);
#endif
    }
    for (; x < n; ++x)
        if (src[x] != 0)
            dst[x] = src[x] >= 0xFF000000u ? src[x] : SkPMSrcOver(src[x], dst[x]);
}

namespace {

class SkiaPainter final : public Painter {
public:
    SkiaPainter(juce::Image& image, float pixelsPerUnit, const BoilState& boil, PainterCache& c)
        : boilState(boil), cache(c.store()), scale(pixelsPerUnit)
    {
        // A null or non-ARGB image cannot be wrapped: the painter draws nothing.
        if (!image.isValid() || image.getFormat() != juce::Image::ARGB)
            return;
        target.emplace(image, juce::Image::BitmapData::readWrite);
        if (target->pixelStride != 4)
            return;
        surface = SkSurface::MakeRasterDirect(bgraInfo(target->width, target->height), target->data,
                                              static_cast<size_t>(target->lineStride));
        if (surface == nullptr)
            return;
        canvas = surface->getCanvas();
        uncleared = true;
        canvas->scale(scale, scale);
    }

    ~SkiaPainter() override
    {
        settle();
        if (outerCanvas != nullptr)
            canvas = outerCanvas; // the open content layer is dropped uncomposited
        if (canvas != nullptr)
            canvas->restoreToCount(1);
        canvas = nullptr;
        outerCanvas = nullptr;
        surface.reset();
        boilImage.reset();
        target.reset();
    }

    void background(juce::Colour colour, const juce::Image& paper, float paperScale, int grainSeed,
                    float grainAlpha) override
    {
        if (canvas == nullptr)
            return;
        const PainterCache::Noise& grain = noise(cache.grain, grainSeed, kGrainFrequency, true);
        // Skia m52 paints carry an 8-bit alpha only.
        const auto grainByte = static_cast<U8CPU>(std::lround(std::clamp(grainAlpha, 0.0f, 1.0f) * 255.0f));
        if (paper.isValid() && backgroundInOnePass(colour, asArgb(paper), paperScale, grain.image, grainByte)) {
            uncleared = false; // every pixel will be written
            return;
        }

        settle();
        canvas->drawColor(skColour(colour, 1.0f), SkXfermode::kSrcOver_Mode);

        if (paper.isValid()) {
            const juce::Image argbPaper = asArgb(paper);
            const juce::Image::BitmapData pixels(argbPaper, juce::Image::BitmapData::readOnly);
            const SkPixmap pixmap(bgraInfo(pixels.width, pixels.height), pixels.data,
                                  static_cast<size_t>(pixels.lineStride));
            // Wrapped without a copy, as in overlay: a steady frame copies no pixels.
            if (const auto wrapped = SkImage::MakeFromRaster(pixmap, nullptr, nullptr)) {
                const auto dst = SkRect::MakeWH(static_cast<float>(pixels.width) * paperScale,
                                                static_cast<float>(pixels.height) * paperScale);
                canvas->drawImageRect(wrapped, dst, nullptr);
            }
        }

        if (grain.image != nullptr) {
            SkPaint paint;
            paint.setAlpha(grainByte);
            canvas->save();
            canvas->resetMatrix();
            canvas->drawImage(grain.image, 0.0f, 0.0f, &paint);
            canvas->restore();
        }
    }

    void beginContent() override
    {
        if (canvas == nullptr)
            return;
        settle();
        boilImage = noise(cache.boil, boilState.seed, boilState.frequency, false).image;
        if (boilImage == nullptr)
            return;

        const int width = target->width;
        const int height = target->height;
        if (cache.content == nullptr || cache.content->width() != width || cache.content->height() != height) {
            // The layer's memory only ever grows: a window going back to a size
            // it had touches no fresh pages (a page fault costs microseconds).
            cache.content.reset();
            const auto texels = static_cast<size_t>(width) * static_cast<size_t>(height);
            if (cache.contentPixels.size() < texels)
                cache.contentPixels.resize(texels);
            cache.content = SkSurface::MakeRasterDirect(bgraInfo(width, height), cache.contentPixels.data(),
                                                        static_cast<size_t>(width) * 4);
        }
        if (cache.content == nullptr)
            return;

        outerCanvas = canvas;
        canvas = cache.content->getCanvas();
        canvas->restoreToCount(1);
        contentUncleared = true;
        canvas->setMatrix(outerCanvas->getTotalMatrix());
        // Until this layer is composited, what it holds is in the making.
        recordHeld = cache.contentRecord.valid;
        cache.contentRecord.valid = false;
        recordMade = false;
        contentDraws = 0;
    }

    void path(const juce::Path& path, const Style& style) override
    {
        // Also refuses a NaN opacity.
        if (canvas == nullptr || !(style.opacity > 0.0f))
            return;
        if (!backedOpen)
            settle(); // a group's paths wait for endBacked

        PathMemo& memo = remembered(path);
        if (!memo.drawable)
            return;

        if (style.fill.has_value()) {
            SkPaint paint;
            paint.setAntiAlias(true);
            paint.setStyle(SkPaint::kFill_Style);
            paint.setColor(skColour(*style.fill, style.opacity));
            draw(canvas->getTotalMatrix().isIdentity() ? memo.identityPath : memo.path, paint, memo.identityPath,
                 paint);
        }
        if (style.stroke.has_value() && style.strokeWidth > 0.0f) {
            SkPaint paint;
            paint.setAntiAlias(true);
            paint.setStyle(SkPaint::kStroke_Style);
            paint.setStrokeWidth(style.strokeWidth);
            paint.setStrokeCap(SkPaint::kRound_Cap);
            paint.setStrokeJoin(SkPaint::kRound_Join);
            paint.setColor(skColour(*style.stroke, style.opacity));
            drawStroke(memo, paint);
        }
    }

    void endContent() override
    {
        if (outerCanvas == nullptr)
            return;
        // The layer keeps its group for the next pass when nothing else went in.
        cache.contentRecord.valid = recordMade && contentDraws == 1;
        settle();
        canvas = outerCanvas;
        outerCanvas = nullptr;

        SkPixmap content;
        SkPixmap noisePixels;
        if (!cache.content->peekPixels(&content) || boilImage == nullptr || !boilImage->peekPixels(&noisePixels))
            return;
        const int width = target->width;
        const int height = target->height;
        if (content.width() != width || content.height() != height || noisePixels.width() != width
            || noisePixels.height() != height)
            return;
        composite(content, noisePixels);
    }

    void beginBacked(juce::Colour fill, float spread, juce::Colour shadow) override
    {
        if (canvas == nullptr)
            return;
        backedOpen = true;
        backedFill = fill;
        backedShadow = shadow;
        backedSpread = spread;
        cache.backedItems.clear();
        cache.backedMaskItems.clear();
    }

    void endBacked() override;

    void overlay(const juce::Image& image) override
    {
        if (canvas == nullptr || !image.isValid())
            return;
        const juce::Image argbImage = asArgb(image);
        const juce::Image::BitmapData pixels(argbImage, juce::Image::BitmapData::readOnly);
        if (underlay.has_value() && pixels.width == target->width && pixels.height == target->height
            && pixels.pixelStride == 4 && pixels.data != target->data) {
            layBackground(&pixels); // the ink over each row of the background as it is laid
            return;
        }
        settle();
        const SkPixmap pixmap(bgraInfo(pixels.width, pixels.height), pixels.data,
                              static_cast<size_t>(pixels.lineStride));
        // Wraps the pixels without a copy; the image outlives this call.
        if (const auto wrapped = SkImage::MakeFromRaster(pixmap, nullptr, nullptr)) {
            canvas->save();
            canvas->resetMatrix();
            canvas->drawImage(wrapped, 0.0f, 0.0f, nullptr);
            canvas->restore();
        }
    }

private:
    // The image is cleared before the first draw that does not write every
    // pixel itself, and at the latest when the painter ends; so is the
    // content layer, before the first draw into it or read of it.
    void settle()
    {
        if (outerCanvas != nullptr)
            ++contentDraws; // every drawing into the layer settles first
        if (underlay.has_value())
            layBackground(nullptr);
        if (uncleared && surface != nullptr)
            clear(*surface);
        uncleared = false;
        if (contentUncleared)
            clear(*cache.content);
        contentUncleared = false;
    }

    // The background in one pass over the image, with Skia's own per-pixel
    // rules: an opaque colour under the paper is seen only through the paper's
    // translucent texels, so each pixel is the paper texel Skia's magnified draw
    // samples there, over the colour (source-over), with the grain blended over
    // that. Only when the paper covers the whole unclipped image under a scale
    // and translation; false leaves the image untouched for Skia's own draws.
    // True records it for layBackground, which the next overlay (or any other
    // drawing) runs.
    bool backgroundInOnePass(juce::Colour colour, const juce::Image& paper, float paperScale,
                             const sk_sp<SkImage>& grain, U8CPU grainByte)
    {
        const int width = target->width;
        const int height = target->height;
        SkIRect clip;
        if (!colour.isOpaque() || outerCanvas != nullptr || grainByte == 255 || !canvas->isClipRect()
            || !canvas->getClipDeviceBounds(&clip) || clip != SkIRect::MakeWH(width, height))
            return false;
        const SkMatrix& matrix = canvas->getTotalMatrix();
        if ((matrix.getType() & ~(SkMatrix::kScale_Mask | SkMatrix::kTranslate_Mask)) != 0
            || !(matrix.getScaleX() > 0.0f) || !(matrix.getScaleY() > 0.0f))
            return false;
        const juce::Image::BitmapData texels(paper, juce::Image::BitmapData::readOnly);
        const SkRect dst = SkRect::MakeWH(static_cast<float>(texels.width) * paperScale,
                                          static_cast<float>(texels.height) * paperScale);
        SkRect covered;
        matrix.mapRect(&covered, dst);
        if (texels.pixelStride != 4 || !covered.contains(SkRect::MakeIWH(width, height)))
            return false;
        SkPixmap grainPixels;
        const bool grainShown = grain != nullptr && grainByte > 0;
        if (grainShown
            && (!grain->peekPixels(&grainPixels) || grainPixels.width() != width || grainPixels.height() != height
                || grainPixels.colorType() != kN32_SkColorType || grainPixels.alphaType() != kPremul_SkAlphaType))
            return false;

        PaperSampling& sampling = cache.paperSampling;
        const bool known = sampling.width == width && sampling.height == height && sampling.matrix == matrix
            && sampling.paperWidth == texels.width && sampling.paperHeight == texels.height
            && sampling.paperScale == dst.width() / static_cast<float>(texels.width);
        if (!known && !findPaperSampling(sampling, matrix, dst, texels.width, texels.height, width, height))
            return false;

        underlay = Underlay{paper, SkPreMultiplyColor(skColour(colour, 1.0f)), grainShown ? grain : nullptr,
                            grainPixels, grainByte};
        return true;
    }

    // Lays the recorded background on every pixel, row by row, with ink (an
    // image of the painter's size) laid over each row as Skia's overlay would.
    void layBackground(const juce::Image::BitmapData* ink)
    {
        const Underlay u = std::move(*underlay);
        underlay.reset();
        const int width = target->width;
        const int height = target->height;
        const PaperSampling& sampling = cache.paperSampling;
        const juce::Image::BitmapData texels(u.paper, juce::Image::BitmapData::readOnly);
        std::uint32_t* const row = cache.paperSampling.row.data(); // one pixel row of paper over the colour
        std::uint32_t* const overColour = row + width; // the texels of one paper row over the colour
        int rowOf = -1; // paper row that row holds
        for (int y = 0; y < height; ++y) {
            const int paperRow = sampling.rows[static_cast<std::size_t>(y)];
            if (paperRow != rowOf) {
                const auto* paperPixels = reinterpret_cast<const std::uint32_t*>(texels.getLinePointer(paperRow));
                for (int i = 0; i < texels.width; ++i)
                    overColour[i] = SkPMSrcOver(paperPixels[i], u.under);
                for (int x = 0; x < width; ++x)
                    row[x] = overColour[sampling.columns[static_cast<std::size_t>(x)]];
                rowOf = paperRow;
            }
            auto* out = reinterpret_cast<std::uint32_t*>(target->getLinePointer(y));
            const auto* grain = u.grain != nullptr ? u.grainPixels.addr32(0, y) : nullptr;
            const auto* inkRow =
                ink != nullptr ? reinterpret_cast<const std::uint32_t*>(ink->getLinePointer(y)) : nullptr;
            int done = 0;
#if KELVO_UI_AVX2
            if (grain != nullptr && inkRow != nullptr && cache.wideRows)
                done = grainAndInkRowWide(out, row, grain, inkRow, width, u.grainByte);
#endif
            if (grain != nullptr)
                grainRow(out + done, row + done, grain + done, width - done, u.grainByte, cache.wideRows);
            else
                std::memcpy(out, row, static_cast<size_t>(width) * 4);
            if (inkRow != nullptr)
                overRow(out + done, inkRow + done, width - done, cache.wideRows);
        }
    }

    // The noise texture for seed in its slot (seed & 7), made at the image's
    // pixel size unless the slot already holds exactly that texture.
    PainterCache::Noise& noise(std::array<PainterCache::Noise, 8>& slots, int seed, float frequency, bool grey)
    {
        PainterCache::Noise& slot = slots[static_cast<std::size_t>(seed & 7)];
        const int width = target->width;
        const int height = target->height;
        if (slot.image != nullptr && slot.seed == seed && slot.frequency == frequency && slot.width == width
            && slot.height == height)
            return slot;

        slot.image.reset();
        slot.seed = seed;
        slot.width = width;
        slot.height = height;
        slot.frequency = frequency;
        slot.image = cache.noiseBaker.take({seed, frequency, width, height, scale, grey});
        return slot;
    }

    // A juce path as a Skia path in the same (design) units; false when the
    // path has no line or curve segment.
    static bool convert(const juce::Path& path, SkPath& out)
    {
        out.setFillType(path.isUsingNonZeroWinding() ? SkPath::kWinding_FillType : SkPath::kEvenOdd_FillType);
        bool hasSegment = false;
        juce::Path::Iterator it(path);
        while (it.next()) {
            switch (it.elementType) {
            case juce::Path::Iterator::startNewSubPath:
                out.moveTo(it.x1, it.y1);
                break;
            case juce::Path::Iterator::lineTo:
                out.lineTo(it.x1, it.y1);
                hasSegment = true;
                break;
            case juce::Path::Iterator::quadraticTo:
                out.quadTo(it.x1, it.y1, it.x2, it.y2);
                hasSegment = true;
                break;
            case juce::Path::Iterator::cubicTo:
                out.cubicTo(it.x1, it.y1, it.x2, it.y2, it.x3, it.y3);
                hasSegment = true;
                break;
            case juce::Path::Iterator::closePath:
                out.close();
                break;
            }
        }
        return hasSegment;
    }

    // The memo of this call's place in the pass, converted anew unless the
    // last pass brought the same path here.
    PathMemo& remembered(const juce::Path& path)
    {
        if (pathCount == cache.paths.size())
            cache.paths.emplace_back(); // empty, as an empty path converts
        PathMemo& memo = cache.paths[pathCount++];
        if (memo.source == path)
            return memo;
        memo.source = path;
        memo.identityPath.reset(); // so that rewind reuses the storage
        memo.path.rewind();
        memo.drawable = convert(path, memo.path);
        // Convexity worked out once here is what each fill under an identity
        // matrix would work out again on its unchanged copy.
        memo.identityPath = memo.path;
        memo.identityPath.isConvex();
        memo.canvasStroke.made = false;
        memo.maskStroke.made = false;
        return memo;
    }

    // Skia fills a stroke's outline under a matrix (or draws it as a hairline
    // when its width maps to a pixel or less); made here as Skia would make it
    // on every draw, and kept while path, width and matrix stay.
    static const StrokeFill& strokeFill(StrokeFill& slot, const PathMemo& memo, const SkPaint& stroke,
                                        const SkMatrix& matrix)
    {
        const float width = stroke.getStrokeWidth();
        const float sx = matrix.getScaleX();
        const float sy = matrix.getScaleY();
        const bool identity = matrix.isIdentity();
        const bool scaleTranslate = matrix.isScaleTranslate();
        if (slot.made && slot.width == width && slot.scaleX == sx && slot.scaleY == sy
            && slot.scaleTranslate == scaleTranslate && slot.identity == identity)
            return slot;
        slot.made = true;
        slot.width = width;
        slot.scaleX = sx;
        slot.scaleY = sy;
        slot.scaleTranslate = scaleTranslate;
        slot.identity = identity;
        slot.asFill = false;
        if (!scaleTranslate)
            return slot; // left to Skia
        if (std::fabs(width * sx) <= 1.0f && std::fabs(width * sy) <= 1.0f)
            return slot; // a hairline
        const float lengthX = SkPoint::Length(matrix[SkMatrix::kMScaleX], matrix[SkMatrix::kMSkewY]);
        const float lengthY = SkPoint::Length(matrix[SkMatrix::kMSkewX], matrix[SkMatrix::kMScaleY]);
        const float resolution = SkScalarsAreFinite(lengthX, lengthY) ? std::max(lengthX, lengthY) : 1.0f;
        slot.outline.rewind();
        slot.asFill = stroke.getFillPath(memo.path, &slot.outline, nullptr, resolution);
        if (identity)
            slot.outline.isConvex();
        return slot;
    }

    // The stroke in the mask (identity matrix). Where only the resolution
    // scale differs from the canvas's by a power of two, the outline of a
    // path made of lines is the same: the outliner's only other use of that
    // scale is telling segments of nearly no length apart, and there are none.
    static const StrokeFill& maskStroke(PathMemo& memo, const SkPaint& stroke, const StrokeFill& onCanvas)
    {
        StrokeFill& slot = memo.maskStroke;
        const float width = stroke.getStrokeWidth();
        const bool made = slot.made && slot.width == width && slot.scaleX == 1.0f && slot.scaleY == 1.0f
            && slot.identity && slot.scaleTranslate;
        if (made || !onCanvas.asFill || !(width > 1.0f) || onCanvas.scaleX != onCanvas.scaleY
            || !powerOfTwo(onCanvas.scaleX) || !linesWithoutTinySegments(memo.path))
            return strokeFill(slot, memo, stroke, SkMatrix::I());
        slot.made = true;
        slot.width = width;
        slot.scaleX = 1.0f;
        slot.scaleY = 1.0f;
        slot.scaleTranslate = true;
        slot.identity = true;
        slot.asFill = true;
        slot.outline = onCanvas.outline;
        slot.outline.isConvex();
        return slot;
    }

    static bool powerOfTwo(float scale)
    {
        int exponent = 0;
        return scale > 0.0f && std::frexp(scale, &exponent) == 0.5f;
    }

    // Only line segments, each of no length at all or longer than 1/1024
    // unit, walked as the outliner walks them (closing lines included).
    static bool linesWithoutTinySegments(const SkPath& path)
    {
        constexpr float kShortest = 1.0f / 1024.0f; // four times the outliner's largest tolerance
        SkPath::Iter it(path, false);
        SkPoint pts[4];
        for (;;) {
            switch (it.next(pts, false)) {
            case SkPath::kMove_Verb:
            case SkPath::kClose_Verb:
                break;
            case SkPath::kLine_Verb: {
                const float dx = pts[1].fX - pts[0].fX;
                const float dy = pts[1].fY - pts[0].fY;
                if ((dx != 0.0f || dy != 0.0f) && !(dx * dx + dy * dy > kShortest * kShortest))
                    return false;
                break;
            }
            case SkPath::kDone_Verb:
                return true;
            default:
                return false; // a curve
            }
        }
    }

    void drawStroke(PathMemo& memo, const SkPaint& stroke)
    {
        SkPaint fill = stroke;
        fill.setStyle(SkPaint::kFill_Style);
        const SkMatrix& matrix = canvas->getTotalMatrix();
        const StrokeFill& onCanvas = strokeFill(memo.canvasStroke, memo, stroke, matrix);
        const SkPath& canvasPath = onCanvas.asFill ? onCanvas.outline : memo.path;
        const SkPaint& canvasPaint = onCanvas.asFill ? fill : stroke;
        if (!backedOpen) {
            canvas->drawPath(canvasPath, canvasPaint);
            return;
        }
        const StrokeFill& inMask = matrix.isIdentity() ? onCanvas : maskStroke(memo, stroke, onCanvas);
        draw(canvasPath, canvasPaint, inMask.asFill ? inMask.outline : memo.path, inMask.asFill ? fill : stroke);
    }

    // Drawn at once, or, while a backed group is open, queued for the canvas
    // and for the group's mask (identity matrix).
    void draw(const SkPath& canvasPath, const SkPaint& canvasPaint, const SkPath& maskPath, const SkPaint& maskPaint)
    {
        if (backedOpen) {
            cache.backedItems.emplace_back(canvasPath, canvasPaint);
            cache.backedMaskItems.emplace_back(maskPath, maskPaint);
        } else {
            canvas->drawPath(canvasPath, canvasPaint);
        }
    }

    // Source-over of the content layer onto the image, each pixel taking the
    // content pixel the boil noise points it at (nearest, never outside).
    void composite(const SkPixmap& content, const SkPixmap& noisePixels)
    {
        BoilPixels pixels;
        pixels.noise = static_cast<const std::uint8_t*>(noisePixels.addr());
        pixels.noiseStride = noisePixels.rowBytes();
        pixels.redByte = noisePixels.colorType() == kRGBA_8888_SkColorType ? 0 : 2;
        pixels.content = static_cast<const std::uint8_t*>(content.addr());
        pixels.contentStride = content.rowBytes();
        pixels.contentTiles = &cache.contentTiles;
        // A texture is checked once: the slots keep it for many frames.
        std::uint32_t& checked = cache.premultipliedBoil[static_cast<std::size_t>(boilState.seed & 7)];
        if (checked != boilImage->uniqueID()
            && premultipliedNoise(pixels.noise, pixels.noiseStride, noisePixels.width(), noisePixels.height(),
                                  pixels.redByte))
            checked = boilImage->uniqueID();
        pixels.noisePremultiplied = checked == boilImage->uniqueID();
        pixels.target = target->data;
        pixels.targetStride = static_cast<size_t>(target->lineStride);
        pixels.width = target->width;
        pixels.height = target->height;
        pixels.k = boilState.amplitude * scale;
        boilComposite(pixels, fastestBoilKernel());
    }

    std::optional<juce::Image::BitmapData> target; // pixel access for the painter's whole life
    BoilState boilState;
    PainterCache::Store& cache;
    float scale = 1.0f;
    sk_sp<SkSurface> surface;
    SkCanvas* canvas = nullptr; // where drawing goes now; null when the image could not be wrapped
    SkCanvas* outerCanvas = nullptr; // set exactly while the content layer is open
    sk_sp<SkImage> boilImage;
    bool uncleared = false; // the image still holds what it held before this painter
    bool contentUncleared = false; // the open content layer still holds an earlier pass
    bool recordHeld = false; // the open content layer holds the cache's record of a group
    bool recordMade = false; // its first drawing was a group, now the record
    int contentDraws = 0; // drawings into the open content layer
    // A background found for one pass and not yet laid.
    struct Underlay {
        juce::Image paper; // ARGB
        SkPMColor under; // the colour, premultiplied
        sk_sp<SkImage> grain; // null when no grain shows
        SkPixmap grainPixels;
        U8CPU grainByte;
    };
    std::optional<Underlay> underlay;
    bool backedOpen = false;
    juce::Colour backedFill;
    juce::Colour backedShadow;
    float backedSpread = 0.0f;
    std::size_t pathCount = 0; // path calls so far in this pass
};

void SkiaPainter::endBacked()
{
    if (canvas == nullptr || !backedOpen)
        return;
    // A backing drawn first into the content layer clears it row by row as
    // it goes, while the rows are at hand.
    const bool clearsContent = contentUncleared && outerCanvas != nullptr;
    contentUncleared = false;
    settle();
    backedOpen = false;

    if (cache.mask == nullptr) {
        cache.mask = SkSurface::MakeRaster(SkImageInfo::MakeA8(kSceneWidth, kSceneHeight));
        cache.planeA.assign(kPlaneSize, 0.0f);
        cache.planeB.assign(kPlaneSize, 0.0f);
        cache.planeTiles.known = false;
    }
    SkPixmap maskPixels;
    if (cache.mask == nullptr || !cache.mask->peekPixels(&maskPixels)) {
        if (clearsContent)
            clear(*cache.content);
        return; // the group is dropped
    }

    // Silhouette: design units map 1:1 to mask texels.
    SkCanvas* const maskCanvas = cache.mask->getCanvas();
    maskCanvas->restoreToCount(1);
    maskCanvas->resetMatrix();
    // A mask still holding the record's silhouette is redrawn only where this one differs.
    auto* const maskBytes = static_cast<std::uint8_t*>(maskPixels.writable_addr());
    GroupDamage& maskDamage = cache.maskDamage;
    if (findMaskDamage(cache.contentRecord, cache.backedMaskItems, maskDamage)) {
        maskDamage.tiles.rects(maskDamage.windows);
        for (const backing::PixelRect& r : maskDamage.windows)
            for (int y = r.y0; y < r.y1; ++y)
                std::memset(maskBytes + static_cast<std::size_t>(y) * maskPixels.rowBytes() + r.x0, 0,
                            static_cast<std::size_t>(r.x1 - r.x0));
        for (std::size_t i = 0; i < cache.backedMaskItems.size(); ++i)
            if (maskDamage.redraw[i] != 0)
                maskCanvas->drawPath(cache.backedMaskItems[i].first, cache.backedMaskItems[i].second);
    } else {
        if (cache.planeTiles.known) // only the last silhouette's tiles hold bytes
            backing::clearTiles(maskBytes, maskPixels.rowBytes(), cache.planeTiles.mask);
        else
            clear(*cache.mask);
        for (const auto& [itemPath, itemPaint] : cache.backedMaskItems)
            maskCanvas->drawPath(itemPath, itemPaint);
    }
    cache.contentRecord.maskHeld = false; // until this group is the record

    // Soft coverage at design resolution, then onto the layer being drawn.
    const backing::Kernels& kernels = backing::fastestKernels();
    auto& planeA = cache.planeA;
    backing::softCoverage(maskPixels.addr8(0, 0), maskPixels.rowBytes(), backedSpread, planeA, cache.planeB,
                          cache.planeTiles, kernels);

    SkPixmap targetPixels;
    const bool readable =
        outerCanvas != nullptr ? cache.content->peekPixels(&targetPixels) : surface->peekPixels(&targetPixels);
    const int width = readable ? targetPixels.width() : 0;
    const int height = readable ? targetPixels.height() : 0;
    if (width > 0 && height > 0) {
        const backing::PremulColour fill = backing::premultiply(backedFill);
        const backing::PremulColour shadow = backing::premultiply(backedShadow);

        backing::columnTables(width, -1.0f, cache.xIndexShadow, cache.xFracShadow);
        backing::columnTables(width, 0.0f, cache.xIndex, cache.xFrac);

        const auto w = static_cast<std::size_t>(width);
        if (cache.backingRows.size() < 4 * w)
            cache.backingRows.resize(4 * w);
        const backing::BackingTarget pixels{static_cast<std::uint8_t*>(targetPixels.writable_addr()),
                                            targetPixels.rowBytes(), width, height};
        // A fresh content layer that still holds the last pass's group is
        // repainted only where this group differs from it.
        const GroupDraw group{targetPixels.addr(),
                              width,
                              height,
                              canvas->getTotalMatrix(),
                              backedFill,
                              backedShadow,
                              backedSpread,
                              cache.backedItems,
                              cache.backedMaskItems,
                              planeA,
                              cache.planeTiles.a};
        GroupDamage& damage = cache.layerDamage;
        const bool overRecord = clearsContent && recordHeld && findDamage(cache.contentRecord, group, damage);
        if (overRecord)
            damage.tiles.rects(damage.windows);
        else
            damage.windows.assign(1, {0, 0, width, height});
        backing::paintBacking(planeA, cache.planeTiles.a, cache.xIndexShadow, cache.xFracShadow, cache.xIndex,
                              cache.xFrac, shadow, fill, cache.backingRows.data(), pixels, damage.windows,
                              clearsContent, kernels);
        for (std::size_t i = 0; i < cache.backedItems.size(); ++i)
            if (!overRecord || damage.redraw[i] != 0)
                canvas->drawPath(cache.backedItems[i].first, cache.backedItems[i].second);
        if (clearsContent) {
            remember(cache.contentRecord, group);
            recordMade = true;
        }
    } else {
        if (clearsContent)
            clear(*cache.content);
        for (const auto& [itemPath, itemPaint] : cache.backedItems)
            canvas->drawPath(itemPath, itemPaint);
    }
    cache.backedItems.clear();
    cache.backedMaskItems.clear();
}

} // namespace

PainterCache::PainterCache() : store_(std::make_unique<Store>()) {}

PainterCache::~PainterCache() = default;

void PainterCache::prepareNoise(int width, int height, float scale, float boilFrequency, const std::vector<int>& seeds)
{
    std::vector<NoiseKey> keys;
    const auto wanted = [&](const std::array<Noise, 8>& slots, const NoiseKey& key) {
        const Noise& slot = slots[static_cast<std::size_t>(key.seed & 7)];
        const bool held = slot.image != nullptr && slot.seed == key.seed && slot.frequency == key.frequency
            && slot.width == width && slot.height == height;
        if (!held)
            keys.push_back(key);
    };
    for (const int seed : seeds) {
        wanted(store_->boil, {seed, boilFrequency, width, height, scale, false});
        wanted(store_->grain, {seed, kGrainFrequency, width, height, scale, true});
    }
    store_->noiseBaker.prepare(keys);
}

std::unique_ptr<Painter> makeImagePainter(juce::Image& image, float scale, const BoilState& boil, PainterCache& cache)
{
    return std::make_unique<SkiaPainter>(image, scale, boil, cache);
}

} // namespace kelvo::ui
