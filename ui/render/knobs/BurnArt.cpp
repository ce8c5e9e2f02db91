// The burn knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <array>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// A flame with three flickering tongues, an inner flame and a glowing core;
// the live burn level lengthens the tongues and swells the core.
std::vector<Layer> burn(float v, float t, float burnLevel, const Palette& pal)
{
    struct Tongue {
        float direction; // radians
        float halfWidth; // radians
        float length; // design units
    };

    const float e = entrance(v);
    const float height = 11.0f * v + 11.0f;
    const float depth = 0.24f * v + 0.06f;
    const float b = clamp01(burnLevel);
    const float reach = (0.4f * b + 0.2f * v + 0.3f) * height;
    // Tongues are absent below v = 0.05 and fully grown from v = 0.3.
    const float growth = smoothstep(4.0f * (v - 0.05f));

    // The middle tongue points straight up (-π/2 with y down). The side tongues sit 0.62 rad
    // either side of it, with 0.7 of the reach.
    const std::array<Tongue, 3> tongues{{
        {0.06f * std::sin(0.8f * t) - 2.190796f, 0.34f,
         (1.0f + 0.15f * std::sin(1.7f * t) + 0.1f * std::sin(2.9f * t)) * 0.7f * reach * growth},
        {0.06f * std::sin(0.8f * t + 1.3f) - 1.570796f, 0.42f,
         (1.0f + 0.15f * std::sin(1.7f * t + 2.1f) + 0.1f * std::sin(2.9f * t + 1.0f)) * reach * growth},
        {0.06f * std::sin(0.8f * t + 2.6f) - 0.9507964f, 0.34f,
         (1.0f + 0.15f * std::sin(1.7f * t + 4.2f) + 0.1f * std::sin(2.9f * t + 2.0f)) * 0.7f * reach * growth},
    }};

    // A polar curve about the base point (46, 56).
    auto outline = [&](float scale, float shift) {
        constexpr int kSegments = 160;
        auto rho = [&](float a) {
            // The three ripple weights add to 1, so the base outline stays within height * (1 ±
            // depth).
            float r = height
                * (1.0f
                   + depth
                       * (0.5f * std::sin(2.0f * a + 0.9f * t + shift) + 0.3f * std::sin(3.0f * a - 1.3f * t + shift)
                          + 0.2f * std::sin(5.0f * a + 2.1f * t)));
            for (auto const& tongue : tongues) {
                // Wrapping the difference into -π..π measures the shortest angle to the tongue, so
                // a tongue near the seam at ±π is still found from either side.
                const float off = wrapInto(a - tongue.direction + kPi, kTwoPi) - kPi;
                const float delta = std::abs(off) / tongue.halfWidth;
                // Only angles within halfWidth of the direction gain length: the full length at
                // the tongue's direction and a quarter of it halfway out.
                if (1.0f - delta > 0.0f)
                    r += tongue.length * (1.0f - delta) * (1.0f - delta);
            }
            return r;
        };

        juce::Path path;
        path.preallocateSpace(3 * (kSegments + 2));
        // The walk starts at angle 0 and takes 160 steps, so its last point lands on angle 2π,
        // back at the start.
        path.startNewSubPath(46.0f + scale * rho(0.0f), 56.0f);
        for (int j = 1; j <= kSegments; ++j) {
            const float a = kTwoPi * static_cast<float>(j) / static_cast<float>(kSegments);
            const float r = scale * rho(a);
            path.lineTo(46.0f + r * std::cos(a), 56.0f + r * std::sin(a));
        }
        path.closeSubPath();
        return path;
    };

    std::vector<Layer> layers;
    layers.reserve(3);
    // The outer flame is always drawn at full opacity. Only its colours move from the sketch
    // colours to the finished ones as the entrance grows.
    add(layers, outline(1.0f, 0.0f),
        fillAndStroke(pal.lilac.interpolatedWith(pal.verb, e), pal.hazeLight.interpolatedWith(pal.ink, e),
                      0.8f * v + 1.8f, 1.0f));
    if (e > 0.01f) {
        // Same curve at 0.6 scale about the base. The shift moves only the 2a and 3a ripples, so
        // the inner edge does not trace the outer one.
        add(layers, outline(0.6f, 1.1f), fillOnly(pal.amber, e));

        // For b = 0, v = 0.5: height 16.5, rc = 2.97, centred at (44.02, 57.65), a little left of
        // and below the base point.
        const float rc = (0.18f + 0.1f * b) * height;
        const float cx = 46.0f - 0.12f * height;
        const float cy = 56.0f + 0.1f * height;
        juce::Path core;
        core.addEllipse(cx - rc, cy - rc, 2.0f * rc, 2.0f * rc);
        add(layers, std::move(core), fillOnly(pal.amber.brighter(0.5f), e * (0.5f + 0.5f * b)));
    }
    return layers;
}

} // namespace kelvo::ui::art
