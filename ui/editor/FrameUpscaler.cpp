#include "ui/editor/FrameUpscaler.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvo::ui {

namespace {

constexpr std::uint32_t kEven = 0x00FF00FFu; // the blue and red lanes of a pixel, or (shifted) green and alpha
constexpr std::uint32_t kHalf = 0x00800080u; // rounds both lanes

// a + (b - a) * w / 256, rounded, in each of a pixel's four 8-bit channels, two lanes at a time.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) noexcept
{
    const std::uint32_t v = 256u - w;
    const std::uint32_t lo = (((a & kEven) * v + (b & kEven) * w + kHalf) >> 8) & kEven;
    const std::uint32_t hi = (((a >> 8) & kEven) * v + ((b >> 8) & kEven) * w + kHalf) & ~kEven;
    return lo | hi;
}

// out = a + (b - a) * w / 256, rounded, byte by byte: a loop the compiler runs
// in wide vector lanes.
void blendLines(std::uint8_t* __restrict out, const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                std::size_t n, std::uint32_t w) noexcept
{
    const auto wb = static_cast<std::uint16_t>(w);
    const auto wa = static_cast<std::uint16_t>(256u - w);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((a[i] * wa + b[i] * wb + 128u) >> 8);
}

} // namespace

void FrameUpscaler::makeTaps(std::vector<Tap>& taps, int sourceSize, int targetSize)
{
    taps.resize(static_cast<std::size_t>(targetSize));
    const double step = static_cast<double>(sourceSize) / targetSize;
    for (int i = 0; i < targetSize; ++i) {
        const double at = std::max(0.0, (i + 0.5) * step - 0.5);
        const int first = std::min(static_cast<int>(at), sourceSize - 1);
        const auto weight = static_cast<std::uint32_t>(std::lround((at - first) * 256.0));
        taps[static_cast<std::size_t>(i)] = {first, std::min(first + 1, sourceSize - 1), std::min(weight, 256u)};
    }
}

void FrameUpscaler::upscale(const juce::Image& source, juce::Image& target, int width, int height)
{
    if (!source.isValid() || width <= 0 || height <= 0)
        return;
    if (!target.isValid() || target.getWidth() != width || target.getHeight() != height
        || target.getFormat() != juce::Image::ARGB)
        target = juce::Image(juce::Image::ARGB, width, height, false);
    const int sw = source.getWidth();
    const int sh = source.getHeight();
    if (columnsFor[0] != sw || columnsFor[1] != width) {
        makeTaps(columns, sw, width);
        columnsFor[0] = sw;
        columnsFor[1] = width;
    }
    if (rowsFor[0] != sh || rowsFor[1] != height) {
        makeTaps(rows, sh, height);
        rowsFor[0] = sh;
        rowsFor[1] = height;
    }

    if (upper.size() != static_cast<std::size_t>(width)) {
        upper.assign(static_cast<std::size_t>(width), 0);
        lower.assign(static_cast<std::size_t>(width), 0);
    }

    // Each source row is magnified sideways once into one of two line buffers
    // (consecutive target rows share their source rows), then every target
    // row is a straight blend of the two.
    const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out(target, juce::Image::BitmapData::writeOnly);
    const auto sideways = [&](int sourceRow, std::vector<std::uint32_t>& line) {
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(in.getLinePointer(sourceRow));
        for (std::size_t x = 0; x < line.size(); ++x) {
            const auto& c = columns[x];
            line[x] = mix(pixels[c.first], pixels[c.second], c.weight);
        }
    };
    int upperRow = -1;
    int lowerRow = -1;
    for (int y = 0; y < height; ++y) {
        const auto& row = rows[static_cast<std::size_t>(y)];
        if (upperRow != row.first) {
            if (lowerRow == row.first) {
                std::swap(upper, lower);
                std::swap(upperRow, lowerRow);
            } else {
                sideways(row.first, upper);
                upperRow = row.first;
            }
        }
        if (lowerRow != row.second) {
            sideways(row.second, lower);
            lowerRow = row.second;
        }
        // Byte by byte, so that the compiler can run it in wide vector lanes.
        blendLines(out.getLinePointer(y), reinterpret_cast<const std::uint8_t*>(upper.data()),
                   reinterpret_cast<const std::uint8_t*>(lower.data()), upper.size() * 4, row.weight);
    }
}

} // namespace kelvo::ui
