// The space knob's drawing: a small room in one-point perspective whose back
// wall recedes as the value grows, its walls fading, its sight lines breaking
// into dashes, stars and dust appearing, inside a sketchy frame.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

namespace {

// Builds a closed outline through the four corners in the order given. Callers pass corners in one
// winding order, so each edge meets the next and the outline does not cross itself.
juce::Path quad(juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> d)
{
    juce::Path p;
    p.startNewSubPath(a);
    p.lineTo(b);
    p.lineTo(c);
    p.lineTo(d);
    p.closeSubPath();
    return p;
}

} // namespace

std::vector<Layer> space(float v, float t, const Palette& pal)
{
    // The backdrop amount. The ratio inside is 0 at v=0.25 and 1 at v=0.9, so the backdrop stays
    // off for the lower quarter of the knob's travel; for example, v=0.575 gives a ratio of 0.5.
    const float b = smoothstep(clamp01((v - 0.25f) / 0.65f));
    // The walls' opacity. Its ratio runs from 0 at v=0.15 to 1 at v=1.0, and when the eased ratio
    // reaches 1 the walls bottom out at 1-0.88=0.12.
    const float o = 1.0f - 0.88f * smoothstep(clamp01((v - 0.15f) / 0.85f));
    // Half the back wall's side: 15 at v=0 and 4 at v=1, plus a slow ±0.6 breathing over t, so a
    // higher value pushes the wall further back.
    const float h = 15.0f - 11.0f * v + 0.6f * std::sin(0.15f * t);
    // The sway's amplitude scales with v, so at v=0 the back wall stays centred at x=46.
    const float cx = 46.0f + 1.2f * v * std::sin(0.1f * t);

    // Outer square and back wall corners.
    const juce::Point<float> o1{21.0f, 22.0f}, o2{71.0f, 22.0f}, o3{71.0f, 72.0f}, o4{21.0f, 72.0f};
    // The corners run in the same order as the outer square's. This lets each wall pair an outer
    // edge with the matching back edge.
    const juce::Point<float> lt{cx - h, 47.0f - h}, rt{cx + h, 47.0f - h}, rb{cx + h, 47.0f + h}, lb{cx - h, 47.0f + h};

    std::vector<Layer> layers;
    // Ten is the most layers this function can add: backdrop, four walls, back wall, sight lines,
    // stars, dust and frame.
    layers.reserve(10);

    // The backdrop is skipped when it would be nearly invisible. It is added before the walls.
    if (b > 0.01f)
        add(layers, quad(o1, o2, o3, o4), fillOnly(pal.wash1, 0.92f * b));
    // The walls go top, right, bottom, left. Each one runs along an outer edge and then back along
    // the back wall's edge.
    add(layers, quad(o1, o2, rt, lt), fillOnly(pal.lilac, o));
    add(layers, quad(o2, o3, rb, rt), fillOnly(pal.mint.interpolatedWith(pal.lilac, 0.35f), o));
    add(layers, quad(o3, o4, lb, rb), fillOnly(pal.mint, o));
    add(layers, quad(o4, o1, lt, lb), fillOnly(pal.mint.interpolatedWith(pal.lilac, 0.6f), o));
    // At 0.8*o+0.2, the back wall stays more opaque than the side walls whenever o is below 1.
    add(layers, quad(lt, rt, rb, lb), fillAndStroke(pal.mint.brighter(0.25f), pal.green, 1.5f, 0.8f * o + 0.2f));

    // Sight lines from the outer corners to the back wall's, dashed as the room deepens.
    juce::Path sight;
    // The gap is zero up to v=0.2, then widens to 5.6 at v=1.
    const float gap = 7.0f * std::max(0.0f, v - 0.2f);
    const std::array<std::pair<juce::Point<float>, juce::Point<float>>, 4> lines{
        {{o1, lt}, {o2, rt}, {o3, rb}, {o4, lb}}};
    // Below this threshold, which is reached at v≈0.207, the lines are drawn solid.
    if (gap <= 0.05f) {
        for (const auto& [from, to] : lines) {
            sight.startNewSubPath(from);
            sight.lineTo(to);
        }
    } else {
        // The dash shrinks from 6 to 2 as v rises. For example, v=0.7 gives a dash of 3.2, a gap
        // of 3.5 and a period of 6.7.
        const float dash = 6.0f - 4.0f * v;
        const float period = dash + gap;
        for (const auto& [from, to] : lines) {
            const auto diff = to - from;
            const float len = std::hypot(diff.x, diff.y);
            // The negated test also skips a NaN length, as well as a zero-length line where the
            // two corners coincide.
            if (!(len > 0.0f))
                continue;
            const auto dir = diff / std::max(0.001f, len);
            // The last dash is clipped to len, so no dash runs past the back wall's corner.
            for (float s = 0.0f; s < len; s += period) {
                sight.startNewSubPath(from + dir * s);
                sight.lineTo(from + dir * std::min(s + dash, len));
            }
        }
    }
    // The sight lines switch from green to lilac once v passes 0.5.
    add(layers, std::move(sight), strokeOnly(v > 0.5f ? pal.lilac : pal.green, 2.0f, 0.9f));

    // The star count: v=0.45 gives floor(1.1)=1 star, and v=1 gives floor(7.15)=7, which matches
    // the table's seven entries.
    const int n = static_cast<int>(std::floor(11.0f * (v - 0.35f)));
    if (n >= 1) {
        static constexpr std::array<std::array<float, 2>, 7> kStars{{{28.0f, 33.0f},
                                                                     {63.0f, 35.0f},
                                                                     {35.0f, 61.0f},
                                                                     {59.0f, 62.0f},
                                                                     {46.0f, 30.0f},
                                                                     {25.0f, 50.0f},
                                                                     {67.0f, 51.0f}}};
        juce::Path stars;
        for (int j = 0; j < std::min(n, 7); ++j) {
            // Each radius pulses between 0.4 and 1.0 times (3v+3). The phase step of 1.7 per star
            // keeps the stars from twinkling in unison, and the last three are scaled down by 0.7.
            float r = (0.3f * std::sin(0.4f * t + 1.7f * static_cast<float>(j)) + 0.7f) * (3.0f * v + 3.0f);
            if (j >= 4)
                r *= 0.7f;
            const auto& star = kStars[static_cast<std::size_t>(j)];
            addSparkle(stars, star[0], star[1], r);
        }
        add(layers, std::move(stars), fillOnly(pal.verb, 1.0f));
    }

    // Dust appears once b passes 0.3, and its fade-in ratio reaches 1 at b=0.8.
    if (b > 0.3f) {
        static constexpr std::array<std::array<float, 2>, 6> kDust{
            {{35.1f, 41.1f}, {54.1f, 28.1f}, {68.1f, 40.1f}, {22.1f, 62.1f}, {49.1f, 65.1f}, {39.1f, 26.1f}}};
        juce::Path dust;
        for (const auto& d : kDust)
            dust.addEllipse(d[0], d[1], 1.8f, 1.8f);
        add(layers, std::move(dust), fillOnly(pal.lilac, smoothstep(clamp01(2.0f * (b - 0.3f)))));
    }

    // Four strokes that overshoot the corners, as if drawn by hand.
    juce::Path frame;
    frame.startNewSubPath(19.2f, 22.0f);
    frame.lineTo(71.9f, 22.0f);
    frame.startNewSubPath(71.0f, 21.1f);
    frame.lineTo(71.0f, 73.8f);
    frame.startNewSubPath(71.9f, 72.0f);
    frame.lineTo(19.2f, 72.0f);
    frame.startNewSubPath(21.0f, 72.9f);
    frame.lineTo(21.0f, 20.2f);
    // The frame is the last layer added to the list.
    add(layers, std::move(frame), strokeOnly(pal.ink, 3.2f, 1.0f));
    return layers;
}

} // namespace kelvo::ui::art
