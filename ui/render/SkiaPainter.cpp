// The painter: Skia's CPU raster backend drawing straight into the pixels of
// a juce::Image, with the boil displacement and the backed groups done by hand
// on the raw pixels.

#include "ui/render/Painter.h"
#include "ui/render/Scene.h"
#include "ui/render/SkiaPainterCache.h"

#include <SkCanvas.h>
#include <SkColorPriv.h>
#include <SkImageInfo.h>
#include <SkPixmap.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KELVO_WIDE_ROWS
#include <immintrin.h>
#endif

// Every surface here is blue-green-red-alpha in memory, like the framework's
// ARGB images; Skia must be configured so that its native format is the same.
static_assert(kN32_SkColorType == kBGRA_8888_SkColorType, "Skia's native pixel order must be BGRA (SK_R32_SHIFT 16)");

namespace kelvo::ui {

namespace {

constexpr int kPlaneSize = kSceneWidth * kSceneHeight;
constexpr float kInv255 = 0.003921569f;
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

// The boil's shift for every noise channel byte n under every alpha a, in
// units of the amplitude: n / 255 x T[a] - 0.5 with the reciprocal table
// T[0] = 0, T[a] = 255 / a that unpremultiplies the channel. Row a holds the
// 256 values of n.
const std::vector<float>& shiftTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(256 * 256);
        for (int a = 0; a < 256; ++a) {
            const float reciprocal = a == 0 ? 0.0f : 1.0f / (static_cast<float>(a) * kInv255);
            for (int n = 0; n < 256; ++n)
                t[static_cast<size_t>(a * 256 + n)] = static_cast<float>(n) * kInv255 * reciprocal - 0.5f;
        }
        return t;
    }();
    return table;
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

#if KELVO_WIDE_ROWS
// The vector form of grainRow below, eight pixels at a time; returns how many
// pixels it did (a multiple of eight).
__attribute__((target("avx2"))) int grainRowWide(std::uint32_t* out, const std::uint32_t* base,
                                                 const std::uint32_t* grain, int n, U8CPU alpha)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i scale = _mm256_set1_epi16(static_cast<short>(SkAlpha255To256(alpha)));
    const __m256i full = _mm256_set1_epi16(256);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(grain + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + x));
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
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(halves[0], halves[1]));
    }
    return x;
}
#endif

