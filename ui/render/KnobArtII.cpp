// The drawings of tint, mix, choir, breathe and burn.

#include "ui/render/KnobArt.h"
#include "ui/render/KnobArtShapes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvo::ui::art {

using namespace shape;

// A warm sun whose rays shrink while a paper-coloured bite turns it into a
// cool crescent moon.
std::vector<Layer> tint(float v, float t, const Palette& pal)
{
    // The disc's colour moves in a straight line from the first colour at v = 0 to the second at v
    // = 1. At v = 0.5 it sits halfway between them.
    juce::Colour const disc = juce::Colour(0xFFF2B66Du).interpolatedWith(juce::Colour(0xFF9CC7ECu), v);

    juce::Path rays;
    // The rays run from radius 19, the disc's edge plus four, out to rho. rho is 28 at v = 0 and
    // 19 at v = 1, so at v = 1 the rays have no length. Their opacity, max(0, 1 - 1.3v), already
    // reaches zero near v = 0.77.
    const float rho = 19.0f + 9.0f * (1.0f - v);
    for (int k = 0; k < 8; ++k) {
        // The eight rays sit 45 degrees apart, and all turn 1.5 degrees per tick. The -90 makes
        // the first point straight up, since y grows downward.
        const float a = (45.0f * static_cast<float>(k) + 1.5f * t - 90.0f) * kDegToRad;
        const float c = std::cos(a);
        const float s = std::sin(a);
        rays.startNewSubPath(46.0f + 19.0f * c, 46.0f + 19.0f * s);
        rays.lineTo(46.0f + rho * c, 46.0f + rho * s);
    }

    juce::Path discPath;
    discPath.addEllipse(31.0f, 31.0f, 30.0f, 30.0f);

    // The bite's centre is (46 + d, 46 - 0.45d): (62, 38.8) at v = 0 and (54, 42.4) at v = 1. Its
    // opacity min(1.6v, 1) is zero at v = 0 and full from v = 0.625.
    const float d = 8.0f + 8.0f * (1.0f - v);
    juce::Path bite;
    bite.addEllipse(33.0f + d, 33.0f - 0.45f * d, 26.0f, 26.0f);

    std::vector<Layer> layers;
    layers.reserve(3);
    // Order matters: rays under the disc, and the bite last so its paper fill hides part of the
    // disc.
    add(layers, std::move(rays), strokeOnly(pal.amber, 3.0f, std::max(0.0f, 1.0f - 1.3f * v)));
    add(layers, std::move(discPath), fillAndStroke(disc, pal.ink, 2.5f, 1.0f));
    add(layers, std::move(bite), fillAndStroke(pal.paper, pal.ink, 2.0f, std::min(1.6f * v, 1.0f)));
    return layers;
}

