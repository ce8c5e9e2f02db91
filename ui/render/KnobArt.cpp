// The knob drawing dispatcher and the drawings of haze, rate, width, bloom,
// decay and shine.

#include "ui/render/KnobArt.h"
#include "ui/render/KnobArtShapes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace kelvo::ui {

using namespace art::shape;

std::vector<Layer> knobArt(KnobKey key, const ArtInput& in)
{
    // Read as unsigned so that negative keys fall out with the too large ones.
    const auto index = static_cast<std::uint32_t>(static_cast<std::int32_t>(key));
    if (index > 11u)
        return {};

    const float v = clamp01(in.value);
    const auto t = static_cast<float>(in.tick);
    const Palette& pal = in.palette;

    switch (key) {
    case KnobKey::haze:
        return art::haze(v, t, pal);
    case KnobKey::rate:
        return art::rate(v, t, pal);
    case KnobKey::width:
        return art::width(v, t, pal);
    case KnobKey::bloom:
        return art::bloom(v, t, in.bloomLevel, pal);
    case KnobKey::decay:
        return art::decay(v, t, pal);
    case KnobKey::shine:
        return art::shine(v, t, pal);
    case KnobKey::tint:
        return art::tint(v, t, pal);
    case KnobKey::mix:
        return art::mix(v, t, pal);
    case KnobKey::space:
        return art::space(v, t, pal);
    case KnobKey::choir:
        return art::choir(v, t, in.interval, in.mode, pal);
    case KnobKey::breathe:
        return art::breathe(v, t, in.breatheLevel, pal);
    case KnobKey::burn:
        return art::burn(v, t, in.burnLevel, pal);
    }
    return {};
}

