/*
 * Builds a paper texture in passes, each reading what the one before it wrote. The coarse pass
 * fills warp offsets, hue and glow from two-octave noise at every second fine node. The fine pass
 * fills height from three octaves, and hue and glow interpolated from the coarse grids. The texel
 * pass resamples the fine grids and adds grain and wash colour. The image pass turns height and
 * its gradient into shading and contour lines, written as opaque ARGB pixels. The constructor
 * fills fibre and phase once. rebuild derives Setup and Ink, then runs every pass with eight lanes
 * when built for them and wideLanes is set, and with four otherwise.
 */
#include "ui/editor/context/PaperTexture.h"

#include "ui/editor/context/PaperLanes.h"
#include "ui/editor/context/PaperNoise.h"
#include "ui/render/WideKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvo::ui {

namespace {

using Texture = PaperTexture;

// Every helper of the passes below is inlined into its pass, and each pass
// into a function built for four or for eight lanes: a call would take the
// lanes out of their registers, and an eight-lane helper built on its own
// would not get the wider instructions.
#define KELVO_PAPER_LANES inline __attribute__((always_inline))

// Texels of a plane row beyond its end, so that a row's last group of eight
// reads in bounds.
constexpr int kRowPad = 7;

// Two octaves; the second scales the whole coordinate, offsets included.
// Each octave follows its own stream of points.
template <int N>
struct Fbm2 {
    using F = typename lanes::Lanes<N>::F;
    lanes::NoiseLanes<N> first, second;

