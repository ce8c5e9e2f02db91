// The haze knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// Rings rising from the bottom, widening, swaying and fading at both ends.
std::vector<Layer> haze(float v, float t, const Palette& pal)
{
    // Default rounding is to nearest with ties to even.
    const int count = static_cast<int>(std::nearbyint(3.0f * v)) + 2;
    const float drift = (v + 1.0f) * 0.012f * t;

    std::vector<Layer> layers;
    layers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto fi = static_cast<float>(i);
        const float p = wrapInto(fi / static_cast<float>(count) + drift, 1.0f);
        const float fadeIn = smoothstep(p / 0.12f);
        const float fadeOut = smoothstep((p - 0.8f) / (1.0f - 0.8f));
        const float w = std::min(1.0f - fadeOut, fadeIn) * (3.5f + v);
        if (w < 0.6f)
            continue;

        const float rx = (6.0f + p * (9.0f * v + 8.0f)) * fadeIn;
        const float ry = (0.42f + 0.08f * std::sin(0.2f * t + fi)) * rx;
        const float cx = 46.0f + (5.0f * v + 1.0f) * std::sin(5.0f * p + 1.9f * fi);
        const float cy = 64.0f - 36.0f * p;

        juce::Path ring;
        ring.addEllipse(cx - rx, cy - ry, 2.0f * rx, 2.0f * ry);
        add(layers, std::move(ring), strokeOnly(pal.haze, w, 0.95f));
    }
    return layers;
}

} // namespace kelvo::ui::art
