#pragma once

// A backed group painted into the content layer, kept so that the next pass's
// group, mostly the same, repaints only the pixels it changes: those of paths
// that changed, before and after, and those whose backing changed, widened
// until every path drawn there lies wholly inside them. A pixel outside is
// under the same paths, in the same order, over the same backing: it already
// holds what a whole repaint would give it.

#include "ui/render/BackedGroup.h"

#include <SkMatrix.h>
#include <SkPaint.h>
#include <SkPath.h>
#include <SkRect.h>

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace kelvo::ui {

// A group's paths with their paints, in drawing order.
using BackedItems = std::vector<std::pair<SkPath, SkPaint>>;

// A set of pixels of a layer, kept as whole square tiles.
class DamageTiles {
public:
    // Empties the set, for a layer of width by height pixels.
    void reset(int width, int height, int tileSize);
    // Every tile the rectangle of pixels touches (parts outside are ignored).
    void add(const SkIRect& pixels);
    bool touches(const SkIRect& pixels) const;
    // Whether every tile the rectangle touches is in the set.
    bool covers(const SkIRect& pixels) const;
    int count() const;
    int tileCount() const { return columns * rows; }
    int pixelWidth() const { return width; }
    int pixelHeight() const { return height; }
    // The set as rectangles apart: runs of tiles of each tile row, cut to the layer.
    void rects(std::vector<backing::PixelRect>& out) const;

private:
    bool span(const SkIRect& pixels, int& c0, int& c1, int& r0, int& r1) const;

    int width = 0;
    int height = 0;
    int size = 1;
    int columns = 0;
    int rows = 0;
    std::vector<std::uint8_t> tiles; // row by row, 1 where damaged
};

// What the content layer was left holding by a group painted into it.
struct GroupRecord {
    bool valid = false; // the layer still holds it, and nothing else
    const void* pixels = nullptr; // the layer it went into
    int width = 0;
    int height = 0;
    SkMatrix matrix;
    juce::Colour fill;
    juce::Colour shadow;
    float spread = 0.0f;
    BackedItems items;
    BackedItems maskItems; // the same as drawn into the silhouette mask
    bool maskHeld = false; // the mask still holds their silhouette
    std::vector<float> plane; // the soft coverage its backing was painted from
    backing::Tiles planeTiles; // where plane can be non-zero
};

// The group about to be painted.
struct GroupDraw {
    const void* pixels;
    int width;
    int height;
    const SkMatrix& matrix;
    juce::Colour fill;
    juce::Colour shadow;
    float spread;
    const BackedItems& items;
    const BackedItems& maskItems;
    const std::vector<float>& plane;
    const backing::Tiles& planeTiles;
};

// Where a group differs from a record, worked out anew for each group (the
// buffers are kept, so that a steady frame allocates nothing).
struct GroupDamage {
    DamageTiles tiles; // the pixels to repaint
    std::vector<std::uint8_t> redraw; // per item of the group: draw it there
    std::vector<SkIRect> bounds; // per item of the group: every pixel it can touch
    std::vector<backing::PixelRect> windows; // the tiles as rectangles, when asked for
};

// The pixels to repaint so that a layer holding record holds group, and
// which of group's items to draw there. False when the group cannot be
// painted over the record and must be painted whole.
bool findDamage(const GroupRecord& record, const GroupDraw& group, GroupDamage& damage);

// The same for the silhouette mask (620 by 400 texels, identity matrix)
// holding the record's mask items: which texels to clear and which of
// maskItems to draw again. False unless the mask holds the record's.
bool findMaskDamage(const GroupRecord& record, const BackedItems& maskItems, GroupDamage& damage);

// Keeps group as the layer's record, its silhouette as the mask's (valid left
// for the caller to set).
void remember(GroupRecord& record, const GroupDraw& group);

} // namespace kelvo::ui