// One row of the grain laid over base at a paint alpha (1..254) into out:
// Skia's row blend of an image drawn at a paint alpha, SkBlendARGB32 per pixel.
void grainRow(std::uint32_t* out, const std::uint32_t* base, const std::uint32_t* grain, int n, U8CPU alpha, bool wide)
{
    int x = 0;
#if KELVO_WIDE_ROWS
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
        clear(*surface);
        canvas->scale(scale, scale);
    }

    ~SkiaPainter() override
    {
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
        if (paper.isValid() && backgroundInOnePass(colour, asArgb(paper), paperScale, grain.image.get(), grainByte))
            return;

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
        boilImage = noise(cache.boil, boilState.seed, boilState.frequency, false).image;
        if (boilImage == nullptr)
            return;

        const int width = target->width;
        const int height = target->height;
        if (cache.content == nullptr || cache.content->width() != width || cache.content->height() != height)
            cache.content = SkSurface::MakeRaster(bgraInfo(width, height));
        if (cache.content == nullptr)
            return;

        outerCanvas = canvas;
        canvas = cache.content->getCanvas();
        canvas->restoreToCount(1);
        clear(*cache.content);
        canvas->setMatrix(outerCanvas->getTotalMatrix());
    }

    void path(const juce::Path& path, const Style& style) override
    {
        // Also refuses a NaN opacity.
        if (canvas == nullptr || !(style.opacity > 0.0f))
            return;

        SkPath skPath;
        if (!convert(path, skPath))
            return;

        if (style.fill.has_value()) {
            SkPaint paint;
            paint.setAntiAlias(true);
            paint.setStyle(SkPaint::kFill_Style);
            paint.setColor(skColour(*style.fill, style.opacity));
            draw(skPath, paint);
        }
        if (style.stroke.has_value() && style.strokeWidth > 0.0f) {
            SkPaint paint;
            paint.setAntiAlias(true);
            paint.setStyle(SkPaint::kStroke_Style);
            paint.setStrokeWidth(style.strokeWidth);
            paint.setStrokeCap(SkPaint::kRound_Cap);
            paint.setStrokeJoin(SkPaint::kRound_Join);
            paint.setColor(skColour(*style.stroke, style.opacity));
            draw(skPath, paint);
        }
    }

    void endContent() override
    {
        if (outerCanvas == nullptr)
            return;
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
    }

    void endBacked() override;

    void overlay(const juce::Image& image) override
    {
        if (canvas == nullptr || !image.isValid())
            return;
        const juce::Image argbImage = asArgb(image);
        const juce::Image::BitmapData pixels(argbImage, juce::Image::BitmapData::readOnly);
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
    // The background in one pass over the image, with Skia's own per-pixel
    // rules: an opaque colour under the paper is seen only through the paper's
    // translucent texels, so each pixel is the paper texel Skia's magnified draw
    // samples there, over the colour (source-over), with the grain blended over
    // that. Only when the paper covers the whole unclipped image under a scale
    // and translation; false leaves the image untouched for Skia's own draws.
    bool backgroundInOnePass(juce::Colour colour, const juce::Image& paper, float paperScale, const SkImage* grain,
                             U8CPU grainByte)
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

        const SkPMColor under = SkPreMultiplyColor(skColour(colour, 1.0f));
        std::uint32_t* const row = sampling.row.data(); // one pixel row of paper over the colour
        std::uint32_t* const overColour = row + width; // the texels of one paper row over the colour
        int rowOf = -1; // paper row that row holds
        for (int y = 0; y < height; ++y) {
            const int paperRow = sampling.rows[static_cast<std::size_t>(y)];
            if (paperRow != rowOf) {
                const auto* paperPixels = reinterpret_cast<const std::uint32_t*>(texels.getLinePointer(paperRow));
                for (int i = 0; i < texels.width; ++i)
                    overColour[i] = SkPMSrcOver(paperPixels[i], under);
                for (int x = 0; x < width; ++x)
                    row[x] = overColour[sampling.columns[static_cast<std::size_t>(x)]];
                rowOf = paperRow;
            }
            auto* out = reinterpret_cast<std::uint32_t*>(target->getLinePointer(y));
            if (grainShown)
                grainRow(out, row, static_cast<const std::uint32_t*>(grainPixels.addr32(0, y)), width, grainByte,
                         cache.wideRows);
            else
                std::memcpy(out, row, static_cast<size_t>(width) * 4);
        }
        return true;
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

    void draw(const SkPath& skPath, const SkPaint& paint)
    {
        if (backedOpen)
            cache.backedItems.emplace_back(skPath, paint);
        else
            canvas->drawPath(skPath, paint);
    }

    // Source-over of the content layer onto the image, each pixel taking the
    // content pixel the boil noise points it at (nearest, never outside).
    void composite(const SkPixmap& content, const SkPixmap& noisePixels)
    {
        const float* const shifts = shiftTable().data();
        const int redByte = noisePixels.colorType() == kRGBA_8888_SkColorType ? 0 : 2;
        const float k = boilState.amplitude * scale;
        const int width = target->width;
        const int height = target->height;
        const auto fWidth = static_cast<float>(width);
        const auto fHeight = static_cast<float>(height);
        const auto* const contentBase = static_cast<const std::uint8_t*>(content.addr());
        const size_t contentStride = content.rowBytes();

        for (int y = 0; y < height; ++y) {
            const auto* n = static_cast<const std::uint8_t*>(noisePixels.addr(0, y));
            std::uint8_t* dst = target->getLinePointer(y);
            const float cy = static_cast<float>(y) + 0.5f;
            for (int x = 0; x < width; ++x, n += 4, dst += 4) {
                const float* const shift = shifts + static_cast<size_t>(n[3]) * 256;
                const float fx = shift[n[redByte]] * k + (static_cast<float>(x) + 0.5f);
                const float fy = shift[n[1]] * k + cy;
                // 0 <= floor(v) < size exactly when 0 <= v < size, and then
                // floor is truncation. Tested as floats first, so that a huge
                // or NaN displacement simply falls outside.
                if (!(fx >= 0.0f && fx < fWidth && fy >= 0.0f && fy < fHeight))
                    continue;
                const std::uint8_t* s =
                    contentBase + static_cast<size_t>(fy) * contentStride + static_cast<size_t>(fx) * 4;
                sourceOver(dst, s);
            }
        }
    }

    // One premultiplied pixel over another, rounding the kept part exactly.
    // An opaque source or a clear destination makes it a plain copy.
    static void sourceOver(std::uint8_t* dst, const std::uint8_t* s)
    {
        const unsigned a = s[3];
        if (a == 0)
            return;
        std::uint32_t old;
        std::memcpy(&old, dst, 4);
        if (a == 255 || old == 0) {
            std::memcpy(dst, s, 4);
            return;
        }
        for (int i = 0; i < 4; ++i) {
            const unsigned u = dst[i] * (255u - a);
            dst[i] = static_cast<std::uint8_t>(((u + ((u + 128u) >> 8) + 128u) >> 8) + s[i]);
        }
    }

    std::optional<juce::Image::BitmapData> target; // pixel access for the painter's whole life
    BoilState boilState;
    PainterCache::Store& cache;
    float scale = 1.0f;
    sk_sp<SkSurface> surface;
    SkCanvas* canvas = nullptr; // where drawing goes now; null when the image could not be wrapped
    SkCanvas* outerCanvas = nullptr; // set exactly while the content layer is open
    sk_sp<SkImage> boilImage;
    bool backedOpen = false;
    juce::Colour backedFill;
    juce::Colour backedShadow;
    float backedSpread = 0.0f;
};

