// The width knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// Two brackets that spread apart around a dot, with arrows once they move.
std::vector<Layer> width(float v, float t, const Palette& pal)
{
    // The half-gap between the brackets: 6 at v=0 and 23 at v=1, with a ±1.2 sway over t.
    const float s = 17.0f * v + 6.0f + 1.2f * std::sin(0.15f * t);
    // How far each bracket's control point bows outward: 5 at v=0 and 9 at v=1.
    const float b = 4.0f * v + 5.0f;

    juce::Path brackets;
    brackets.startNewSubPath(46.0f - s, 31.0f);
    // Each bracket spans y 31 to 61 and bends outward through a control point at y=46.
    brackets.quadraticTo(46.0f - s - b, 46.0f, 46.0f - s, 61.0f);
    brackets.startNewSubPath(46.0f + s, 31.0f);
    brackets.quadraticTo(46.0f + s + b, 46.0f, 46.0f + s, 61.0f);

    juce::Path dot;
    // The dot is 5 units wide, centred on (46,46) between the brackets.
    dot.addEllipse(43.5f, 43.5f, 5.0f, 5.0f);

    std::vector<Layer> layers;
    layers.reserve(3);
    add(layers, std::move(brackets), strokeOnly(pal.haze, 3.5f, 1.0f));
    add(layers, std::move(dot), fillAndStroke(pal.verb, pal.ink, 1.5f, 1.0f));

    // The arrows appear only once v passes 0.15.
    if (v > 0.15f) {
        juce::Path arrows;
        // Each shaft begins 7 units outside its bracket's ends, at 46-s-7, and runs 5 outward. The
        // head's arms reach 3 above and below the shaft.
        const float a = 39.0f - s;
        arrows.startNewSubPath(a, 46.0f);
        arrows.lineTo(a - 5.0f, 46.0f);
        arrows.startNewSubPath(a - 2.5f, 43.0f);
        arrows.lineTo(a - 5.0f, 46.0f);
        arrows.lineTo(a - 2.5f, 49.0f);
        const float c = 53.0f + s;
        arrows.startNewSubPath(c, 46.0f);
        arrows.lineTo(c + 5.0f, 46.0f);
        arrows.startNewSubPath(c + 2.5f, 43.0f);
        arrows.lineTo(c + 5.0f, 46.0f);
        arrows.lineTo(c + 2.5f, 49.0f);
        add(layers, std::move(arrows), strokeOnly(pal.ink, 2.0f, 0.6f));
    }
    return layers;
}

} // namespace kelvo::ui::art
