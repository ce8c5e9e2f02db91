#pragma once

// A demonstration frame of the drawing layer, drawn the way the canvas draws:
// an ink pass (frame, header rule, then the jittering content with a backed
// group of texts and shapes) and a composite pass (paper, grain, ink).

#include "ui/render/Painter.h"
#include "ui/render/PainterCache.h"
#include "ui/render/Palette.h"

#include <cmath>

namespace kelvo::demo {

// A small procedural paper texture (207 by 134 texels) in the look's colours.
juce::Image makePaper(const ui::Palette& palette);

// Draws the ink pass into ink (resized to the pixel size when needed).
void drawInk(juce::Image& ink, float scale, const ui::BoilState& boil, ui::Look look, ui::PainterCache& cache);

// Composes paper, grain and ink into frame.
void composeFrame(juce::Image& frame, const juce::Image& ink, const juce::Image& paper, float scale,
                  const ui::BoilState& boil, ui::Look look, ui::PainterCache& cache);

// Pixel size of the scene at a scale.
inline int pixelWidth(float scale)
{
    return static_cast<int>(std::lround(620.0f * scale));
}
inline int pixelHeight(float scale)
{
    return static_cast<int>(std::lround(400.0f * scale));
}

} // namespace kelvo::demo
