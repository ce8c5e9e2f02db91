#pragma once

// A demonstration frame of the drawing layer, drawn the way the canvas draws:
// an ink pass (frame, header rule, then the jittering content with a backed
// group of texts and shapes) and the scene's composite pass (paper, grain, ink).

#include "ui/render/Painter.h"
#include "ui/render/Palette.h"

namespace kelvo::demo {

// A small procedural paper texture (207 by 134 texels) in the look's colours.
juce::Image makePaper(const ui::Palette& palette);

// Draws the ink pass into ink (resized to the pixel size when needed).
void drawInk(juce::Image& ink, float scale, const ui::BoilState& boil, ui::Look look, ui::PainterCache& cache);

} // namespace kelvo::demo