// ---------------------------------------------------------------------------
// Backed groups: silhouette at design resolution, dilated, blurred, then
// resampled onto the target with a soft edge and an offset shadow.

// One design row with its edge texels repeated kMaxTaps times on both sides,
// so that the horizontal passes need no clamping.
constexpr int kMaxTaps = 15;
using PaddedRow = std::array<float, kSceneWidth + 2 * kMaxTaps>;

void padRow(const float* row, PaddedRow& padded)
{
    std::fill(padded.begin(), padded.begin() + kMaxTaps, row[0]);
    std::copy(row, row + kSceneWidth, padded.begin() + kMaxTaps);
    std::fill(padded.begin() + kMaxTaps + kSceneWidth, padded.end(), row[kSceneWidth - 1]);
}

// Separable weighted maximum of radius r (0..15) over planeA, result in planeA.
void dilate(std::vector<float>& planeA, std::vector<float>& planeB, float r)
{
    const int big = static_cast<int>(std::ceil(r));
    const float edge = r - static_cast<float>(big) + 1.0f;
    std::array<float, 2 * kMaxTaps + 1> weights{};
    for (int k = -big; k <= big; ++k)
        weights[static_cast<std::size_t>(k + big)] = (k == big || k == -big) ? edge : 1.0f;

    PaddedRow padded;
    for (int y = 0; y < kSceneHeight; ++y) {
        padRow(planeA.data() + y * kSceneWidth, padded);
        float* dst = planeB.data() + y * kSceneWidth;
        std::fill(dst, dst + kSceneWidth, 0.0f);
        for (int k = -big; k <= big; ++k) {
            const float w = weights[static_cast<std::size_t>(k + big)];
            const float* src = padded.data() + kMaxTaps + k;
            for (int x = 0; x < kSceneWidth; ++x)
                dst[x] = std::max(dst[x], w * src[x]);
        }
    }
    for (int y = 0; y < kSceneHeight; ++y) {
        float* dst = planeA.data() + y * kSceneWidth;
        std::fill(dst, dst + kSceneWidth, 0.0f);
        for (int k = -big; k <= big; ++k) {
            const float w = weights[static_cast<std::size_t>(k + big)];
            const float* src = planeB.data() + std::clamp(y + k, 0, kSceneHeight - 1) * kSceneWidth;
            for (int x = 0; x < kSceneWidth; ++x)
                dst[x] = std::max(dst[x], w * src[x]);
        }
    }
}

