// The choir knob's drawing.

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kelvo::ui::art {

using namespace shape;

// Lissajous figures of the harmony interval inside a ring; the mode picks
// which figures sing, the value brings in fainter ghost voices.
std::vector<Layer> choir(float v, float t, int interval, int mode, const Palette& pal)
{
    // Ratio pairs by interval: 0 gives 4:3, 1 gives 3:2, 2 gives 2:1.
    static constexpr std::array<int, 6> kRatio{4, 3, 3, 2, 2, 1};
    constexpr int kSegments = 240;

    // Out-of-range intervals fall back to the first or last pair.
    const int pair = std::clamp(interval, 0, 2);
    const int p = kRatio[static_cast<std::size_t>(2 * pair)];
    const int q = kRatio[static_cast<std::size_t>(2 * pair + 1)];
    // True exactly for modes 2 and 3.
    const bool night = (mode & ~1) == 2;

    const float e = entrance(v);
    // The radius grows along a smoothstep curve of v: 17 at v = 0, 24 at v = 0.5, 31 at v = 1.
    const float ringRadius = 17.0f + 14.0f * v * v * (3.0f - 2.0f * v);
    const float w = (0.08f * v + 0.04f) * t;

    std::vector<Layer> layers;
    layers.reserve(9);

    juce::Path ring;
    ring.preallocateSpace(3 * (kSegments + 2));
    ring.startNewSubPath(46.0f + ringRadius, 45.0f);
    for (int j = 1; j <= kSegments; ++j) {
        const float a = kTwoPi * static_cast<float>(j) / static_cast<float>(kSegments);
        // sin(a + π/2) equals cos a, so this traces a plain circle.
        ring.lineTo(46.0f + ringRadius * std::sin(a + kPi / 2.0f), 45.0f + ringRadius * std::sin(a));
    }
    ring.closeSubPath();
    // The ring fades from 0.85 to 0.4 opacity as the entrance completes.
    add(layers, std::move(ring), strokeOnly(pal.lilac, 2.2f, 0.85f - 0.45f * e));
    // Until the entrance begins, only the ring is drawn.
    if (e < 0.01f)
        return layers;

    const juce::Colour c1 = pal.lilac.interpolatedWith(pal.haze, 0.65f * v + 0.35f);
    const juce::Colour c2 = pal.wash2.interpolatedWith(pal.verb, 0.4f * v + 0.3f);
    const juce::Colour c3 = pal.lilac.interpolatedWith(pal.wash3, 0.5f);

    // One voice: an ink outline under the coloured line.
    auto voice = [&](int fp, int fq, float size, float lineWidth, float phase, juce::Colour colour, float opacity) {
        const auto pf = static_cast<float>(fp);
        const auto qf = static_cast<float>(fq);
        juce::Path figure;
        figure.preallocateSpace(3 * (kSegments + 2));
        figure.startNewSubPath(46.0f + size * std::sin(phase), 45.0f);
        for (int j = 1; j <= kSegments; ++j) {
            const float a = kTwoPi * static_cast<float>(j) / static_cast<float>(kSegments);
            figure.lineTo(46.0f + size * std::sin(pf * a + phase), 45.0f + size * std::sin(qf * a));
        }
        figure.closeSubPath();
        // Pushed as a copy because the figure is still needed for the coloured line. The outline
        // is 1.8 units wider, so it shows as an ink border.
        layers.push_back(Layer{figure, strokeOnly(pal.ink, lineWidth + 1.8f, opacity)});
        add(layers, std::move(figure), strokeOnly(colour, lineWidth, opacity));
    };

    // Ghosts are absent up to v = 0.4 and reach full strength at v = 1.
    const float g = smoothstep((v - 0.4f) / 0.6f) * e;
    if (g > 0.01f) {
        // Ghosts show the octave, or the fifth when the main voice is the octave.
        const int o = interval == 2 ? 1 : 0;
        // Mode 2 drops the forward figures and keeps only the swapped ones. Mode 3 draws both, and
        // modes 0 and 1 draw forward only.
        if (mode != 2)
            voice(2 + o, 1 + o, 0.62f * ringRadius, 0.5f * v + 1.2f, -1.5f * w, c3, g);
        if (night)
            voice(1 + o, 2 + o, 0.62f * ringRadius, 0.5f * v + 1.2f, 1.5f * w + 0.7f, c3, g);
    }

    if (mode != 2)
        voice(p, q, ringRadius, v + 1.6f, w, c1, e);
    if (night)
        voice(q, p, ringRadius, v + 1.6f, 0.7f - w, mode == 3 ? c2 : c1, e);
    return layers;
}

} // namespace kelvo::ui::art
