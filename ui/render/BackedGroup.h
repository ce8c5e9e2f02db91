#pragma once

// The arithmetic of a backed group's backing, for the Skia painter (and the
// tests that hold its fast kernels to the plain per-pixel rules): the soft
// coverage at design resolution, dilated and blurred, then resampled onto
// the target with a soft edge and an offset shadow.

#include "ui/render/Scene.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::ui::backing {

// Columns [first, last] of a design row outside which its coverage is exactly
// zero; first > last when the whole row is.
struct Span {
    int first = kSceneWidth;
    int last = -1;
    bool empty() const { return first > last; }
};

using Spans = std::array<Span, kSceneHeight>;

struct PremulColour {
    unsigned b, g, r, a;
};

// Red, green and blue times alpha, rounded exactly; alpha stays.
PremulColour premultiply(juce::Colour c);

// The inner loops, each working on [begin, end) of a row.
struct Kernels {
    // dst[x] = the maximum over k, in k order from 0, of weights[k] x taps[k][x].
    void (*weightedMax)(const float* const* taps, const float* weights, int count, float* dst, int begin, int end);
    // dst[x] = the sum over k, in k order from 0, of weights[k] x taps[k][x].
    void (*weightedSum)(const float* const* taps, const float* weights, int count, float* dst, int begin, int end);
    // dst[x] = src[i] + (src[i + 1] - src[i]) x frac[x] with i = index[x].
    void (*lerp)(const float* src, const std::int32_t* index, const float* frac, float* dst, int begin, int end);
    // Blends colour over the BGRA pixels of row at coverage q = truncate(clamp(
    // (gain x c + offset) x 255 + 0.5, 0, 255)), c = top + (bottom - top) x fy;
    // q = 0 leaves a pixel alone.
    void (*blend)(const float* top, const float* bottom, float fy, float gain, float offset, const PremulColour& colour,
                  std::uint8_t* row, int begin, int end);
};

// One pixel at a time, as the rules are written.
const Kernels& plainKernels();
// Four lanes (SSE2) and eight (AVX2); null where the build or the CPU has none.
const Kernels* sse2Kernels();
const Kernels* avx2Kernels();
// The widest this CPU runs.
const Kernels& fastestKernels();

// Steps from the silhouette to the soft coverage: planeA = min(1, m x 20 /
// 255) of the mask bytes (620 x 400, rows stride bytes apart), grown by a
// weighted maximum and blurred by a Gaussian, both following the spread.
// spans receives where each row of the result can be non-zero.
void softCoverage(const std::uint8_t* mask, std::size_t stride, float spread, std::vector<float>& planeA,
                  std::vector<float>& planeB, Spans& spans, const Kernels& kernels);

// Per pixel column: the design column to the left of the sample and the
// fraction towards the next one.
void columnTables(int width, float dx, std::vector<std::int32_t>& index, std::vector<float>& frac);

// The design row above a pixel row's sample and the fraction towards the next.
struct RowSample {
    int j;
    float frac;
};

RowSample rowSample(int y, int height, float dy);

// One resampling pass (shadow or fill) of the soft coverage onto the target.
// Interpolates first along x on both design rows, then along y; each design
// row's x step is made once and kept while the pixel rows still use it.
class BackingPass {
public:
    // top and bottom: room for two interpolated rows of the target's width.
    BackingPass(const std::vector<float>& plane, const Spans& spans, const std::vector<std::int32_t>& index,
                const std::vector<float>& frac, float* top, float* bottom, const Kernels& kernels);

    // Blends colour at gain x c + offset over the pixel row sampled at row,
    // where its coverage can be non-zero.
    void paint(const RowSample& row, float gain, float offset, const PremulColour& colour, std::uint8_t* pixels);

private:
    int pixelsSeeing(int firstRow, int lastRow, int& begin) const;
    const float* interpolated(int j, int keep);

    const std::vector<float>& plane;
    const Spans& spans;
    const std::vector<std::int32_t>& index;
    const std::vector<float>& frac;
    const Kernels& kernels;
    std::array<float*, 2> rows;
    std::array<int, 2> rowOf{-1, -1}; // the design row each buffer holds
};

} // namespace kelvo::ui::backing