// Separable Gaussian of the given sigma (taps limited to 15 either side).
void blur(std::vector<float>& planeA, std::vector<float>& planeB, float sigma)
{
    const int taps = static_cast<int>(std::min(static_cast<float>(kMaxTaps), std::ceil(3.0f * sigma)));
    std::array<float, 2 * kMaxTaps + 1> weights{};
    float sum = 0.0f;
    for (int k = -taps; k <= taps; ++k) {
        const float w = std::exp(-0.5f * static_cast<float>(k * k) / (sigma * sigma));
        weights[static_cast<std::size_t>(k + taps)] = w;
        sum += w;
    }
    for (int k = -taps; k <= taps; ++k)
        weights[static_cast<std::size_t>(k + taps)] /= sum;

    // Sums are taken in k order in both passes.
    PaddedRow padded;
    for (int y = 0; y < kSceneHeight; ++y) {
        padRow(planeA.data() + y * kSceneWidth, padded);
        float* dst = planeB.data() + y * kSceneWidth;
        std::fill(dst, dst + kSceneWidth, 0.0f);
        for (int k = -taps; k <= taps; ++k) {
            const float w = weights[static_cast<std::size_t>(k + taps)];
            const float* src = padded.data() + kMaxTaps + k;
            for (int x = 0; x < kSceneWidth; ++x)
                dst[x] += w * src[x];
        }
    }
    for (int y = 0; y < kSceneHeight; ++y) {
        float* dst = planeA.data() + y * kSceneWidth;
        std::fill(dst, dst + kSceneWidth, 0.0f);
        for (int k = -taps; k <= taps; ++k) {
            const float w = weights[static_cast<std::size_t>(k + taps)];
            const float* src = planeB.data() + std::clamp(y + k, 0, kSceneHeight - 1) * kSceneWidth;
            for (int x = 0; x < kSceneWidth; ++x)
                dst[x] += w * src[x];
        }
    }
}

// Per pixel column: the design column to the left of the sample and the
// fraction towards the next one.
void columnTables(int width, float dx, std::vector<std::int32_t>& index, std::vector<float>& frac)
{
    index.resize(static_cast<size_t>(width));
    frac.resize(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        const float s = std::clamp(
            (static_cast<float>(x) + 0.5f) * static_cast<float>(kSceneWidth) / static_cast<float>(width) - 0.5f + dx,
            0.0f, static_cast<float>(kSceneWidth - 1));
        const int i = std::min(static_cast<int>(s), kSceneWidth - 2);
        index[static_cast<size_t>(x)] = i;
        frac[static_cast<size_t>(x)] = s - static_cast<float>(i);
    }
}

// The design row above a pixel row's sample and the fraction towards the next.
struct RowSample {
    int j;
    float frac;
};

RowSample rowSample(int y, int height, float dy)
{
    const float s = std::clamp(
        (static_cast<float>(y) + 0.5f) * static_cast<float>(kSceneHeight) / static_cast<float>(height) - 0.5f + dy,
        0.0f, static_cast<float>(kSceneHeight - 1));
    const int j = std::min(static_cast<int>(s), kSceneHeight - 2);
    return {j, s - static_cast<float>(j)};
}

unsigned premultiplied(unsigned channel, unsigned alpha)
{
    const unsigned t = channel * alpha;
    return (t + ((t + 128u) >> 8) + 128u) >> 8;
}

struct PremulColour {
    unsigned b, g, r, a;
};

PremulColour premultiply(juce::Colour c)
{
    const unsigned a = c.getAlpha();
    return {premultiplied(c.getBlue(), a), premultiplied(c.getGreen(), a), premultiplied(c.getRed(), a), a};
}

// A colour's blend at every coverage q: what is kept of the old pixel and
// what is added to it, bytes blue, green, red, alpha in memory order.
class CoverageBlend {
public:
    explicit CoverageBlend(const PremulColour& c)
    {
        for (unsigned q = 0; q < 256; ++q) {
            const unsigned sa = (c.a * q + 255u) >> 8;
            const std::uint8_t bytes[4] = {
                static_cast<std::uint8_t>((c.b * q + 255u) >> 8), static_cast<std::uint8_t>((c.g * q + 255u) >> 8),
                static_cast<std::uint8_t>((c.r * q + 255u) >> 8), static_cast<std::uint8_t>(sa)};
            std::memcpy(&added[q], bytes, 4);
            kept[q] = static_cast<std::uint8_t>(255u - sa);
        }
    }

    // Blends at coverage q (1..255) over one BGRA pixel. Nothing kept, or
    // nothing there before, leaves just the added colour.
    void blend(std::uint8_t* px, unsigned q) const
    {
        std::uint32_t old;
        std::memcpy(&old, px, 4);
        const unsigned keep = kept[q];
        if (keep == 0 || old == 0) {
            std::memcpy(px, &added[q], 4);
            return;
        }
        std::uint8_t add[4];
        std::memcpy(add, &added[q], 4);
        for (int i = 0; i < 4; ++i)
            px[i] = static_cast<std::uint8_t>(((px[i] * keep + 255u) >> 8) + add[i]);
    }

private:
    std::array<std::uint32_t, 256> added{};
    std::array<std::uint8_t, 256> kept{};
};

