#pragma once

// The fixed scene every frame is drawn in, and what the two passes of one
// frame share: the ink pass (scene lines straight onto the image, then the
// jittering content with its backed groups) and the composite pass (paper
// colour, paper texture and grain, with the ink laid over them). Design units
// of the 620 by 400 scene map to pixels with one uniform scale; both passes
// of a frame use the same one.

#include "ui/render/Painter.h"
#include "ui/render/Palette.h"

namespace kelvo::ui {

inline constexpr int kSceneWidth = 620; // design units
inline constexpr int kSceneHeight = 400;
inline constexpr int kPaperWidth = 207; // texels of the paper texture
inline constexpr int kPaperHeight = 134;
inline constexpr float kPaperTexel = 3.0f; // design units per paper texel
inline constexpr float kGrainAlpha = 0.08f; // opacity of the grain over the paper
inline constexpr float kBackingSpread = 5.0f; // spread of the scene's backed groups

struct PixelSize {
    int width = 0;
    int height = 0;
};

// The scene's size in pixels at scale, each side rounded to the nearest
// integer, ties to even.
PixelSize scenePixelSize(float scale);

// Makes image a new transparent ARGB image of the given size unless it already
// is an ARGB image of that size; an empty size leaves no image. True when the
// image was replaced.
bool fitImage(juce::Image& image, PixelSize size);

// Opens a backed group in the palette's backing colours at the scene's spread.
void beginSceneBacking(Painter& painter, const Palette& palette);

// The composite pass: fits frame to the size of ink, paints the palette's
// paper colour, the paper texture and the grain of the boil seed at scale,
// then lays ink over them pixel for pixel.
void composeFrame(juce::Image& frame, const juce::Image& ink, const juce::Image& paper, float scale,
                  const BoilState& boil, const Palette& palette, PainterCache& cache);

} // namespace kelvo::ui