    KELVO_PAPER_LANES F operator()(F x, F y, F z)
    {
        // The octaves are weighted 1 and 0.5, and the sum is divided by their total weight 1.5, so
        // the mix stays in the octaves' own range.
        return (first(x, y, z) + 0.5f * second(2.03f * x, 2.03f * y, 1.7f * z)) / 1.5f;
    }
};

struct Rgb {
    float r, g, b;
};

Rgb rgb(juce::Colour c)
{
    // Channels stay in 0..255 as floats; every colour blend below works in that scale.
    return {static_cast<float>(c.getRed()), static_cast<float>(c.getGreen()), static_cast<float>(c.getBlue())};
}

// Everything a rebuild derives once from its inputs.
struct Setup {
    // Noise-coordinate step per fine node along x and y; coarse nodes step by twice these.
    float sx, sy;
    // Scales the warp offsets; warping is skipped entirely when this is at most 0.001.
    float hazeAmp;
    // How far the wash moves from the wheel's first colour toward the hue's wheel colour, 0
    // leaving the first colour everywhere.
    float washAmount;
    float hueOffset;
    // Its sign picks the tint colour (amber when positive, sky otherwise) and its magnitude the
    // blend toward it.
    float tintAmount;
    Rgb tintColour;
    // Positive values blend toward white; negative values scale the colour by 1 + shineAmount.
    float shineAmount;
    bool glowOn;
    bool warpOn;
};

// A coarse grid at N fine nodes of a row starting at an even column: the
// coarse columns are column, column, column + 1, column + 1, ..., the even
// nodes sitting on coarse nodes (weight 0) and the odd ones halfway (weight 0.5).
template <int N>
KELVO_PAPER_LANES typename lanes::Lanes<N>::F fineBilinear(const std::vector<float>& grid, int row, int column,
                                                           float fy)
{
    using F = typename lanes::Lanes<N>::F;
    // row is a coarse row and column the coarse column of the group's first fine node, half the
    // fine column.
    const float* top = grid.data() + row * Texture::kCoarseColumns + column;
    const float* bottom = top + Texture::kCoarseColumns;
    F fx, topFrom, topTo, bottomFrom, bottomTo;
    for (int l = 0; l < N; ++l) {
        // For N = 4 the lanes read coarse columns column, column, column + 1, column + 1 with
        // weights 0, 0.5, 0, 0.5.
        fx[l] = (l & 1) != 0 ? 0.5f : 0.0f;
        topFrom[l] = top[l >> 1];
        topTo[l] = top[(l >> 1) + 1];
        bottomFrom[l] = bottom[l >> 1];
        bottomTo[l] = bottom[(l >> 1) + 1];
    }
    const F upper = topFrom + (topTo - topFrom) * fx;
    const F lower = bottomFrom + (bottomTo - bottomFrom) * fx;
    // fy is 0 on even fine rows, which sit on a coarse row, and 0.5 on odd ones halfway between
    // two rows.
    return upper + (lower - upper) * fy;
}

// N nodes of a row at a time; a row's last group may reach past its end.
template <int N>
KELVO_PAPER_LANES void buildCoarse(Texture& t, const Setup& s, float flow)
{
    using F = typename lanes::Lanes<N>::F;
    // Four separate noise sets, so the two warp axes, hue and glow each follow their own stream.
    Fbm2<N> warpOfX, warpOfY, hueNoise, glowNoise;
    // The fixed z offsets keep the fields apart; the flow terms move each through time at its own
    // rate.
    const F warpZx = lanes::splat<F>(21.0f + 0.7f * flow), warpZy = lanes::splat<F>(33.0f + 0.7f * flow);
    const F hueZ = lanes::splat<F>(50.0f + 0.5f * flow), glowZ = lanes::splat<F>(7.0f + 0.8f * flow);
    for (int j = 0; j < Texture::kCoarseRows; ++j) {
        // Coarse row j uses the coordinate of fine row 2j, with the same flow offsets as the fine
        // pass, so coarse node (j, k) lands on fine node (2j, 2k).
        const float rowV = static_cast<float>(2 * j) * s.sy + 0.12f * flow;
        for (int k0 = 0; k0 < Texture::kCoarseColumns; k0 += N) {
            // Lanes past the row's end are computed but never stored.
            const int count = std::min(N, Texture::kCoarseColumns - k0);
            const int n = j * Texture::kCoarseColumns + k0;
            F u, v = lanes::splat<F>(rowV);
            for (int l = 0; l < N; ++l)
                u[l] = static_cast<float>(2 * (k0 + l)) * s.sx + 0.35f * flow;
            if (s.warpOn) {
                // The offsets are stored before they are applied, so the fine pass interpolates
                // the very offsets used here.
                const F wx = s.hazeAmp * warpOfX(1.3f * u + 5.1f, 1.3f * v + 1.7f, warpZx);
                const F wy = s.hazeAmp * warpOfY(1.3f * u - 3.3f, 1.3f * v + 8.8f, warpZy);
                for (int l = 0; l < count; ++l) {
                    t.warpX[n + l] = wx[l];
                    t.warpY[n + l] = wy[l];
                }
                // Hue and glow are sampled at the warped position.
                u += wx;
                v += wy;
            }
            // The fine pass divides this by 6 again, so fineHue holds the hue in turns of the wash
            // wheel.
            const F hue = 6.0f * (1.6f * hueNoise(0.55f * u + 17.0f, 0.55f * v + 3.0f, hueZ) + s.hueOffset);
            for (int l = 0; l < count; ++l)
                t.coarseHue[n + l] = hue[l];
            if (s.glowOn) {
                // The 0.25 bias and the clamp give 0..1, so more area is lit than dark.
                const F glow = lanes::clamp01Lanes(1.6f * glowNoise(0.7f * u + 31.7f, 0.7f * v - 12.3f, glowZ) + 0.25f);
                for (int l = 0; l < count; ++l)
                    t.coarseGlow[n + l] = glow[l];
            }
        }
    }
}

// buildFine finishes each row in groups of four, which then end exactly at the row's end, and
// every store writes a whole group.
static_assert(PaperTexture::kFineColumns % 4 == 0, "fine rows are whole groups of four");

// The fine grids at N nodes of row r from column c0, each octave following
// its own stream of points.
template <int N>
KELVO_PAPER_LANES void fineGroup(Texture& t, const Setup& s, float flow, lanes::NoiseLanes<N> (&octaves)[3], int r,
                                 int c0)
{
    using F = typename lanes::Lanes<N>::F;
    // Fine node (r, c) lies in coarse cell (r / 2, c / 2), with odd indices halfway across.
    const int row = r >> 1, column = c0 >> 1;
    const float fy = (r & 1) != 0 ? 0.5f : 0.0f;
    // iota gives lane offsets 0..N-1, so lane l takes fine column c0 + l.
    F u = (lanes::iota<F>() + static_cast<float>(c0)) * s.sx + 0.35f * flow;
    F v = lanes::splat<F>(static_cast<float>(r) * s.sy + 0.12f * flow);
    if (s.warpOn) {
        u += fineBilinear<N>(t.warpX, row, column, fy);
        v += fineBilinear<N>(t.warpY, row, column, fy);
    }
    F x = u, y = v, z = lanes::splat<F>(flow), sum = lanes::splat<F>(0.0f);
    float weight = 1.0f;
    // Three octaves weighted 1, 0.5 and 0.25, each with coordinates scaled up from the one before.
    for (auto& octave : octaves) {
        sum += weight * octave(x, y, z);
        x *= 2.03f;
        y *= 2.03f;
        z *= 1.7f;
        weight *= 0.5f;
    }
    // Divides by the total weight 1.75, then gains 1.9 and clamps. For example, a sum of 1.0 gives
    // about 1.086, which clamps to 1.
    F height = sum / 1.75f * 1.9f;
    height = height < -1.0f ? -1.0f : height;
    height = 1.0f < height ? 1.0f : height;
    const int n = r * Texture::kFineColumns + c0;
    lanes::store(&t.fineHeight[n], height);
    lanes::store(&t.fineHue[n], fineBilinear<N>(t.coarseHue, row, column, fy) / 6.0f);
    // With the glow off, fineGlow is left as it was; the texel pass then does not read it.
    if (s.glowOn)
        lanes::store(&t.fineGlow[n], fineBilinear<N>(t.coarseGlow, row, column, fy));
}

// Rows in groups of N nodes; what is left of a row in groups of four.
template <int N>
KELVO_PAPER_LANES void buildFine(Texture& t, const Setup& s, float flow)
{
    lanes::NoiseLanes<N> octaves[3];
    // Tail groups use their own four-lane octaves; for N = 4 the tail loop never runs.
    lanes::NoiseLanes<4> tailOctaves[3];
    for (int r = 0; r < Texture::kFineRows; ++r) {
        int c0 = 0;
        for (; c0 + N <= Texture::kFineColumns; c0 += N)
            fineGroup<N>(t, s, flow, octaves, r, c0);
        for (; c0 < Texture::kFineColumns; c0 += 4)
            fineGroup<4>(t, s, flow, tailOctaves, r, c0);
    }
}

// N neighbouring texels of a row; a group reaching past the row's end
// repeats its last texel.
template <int N>
KELVO_PAPER_LANES typename lanes::Lanes<N>::F texels(const float (&row)[Texture::kColumns], int cx0)
{
    using F = typename lanes::Lanes<N>::F;
    // The whole group lies inside the row, so one load serves.
    if (cx0 + N <= Texture::kColumns)
        return lanes::load<F>(row + cx0);
    F v;
    for (int l = 0; l < N; ++l)
        v[l] = row[std::min(cx0 + l, Texture::kColumns - 1)];
    return v;
}

// Where each texel column samples the fine grids: its cell column and the
// weight inside it, for the 207 columns and a few more so the last group
// reads in bounds (the extra lanes repeat the last column and are never
// stored).
struct FineColumns {
    int index[Texture::kColumns + kRowPad];
    float weight[Texture::kColumns + kRowPad];
};

FineColumns fineColumns()
{
    FineColumns f{};
    for (int cx = 0; cx < Texture::kColumns + kRowPad; ++cx) {
        // Texel centres sit every 3 units, limited to 619, and map onto 0..123 fine columns. For
        // cx = 0 the centre is 1.5, giving gx = 0.298, index 0 and weight 0.298.
        const float centre = (static_cast<float>(std::min(cx, Texture::kColumns - 1)) + 0.5f) * 3.0f;
        const float gx = std::min(centre, 619.0f) * 123.0f / 619.0f;
        // The limit keeps index + 1, read as the right neighbour, inside the row.
        f.index[cx] = std::min(static_cast<int>(gx), Texture::kFineColumns - 2);
        f.weight[cx] = gx - static_cast<float>(f.index[cx]);
    }
    return f;
}

// One fine row resampled at the texel columns: for each grid, the values at
// each texel's cell column and at the column after it. Texel rows step through
// the fine rows, so each is resampled once and the corners of a group of four
// texels become plain loads.
struct FineRowSamples {
    static constexpr int kGrids = 3; // height, glow, hue
    float left[kGrids][Texture::kColumns + kRowPad];
    float right[kGrids][Texture::kColumns + kRowPad];
};

void resampleFineRow(FineRowSamples& out, const std::vector<float>* const (&grids)[FineRowSamples::kGrids], int fineRow,
                     const FineColumns& columns)
{
    for (int g = 0; g < FineRowSamples::kGrids; ++g) {
        // A null grid (glow off) is skipped, leaving that slot's old values. They are unread,
        // because the glow is only sampled when it is on.
        if (grids[g] == nullptr)
            continue;
        const float* row = grids[g]->data() + fineRow * Texture::kFineColumns;
        for (int cx = 0; cx < Texture::kColumns + kRowPad; ++cx) {
            out.left[g][cx] = row[columns.index[cx]];
            out.right[g][cx] = row[columns.index[cx] + 1];
        }
    }
}

// A grid sampled at N texels from its resampled rows above and below.
template <int N>
KELVO_PAPER_LANES typename lanes::Lanes<N>::F sampleFine(const FineRowSamples& top, const FineRowSamples& bottom,
                                                         int grid, float fy, const FineColumns& columns, int cx0)
{
    using F = typename lanes::Lanes<N>::F;
    const F a = lanes::load<F>(top.left[grid] + cx0), b = lanes::load<F>(top.right[grid] + cx0);
    const F c = lanes::load<F>(bottom.left[grid] + cx0), d = lanes::load<F>(bottom.right[grid] + cx0);
    const F fx = lanes::load<F>(columns.weight + cx0);
    const float gy = 1.0f - fy;
    // The four bilinear weights sum to 1 for any fx and fy.
    return gy * (1.0f - fx) * a + gy * fx * b + fy * (1.0f - fx) * c + fy * fx * d;
}

// Per texel, a lattice value interpolated through time, flattened back to an
// even spread and folded into 0..0.45.
template <class F>
KELVO_PAPER_LANES F sparkle(int cx0, int ry, F z)
{
    using namespace lanes;
    using U = typename Lanes<kCount<F>>::U;
    F k;
    // layer is the whole part of time, k its floor; q below is the faded fraction between layer
    // and layer + 1.
    const U layer = (U)floorLanes(z, k);
    const F q = fadeLanes(z - k);
    const U nodeI = iota<U>() + static_cast<std::uint32_t>(cx0);
    // Each texel column and row hashes to its own node, so neighbouring texels sparkle
    // independently.
    const U nodes = nodeI * kHashI ^ static_cast<std::uint32_t>(ry) * kHashJ;
    const U hk = (layer + 99u) * kHashK;
    // a and b are the node's values in two consecutive time layers.
    const F a = latticeLanes(nodes ^ hk), b = latticeLanes(nodes ^ (hk + kHashK));
    // Blending two independent values shrinks their spread by sqrt(q^2 + (1 - q)^2), 0.707 at q =
    // 0.5. Dividing by that keeps the twinkle equally strong at every moment.
    const F s = (a + (b - a) * q) / sqrtLanes(q * q + (1.0f - q) * (1.0f - q));
    const F level = 0.5f * s + 0.5f;
    return level < 0.0f ? 0.0f : 0.45f * minLanes(splat<F>(1.0f), level);
}

template <int N>
struct RgbLanes {
    typename lanes::Lanes<N>::F r, g, b;
};

template <int N>
KELVO_PAPER_LANES RgbLanes<N> lerp(const RgbLanes<N>& a, const RgbLanes<N>& b, typename lanes::Lanes<N>::F t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

template <int N>
KELVO_PAPER_LANES RgbLanes<N> lanesOf(Rgb c)
{
    using F = typename lanes::Lanes<N>::F;
    return {lanes::splat<F>(c.r), lanes::splat<F>(c.g), lanes::splat<F>(c.b)};
}

// The wash wheel closes from wash3 back to wash1; its first two colours are
// repeated at the end, so a position in 0..6 finds both colours it lies
// between without wrapping. One colour a row (red, green, blue, unused), so a
// lane's colour is one load.
struct WashWheel {
    float colours[8][4];
};

WashWheel washWheelOf(const Palette& p)
{
    // Indices 6 and 7 repeat wash1 and wash2, so from = 5 blends wash3 into wash1 and to never
    // needs wrapping.
    const juce::Colour order[8] = {p.wash1, p.wash2, p.wash4, p.wash5, p.wash6, p.wash3, p.wash1, p.wash2};
    WashWheel wheel{};
    for (int i = 0; i < 8; ++i) {
        const Rgb c = rgb(order[i]);
        wheel.colours[i][0] = c.r;
        wheel.colours[i][1] = c.g;
        wheel.colours[i][2] = c.b;
    }
    return wheel;
}

// The wheel colours at four lanes' indices, turned from one colour a lane
// into one channel a vector.
KELVO_PAPER_LANES RgbLanes<4> wheelColours4(const WashWheel& wheel, const int* index)
{
    using lanes::F4;
    const F4 a = lanes::load(wheel.colours[index[0]]), b = lanes::load(wheel.colours[index[1]]);
    const F4 c = lanes::load(wheel.colours[index[2]]), d = lanes::load(wheel.colours[index[3]]);
    // The four lanes' rows are transposed: r becomes a[0], b[0], c[0], d[0], and likewise g and b;
    // the unused fourth entries are dropped.
    const F4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const F4 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    return {__builtin_shufflevector(ab01, cd01, 0, 1, 4, 5), __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7),
            __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5)};
}