// A glass filling with wavy liquid, bubbles rising once there is enough.
std::vector<Layer> mix(float v, float t, const Palette& pal)
{
    // level is the liquid surface's y. It is 66, the glass bottom, at v = 0 and 34 at v = 1. A
    // smaller y is fuller.
    const float level = 66.0f - 32.0f * v;

    std::vector<Layer> layers;
    layers.reserve(3);
    // Below v = 0.01 no liquid layer is made at all.
    if (v > 0.01f) {
        // The inner walls slope in by one unit per twelve of height.
        const float x0 = 28.0f + (level - 30.0f) / 12.0f;
        // x1 mirrors x0 about 46. At level 66 they are 31 and 61, the glass's bottom corners. At
        // level 30 they would be 28 and 64, its rim.
        const float x1 = 64.0f - (level - 30.0f) / 12.0f;
        juce::Path liquid;
        liquid.preallocateSpace(3 * 24 + 16);
        liquid.startNewSubPath(x0, level);
        // The wave is sampled every 2 units from x0 while x is at most x1. Written as !(x <= x1),
        // the test also ends the loop on NaN. At v = 1, x0 is about 28.3 and x1 about 63.7, which
        // gives 18 samples.
        for (int i = 0;; ++i) {
            const float x = x0 + 2.0f * static_cast<float>(i);
            if (!(x <= x1))
                break;
            liquid.lineTo(x, level + 2.0f * std::sin(0.3f * x + 0.5f * t));
        }
        // The closing edges follow the glass's right wall and its quadratic bottom. This makes the
        // liquid's edge match the outline drawn last.
        liquid.lineTo(x1, level);
        liquid.lineTo(61.0f, 66.0f);
        liquid.quadraticTo(46.0f, 72.0f, 31.0f, 66.0f);
        liquid.closeSubPath();
        add(layers, std::move(liquid), fillOnly(pal.haze, 0.85f));
    }

    // Bubbles start past v = 0.15, where depth = 32v = 4.8. span never drops below 4.
    if (v > 0.15f) {
        const float depth = 66.0f - level;
        const float span = std::max(depth - 4.0f, 4.0f);
        // Each bubble's rise is driven by the tick at its own speed and wrapped into span, so it
        // restarts once it has risen that far. The second is offset by half the depth.
        const float f1 = wrapInto(1.2f * t, span);
        const float f2 = wrapInto(0.8f * t + 0.5f * depth, span);
        juce::Path bubbles;
        bubbles.addEllipse(38.2f, 62.2f - f1, 3.6f, 3.6f);
        bubbles.addEllipse(50.6f, 62.6f - f2, 2.8f, 2.8f);
        add(layers, std::move(bubbles), strokeOnly(pal.paper, 1.5f, 1.0f));
    }

    // The glass is left open, with no closeSubPath, so no line crosses its top. It is added last
    // so it lies over the liquid and bubbles.
    juce::Path glass;
    glass.startNewSubPath(28.0f, 30.0f);
    glass.lineTo(31.0f, 66.0f);
    glass.quadraticTo(46.0f, 72.0f, 61.0f, 66.0f);
    glass.lineTo(64.0f, 30.0f);
    add(layers, std::move(glass), strokeOnly(pal.ink, 3.0f, 1.0f));
    return layers;
}

