#pragma once

// Small helpers of the drawing-layer tests: raw pixel access and ready-made
// paths.

#include "ui/render/Painter.h"
#include "ui/render/PainterCache.h"
#include "ui/render/Styles.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kelvo::ui::test {

// Bytes of one pixel as stored: blue, green, red, alpha (premultiplied).
using Bgra = std::array<std::uint8_t, 4>;

inline Bgra pixel(const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    const std::uint8_t* p = data.getPixelPointer(x, y);
    return {p[0], p[1], p[2], p[3]};
}

inline void setPixel(juce::Image& image, int x, int y, Bgra value)
{
    juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    std::uint8_t* p = data.getPixelPointer(x, y);
    for (int i = 0; i < 4; ++i)
        p[i] = value[static_cast<std::size_t>(i)];
}

// Every pixel's bytes, row by row, without row padding.
inline std::vector<std::uint8_t> pixels(const juce::Image& image)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(data.width * data.height * data.pixelStride));
    for (int y = 0; y < data.height; ++y)
        out.insert(out.end(), data.getLinePointer(y), data.getLinePointer(y) + data.width * data.pixelStride);
    return out;
}

inline juce::Image argbImage(int w, int h, juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    if (!fill.isTransparent())
        image.clear(image.getBounds(), fill);
    return image;
}

inline juce::Path rect(float x, float y, float w, float h)
{
    juce::Path p;
    p.addRectangle(x, y, w, h);
    return p;
}

} // namespace kelvo::ui::test