template <int N>
KELVO_PAPER_LANES RgbLanes<N> wheelColours(const WashWheel& wheel, const int (&index)[N])
{
    if constexpr (N == 4) {
        return wheelColours4(wheel, index);
    } else {
        // Eight lanes are two transposes of four, joined.
        const RgbLanes<4> low = wheelColours4(wheel, index), high = wheelColours4(wheel, index + 4);
        return {lanes::joined(low.r, high.r), lanes::joined(low.g, high.g), lanes::joined(low.b, high.b)};
    }
}

template <int N>
KELVO_PAPER_LANES RgbLanes<N> washColour(const WashWheel& wheel, const Setup& s, typename lanes::Lanes<N>::F h)
{
    using namespace lanes;
    using F = typename Lanes<N>::F;
    using I = typename Lanes<N>::I;
    F whole;
    floorLanes(h, whole);
    // For example, h = -0.3 has whole part -1, so pos = 4.2. That blends wheel colour 4 into 5 at
    // t = 0.2, giving a smoothstep weight of 0.104.
    const F pos = 6.0f * (h - whole); // 0..6: a fraction may round up to 1
    F posFloor;
    I index = floorLanes(pos, posFloor);
    index = index < 0 ? 0 : index; // only a not-a-number hue leaves 0..6: keep the reads in the table
    // When pos rounds up to 6, index 6 reads rows 6 and 7, which are still in the table.
    index = index > 6 ? 6 : index;
    int from[N], to[N];
    std::memcpy(from, &index, sizeof from);
    index += 1;
    std::memcpy(to, &index, sizeof to);
    const F t = pos - posFloor;
    const F w = t * t * (3.0f - 2.0f * t);
    // The base is wash1, the wheel's first colour, so a washAmount of 0 ignores the hue.
    const RgbLanes<N> base{splat<F>(wheel.colours[0][0]), splat<F>(wheel.colours[0][1]), splat<F>(wheel.colours[0][2])};
    const RgbLanes<N> blended = lerp<N>(wheelColours<N>(wheel, from), wheelColours<N>(wheel, to), w);
    RgbLanes<N> c = lerp<N>(base, blended, splat<F>(s.washAmount));
    if (s.tintAmount != 0.0f)
        c = lerp<N>(c, lanesOf<N>(s.tintColour), splat<F>(std::abs(s.tintAmount)));
    if (s.shineAmount > 0.0f)
        c = lerp<N>(c, lanesOf<N>(Rgb{255.0f, 255.0f, 255.0f}), splat<F>(s.shineAmount));
    else if (s.shineAmount < 0.0f)
        c = {c.r * (1.0f + s.shineAmount), c.g * (1.0f + s.shineAmount), c.b * (1.0f + s.shineAmount)};
    return c;
}