// Lissajous figures of the harmony interval inside a ring; the mode picks
// which figures sing, the value brings in fainter ghost voices.
std::vector<Layer> choir(float v, float t, int interval, int mode, const Palette& pal)
{
    // Frequency pairs, read two at a time by interval: 0 gives 4:3, 1 gives 3:2, 2 gives 2:1.
    static constexpr std::array<int, 6> kRatio{4, 3, 3, 2, 2, 1};
    constexpr int kSegments = 240;

    // Any interval, even out of range, is clamped onto one of the three pairs.
    const int pair = std::clamp(interval, 0, 2);
    const int p = kRatio[static_cast<std::size_t>(2 * pair)];
    const int q = kRatio[static_cast<std::size_t>(2 * pair + 1)];
    // Clearing the low bit makes night true for modes 2 and 3. Mode 2 skips every mode != 2 voice,
    // so only the swapped figures are drawn. Mode 3 draws both kinds, and modes 0 and 1 only the
    // unswapped ones.
    const bool night = (mode & ~1) == 2;

    const float e = entrance(v);
    // The radius eases by 3v² - 2v³ from 17 at v = 0 to 31 at v = 1. At v = 0.5 it is 24.
    const float ringRadius = 17.0f + 14.0f * v * v * (3.0f - 2.0f * v);
    // w is a phase growing with the tick: 0.04 radians per tick at v = 0 and 0.12 at v = 1.
    const float w = (0.08f * v + 0.04f) * t;

    std::vector<Layer> layers;
    layers.reserve(9);

    juce::Path ring;
    ring.preallocateSpace(3 * (kSegments + 2));
    // sin(a + π/2) is cos(a), so this is a circle centred on (46, 45), the same centre as the
    // voices.
    ring.startNewSubPath(46.0f + ringRadius, 45.0f);
    for (int j = 1; j <= kSegments; ++j) {
        const float a = kTwoPi * static_cast<float>(j) / static_cast<float>(kSegments);
        ring.lineTo(46.0f + ringRadius * std::sin(a + kPi / 2.0f), 45.0f + ringRadius * std::sin(a));
    }
    ring.closeSubPath();
    // The ring fades from 0.85 to 0.4 opacity as e rises. While e < 0.01 it is the only layer.
    add(layers, std::move(ring), strokeOnly(pal.lilac, 2.2f, 0.85f - 0.45f * e));
    if (e < 0.01f)
        return layers;

    juce::Colour const c1 = pal.lilac.interpolatedWith(pal.haze, 0.65f * v + 0.35f);
    juce::Colour const c2 = pal.wash2.interpolatedWith(pal.verb, 0.4f * v + 0.3f);
    juce::Colour const c3 = pal.lilac.interpolatedWith(pal.wash3, 0.5f);

    // One voice: an ink outline under the coloured line.
    auto voice = [&](int fp, int fq, float size, float lineWidth, float phase, juce::Colour colour, float opacity) {
        auto const pf = static_cast<float>(fp);
        auto const qf = static_cast<float>(fq);
        juce::Path figure;
        figure.preallocateSpace(3 * (kSegments + 2));
        figure.startNewSubPath(46.0f + size * std::sin(phase), 45.0f);
        for (int j = 1; j <= kSegments; ++j) {
            float const a = kTwoPi * static_cast<float>(j) / static_cast<float>(kSegments);
            figure.lineTo(46.0f + size * std::sin(pf * a + phase), 45.0f + size * std::sin(qf * a));
        }
        figure.closeSubPath();
        // The figure is copied into an ink layer 1.8 units wider before it is moved into the
        // coloured layer. This leaves an ink margin of 0.9 on each side.
        layers.push_back(Layer{figure, strokeOnly(pal.ink, lineWidth + 1.8f, opacity)});
        add(layers, std::move(figure), strokeOnly(colour, lineWidth, opacity));
    };

    // Ghosts need v above 0.4 and scale with e.
    const float g = smoothstep((v - 0.4f) / 0.6f) * e;
    if (g > 0.01f) {
        // Ghosts show the octave, or the fifth when the main voice is the octave.
        const int o = interval == 2 ? 1 : 0;
        // o makes the ghost 3:2 when interval is 2, else 2:1. The mirrored ghost is drawn only in
        // night modes.
        if (mode != 2)
            voice(2 + o, 1 + o, 0.62f * ringRadius, 0.5f * v + 1.2f, -1.5f * w, c3, g);
        if (night)
            voice(1 + o, 2 + o, 0.62f * ringRadius, 0.5f * v + 1.2f, 1.5f * w + 0.7f, c3, g);
    }

    // The swapped voice exchanges p and q and runs its phase backwards from 0.7. Mode 3 gives it
    // c2.
    if (mode != 2)
        voice(p, q, ringRadius, v + 1.6f, w, c1, e);
    if (night)
        voice(q, p, ringRadius, v + 1.6f, 0.7f - w, mode == 3 ? c2 : c1, e);
    return layers;
}

