// The shine knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// A faceted five-pointed star lit from the upper left, with a glint and
// twinkles that come in with the value.
std::vector<Layer> shine(float v, float t, const Palette& pal)
{
    constexpr float kCx = 46.0f;
    constexpr float kCy = 49.0f;
    const float bigR = 22.0f + 5.0f * v;
    // The radius pulses by up to 3% of itself, scaled by v, so there is no pulse at v = 0.
    const float r = bigR * (1.0f + 0.03f * v * std::sin(0.5f * t));
    // -90 degrees puts the first point straight up. The star sways by up to 3 degrees either way.
    const float rot = 3.0f * std::sin(0.1f * t) - 90.0f;

    std::array<juce::Point<float>, 10> pts;
    for (int k = 0; k < 10; ++k) {
        const float a = (rot + 36.0f * static_cast<float>(k)) * kDegToRad;
        // Even points are tips at r, odd ones are inner corners at half r, 36 degrees apart.
        const float d = (k % 2 == 0) ? r : 0.5f * r;
        pts[static_cast<std::size_t>(k)] = {kCx + d * std::cos(a), kCy + d * std::sin(a)};
    }

    // Lilac to mint over the first half of travel, then mint to sky.
    const juce::Colour base = v < 0.5f ? pal.lilac.interpolatedWith(pal.mint, 2.0f * v)
                                       : pal.mint.interpolatedWith(pal.sky, 2.0f * (v - 0.5f));

    std::vector<Layer> layers;
    layers.reserve(14);
    for (int k = 0; k < 10; ++k) {
        const auto& p0 = pts[static_cast<std::size_t>(k)];
        const auto& p1 = pts[static_cast<std::size_t>((k + 1) % 10)];
        juce::Path facet;
        facet.startNewSubPath(kCx, kCy);
        facet.lineTo(p0);
        facet.lineTo(p1);
        facet.closeSubPath();

        const float mx = 0.5f * (p0.x + p1.x);
        const float my = 0.5f * (p0.y + p1.y);
        // The cosine peaks when a facet's midpoint lies up and to the left of the centre (atan2 =
        // -3π/4, y down). The ±0.15 makes the two halves of each point differ.
        const float b =
            0.9f * std::cos(std::atan2(my - kCy, mx - kCx) + 3.0f * kPi / 4.0f) + ((k % 2 == 0) ? 0.15f : -0.15f);
        // Contrast grows from 0.25 of b at v = 0 to all of it at v = 1.
        const float a = b * (0.75f * v + 0.25f);
        const juce::Colour colour = b >= 0.0f ? base.brighter(a) : base.darker(-a);
        add(layers, std::move(facet), fillOnly(colour, 1.0f));
    }

    juce::Path ridges;
    // Ridges run only to the five tips.
    for (int k = 0; k < 10; k += 2) {
        ridges.startNewSubPath(kCx, kCy);
        ridges.lineTo(pts[static_cast<std::size_t>(k)]);
    }
    add(layers, std::move(ridges), strokeOnly(pal.ink, 1.5f, 0.45f));

    juce::Path outline;
    outline.startNewSubPath(pts[0]);
    for (std::size_t k = 1; k < 10; ++k)
        outline.lineTo(pts[k]);
    outline.closeSubPath();
    add(layers, std::move(outline), strokeOnly(pal.ink, 3.2f, 1.0f));

    if (v > 0.1f) {
        // The glint sits halfway toward point 8, the upper-left tip when rot is near -90, and is
        // lifted 1.5 units.
        const float gx = kCx + 0.5f * (pts[8].x - kCx);
        const float gy = kCy + 0.5f * (pts[8].y - kCy) - 1.5f;
        const float reach = (4.0f * v + 2.5f) * (0.8f + 0.2f * std::sin(0.5f * t));
        juce::Path glint;
        addSparkle(glint, gx, gy, reach);
        // The glint fades in over v from 0.1 to 0.4.
        add(layers, std::move(glint), fillOnly(base.brighter(2.0f), smoothstep((v - 0.1f) / 0.3f)));
    }

    const float steps = std::floor(5.0f * (v - 0.2f));
    // v = 0.25 gives 1 twinkle and v = 0.45 gives 2. v = 1 gives 5, which the loop caps at 4. At v
    // ≤ 0.2 the floor is 0 or below, so none are drawn.
    const int n = static_cast<int>(v > 0.2f ? steps + 1.0f : steps);
    if (n > 0) {
        static constexpr std::array<std::array<float, 2>, 4> kSpots{
            {{19.0f, 30.0f}, {74.0f, 31.0f}, {76.0f, 62.0f}, {16.0f, 60.0f}}};
        juce::Path twinkles;
        for (int j = 0; j < std::min(n, 4); ++j) {
            float reach = (0.65f + 0.35f * std::sin(0.55f * t + 2.3f * static_cast<float>(j))) * (4.0f * v + 4.5f);
            // The third and fourth twinkles are 30% smaller.
            if (j >= 2)
                reach *= 0.7f;
            const auto& spot = kSpots[static_cast<std::size_t>(j)];
            addSparkle(twinkles, spot[0], spot[1], reach);
        }
        add(layers, std::move(twinkles), fillAndStroke(base.brighter(0.5f), pal.ink, 1.6f, 1.0f));
    }
    return layers;
}

} // namespace kelvo::ui::art