// Four texels' colours back into the red, green, blue interleaved plane.
KELVO_PAPER_LANES void storeWash(float* p, const RgbLanes<4>& c)
{
    using lanes::F4;
    // Writes 12 floats, r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3, from the three channel vectors.
    const F4 rg01 = __builtin_shufflevector(c.r, c.g, 0, 4, 1, 5), rg23 = __builtin_shufflevector(c.r, c.g, 2, 6, 3, 7);
    lanes::store(p, __builtin_shufflevector(rg01, c.b, 0, 1, 4, 2));
    lanes::store(p + 4, __builtin_shufflevector(__builtin_shufflevector(rg01, c.b, 3, 5, 3, 3), rg23, 0, 1, 4, 5));
    lanes::store(p + 8, __builtin_shufflevector(c.b, rg23, 2, 6, 7, 3));
}

KELVO_PAPER_LANES void storeWash(float* p, const RgbLanes<8>& c)
{
    using namespace lanes;
    storeWash(p, RgbLanes<4>{lowHalf(c.r), lowHalf(c.g), lowHalf(c.b)});
    // The upper four texels start 12 floats on, three channels each.
    storeWash(p + 12, RgbLanes<4>{highHalf(c.r), highHalf(c.g), highHalf(c.b)});
}

template <int N>
KELVO_PAPER_LANES void buildTexels(Texture& t, const Palette& palette, const Setup& s, float shimmerPhase)
{
    using F = typename lanes::Lanes<N>::F;
    const WashWheel wheel = washWheelOf(palette);
    const FineColumns columns = fineColumns();
    enum { kHeight, kGlow, kHue };
    const std::vector<float>* const grids[FineRowSamples::kGrids] = {&t.fineHeight, s.glowOn ? &t.fineGlow : nullptr,
                                                                     &t.fineHue};
    FineRowSamples samples[2];
    int heldRow[2] = {-1, -1}; // fine rows in samples, any order
    for (int ry = 0; ry < Texture::kRows; ++ry) {
        // Texel centres every 3 units, limited to 399, map onto 0..79 fine rows; ry = 0 gives gy =
        // 0.297.
        const float gy = std::min((static_cast<float>(ry) + 0.5f) * 3.0f, 399.0f) * 79.0f / 399.0f;
        const int iy = std::min(static_cast<int>(gy), Texture::kFineRows - 2);
        const float fy = gy - static_cast<float>(iy);
        // Successive texel rows move less than one fine row, so iy rises by at most one. After the
        // first texel row, at most one fine row is resampled per texel row.
        const FineRowSamples* held[2] = {nullptr, nullptr}; // rows iy and iy + 1
        for (int wanted = 0; wanted < 2; ++wanted)
            for (int slot = 0; slot < 2; ++slot)
                if (heldRow[slot] == iy + wanted)
                    held[wanted] = &samples[slot];
        for (int wanted = 0; wanted < 2; ++wanted) {
            if (held[wanted] != nullptr)
                continue;
            // Picks the slot not holding the other wanted row, so that row is not overwritten. On
            // the first row, slots 0 and 1 are filled in turn.
            const int slot = held[1 - wanted] == &samples[0] ? 1 : 0; // the slot not in use
            resampleFineRow(samples[slot], grids, iy + wanted, columns);
            heldRow[slot] = iy + wanted;
            held[wanted] = &samples[slot];
        }
        const FineRowSamples &top = *held[0], &bottom = *held[1];
        for (int cx0 = 0; cx0 < Texture::kColumns; cx0 += N) {
            const int count = std::min(N, Texture::kColumns - cx0);
            const F fibre = texels<N>(t.fibre[ry], cx0), phase = texels<N>(t.phase[ry], cx0);
            const F height = sampleFine<N>(top, bottom, kHeight, fy, columns, cx0);
            const F glow = s.glowOn ? sampleFine<N>(top, bottom, kGlow, fy, columns, cx0) : lanes::splat<F>(0.0f);
            // phase shifts each texel's sparkle in time, so texels do not twinkle together.
            const F grain = 0.55f * fibre + sparkle(cx0, ry, shimmerPhase + phase);
            const RgbLanes<N> c = washColour<N>(wheel, s, sampleFine<N>(top, bottom, kHue, fy, columns, cx0));
            // Full groups store whole vectors; the row's last partial group stores lane by lane.
            if (count == N) {
                lanes::store(&t.heightMap[ry][cx0], height);
                lanes::store(&t.glowMap[ry][cx0], glow);
                lanes::store(&t.grain[ry][cx0], grain);
                storeWash(t.colour[ry][cx0], c);
                continue;
            }
            for (int l = 0; l < count; ++l) {
                const int cx = cx0 + l;
                t.heightMap[ry][cx] = height[l];
                t.glowMap[ry][cx] = glow[l];
                t.grain[ry][cx] = grain[l];
                t.colour[ry][cx][0] = c.r[l];
                t.colour[ry][cx][1] = c.g[l];
                t.colour[ry][cx][2] = c.b[l];
            }
        }
    }
}