// Coverage bytes of one pixel row's span: q = truncate(clamp(a x 255 + 0.5,
// 0, 255)) with a = gain x c + offset.
void coverageBytes(const float* top, const float* bottom, float fy, float gain, float offset, int begin, int end,
                   std::uint8_t* q)
{
    for (int x = begin; x < end; ++x) {
        const float c = top[x] + (bottom[x] - top[x]) * fy;
        float v = (gain * c + offset) * 255.0f + 0.5f;
        v = v < 0.0f ? 0.0f : v;
        v = v > 255.0f ? 255.0f : v;
        q[x] = static_cast<std::uint8_t>(static_cast<int>(v));
    }
}

// Columns [first, last] of a design row that hold coverage; first > last when none.
struct Span {
    int first = kSceneWidth;
    int last = -1;
};

// One resampling pass (shadow or fill) of the backing onto the target.
// Interpolates first along x on both design rows, then along y; the x step
// is kept per design row and reused while consecutive pixel rows share it.
class BackingPass {
public:
    BackingPass(const std::vector<float>& plane, const std::array<Span, kSceneHeight>& spans,
                const std::vector<std::int32_t>& index, const std::vector<float>& frac, float* top, float* bottom)
        : plane(plane), spans(spans), index(index), frac(frac), top(top), bottom(bottom)
    {}

    // Pixel columns [begin, end) that can see coverage on this row, with the
    // row's interpolated coverage in top/bottom ready for coverage().
    bool prepareRow(const RowSample& row, int& begin, int& end)
    {
        const Span a = spans[static_cast<std::size_t>(row.j)];
        const Span b = spans[static_cast<std::size_t>(row.j + 1)];
        const int first = std::min(a.first, b.first);
        const int last = std::max(a.last, b.last);
        if (first > last)
            return false; // both design rows are zero: so is every sample
        // A pixel sees columns index and index + 1.
        begin = static_cast<int>(std::lower_bound(index.begin(), index.end(), first - 1) - index.begin());
        end = static_cast<int>(std::upper_bound(index.begin(), index.end(), last) - index.begin());
        if (begin >= end)
            return false;
        if (row.j != cachedRow || begin < cachedBegin || end > cachedEnd) {
            lerpRow(plane.data() + row.j * kSceneWidth, top, begin, end);
            lerpRow(plane.data() + (row.j + 1) * kSceneWidth, bottom, begin, end);
            cachedRow = row.j;
            cachedBegin = begin;
            cachedEnd = end;
        }
        fy = row.frac;
        return true;
    }

    // The coverage bytes of the prepared row at gain x c + offset.
    void bytes(float gain, float offset, int begin, int end, std::uint8_t* q) const
    {
        coverageBytes(top, bottom, fy, gain, offset, begin, end, q);
    }

private:
    void lerpRow(const float* src, float* dst, int begin, int end) const
    {
        for (int x = begin; x < end; ++x) {
            const auto i = index[static_cast<size_t>(x)];
            const float f = frac[static_cast<size_t>(x)];
            dst[x] = src[i] + (src[i + 1] - src[i]) * f;
        }
    }

    const std::vector<float>& plane;
    const std::array<Span, kSceneHeight>& spans;
    const std::vector<std::int32_t>& index;
    const std::vector<float>& frac;
    float* top;
    float* bottom;
    int cachedRow = -1;
    int cachedBegin = 0;
    int cachedEnd = 0;
    float fy = 0.0f;
};

