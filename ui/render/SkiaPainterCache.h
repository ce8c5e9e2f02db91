#pragma once

// The contents of a PainterCache, seen only by the Skia painter (and by the
// tests and benchmarks that look inside it).

#include "ui/render/BackedGroup.h"
#include "ui/render/BoilComposite.h"
#include "ui/render/GroupDamage.h"
#include "ui/render/NoiseBaker.h"
#include "ui/render/PainterCache.h"
#include "ui/render/WideKernels.h"

#include <SkImage.h>
#include <SkMatrix.h>
#include <SkPaint.h>
#include <SkPath.h>
#include <SkRefCnt.h>
#include <SkSurface.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace kelvo::ui {

// One cached noise texture; an empty image means the slot is empty.
struct PainterCache::Noise {
    sk_sp<SkImage> image;
    std::int32_t seed = -1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float frequency = 0.0f;
};

// A stroke as Skia draws it under one matrix: the fill of its outline, or,
// when the width maps to a pixel or less, the stroke itself (a hairline).
struct StrokeFill {
    bool made = false;
    float width = 0.0f; // what it was made for: width, the matrix's scales and kind
    float scaleX = 0.0f;
    float scaleY = 0.0f;
    bool scaleTranslate = false;
    bool identity = false;
    bool asFill = false;
    SkPath outline;
};

// One path handed to the painter, by its place in the pass: converted once
// and reused by the next pass while the same path comes in at that place.
struct PathMemo {
    juce::Path source;
    bool drawable = false; // has a line or curve segment
    SkPath path; // in design units
    SkPath identityPath; // the same with its convexity worked out, for identity matrices
    StrokeFill canvasStroke; // under the canvas's matrix
    StrokeFill maskStroke; // under the identity of a backed group's mask
};

// The paper texel that the background's magnified paper draw lays on each pixel
// column and row, for the matrix and sizes it was found for; and room for one
// pixel row and one texel row of paper over the background colour.
struct PaperSampling {
    SkMatrix matrix;
    float paperScale = 0.0f;
    int paperWidth = 0;
    int paperHeight = 0;
    int width = 0;
    int height = 0;
    std::vector<std::int32_t> columns;
    std::vector<std::int32_t> rows;
    std::vector<std::uint32_t> row;
};

struct PainterCache::Store {
    std::array<Noise, 8> grain; // grey grain of background
    std::array<Noise, 8> boil; // displacement of the content layer
    std::vector<std::uint32_t> contentPixels; // the content layer's pixels, kept across sizes
    sk_sp<SkSurface> content; // off-screen content layer, image pixel size, over contentPixels
    ContentTiles contentTiles; // the composite's map of the used content tiles
    std::array<std::uint32_t, 8> premultipliedBoil{}; // per boil slot, the unique ID of its texture found premultiplied
    BackedItems backedItems; // paints of the open backed group
    BackedItems backedMaskItems; // the same paints as drawn into the mask
    GroupRecord contentRecord; // the group the content layer holds, if it holds just one
    GroupDamage layerDamage; // where the next group differs from it on the layer
    GroupDamage maskDamage; // and on the silhouette mask
    std::vector<PathMemo> paths; // the paths of the last pass, in call order
    sk_sp<SkSurface> mask; // 8-bit silhouette, 620 by 400
    std::vector<float> planeA; // 620 x 400 work planes
    std::vector<float> planeB;
    backing::PlaneTiles planeTiles; // where the planes can be non-zero
    std::vector<float> backingRows; // interpolated coverage rows of the backing passes
    std::vector<std::int32_t> xIndexShadow; // per pixel column resampling tables
    std::vector<std::int32_t> xIndex;
    std::vector<float> xFracShadow;
    std::vector<float> xFrac;
    PaperSampling paperSampling; // background's paper texel of every pixel column and row
    // The background's rows eight pixels at a time where the CPU can (tests
    // turn it off to check the baseline form).
    bool wideRows = wideKernelsAvailable();
    NoiseBaker noiseBaker; // makes the noise textures, ahead of use when asked to
};

// One row of a premultiplied image laid over dst exactly as Skia's drawImage
// with no paint lays it (wide: the eight-lane form where the CPU has it).
void overRow(std::uint32_t* dst, const std::uint32_t* src, int n, bool wide);

} // namespace kelvo::ui