// Per-rebuild constants of the image pass.
struct Ink {
    // Night look is look 2; it inverts the line direction and uses its own stain blend in the
    // image pass.
    bool night;
    // Day exposure is tripled; night uses it as given.
    float expo;
    // For example, day exposure 0.1 gives expo 0.3 and lineStrength 0.55 * 0.65 = 0.3575.
    float lineStrength;
    float glowLevel;
    float sheen;
    Rgb paper, shade, glowColour;
    Rgb lineTint;
    // Height of the first contour line; each further line lies 0.14 beyond it, with the depth sign
    // flipped by day.
    float firstLevel;
    // 1 + trunc(2.5 * feed): feed 0 gives one line, feed 1 three.
    int lineCount;
};

Ink inkOf(const Palette& palette, int look, float feed, float exposure, float glowLevel, float sheen, float burnSmooth)
{
    Ink ink{};
    ink.night = look == 2;
    ink.expo = exposure * (ink.night ? 1.0f : 3.0f);
    ink.lineStrength = 0.55f * std::min(1.0f, 0.35f + ink.expo);
    ink.glowLevel = glowLevel;
    ink.sheen = sheen;
    ink.paper = rgb(palette.paper);
    ink.shade = rgb(palette.shade);
    // The 0.001 floor avoids dividing by zero. With burnSmooth 0.2 and glowLevel 0.5 the ratio is
    // 0.14, and toAmber is 0.112, capped at 0.8.
    const float ratio = 0.35f * burnSmooth / std::max(glowLevel, 0.001f);
    const float toAmber = ratio < 0.0f ? 0.0f : 0.8f * std::min(1.0f, ratio);
    ink.glowColour = rgb(palette.verb.interpolatedWith(palette.amber, toAmber));
    // lineTint scales the wash colour to give the contour lines' colour.
    if (ink.night)
        ink.lineTint = {1.25f, 1.25f, 1.25f};
    else if (palette.glow.getAlpha() == 0)
        ink.lineTint = {0.6f, 0.6f, 0.6f};
    else
        ink.lineTint = {palette.glow.getRed() / 255.0f, palette.glow.getGreen() / 255.0f,
                        palette.glow.getBlue() / 255.0f};
    ink.firstLevel = ink.night ? 0.3f : 0.105f;
    ink.lineCount = 1 + static_cast<int>(2.5f * feed);
    return ink;
}

