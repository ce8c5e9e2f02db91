// The bloom knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <array>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// Three turning rings of petals that open with the value, a centre and a
// sparkle that the live bloom level stretches.
std::vector<Layer> bloom(float v, float t, float bloomLevel, const Palette& pal)
{
    struct Ring {
        int petals;
        float radius;
        float length;
        float width;
        float threshold; // below 0: the ring grows with the value from the start
        juce::Colour colour;
    };
    // Outer to inner: 14, 11 and 8 petals. The inner ring's threshold is never read, because its
    // openness comes from its own formula below.
    const std::array<Ring, 3> rings{{
        {14, 20.0f, 15.0f, 8.5f, 0.45f, pal.periwinkle},
        {11, 13.5f, 12.5f, 8.0f, 0.12f, pal.rose},
        {8, 8.0f, 10.0f, 7.0f, -1.0f, pal.periwinkle.interpolatedWith(juce::Colour(0xFFFFFFFFu), 0.35f)},
    }};

    std::vector<Layer> layers;
    layers.reserve(5);
    for (int r = 0; r < 3; ++r) {
        const Ring& ring = rings[static_cast<std::size_t>(r)];
        float k = 0.0f;
        // The inner ring starts half open, k running 0.5 to 1 over the value. The outer rings ease
        // in over 0.4 of travel from their threshold: ring 0 at v = 0.65 gets smoothstep(0.2 /
        // 0.4) = 0.5.
        if (r == 2)
            k = 0.5f + 0.5f * v;
        else
            k = smoothstep((v - ring.threshold) / ((ring.threshold + 0.4f) - ring.threshold));
        // At v = 0 both outer rings have k = 0 and are skipped, so only the inner ring is drawn.
        if (k < 0.02f)
            continue;

        const auto fr = static_cast<float>(r);
        const float petalWidth = (0.3f * k + 0.7f) * ring.width;
        const float petalLength = k * ring.length;
        // Fully open (k = 1), petals take the ring's own width and radius. At k = 0.5 the radius
        // is 0.775 of it.
        const float ringRadius = (0.45f * k + 0.55f) * ring.radius;
        float spin = 0.6f * t;
        // The middle ring turns the other way at 0.6 of the speed.
        if (r == 1)
            spin *= -0.6f;

        juce::Path path;
        path.preallocateSpace(ring.petals * 20);
        juce::Path petal; // reused: clearing keeps its storage
        for (int j = 0; j < ring.petals; ++j) {
            const auto fj = static_cast<float>(j);
            // The 0.5 * fr term staggers the middle ring by half a petal spacing against the outer
            // one.
            const float a = (0.5f * fr + fj) * 360.0f / static_cast<float>(ring.petals) + spin;
            const float s = std::sin(0.15f * t + 2.7f * fj + 1.3f * fr);
            const float turned = a + 2.0f * s;
            const float l = (1.0f + 0.1f * s) * petalLength;
            // The ellipse's long axis lies along y, so after rotating by turned it points along
            // turned - 90 degrees. At turned = 0 the petal stands upright at (46, 46 -
            // ringRadius).
            const float out = (turned - 90.0f) * kDegToRad;

            petal.clear();
            // Centred on the origin so that the rotation turns the petal about its own middle
            // before it is moved out.
            petal.addEllipse(-petalWidth / 2.0f, -l / 2.0f, petalWidth, l);
            petal.applyTransform(
                juce::AffineTransform::rotation(turned * kDegToRad)
                    .translated(46.0f + ringRadius * std::cos(out), 46.0f + ringRadius * std::sin(out)));
            path.addPath(petal);
        }
        add(layers, std::move(path), fillAndStroke(ring.colour, ring.colour.darker(0.7f), 1.2f, 1.0f));
    }

    const float rc = 1.5f * v + 5.5f;
    juce::Path centre;
    centre.addEllipse(46.0f - rc, 46.0f - rc, 2.0f * rc, 2.0f * rc);
    add(layers, std::move(centre), fillAndStroke(pal.violet, pal.violet.darker(0.6f), 1.2f, 1.0f));

    const float g = 0.5f * std::sin(0.7f * t) + 0.5f;
    // At v = 0, t = 0: g = 0.5, rc = 5.5, reach = 5.5 * 0.675 ≈ 3.71, plus twice the bloom level.
    const float reach = rc * (0.5f + 0.35f * g) + 2.0f * bloomLevel;
    juce::Path sparkle;
    addSparkle(sparkle, 46.0f, 46.0f, reach);
    sparkle.applyTransform(juce::AffineTransform::rotation(0.35f * std::sin(0.35f * t), 46.0f, 46.0f));
    // The sparkle's opacity breathes between 0.75 and 1 with g.
    add(layers, std::move(sparkle), fillOnly(pal.lilac, 0.75f + 0.25f * g));
    return layers;
}

} // namespace kelvo::ui::art
