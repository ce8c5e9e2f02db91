// The mix knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// A glass filling with wavy liquid, bubbles rising once there is enough.
std::vector<Layer> mix(float v, float t, const Palette& pal)
{
    // The surface runs from 66, empty, to 34, full.
    const float level = 66.0f - 32.0f * v;

    std::vector<Layer> layers;
    layers.reserve(3);
    if (v > 0.01f) {
        // The inner walls slope in by one unit per twelve of height.
        const float x0 = 28.0f + (level - 30.0f) / 12.0f;
        const float x1 = 64.0f - (level - 30.0f) / 12.0f;
        juce::Path liquid;
        liquid.preallocateSpace(3 * 24 + 16);
        liquid.startNewSubPath(x0, level);
        for (int i = 0;; ++i) {
            const float x = x0 + 2.0f * static_cast<float>(i);
            // Wave points come every 2 units until x passes x1. The negated test also ends the
            // loop on a not-a-number x.
            if (!(x <= x1))
                break;
            liquid.lineTo(x, level + 2.0f * std::sin(0.3f * x + 0.5f * t));
        }
        // Brings the wavy top back to the wall in case the last sample fell short of x1.
        liquid.lineTo(x1, level);
        // The bottom follows the glass's curved base.
        liquid.lineTo(61.0f, 66.0f);
        liquid.quadraticTo(46.0f, 72.0f, 31.0f, 66.0f);
        liquid.closeSubPath();
        add(layers, std::move(liquid), fillOnly(pal.haze, 0.85f));
    }

    if (v > 0.15f) {
        // At v = 0.5: level 50, depth 16, span 12. The span never drops below 4.
        const float depth = 66.0f - level;
        const float span = std::max(depth - 4.0f, 4.0f);
        // The offsets wrap within the span, so each bubble rises and restarts at the bottom.
        const float f1 = wrapInto(1.2f * t, span);
        const float f2 = wrapInto(0.8f * t + 0.5f * depth, span);
        juce::Path bubbles;
        bubbles.addEllipse(38.2f, 62.2f - f1, 3.6f, 3.6f);
        bubbles.addEllipse(50.6f, 62.6f - f2, 2.8f, 2.8f);
        add(layers, std::move(bubbles), strokeOnly(pal.paper, 1.5f, 1.0f));
    }

    // The glass is an open outline, added last so it sits over the liquid and bubbles.
    juce::Path glass;
    glass.startNewSubPath(28.0f, 30.0f);
    glass.lineTo(31.0f, 66.0f);
    glass.quadraticTo(46.0f, 72.0f, 61.0f, 66.0f);
    glass.lineTo(64.0f, 30.0f);
    add(layers, std::move(glass), strokeOnly(pal.ink, 3.0f, 1.0f));
    return layers;
}

} // namespace kelvo::ui::art
