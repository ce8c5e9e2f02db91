// The breathe knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <cmath>

namespace kelvo::ui::art {

using namespace shape;

namespace {

// A breath stream from (sx, sy) to the left over length, ending in a curl.
void addStream(juce::Path& path, float sx, float sy, float length, float curl, float sway)
{
    const float ex = sx - length;
    const float third = (sx - ex) / 3.0f;
    path.startNewSubPath(sx, sy);
    path.cubicTo(sx - third, sy - 1.8f * sway, ex + third, sy + 1.8f * sway, ex, sy);
    // From the bottom of the curl's circle round past its left and top.
    path.addCentredArc(ex, sy - curl, curl, curl, 0.0f, kPi, 7.696902f, false);
}

} // namespace

// A wobbling blob blowing two curled streams; the live breathe level shrinks
// the blob and shortens the streams.
std::vector<Layer> breathe(float v, float t, float breatheLevel, const Palette& pal)
{
    constexpr int kSegments = 144;
    const float e = entrance(v);
    const float b = clamp01(breatheLevel);

    const float radius = (9.0f * v + 11.0f) * (1.0f - 0.45f * b);
    const float rr = radius * (1.0f + 0.03f * std::sin(0.35f * t));

    const float u = 0.25f * std::sin(0.3f * t);
    auto wobble = [u](float a) { return 0.86f + 0.2f * std::abs(std::sin(u + 3.0f * a)); };
    juce::Path blob;
    blob.preallocateSpace(3 * (kSegments + 2));
    blob.startNewSubPath(58.0f + wobble(0.0f) * rr, 48.0f);
    for (int j = 1; j <= kSegments; ++j) {
        const float a = kTwoPi * static_cast<float>(j) / static_cast<float>(kSegments);
        const float m = wobble(a);
        blob.lineTo(58.0f + m * rr * std::cos(a), 48.0f + m * rr * std::sin(a));
    }
    blob.closeSubPath();

    const float length = (16.0f * v + 12.0f) * (1.0f - 0.5f * b);
    const float curl = 2.0f + v;
    const float sx = 58.0f - 0.9f * rr;
    juce::Path streams;
    streams.preallocateSpace(3 * 2 * 140);
    addStream(streams, sx, 48.0f - 0.38f * rr, length, curl, std::sin(0.5f * t));
    addStream(streams, sx, 48.0f + 0.42f * rr, 0.7f * length, curl, std::sin(0.5f * t + 1.7f));

    std::vector<Layer> layers;
    layers.reserve(5);
    const float sketch = 0.85f * (1.0f - e);
    if (sketch > 0.01f) {
        add(layers, blob, strokeOnly(pal.lilac, 1.8f, sketch));
        add(layers, streams, strokeOnly(pal.lilac, 1.5f, sketch));
    }
    if (e >= 0.01f) {
        add(layers, blob, fillAndStroke(pal.lilac, pal.ink, v + 2.0f, e));
        add(layers, streams, strokeOnly(pal.ink, v + 3.2f, e));
        add(layers, streams, strokeOnly(pal.hazeLight.interpolatedWith(pal.haze, v), v + 1.6f, e));
    }
    return layers;
}

} // namespace kelvo::ui::art
