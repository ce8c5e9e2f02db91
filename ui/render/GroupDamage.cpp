#include "ui/render/GroupDamage.h"

#include "ui/render/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo::ui {

void DamageTiles::reset(int w, int h, int tileSize)
{
    width = std::max(0, w);
    height = std::max(0, h);
    size = std::max(1, tileSize);
    columns = (width + size - 1) / size;
    rows = (height + size - 1) / size;
    tiles.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
}

// The tiles the rectangle touches, [c0, c1) by [r0, r1); false when none.
bool DamageTiles::span(const SkIRect& pixels, int& c0, int& c1, int& r0, int& r1) const
{
    const int x0 = std::max(0, pixels.left());
    const int y0 = std::max(0, pixels.top());
    const int x1 = std::min(width, pixels.right());
    const int y1 = std::min(height, pixels.bottom());
    if (x0 >= x1 || y0 >= y1)
        return false;
    c0 = x0 / size;
    r0 = y0 / size;
    c1 = (x1 + size - 1) / size;
    r1 = (y1 + size - 1) / size;
    return true;
}

void DamageTiles::add(const SkIRect& pixels)
{
    int c0, c1, r0, r1;
    if (!span(pixels, c0, c1, r0, r1))
        return;
    for (int r = r0; r < r1; ++r)
        std::fill_n(tiles.begin() + r * columns + c0, c1 - c0, std::uint8_t{1});
}

bool DamageTiles::touches(const SkIRect& pixels) const
{
    int c0, c1, r0, r1;
    if (!span(pixels, c0, c1, r0, r1))
        return false;
    for (int r = r0; r < r1; ++r) {
        const auto row = tiles.begin() + r * columns;
        if (std::find(row + c0, row + c1, std::uint8_t{1}) != row + c1)
            return true;
    }
    return false;
}

bool DamageTiles::covers(const SkIRect& pixels) const
{
    int c0, c1, r0, r1;
    if (!span(pixels, c0, c1, r0, r1))
        return true;
    for (int r = r0; r < r1; ++r) {
        const auto row = tiles.begin() + r * columns;
        if (std::find(row + c0, row + c1, std::uint8_t{0}) != row + c1)
            return false;
    }
    return true;
}

int DamageTiles::count() const
{
    return static_cast<int>(std::count(tiles.begin(), tiles.end(), std::uint8_t{1}));
}

void DamageTiles::rects(std::vector<backing::PixelRect>& out) const
{
    out.clear();
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* const row = tiles.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(columns);
        for (int c = 0; c < columns;) {
            if (row[c] == 0) {
                ++c;
                continue;
            }
            const int first = c;
            while (c < columns && row[c] != 0)
                ++c;
            out.push_back({first * size, r * size, std::min(width, c * size), std::min(height, (r + 1) * size)});
        }
    }
}