// The wash colours of four neighbouring texels, one lane each; a group
// reaching past the row's end repeats its last texel.
KELVO_PAPER_LANES RgbLanes<4> washOf4(const float (&row)[Texture::kColumns][3], int cx0)
{
    using lanes::F4;
    if (cx0 + 4 <= Texture::kColumns) {
        // Three loads cover four interleaved texels, and the shuffles regroup them into r, g and b
        // vectors.
        const F4 a = lanes::load(row[cx0]), b = lanes::load(row[cx0] + 4), c = lanes::load(row[cx0] + 8);
        const F4 r = __builtin_shufflevector(__builtin_shufflevector(a, b, 0, 3, 6, 6), c, 0, 1, 2, 5);
        const F4 g = __builtin_shufflevector(__builtin_shufflevector(a, b, 1, 4, 7, 7), c, 0, 1, 2, 6);
        const F4 bl = __builtin_shufflevector(__builtin_shufflevector(a, b, 2, 5, 5, 5), c, 0, 1, 4, 7);
        return {r, g, bl};
    }
    float channels[3][4];
    for (int l = 0; l < 4; ++l)
        for (int ch = 0; ch < 3; ++ch)
            channels[ch][l] = row[std::min(cx0 + l, Texture::kColumns - 1)][ch];
    return {lanes::load(channels[0]), lanes::load(channels[1]), lanes::load(channels[2])};
}

// The same for N texels.
template <int N>
KELVO_PAPER_LANES RgbLanes<N> washOf(const float (&row)[Texture::kColumns][3], int cx0)
{
    if constexpr (N == 4) {
        return washOf4(row, cx0);
    } else {
        const RgbLanes<4> low = washOf4(row, cx0), high = washOf4(row, cx0 + 4);
        return {lanes::joined(low.r, high.r), lanes::joined(low.g, high.g), lanes::joined(low.b, high.b)};
    }
}

// The texels' pixels: each channel rounded and limited to 0..255, opaque.
template <int N>
KELVO_PAPER_LANES void storePixels(std::uint32_t* line, int cx0, int count, const RgbLanes<N>& c)
{
    using F = typename lanes::Lanes<N>::F;
    using I = typename lanes::Lanes<N>::I;
    using U = typename lanes::Lanes<N>::U;
    auto channel = [](F v) {
        // Adding 0.5 before truncation rounds to nearest: 127.6 becomes 128.1, which truncates to
        // 128. Clamping comes first, so the conversion never overflows.
        v += 0.5f;
        v = v < 0.0f ? 0.0f : v;
        v = 255.0f < v ? 255.0f : v;
        return (U) __builtin_convertvector(v, I);
    };
    // Alpha is fully opaque, with red, green and blue in the lower three bytes.
    const U argb = 0xff000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
    if (count == N) {
        std::memcpy(line + cx0, &argb, sizeof argb);
        return;
    }
    for (int l = 0; l < count; ++l)
        line[cx0 + l] = argb[l];
}

