/*
 * Sizes the scene in pixels and fits images to that size, then runs the composite pass: frame is
 * fitted to the ink image, painted with paper and grain, and the ink laid over it.
 */
#include "ui/render/Scene.h"

#include <cmath>

namespace kelvo::ui {

// At scale 1.5 this gives 930 by 600 pixels.
PixelSize scenePixelSize(float scale)
{
    // Under the default rounding mode nearbyint rounds halves to even.
    return {static_cast<int>(std::nearbyint(static_cast<float>(kSceneWidth) * scale)),
            static_cast<int>(std::nearbyint(static_cast<float>(kSceneHeight) * scale))};
}

bool fitImage(juce::Image& image, PixelSize size)
{
    // Returns true only when an existing image was dropped.
    if (size.width <= 0 || size.height <= 0) {
        const bool had = image.isValid();
        image = juce::Image();
        return had;
    }
    // A matching image keeps its pixels and is not reallocated.
    if (image.isValid() && image.getFormat() == juce::Image::ARGB && image.getWidth() == size.width
        && image.getHeight() == size.height)
        return false;
    image = juce::Image(juce::Image::ARGB, size.width, size.height, true);
    return true;
}

void beginSceneBacking(Painter& painter, const Palette& palette)
{
    painter.beginBacked(palette.backing, kBackingSpread, palette.backingShadow);
}

void composeFrame(juce::Image& frame, const juce::Image& ink, const juce::Image& paper, float scale,
                  const BoilState& boil, const Palette& palette, PainterCache& cache)
{
    // The frame takes the ink's size so that overlay lays the ink pixel for pixel.
    fitImage(frame, {ink.getWidth(), ink.getHeight()});
    // The painter is destroyed when this function returns, before the caller can use frame.
    auto painter = makeImagePainter(frame, scale, boil, cache);
    painter->background(palette.paper, paper, kPaperTexel, boil.seed, kGrainAlpha);
    painter->overlay(ink);
}

} // namespace kelvo::ui