namespace {

// Every pixel an item can touch: its paint's bounds of the path under the
// matrix, rounded out with a margin for the anti-aliased edge; the whole layer
// when Skia cannot bound the paint.
SkIRect pixelBounds(const SkPath& path, const SkPaint& paint, const SkMatrix& matrix, int width, int height)
{
    const SkIRect everything = SkIRect::MakeWH(width, height);
    if (!paint.canComputeFastBounds())
        return everything;
    SkRect storage;
    SkRect bounds = paint.computeFastBounds(path.getBounds(), &storage);
    matrix.mapRect(&bounds);
    if (!bounds.isFinite())
        return everything;
    SkIRect pixels = bounds.roundOut();
    pixels.outset(2, 2);
    return pixels;
}

// The pixels whose backing reads plane texels of design columns [first, end)
// of design row j: a pixel samples two columns and two rows, the fill at its
// centre and the shadow one column left and two rows up, with a margin for
// the clamping at the edges.
SkIRect backingPixels(int first, int end, int j, int width, int height)
{
    const double kx = static_cast<double>(width) / kSceneWidth;
    const double ky = static_cast<double>(height) / kSceneHeight;
    return SkIRect::MakeLTRB(
        static_cast<int>(std::floor((first - 0.5) * kx - 2.5)), static_cast<int>(std::floor((j - 0.5) * ky - 2.5)),
        static_cast<int>(std::ceil((end + 1.5) * kx + 1.5)), static_cast<int>(std::ceil((j + 3.5) * ky + 1.5)));
}

// Adds the pixels whose backing differs between the two planes.
void addBackingDamage(const GroupRecord& record, const GroupDraw& group, DamageTiles& damage)
{
    for (int j = 0; j < kSceneHeight; ++j) {
        backing::RowTiles either = record.planeTiles[static_cast<std::size_t>(j)];
        either |= group.planeTiles[static_cast<std::size_t>(j)];
        const float* const before = record.plane.data() + j * kSceneWidth;
        const float* const now = group.plane.data() + j * kSceneWidth;
        either.forEachRun([&](int first, int end) {
            if (std::memcmp(before + first, now + first, static_cast<std::size_t>(end - first) * sizeof(float)) == 0)
                return; // most runs are kept whole
            for (int x = first; x < end; x += backing::kTileColumns) {
                const int stop = std::min(end, x + backing::kTileColumns);
                if (std::memcmp(before + x, now + x, static_cast<std::size_t>(stop - x) * sizeof(float)) != 0)
                    damage.add(backingPixels(x, stop, j, group.width, group.height));
            }
        });
    }
}

bool samePaint(const std::pair<SkPath, SkPaint>& a, const std::pair<SkPath, SkPaint>& b)
{
    return a.first == b.first && a.second == b.second;
}

// How far ahead a group of another length is searched for the next kept item.
constexpr std::size_t kLookAhead = 4;
constexpr int kLayerTile = 16; // pixels
constexpr int kMaskTile = 8; // texels

// Adds the pixels of every item of now not kept from before, and of every
// item of before not kept; kept items are matched in order.
void addChangedItems(const BackedItems& before, const BackedItems& now, const std::vector<SkIRect>& bounds,
                     const SkMatrix& matrix, DamageTiles& damage)
{
    const auto boundsBefore = [&](std::size_t i) {
        return pixelBounds(before[i].first, before[i].second, matrix, damage.pixelWidth(), damage.pixelHeight());
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < before.size() || j < now.size()) {
        if (i < before.size() && j < now.size() && samePaint(before[i], now[j])) {
            ++i;
            ++j;
            continue;
        }
        std::size_t skipBefore = 0;
        std::size_t skipNow = 0;
        if (before.size() != now.size())
            for (std::size_t d = 1; d <= kLookAhead && skipBefore + skipNow == 0; ++d) {
                if (i < before.size() && j + d < now.size() && samePaint(before[i], now[j + d]))
                    skipNow = d; // now[j, j + d) came in
                else if (i + d < before.size() && j < now.size() && samePaint(before[i + d], now[j]))
                    skipBefore = d; // before[i, i + d) went
            }
        if (skipBefore + skipNow == 0) {
            skipBefore = i < before.size() ? 1 : 0; // changed in place
            skipNow = j < now.size() ? 1 : 0;
        }
        for (; skipBefore > 0; --skipBefore)
            damage.add(boundsBefore(i++));
        for (; skipNow > 0; --skipNow)
            damage.add(bounds[j++]);
    }
}

// An item drawn over any damaged pixel is drawn whole, so its pixels all join
// the damage; until no item lies partly inside it. False when that is nearly
// everything: a whole repaint costs no more.
bool closeOver(GroupDamage& damage)
{
    damage.redraw.assign(damage.bounds.size(), 0);
    for (bool grown = true; grown;) {
        grown = false;
        for (std::size_t k = 0; k < damage.bounds.size(); ++k) {
            if (damage.redraw[k] != 0 || !damage.tiles.touches(damage.bounds[k]))
                continue;
            damage.redraw[k] = 1;
            if (!damage.tiles.covers(damage.bounds[k])) {
                damage.tiles.add(damage.bounds[k]);
                grown = true;
            }
        }
    }
    return damage.tiles.count() * 10 < damage.tiles.tileCount() * 9;
}

void boundsOf(const BackedItems& items, const SkMatrix& matrix, int width, int height, std::vector<SkIRect>& bounds)
{
    bounds.resize(items.size());
    for (std::size_t k = 0; k < items.size(); ++k)
        bounds[k] = pixelBounds(items[k].first, items[k].second, matrix, width, height);
}

} // namespace

bool findDamage(const GroupRecord& record, const GroupDraw& group, GroupDamage& damage)
{
    if (record.pixels != group.pixels || record.width != group.width || record.height != group.height
        || record.matrix != group.matrix || record.fill != group.fill || record.shadow != group.shadow
        || !(record.spread == group.spread) || record.plane.size() != group.plane.size())
        return false;
    damage.tiles.reset(group.width, group.height, kLayerTile);
    boundsOf(group.items, group.matrix, group.width, group.height, damage.bounds);
    addChangedItems(record.items, group.items, damage.bounds, group.matrix, damage.tiles);
    addBackingDamage(record, group, damage.tiles);
    return closeOver(damage);
}

bool findMaskDamage(const GroupRecord& record, const BackedItems& maskItems, GroupDamage& damage)
{
    if (!record.maskHeld)
        return false;
    damage.tiles.reset(kSceneWidth, kSceneHeight, kMaskTile);
    boundsOf(maskItems, SkMatrix::I(), kSceneWidth, kSceneHeight, damage.bounds);
    addChangedItems(record.maskItems, maskItems, damage.bounds, SkMatrix::I(), damage.tiles);
    return closeOver(damage);
}

void remember(GroupRecord& record, const GroupDraw& group)
{
    if (record.plane.size() != group.plane.size()) {
        record.plane = group.plane;
    } else {
        for (int j = 0; j < kSceneHeight; ++j) {
            backing::RowTiles either = record.planeTiles[static_cast<std::size_t>(j)];
            either |= group.planeTiles[static_cast<std::size_t>(j)];
            const std::size_t row = static_cast<std::size_t>(j) * kSceneWidth;
            either.forEachRun([&](int first, int end) {
                std::copy(group.plane.begin() + static_cast<std::ptrdiff_t>(row + first),
                          group.plane.begin() + static_cast<std::ptrdiff_t>(row + end),
                          record.plane.begin() + static_cast<std::ptrdiff_t>(row + first));
            });
        }
    }
    record.planeTiles = group.planeTiles;
    record.pixels = group.pixels;
    record.width = group.width;
    record.height = group.height;
    record.matrix = group.matrix;
    record.fill = group.fill;
    record.shadow = group.shadow;
    record.spread = group.spread;
    record.items = group.items;
    record.maskItems = group.maskItems;
    record.maskHeld = true;
}

} // namespace kelvo::ui