template <int N, bool night>
KELVO_PAPER_LANES void paintImage(Texture& t, const Ink& ink)
{
    using namespace lanes;
    using F = typename Lanes<N>::F;
    using I = typename Lanes<N>::I;
    juce::Image::BitmapData pixels(t.image, juce::Image::BitmapData::writeOnly);
    const auto& heights = t.heightMap;
    const RgbLanes<N> paper = lanesOf<N>(ink.paper), shade = lanesOf<N>(ink.shade),
                      glowColour = lanesOf<N>(ink.glowColour);
    const RgbLanes<N> glowShare =
        lanesOf<N>({ink.glowColour.r / 255.0f, ink.glowColour.g / 255.0f, ink.glowColour.b / 255.0f});
    const float flat = 1.0f - ink.sheen, sheenTwice = 2.0f * ink.sheen;
    for (int ry = 0; ry < Texture::kRows; ++ry) {
        const int up = std::max(ry - 1, 0), down = std::min(ry + 1, Texture::kRows - 1);
        // Inner rows use a central difference over two rows, halved; the first and last rows use a
        // one-sided difference over one.
        const float inverseRowSpan = down - up == 2 ? 0.5f : 1.0f;
        auto* line = reinterpret_cast<std::uint32_t*>(pixels.getLinePointer(ry));
        for (int cx0 = 0; cx0 < Texture::kColumns; cx0 += N) {
            const int count = std::min(N, Texture::kColumns - cx0);
            F left, right, inverseColumnSpan = splat<F>(0.5f); // halving is exact
            // The fast path needs both neighbours of every lane inside the row; edge groups clamp
            // per lane and switch to the one-sided span.
            if (cx0 > 0 && cx0 + N + 1 <= Texture::kColumns) {
                left = load<F>(&heights[ry][cx0 - 1]);
                right = load<F>(&heights[ry][cx0 + 1]);
            } else {
                for (int l = 0; l < N; ++l) {
                    const int cx = std::min(cx0 + l, Texture::kColumns - 1);
                    const int li = std::max(cx - 1, 0), ri = std::min(cx + 1, Texture::kColumns - 1);
                    left[l] = heights[ry][li];
                    right[l] = heights[ry][ri];
                    inverseColumnSpan[l] = ri - li == 2 ? 0.5f : 1.0f;
                }
            }
            const F f = texels<N>(heights[ry], cx0);
            const F gx = (right - left) * inverseColumnSpan;
            const F gy = (texels<N>(heights[down], cx0) - texels<N>(heights[up], cx0)) * inverseRowSpan;
            // The floor keeps perG finite on flat paper.
            const F g = maxLanes(sqrtLanes(gx * gx + gy * gy), splat<F>(1e-4f));
            const F perG = 1.0f / g; // one division for the lines' three
            const F grain = texels<N>(t.grain[ry], cx0);
            const F lgt = flat + sheenTwice * grain;
            const F glowMap = texels<N>(t.glowMap[ry], cx0);
            const F gl = glowMap * glowMap * ink.glowLevel; // 0 wherever the glow is off
            const RgbLanes<N> a = washOf<N>(t.colour[ry], cx0);
            RgbLanes<N> c;
            if constexpr (night) {
                const I below = f < 0.0f;
                // Below zero the shade colour darkens with depth; above zero the wash colour
                // strengthens at 1.2 times the height.
                const F d = lgt * ink.expo * (below ? -f : 1.2f * f);
                const RgbLanes<N> stain{below ? shade.r : a.r, below ? shade.g : a.g, below ? shade.b : a.b};
                c = lerp<N>(lerp<N>(paper, stain, d), glowColour, gl);
            } else {
                const F m = sqrtLanes(g * g * (1.0f / 6.0f) + 0.0049f);
                const F perM = 1.0f / m;
                // A Gaussian edge around height -0.09. Its width m grows with the slope, so steep
                // edges do not become too thin.
                const F edge = (-0.09f - f) * perM;
                const F edgeSquared = edge * edge;
                const F e = expNegativeLanes(edgeSquared);
                const F g2 = maxLanes(g, splat<F>(0.05f));
                // A smoothstep fill that rises for heights below about -0.105, with a ramp as wide
                // as the slope (at least 0.05).
                const F st = clamp01Lanes((-f - (0.105f - 0.5f * g2)) / g2);
                const F ss = st * st * (3.0f - 2.0f * st);
                const F d = clamp01Lanes(lgt * (((0.07f * perM) * e * 0.6f + ss) * ink.expo * 0.6f));
                const F keep = 1.0f - d, keepGlow = 1.0f - gl;
                const F share = d * (1.0f / 255.0f);
                // The wash acts as a multiplier on the paper, weighted by d; d = 0 leaves the
                // paper colour.
                c = {paper.r * (keep + share * a.r), paper.g * (keep + share * a.g), paper.b * (keep + share * a.b)};
                // The glow multiplies in the same way, weighted by gl.
                c = {c.r * (keepGlow + gl * glowShare.r), c.g * (keepGlow + gl * glowShare.g),
                     c.b * (keepGlow + gl * glowShare.b)};
            }
            // Night lines mark heights above zero; day lines mark depths below it.
            const F fs = night ? f : -f;
            F alpha = splat<F>(0.0f);
            for (int i = 0; i < ink.lineCount; ++i) {
                // Dividing by the gradient turns the distance in height into roughly texels, so
                // lines keep a steady width on any slope.
                const F lt = (fs - (ink.firstLevel + 0.14f * static_cast<float>(i))) * perG;
                // A tent reaching 1 at lt = 0.5 and 0 at lt = -0.5 and 1.5; overlapping lines take
                // the strongest.
                alpha = maxLanes(alpha, clamp01Lanes(minLanes(1.5f - lt, lt + 0.5f)));
            }
            const RgbLanes<N> lineColour{minLanes(splat<F>(255.0f), a.r * ink.lineTint.r),
                                         minLanes(splat<F>(255.0f), a.g * ink.lineTint.g),
                                         minLanes(splat<F>(255.0f), a.b * ink.lineTint.b)};
            // With no line the pull is 0 and leaves the colour exactly as it is.
            c = lerp<N>(c, lineColour, alpha * minLanes(splat<F>(1.0f), (0.5f * grain + 0.75f) * ink.lineStrength));
            storePixels<N>(line, cx0, count, c);
        }
    }
}

