// The decay knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <algorithm>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// An hourglass: the value keeps sand above, the rest lies in the pile, and a
// dashed stream falls between them.
std::vector<Layer> decay(float v, float t, const Palette& pal)
{
    // The sand's top falls from y = 44 at v = 0 to y = 29 at v = 1.
    const float y1 = 44.0f - 15.0f * v;
    // Pulls the top corners in so the sand narrows toward the neck: 1.725 units at y1 = 29, 10.35
    // at y1 = 44.
    const float m = 11.5f * (y1 - 26.0f) / 20.0f;
    juce::Path upper;
    upper.startNewSubPath(33.0f + m, y1);
    upper.quadraticTo(46.0f, y1 + 2.0f, 59.0f - m, y1);
    upper.lineTo(46.0f, 45.5f);
    upper.closeSubPath();

    // The pile is 12 high at v = 0 and 3 at v = 1. A quadratic control point at 66 - 2h puts its
    // peak at 66 - h.
    const float h = 3.0f + 9.0f * (1.0f - v);
    juce::Path pile;
    pile.startNewSubPath(36.0f, 66.0f);
    pile.quadraticTo(46.0f, 66.0f - 2.0f * h, 56.0f, 66.0f);
    pile.closeSubPath();

    juce::Path stream;
    if (v > 0.03f) {
        // Dashes step down 2 units a tick and repeat every 3 ticks.
        float y = 46.0f + 2.0f * wrapInto(t, 3.0f);
        const float bottom = 67.0f - h;
        while (bottom > y) {
            stream.startNewSubPath(46.0f, y);
            // The last dash is cut short at the pile's top.
            stream.lineTo(46.0f, std::min(bottom, y + 3.0f));
            y += 6.0f;
        }
    }

    // Two rims and two walls as open subpaths, drawn as stroke only.
    juce::Path glass;
    glass.startNewSubPath(30.0f, 25.0f);
    glass.lineTo(62.0f, 25.0f);
    glass.startNewSubPath(30.0f, 67.0f);
    glass.lineTo(62.0f, 67.0f);
    glass.startNewSubPath(33.0f, 26.0f);
    glass.cubicTo(33.0f, 38.0f, 44.0f, 41.0f, 44.0f, 46.0f);
    glass.cubicTo(44.0f, 51.0f, 33.0f, 54.0f, 33.0f, 66.0f);
    glass.startNewSubPath(59.0f, 26.0f);
    glass.cubicTo(59.0f, 38.0f, 48.0f, 41.0f, 48.0f, 46.0f);
    glass.cubicTo(48.0f, 51.0f, 59.0f, 54.0f, 59.0f, 66.0f);

    std::vector<Layer> layers;
    layers.reserve(4);
    add(layers, std::move(upper), fillAndStroke(pal.mint, pal.ink, 1.5f, 1.0f));
    add(layers, std::move(pile), fillAndStroke(pal.mint, pal.ink, 1.5f, 1.0f));
    add(layers, std::move(stream), strokeOnly(pal.ink, 1.5f, 1.0f));
    add(layers, std::move(glass), strokeOnly(pal.ink, 3.0f, 1.0f));
    return layers;
}

} // namespace kelvo::ui::art
