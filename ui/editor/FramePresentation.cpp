#include "ui/editor/FramePresentation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvo::ui {

namespace {

// Another image's pixels under the RGB label. Bitmap access goes straight to
// the image's own, so the two always show the same bytes.
class OpaqueView final : public juce::ImagePixelData {
public:
    explicit OpaqueView(const juce::Image& image)
        : ImagePixelData(juce::Image::RGB, image.getWidth(), image.getHeight()), source(image)
    {}

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(juce::Image(*this));
    }

    void initialiseBitmapData(juce::Image::BitmapData& bitmap, int x, int y,
                              juce::Image::BitmapData::ReadWriteMode mode) override
    {
        source.getPixelData()->initialiseBitmapData(bitmap, x, y, mode);
        bitmap.pixelFormat = juce::Image::RGB;
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    Ptr clone() override { return *new OpaqueView(source.createCopy()); }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    juce::Image source;
};

constexpr std::uint32_t kLanes = 0x00FF00FFu;

// juce::PixelARGB::blend(s, e) of one pixel onto d: s scaled by e / 256 in each
// channel, d kept by 256 minus the scaled alpha, both truncated, each channel
// limited to 255. e = 256 is the plain blend.
inline std::uint32_t blendPixel(std::uint32_t d, std::uint32_t s, std::uint32_t e) noexcept
{
    const std::uint32_t rb = (((s & kLanes) * e) >> 8) & kLanes;
    const std::uint32_t ag = ((((s >> 8) & kLanes) * e) >> 8) & kLanes;
    const std::uint32_t keep = 0x100u - (ag >> 16);
    const std::uint32_t rbSum = rb + ((((d & kLanes) * keep) >> 8) & kLanes);
    const std::uint32_t agSum = ag + (((((d >> 8) & kLanes) * keep) >> 8) & kLanes);
    const auto limit = [](std::uint32_t x) { return (x | (0x01000100u - ((x >> 8) & kLanes))) & kLanes; };
    return limit(rbSum) | (limit(agSum) << 8);
}

void blendRow(std::uint32_t* out, const std::uint32_t* frame, const std::uint32_t* snapshot, int n,
              std::uint32_t e) noexcept
{
    int x = 0;
#if defined(__SSE2__)
    // The same per channel in 16-bit lanes: (s x e) >> 8 plus (d x keep) >> 8,
    // which stays below 511, packed back with saturation at 255.
    const __m128i zero = _mm_setzero_si128();
    const __m128i scale = _mm_set1_epi16(static_cast<short>(e));
    const __m128i full = _mm_set1_epi16(256);
    const auto half = [&](__m128i s, __m128i d) {
        const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(s, scale), 8);
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, 0xFF), 0xFF);
        const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(full, alpha)), 8);
        return _mm_add_epi16(scaled, kept);
    };
    for (; x + 4 <= n; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(snapshot + x));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frame + x));
        const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x)
        out[x] = blendPixel(frame[x], snapshot[x], e);
}

} // namespace

juce::Image opaqueView(const juce::Image& image)
{
    return juce::Image(*new OpaqueView(image));
}

void crossFade(const juce::Image& frame, const juce::Image& snapshot, float opacity, juce::Image& out)
{
    const int w = frame.getWidth();
    const int h = frame.getHeight();
    if (!out.isValid() || out.getWidth() != w || out.getHeight() != h || out.getFormat() != juce::Image::ARGB)
        out = juce::Image(juce::Image::ARGB, w, h, false);

    // The framework's opacity byte a; it draws nothing at 0. Its edge table
    // gives the first pixel of each row the extra alpha a + 1 and the rest
    // (255 x (a + 1)) >> 8, which from 254 on means a plain blend.
    const std::uint32_t alpha = juce::Colours::black.withAlpha(opacity).getAlpha();
    const std::uint32_t first = alpha + 1;
    const std::uint32_t rest = (255 * first) >> 8 < 0xFE ? (255 * first) >> 8 : 256u;
    const juce::Image top = !snapshot.isValid() || snapshot.getFormat() == juce::Image::ARGB
        ? snapshot
        : snapshot.convertedToFormat(juce::Image::ARGB);
    const int bw = top.isValid() && alpha > 0 ? std::min(w, top.getWidth()) : 0;
    const int bh = top.isValid() && alpha > 0 ? std::min(h, top.getHeight()) : 0;

    const juce::Image::BitmapData under(frame, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData target(out, juce::Image::BitmapData::writeOnly);
    std::optional<juce::Image::BitmapData> over;
    if (bw > 0 && bh > 0)
        over.emplace(top, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y) {
        const auto* f = reinterpret_cast<const std::uint32_t*>(under.getLinePointer(y));
        auto* o = reinterpret_cast<std::uint32_t*>(target.getLinePointer(y));
        int x = 0;
        if (y < bh) {
            const auto* s = reinterpret_cast<const std::uint32_t*>(over->getLinePointer(y));
            o[0] = blendPixel(f[0], s[0], first);
            blendRow(o + 1, f + 1, s + 1, bw - 1, rest);
            x = bw;
        }
        std::memcpy(o + x, f + x, static_cast<std::size_t>(w - x) * 4);
    }
}

} // namespace kelvo::ui