// The passes after the scalars, N lanes at a time.
template <int N>
KELVO_PAPER_LANES void buildPasses(Texture& t, const Palette& palette, const Setup& s, const Ink& ink, float flow,
                                   float shimmerPhase)
{
    buildCoarse<N>(t, s, flow);
    buildFine<N>(t, s, flow);
    buildTexels<N>(t, palette, s, shimmerPhase);
    // Night is a template argument, so its choice sits outside every pixel loop.
    if (ink.night)
        paintImage<N, true>(t, ink);
    else
        paintImage<N, false>(t, ink);
}

void buildPassesFour(Texture& t, const Palette& palette, const Setup& s, const Ink& ink, float flow, float shimmerPhase)
{
    buildPasses<4>(t, palette, s, ink, flow, shimmerPhase);
}

#if KELVO_UI_AVX2
KELVO_AVX2 void buildPassesEight(Texture& t, const Palette& palette, const Setup& s, const Ink& ink, float flow,
                                 float shimmerPhase)
{
    buildPasses<8>(t, palette, s, ink, flow, shimmerPhase);
}
#endif

#undef KELVO_PAPER_LANES

} // namespace

PaperTexture::PaperTexture()
    : fineHeight(kFineRows * kFineColumns, 0.0f), fineGlow(kFineRows * kFineColumns, 0.0f),
      fineHue(kFineRows * kFineColumns, 0.0f), warpX(kCoarseRows * kCoarseColumns, 0.0f),
      warpY(kCoarseRows * kCoarseColumns, 0.0f), coarseHue(kCoarseRows * kCoarseColumns, 0.0f),
      coarseGlow(kCoarseRows * kCoarseColumns, 0.0f), fibre{}, phase{}, heightMap{}, glowMap{}, grain{}, colour{},
      image(juce::Image::ARGB, kColumns, kRows, true)
{
    for (int ry = 0; ry < kRows; ++ry) {
        // The same texel-centre mapping as the texel pass, truncated to whole nodes; ry = 0 gives
        // yi = 1.
        const int yi = static_cast<int>(std::min((static_cast<float>(ry) + 0.5f) * 3.0f, 399.0f));
        for (int cx = 0; cx < kColumns; ++cx) {
            const int xi = static_cast<int>(std::min((static_cast<float>(cx) + 0.5f) * 3.0f, 619.0f));
            fibre[ry][cx] =
                0.5f * paperNoise(0.42f * static_cast<float>(xi), 0.42f * static_cast<float>(yi), 3.3f) + 0.5f;
            // A per-texel lattice value mapped to 0..1, used as the sparkle's time offset.
            phase[ry][cx] = 0.5f * (paperLattice(xi, yi, 7) + 1.0f);
        }
    }
}

PaperTexture::~PaperTexture() = default;

void PaperTexture::rebuild(const Palette& palette, int look, float gateLevel, float haze, float width, float shine,
                           float tint, float feed, float blend, float space, float choir, int interval,
                           float widthDefault, float shineDefault, float tintDefault, float blendDefault,
                           float spaceDefault, float choirDefault, float flow, float exposure, float glowLevel,
                           float transient, float sheen, float shimmerPhase, float burnSmooth)
{
    static constexpr float kIntervalShift[3] = {0.25f, 0.5f, 0.0f}; // fourth, fifth, octave

    Setup s{};
    // At the default space the scale is 200 and sy is 0.025. One unit above the default divides
    // the scale by about 3.03, giving smaller features.
    const float scale = 200.0f * std::exp2(1.6f * (spaceDefault - space));
    // The ratio is 1 at the default width; a wider setting lowers sx, stretching the pattern
    // horizontally.
    const float widthRatio = (0.5714f * width + 0.6f) / (0.5714f * widthDefault + 0.6f);
    s.sy = 5.0f / scale;
    s.sx = s.sy / widthRatio;
    // Blend above its default shrinks the warp. For example, haze 1, blend 0.75 and a default of
    // 0.5 give 0.55 * 0.5 = 0.275.
    s.hazeAmp = 0.55f * haze * std::min(1.0f, (1.0f - blend) / std::max(1.0f - blendDefault, 0.01f));
    s.washAmount = std::min(1.0f, blend / std::max(blendDefault, 0.01f)) * palette.washGain * 0.38f;
    // interval is clamped to 0..2 before indexing the shift table.
    s.hueOffset = 0.04f * flow + 0.2f * gateLevel + 0.3f * transient + kIntervalShift[std::clamp(interval, 0, 2)]
        + 0.15f * (choir - choirDefault);
    s.tintAmount = 0.7f * (tintDefault - tint);
    s.tintColour = rgb(s.tintAmount > 0.0f ? palette.amber : palette.sky);
    s.shineAmount = 0.6f * (shine - shineDefault);
    // These thresholds let the passes skip glow and warp work entirely.
    s.glowOn = glowLevel > 0.001f;
    s.warpOn = s.hazeAmp > 0.001f;

    const Ink ink = inkOf(palette, look, feed, exposure, glowLevel, sheen, burnSmooth);
#if KELVO_UI_AVX2
    if (wideLanes) {
        buildPassesEight(*this, palette, s, ink, flow, shimmerPhase);
        return;
    }
#endif
    buildPassesFour(*this, palette, s, ink, flow, shimmerPhase);
}

} // namespace kelvo::ui