namespace {

// A breath stream from (sx, sy) to the left over length, ending in a curl.
void addStream(juce::Path& path, float sx, float sy, float length, float curl, float sway)
{
    // third spaces the cubic's control points along the stream. They sit 1.8 × sway above and
    // below the line, giving an S that sways over time.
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

    // The radius is 11 at v = 0 and 20 at v = 1. A full breathe level cuts it by 45%, so v = 1, b
    // = 1 gives 11.
    const float radius = (9.0f * v + 11.0f) * (1.0f - 0.45f * b);
    const float rr = radius * (1.0f + 0.03f * std::sin(0.35f * t));

    const float u = 0.25f * std::sin(0.3f * t);
    // wobble scales the radius between 0.86 and 1.06. |sin(u + 3a)| has six bumps around the
    // circle, and u drifts them by up to 0.25 radians.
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
    // Both streams start at 0.9 rr left of the blob's centre (58, 48), one above and one below.
    // The lower one is 70% as long, and their sways differ in phase by 1.7.
    const float sx = 58.0f - 0.9f * rr;
    juce::Path streams;
    streams.preallocateSpace(3 * 2 * 140);
    addStream(streams, sx, 48.0f - 0.38f * rr, length, curl, std::sin(0.5f * t));
    addStream(streams, sx, 48.0f + 0.42f * rr, 0.7f * length, curl, std::sin(0.5f * t + 1.7f));

    std::vector<Layer> layers;
    layers.reserve(5);
    // The faint lilac sketch fades out as e rises. At middle e it shows together with the coloured
    // pass.
    const float sketch = 0.85f * (1.0f - e);
    if (sketch > 0.01f) {
        add(layers, blob, strokeOnly(pal.lilac, 1.8f, sketch));
        add(layers, streams, strokeOnly(pal.lilac, 1.5f, sketch));
    }
    if (e >= 0.01f) {
        // blob and streams are copied rather than moved, because each is used in several layers.
        add(layers, blob, fillAndStroke(pal.lilac, pal.ink, v + 2.0f, e));
        // The ink stroke is 1.6 wider than the coloured stroke over it, giving the same outline as
        // the choir voices.
        add(layers, streams, strokeOnly(pal.ink, v + 3.2f, e));
        add(layers, streams, strokeOnly(pal.hazeLight.interpolatedWith(pal.haze, v), v + 1.6f, e));
    }
    return layers;
}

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
    // height, the flame's base radius, runs from 11 to 22. depth, the ripple share, runs from 0.06
    // to 0.30.
    const float height = 11.0f * v + 11.0f;
    const float depth = 0.24f * v + 0.06f;
    const float b = clamp01(burnLevel);
    // reach sets the tongues' length: v = 1 with b = 1 gives 0.9 × 22 = 19.8. growth's argument
    // runs from 0 at v = 0.05 to 1 at v = 0.3.
    const float reach = (0.4f * b + 0.2f * v + 0.3f) * height;
    const float growth = smoothstep(4.0f * (v - 0.05f));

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
            // Three ripples add up to at most depth × height. shift changes the first two, so the
            // inner flame ripples out of step with the outer one.
            float r = height
                * (1.0f
                   + depth
                       * (0.5f * std::sin(2.0f * a + 0.9f * t + shift) + 0.3f * std::sin(3.0f * a - 1.3f * t + shift)
                          + 0.2f * std::sin(5.0f * a + 2.1f * t)));
            for (auto const& tongue : tongues) {
                // off is the angle from the tongue's direction, folded through wrapInto so angles
                // across the 0/2π seam stay close. A tongue adds length × (1 - delta)² inside
                // halfWidth. At delta = 0.5 that is a quarter of its length.
                float const off = wrapInto(a - tongue.direction + kPi, kTwoPi) - kPi;
                float const delta = std::abs(off) / tongue.halfWidth;
                if (1.0f - delta > 0.0f)
                    r += tongue.length * (1.0f - delta) * (1.0f - delta);
            }
            return r;
        };

        juce::Path path;
        path.preallocateSpace(3 * (kSegments + 2));
        path.startNewSubPath(46.0f + scale * rho(0.0f), 56.0f);
        for (int j = 1; j <= kSegments; ++j) {
            float const a = kTwoPi * static_cast<float>(j) / static_cast<float>(kSegments);
            float const r = scale * rho(a);
            path.lineTo(46.0f + r * std::cos(a), 56.0f + r * std::sin(a));
        }
        path.closeSubPath();
        return path;
    };

    std::vector<Layer> layers;
    layers.reserve(3);
    // The outer flame is always drawn. It moves from lilac with a pale edge to full colour with an
    // ink edge as e rises.
    add(layers, outline(1.0f, 0.0f),
        fillAndStroke(pal.lilac.interpolatedWith(pal.verb, e), pal.hazeLight.interpolatedWith(pal.ink, e),
                      0.8f * v + 1.8f, 1.0f));
    if (e > 0.01f) {
        add(layers, outline(0.6f, 1.1f), fillOnly(pal.amber, e));

        // The core's radius is 0.18 × height, plus 0.1 × height at full burn. It sits left of and
        // below the base point. Its opacity goes from e/2 to e as b rises.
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
