#pragma once

// The procedural paper behind the whole scene: stains from the look's wash
// wheel, contour lines along their edges, sparkle, glow, tint and shine, all
// driven by the sound and the controls. One texel covers 3 by 3 design units
// of the 620 by 400 scene; the painter's background draws it magnified.

#include "ui/render/Palette.h"
#include "ui/render/WideKernels.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace kelvo::ui {

class PaperTexture {
public:
    static constexpr int kCoarseRows = 41;
    static constexpr int kCoarseColumns = 63;
    static constexpr int kFineRows = 80;
    static constexpr int kFineColumns = 124;
    static constexpr int kRows = 134; // texels
    static constexpr int kColumns = 207;

    // Zeroed grids and planes, the fixed fibre and sparkle phase, and a fully
    // transparent image.
    PaperTexture();
    ~PaperTexture();

    PaperTexture(const PaperTexture&) = delete;
    PaperTexture& operator=(const PaperTexture&) = delete;

    // Rewrites every grid, plane and pixel. Parameter values and defaults are
    // normalised 0..1; look is 0..3, interval 0..2 (fourth, fifth, octave).
    void rebuild(const Palette& palette, int look, float gateLevel, float haze, float width, float shine, float tint,
                 float feed, float blend, float space, float choir, int interval, float widthDefault,
                 float shineDefault, float tintDefault, float blendDefault, float spaceDefault, float choirDefault,
                 float flow, float exposure, float glowLevel, float transient, float sheen, float shimmerPhase,
                 float burnSmooth);

    std::vector<float> fineHeight; // kFineRows x kFineColumns, -1..1
    std::vector<float> fineGlow; // 0..1
    std::vector<float> fineHue; // wash-wheel position in turns
    std::vector<float> warpX; // kCoarseRows x kCoarseColumns, noise units
    std::vector<float> warpY;
    std::vector<float> coarseHue; // wash-wheel position, 6 per turn
    std::vector<float> coarseGlow; // 0..1
    float fibre[kRows][kColumns]; // fixed after construction, 0..1
    float phase[kRows][kColumns]; // fixed sparkle phase, 0..1
    float heightMap[kRows][kColumns]; // -1..1
    float glowMap[kRows][kColumns]; // 0..1
    float grain[kRows][kColumns]; // 0..1
    float colour[kRows][kColumns][3]; // wash red, green, blue, 0..255
    juce::Image image; // kColumns x kRows ARGB, opaque once built
    // Rebuild eight lanes at a time where the CPU can (tests turn it off to
    // check the four-lane form); both give the same bytes.
    bool wideLanes = wideKernelsAvailable();
};

} // namespace kelvo::ui
