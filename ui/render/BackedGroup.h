#pragma once

// The arithmetic of a backed group's backing, for the Skia painter (and the
// tests that hold its fast kernels to the plain per-pixel rules): the soft
// coverage at design resolution, dilated and blurred, then resampled onto
// the target with a soft edge and an offset shadow.

#include "ui/render/Scene.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::ui::backing {

// Which tiles of kTileColumns design columns in one design row can hold a
// value other than zero; a tile left out holds exact zeros.
inline constexpr int kTileColumns = 8;
inline constexpr int kTilesPerRow = (kSceneWidth + kTileColumns - 1) / kTileColumns;

class RowTiles {
public:
    bool empty() const { return (words[0] | words[1]) == 0; }
    bool has(int tile) const { return (words[static_cast<std::size_t>(tile >> 6)] >> (tile & 63) & 1u) != 0; }
    void add(int tile) { words[static_cast<std::size_t>(tile >> 6)] |= std::uint64_t{1} << (tile & 63); }
    RowTiles& operator|=(const RowTiles& other);
    RowTiles& operator&=(const RowTiles& other);
    // The tiles here that are not in other.
    RowTiles without(const RowTiles& other) const;
    static RowTiles all();
    // Every tile within reach design columns of a tile here.
    RowTiles grown(int reach) const;

    // f(first, end) for each run of tiles, as design columns [first, end).
    template <class F>
    void forEachRun(F&& f) const
    {
        for (int tile = nextFrom(0, true); tile < kTilesPerRow;) {
            const int end = nextFrom(tile, false);
            f(tile * kTileColumns, std::min(kSceneWidth, end * kTileColumns));
            tile = nextFrom(end, true);
        }
    }

private:
    // The first tile at or after from that is set (or clear); kTilesPerRow if none.
    int nextFrom(int from, bool set) const
    {
        for (int w = from >> 6; w < 2; ++w) {
            std::uint64_t bits = set ? words[static_cast<std::size_t>(w)] : ~words[static_cast<std::size_t>(w)];
            if (w == from >> 6)
                bits &= ~std::uint64_t{0} << (from & 63);
            if (bits != 0)
                return std::min(kTilesPerRow, w * 64 + __builtin_ctzll(bits));
        }
        return kTilesPerRow;
    }

    std::array<std::uint64_t, 2> words{};
};

using Tiles = std::array<RowTiles, kSceneHeight>;

// Where each of the two work planes can be non-zero, as softCoverage left
// them; unknown (so taken as anywhere) until it has written both.
struct PlaneTiles {
    Tiles a;
    Tiles b;
    Tiles mask; // where the silhouette had bytes other than 0
    bool known = false;
};

// Zeros over the tiles of a silhouette (620 x 400 bytes, rows stride apart).
void clearTiles(std::uint8_t* mask, std::size_t stride, const Tiles& tiles);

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
    // The same as over pixels of 0, whatever the pixels hold: every pixel of
    // [begin, end) is written, none read.
    void (*blendOverClear)(const float* top, const float* bottom, float fy, float gain, float offset,
                           const PremulColour& colour, std::uint8_t* row, int begin, int end);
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
// written.a receives where each row of the result can be non-zero; each
// plane holds zeros outside its tiles. Only planes written by nothing else
// since the last call may keep their record; zeros they hold are not
// written again.
void softCoverage(const std::uint8_t* mask, std::size_t stride, float spread, std::vector<float>& planeA,
                  std::vector<float>& planeB, PlaneTiles& written, const Kernels& kernels);

// Per pixel column: the design column to the left of the sample and the
// fraction towards the next one.
void columnTables(int width, float dx, std::vector<std::int32_t>& index, std::vector<float>& frac);

// The design row above a pixel row's sample and the fraction towards the next.
struct RowSample {
    int j;
    float frac;
};

RowSample rowSample(int y, int height, float dy);

// Runs of pixel columns [begin, end), in order and apart.
struct PixelRuns {
    struct Run {
        int begin;
        int end;
    };
    std::array<Run, kTilesPerRow> runs;
    int count = 0;
};

// One resampling pass (shadow or fill) of the soft coverage onto the target.
// Interpolates first along x on both design rows, then along y; each design
// row's x step is made once and kept while the pixel rows still use it.
class BackingPass {
public:
    // tiles: where the pass can change a pixel. top and bottom: room for two
    // interpolated rows of the target's width.
    BackingPass(const std::vector<float>& plane, const Tiles& tiles, const std::vector<std::int32_t>& index,
                const std::vector<float>& frac, float* top, float* bottom, const Kernels& kernels);

    // Blends colour at gain x c + offset over the pixel row sampled at row,
    // in the runs of pixels the tiles reach, less the runs in skip.
    // With overClear, the row counts as all 0 and every pixel of the runs
    // but those in skip is written; done (when given) receives the runs.
    void paint(const RowSample& row, float gain, float offset, const PremulColour& colour, std::uint8_t* pixels,
               const PixelRuns& skip, bool overClear, PixelRuns* done = nullptr);

    // Into runs: whole vectors of pixels whose four samples of design rows j
    // and j + 1 all lie in tiles of full.
    void pixelsWithin(const Tiles& full, int j, PixelRuns& runs) const;

    // Keeps later paints to pixel columns [begin, end).
    void setWindow(int begin, int end);

private:
    // f(begin, end) for each run of pixel columns whose samples can see
    // the tiles of design rows firstRow..lastRow, widened to whole vectors.
    template <class F>
    void forEachPixelRun(int firstRow, int lastRow, F&& f) const;
    const float* interpolated(int j, int keep);

    static constexpr int kVector = 8; // pixels of the widest kernels

    const std::vector<float>& plane;
    const Tiles& tiles;
    const std::vector<std::int32_t>& index;
    const std::vector<float>& frac;
    const Kernels& kernels;
    std::array<int, kSceneWidth + 1> firstPixel; // of each design column at index, and the width
    std::array<float*, 2> rows;
    std::array<int, 2> rowOf{-1, -1}; // the design row each buffer holds
    int windowBegin = 0;
    int windowEnd = 0;
};

// 32-bit BGRA pixel rows.
struct BackingTarget {
    std::uint8_t* pixels = nullptr;
    std::size_t rowBytes = 0;
    int width = 0;
    int height = 0;
};

// Pixel columns [x0, x1) of pixel rows [y0, y1).
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// The backing of the soft coverage in plane (non-zero only in tiles) over
// every pixel of the windows (inside target, apart): the shadow (alpha 0.9 c,
// sampled 1 unit right and 2 down, left out when its alpha is 0), then the
// fill (8 c - 3.5). Each window's pixels come out as the whole target's
// backing would leave them; no pixel outside is touched. The column tables
// follow the target's width; work holds four rows of it. With clearFirst, the
// windows count as transparent black to begin with: what they held never
// shows, and no pixel is written twice to clear it.
void paintBacking(const std::vector<float>& plane, const Tiles& tiles, const std::vector<std::int32_t>& shadowIndex,
                  const std::vector<float>& shadowFrac, const std::vector<std::int32_t>& fillIndex,
                  const std::vector<float>& fillFrac, const PremulColour& shadow, const PremulColour& fill, float* work,
                  const BackingTarget& target, const std::vector<PixelRect>& windows, bool clearFirst,
                  const Kernels& kernels);

} // namespace kelvo::ui::backing