namespace art {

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

// A travelling sine wave over its axis.
std::vector<Layer> rate(float v, float t, const Palette& pal)
{
    const float f = 4.0f * v + 0.5f;
    const float phi = (0.9f * v + 0.12f) * t;

    juce::Path wave;
    wave.preallocateSpace(3 * 49);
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
    add(layers, std::move(axis), strokeOnly(pal.ink, 1.5f, 0.3f));
    return layers;
}

// Two brackets that spread apart around a dot, with arrows once they move.
std::vector<Layer> width(float v, float t, const Palette& pal)
{
    const float s = 17.0f * v + 6.0f + 1.2f * std::sin(0.15f * t);
    const float b = 4.0f * v + 5.0f;

    juce::Path brackets;
    brackets.startNewSubPath(46.0f - s, 31.0f);
    brackets.quadraticTo(46.0f - s - b, 46.0f, 46.0f - s, 61.0f);
    brackets.startNewSubPath(46.0f + s, 31.0f);
    brackets.quadraticTo(46.0f + s + b, 46.0f, 46.0f + s, 61.0f);

    juce::Path dot;
    dot.addEllipse(43.5f, 43.5f, 5.0f, 5.0f);

    std::vector<Layer> layers;
    layers.reserve(3);
    add(layers, std::move(brackets), strokeOnly(pal.haze, 3.5f, 1.0f));
    add(layers, std::move(dot), fillAndStroke(pal.verb, pal.ink, 1.5f, 1.0f));

    if (v > 0.15f) {
        juce::Path arrows;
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
        if (r == 2)
            k = 0.5f + 0.5f * v;
        else
            k = smoothstep((v - ring.threshold) / ((ring.threshold + 0.4f) - ring.threshold));
        if (k < 0.02f)
            continue;

        const auto fr = static_cast<float>(r);
        const float petalWidth = (0.3f * k + 0.7f) * ring.width;
        const float petalLength = k * ring.length;
        const float ringRadius = (0.45f * k + 0.55f) * ring.radius;
        float spin = 0.6f * t;
        if (r == 1)
            spin *= -0.6f;

        juce::Path path;
        path.preallocateSpace(ring.petals * 20);
        juce::Path petal; // reused: clearing keeps its storage
        for (int j = 0; j < ring.petals; ++j) {
            const auto fj = static_cast<float>(j);
            const float a = (0.5f * fr + fj) * 360.0f / static_cast<float>(ring.petals) + spin;
            const float s = std::sin(0.15f * t + 2.7f * fj + 1.3f * fr);
            const float turned = a + 2.0f * s;
            const float l = (1.0f + 0.1f * s) * petalLength;
            const float out = (turned - 90.0f) * kDegToRad;

            petal.clear();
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
    const float reach = rc * (0.5f + 0.35f * g) + 2.0f * bloomLevel;
    juce::Path sparkle;
    addSparkle(sparkle, 46.0f, 46.0f, reach);
    sparkle.applyTransform(juce::AffineTransform::rotation(0.35f * std::sin(0.35f * t), 46.0f, 46.0f));
    add(layers, std::move(sparkle), fillOnly(pal.lilac, 0.75f + 0.25f * g));
    return layers;
}

// An hourglass: the value keeps sand above, the rest lies in the pile, and a
// dashed stream falls between them.
std::vector<Layer> decay(float v, float t, const Palette& pal)
{
    const float y1 = 44.0f - 15.0f * v;
    const float m = 11.5f * (y1 - 26.0f) / 20.0f;
    juce::Path upper;
    upper.startNewSubPath(33.0f + m, y1);
    upper.quadraticTo(46.0f, y1 + 2.0f, 59.0f - m, y1);
    upper.lineTo(46.0f, 45.5f);
    upper.closeSubPath();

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
            stream.lineTo(46.0f, std::min(bottom, y + 3.0f));
            y += 6.0f;
        }
    }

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

// A faceted five-pointed star lit from the upper left, with a glint and
// twinkles that come in with the value.
std::vector<Layer> shine(float v, float t, const Palette& pal)
{
    constexpr float kCx = 46.0f;
    constexpr float kCy = 49.0f;
    const float bigR = 22.0f + 5.0f * v;
    const float r = bigR * (1.0f + 0.03f * v * std::sin(0.5f * t));
    const float rot = 3.0f * std::sin(0.1f * t) - 90.0f;

    std::array<juce::Point<float>, 10> pts;
    for (int k = 0; k < 10; ++k) {
        const float a = (rot + 36.0f * static_cast<float>(k)) * kDegToRad;
        const float d = (k % 2 == 0) ? r : 0.5f * r;
        pts[static_cast<std::size_t>(k)] = {kCx + d * std::cos(a), kCy + d * std::sin(a)};
    }

    juce::Colour const base = v < 0.5f ? pal.lilac.interpolatedWith(pal.mint, 2.0f * v)
                                       : pal.mint.interpolatedWith(pal.sky, 2.0f * (v - 0.5f));

    std::vector<Layer> layers;
    layers.reserve(14);
    for (int k = 0; k < 10; ++k) {
        const auto& p0 = pts[static_cast<std::size_t>(k)];
        const auto& p1 = pts[static_cast<std::size_t>((k + 1) % 10)];
        juce::Path facet;
        facet.startNewSubPath(kCx, kCy);
        facet.lineTo(p0);
        facet.lineTo(p1);
        facet.closeSubPath();

        const float mx = 0.5f * (p0.x + p1.x);
        const float my = 0.5f * (p0.y + p1.y);
        const float b =
            0.9f * std::cos(std::atan2(my - kCy, mx - kCx) + 3.0f * kPi / 4.0f) + ((k % 2 == 0) ? 0.15f : -0.15f);
        const float a = b * (0.75f * v + 0.25f);
        juce::Colour const colour = b >= 0.0f ? base.brighter(a) : base.darker(-a);
        add(layers, std::move(facet), fillOnly(colour, 1.0f));
    }

    juce::Path ridges;
    for (int k = 0; k < 10; k += 2) {
        ridges.startNewSubPath(kCx, kCy);
        ridges.lineTo(pts[static_cast<std::size_t>(k)]);
    }
    add(layers, std::move(ridges), strokeOnly(pal.ink, 1.5f, 0.45f));

    juce::Path outline;
    outline.startNewSubPath(pts[0]);
    for (std::size_t k = 1; k < 10; ++k)
        outline.lineTo(pts[k]);
    outline.closeSubPath();
    add(layers, std::move(outline), strokeOnly(pal.ink, 3.2f, 1.0f));

    if (v > 0.1f) {
        const float gx = kCx + 0.5f * (pts[8].x - kCx);
        const float gy = kCy + 0.5f * (pts[8].y - kCy) - 1.5f;
        const float reach = (4.0f * v + 2.5f) * (0.8f + 0.2f * std::sin(0.5f * t));
        juce::Path glint;
        addSparkle(glint, gx, gy, reach);
        add(layers, std::move(glint), fillOnly(base.brighter(2.0f), smoothstep((v - 0.1f) / 0.3f)));
    }

    const float steps = std::floor(5.0f * (v - 0.2f));
    const int n = static_cast<int>(v > 0.2f ? steps + 1.0f : steps);
    if (n > 0) {
        static constexpr std::array<std::array<float, 2>, 4> kSpots{
            {{19.0f, 30.0f}, {74.0f, 31.0f}, {76.0f, 62.0f}, {16.0f, 60.0f}}};
        juce::Path twinkles;
        for (int j = 0; j < std::min(n, 4); ++j) {
            float reach = (0.65f + 0.35f * std::sin(0.55f * t + 2.3f * static_cast<float>(j))) * (4.0f * v + 4.5f);
            if (j >= 2)
                reach *= 0.7f;
            const auto& spot = kSpots[static_cast<std::size_t>(j)];
            addSparkle(twinkles, spot[0], spot[1], reach);
        }
        add(layers, std::move(twinkles), fillAndStroke(base.brighter(0.5f), pal.ink, 1.6f, 1.0f));
    }
    return layers;
}

} // namespace art

} // namespace kelvo::ui
