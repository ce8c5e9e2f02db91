// The rate knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// A travelling sine wave over its axis.
std::vector<Layer> rate(float v, float t, const Palette& pal)
{
    // From 0.5 cycles across the span at v = 0 to 4.5 at v = 1. The phase runs faster at higher
    // values.
    const float f = 4.0f * v + 0.5f;
    const float phi = (0.9f * v + 0.12f) * t;

    juce::Path wave;
    wave.preallocateSpace(3 * 49);
    // 49 points from x = 22 to 70, the same span as the axis.
    wave.startNewSubPath(22.0f, 46.0f + 11.0f * std::sin(phi));
    for (int j = 1; j <= 48; ++j) {
        const auto fj = static_cast<float>(j);
        wave.lineTo(22.0f + fj, 46.0f + 11.0f * std::sin(kTwoPi * (fj / 48.0f) * f + phi));
    }

    juce::Path axis;
    axis.startNewSubPath(22.0f, 46.0f);
    axis.lineTo(70.0f, 46.0f);

    std::vector<Layer> layers;
    layers.reserve(2);
    add(layers, std::move(wave), strokeOnly(pal.haze, 4.0f, 1.0f));
    // The axis is added after the wave, so it lies faintly over it.
    add(layers, std::move(axis), strokeOnly(pal.ink, 1.5f, 0.3f));
    return layers;
}

} // namespace kelvo::ui::art
