// The tint knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// A warm sun whose rays shrink while a paper-coloured bite turns it into a
// cool crescent moon.
std::vector<Layer> tint(float v, float t, const Palette& pal)
{
    // The disc's colour blends linearly from the first colour at v=0 to the second at v=1.
    const juce::Colour disc = juce::Colour(0xFFF2B66Du).interpolatedWith(juce::Colour(0xFF9CC7ECu), v);

    juce::Path rays;
    // The disc has radius 15 around (46,46), and the rays begin at radius 19. The outer end sits
    // at 28 when v=0 and at 19 when v=1, so the rays shrink to zero length.
    const float rho = 19.0f + 9.0f * (1.0f - v);
    for (int k = 0; k < 8; ++k) {
        // Eight rays sit 45° apart and turn 1.5° per unit of t. The -90 offset points the first
        // ray up in y-down coordinates.
        const float a = (45.0f * static_cast<float>(k) + 1.5f * t - 90.0f) * kDegToRad;
        const float c = std::cos(a);
        const float s = std::sin(a);
        rays.startNewSubPath(46.0f + 19.0f * c, 46.0f + 19.0f * s);
        rays.lineTo(46.0f + rho * c, 46.0f + rho * s);
    }

    juce::Path discPath;
    discPath.addEllipse(31.0f, 31.0f, 30.0f, 30.0f);

    // The bite's offset drops from 16 at v=0 to 8 at v=1. This slides the bite in over the disc
    // and upward along a fixed diagonal.
    const float d = 8.0f + 8.0f * (1.0f - v);
    juce::Path bite;
    bite.addEllipse(33.0f + d, 33.0f - 0.45f * d, 26.0f, 26.0f);

    std::vector<Layer> layers;
    layers.reserve(3);
    // The rays' opacity reaches 0 at v≈0.77, and the max keeps it from going negative beyond that
    // point.
    add(layers, std::move(rays), strokeOnly(pal.amber, 3.0f, std::max(0.0f, 1.0f - 1.3f * v)));
    add(layers, std::move(discPath), fillAndStroke(disc, pal.ink, 2.5f, 1.0f));
    // The bite is invisible at v=0 and fully opaque from v=0.625.
    add(layers, std::move(bite), fillAndStroke(pal.paper, pal.ink, 2.0f, std::min(1.6f * v, 1.0f)));
    return layers;
}

} // namespace kelvo::ui::art