void SkiaPainter::endBacked()
{
    if (canvas == nullptr || !backedOpen)
        return;
    backedOpen = false;

    if (cache.mask == nullptr) {
        cache.mask = SkSurface::MakeRaster(SkImageInfo::MakeA8(kSceneWidth, kSceneHeight));
        cache.planeA.assign(kPlaneSize, 0.0f);
        cache.planeB.assign(kPlaneSize, 0.0f);
    }
    SkPixmap maskPixels;
    if (cache.mask == nullptr || !cache.mask->peekPixels(&maskPixels))
        return; // the group is dropped

    // Silhouette: design units map 1:1 to mask texels.
    SkCanvas* const maskCanvas = cache.mask->getCanvas();
    maskCanvas->restoreToCount(1);
    maskCanvas->resetMatrix();
    clear(*cache.mask);
    for (const auto& [itemPath, itemPaint] : cache.backedItems)
        maskCanvas->drawPath(itemPath, itemPaint);

    // Coverage: alpha 13 and above counts as fully covered.
    auto& planeA = cache.planeA;
    auto& planeB = cache.planeB;
    for (int y = 0; y < kSceneHeight; ++y) {
        const std::uint8_t* m = maskPixels.addr8(0, y);
        float* a = planeA.data() + y * kSceneWidth;
        for (int x = 0; x < kSceneWidth; ++x)
            a[x] = std::min(1.0f, static_cast<float>(m[x]) * 0.078431375f);
    }

    // A NaN spread counts as no spread.
    const float spread = std::isnan(backedSpread) ? 0.0f : backedSpread;
    dilate(planeA, planeB, std::clamp(0.75f * spread, 0.0f, 15.0f));
    blur(planeA, planeB, std::max(0.1f, 0.5f * spread));

    // Target: the layer being drawn.
    SkPixmap targetPixels;
    const bool readable =
        outerCanvas != nullptr ? cache.content->peekPixels(&targetPixels) : surface->peekPixels(&targetPixels);
    const int width = readable ? targetPixels.width() : 0;
    const int height = readable ? targetPixels.height() : 0;
    if (width > 0 && height > 0) {
        const PremulColour fill = premultiply(backedFill);
        const PremulColour shadow = premultiply(backedShadow);
        const bool shadowVisible = shadow.a != 0;

        columnTables(width, -1.0f, cache.xIndexShadow, cache.xFracShadow);
        columnTables(width, 0.0f, cache.xIndex, cache.xFrac);

        // Where the soft coverage is non-zero, per design row: a pixel whose
        // four samples are all zero gets nothing from either pass.
        std::array<Span, kSceneHeight> spans;
        for (int y = 0; y < kSceneHeight; ++y) {
            const float* row = planeA.data() + y * kSceneWidth;
            Span& span = spans[static_cast<std::size_t>(y)];
            for (int x = 0; x < kSceneWidth; ++x)
                if (row[x] != 0.0f) {
                    span.first = std::min(span.first, x);
                    span.last = x;
                }
        }

        // planeB is free now: it holds the interpolated rows of both passes.
        const auto w = static_cast<std::size_t>(width);
        if (planeB.size() < 4 * w)
            planeB.resize(4 * w);
        BackingPass shadowPass(planeA, spans, cache.xIndexShadow, cache.xFracShadow, planeB.data(), planeB.data() + w);
        BackingPass fillPass(planeA, spans, cache.xIndex, cache.xFrac, planeB.data() + 2 * w, planeB.data() + 3 * w);

        const CoverageBlend fillBlend(fill);
        const CoverageBlend shadowBlend(shadow);
        cache.coverageRow.resize(w);
        std::uint8_t* const q = cache.coverageRow.data();

        auto* const base = static_cast<std::uint8_t*>(targetPixels.writable_addr());
        const size_t rowBytes = targetPixels.rowBytes();
        for (int y = 0; y < height; ++y) {
            std::uint8_t* const row = base + static_cast<size_t>(y) * rowBytes;
            // Pixels are independent, so doing the whole row's shadow before
            // its fill keeps the per-pixel order shadow then fill.
            int begin = 0;
            int end = 0;
            if (shadowVisible && shadowPass.prepareRow(rowSample(y, height, -2.0f), begin, end)) {
                shadowPass.bytes(0.9f, 0.0f, begin, end, q);
                for (int x = begin; x < end; ++x)
                    if (q[x] != 0)
                        shadowBlend.blend(row + 4 * x, q[x]);
            }
            if (fillPass.prepareRow(rowSample(y, height, 0.0f), begin, end)) {
                fillPass.bytes(8.0f, -3.5f, begin, end, q);
                for (int x = begin; x < end; ++x)
                    if (q[x] != 0)
                        fillBlend.blend(row + 4 * x, q[x]);
            }
        }
    }

    for (const auto& [itemPath, itemPaint] : cache.backedItems)
        canvas->drawPath(itemPath, itemPaint);
    cache.backedItems.clear();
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
