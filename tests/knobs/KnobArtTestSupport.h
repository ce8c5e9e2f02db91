#pragma once

// Helpers of the knob drawing tests: inputs, expected styles and a few
// measurements of paths.

#include "ui/render/KnobArt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::ui::test {

inline ArtInput input(float value, int tick = 0, Look look = Look::off)
{
    ArtInput in;
    in.value = value;
    in.tick = tick;
    in.palette = palette(look);
    return in;
}

// An input with the live level of the breathe or the burn knob.
inline ArtInput levelInput(KnobKey key, float v, float level, int tick = 0)
{
    ArtInput in = input(v, tick);
    if (key == KnobKey::breathe)
        in.breatheLevel = level;
    else
        in.burnLevel = level;
    return in;
}

// An expected layer style.
struct Expect {
    std::optional<juce::Colour> fill;
    std::optional<juce::Colour> stroke;
    float width;
    float opacity;
};

inline Expect fillOnly(juce::Colour c, float opacity = 1.0f)
{
    return {c, std::nullopt, 0.0f, opacity};
}
inline Expect strokeOnly(juce::Colour c, float width, float opacity = 1.0f)
{
    return {std::nullopt, c, width, opacity};
}
inline Expect both(juce::Colour fill, juce::Colour stroke, float width, float opacity = 1.0f)
{
    return {fill, stroke, width, opacity};
}

inline std::string describe(std::optional<juce::Colour> c)
{
    return c ? c->toDisplayString(true).toStdString() : std::string("none");
}

inline void expectStyles(const std::vector<Layer>& layers, const std::vector<Expect>& expected)
{
    ASSERT_EQ(layers.size(), expected.size());
    for (std::size_t i = 0; i < layers.size(); ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        const Style& s = layers[i].style;
        const Expect& e = expected[i];
        EXPECT_EQ(describe(s.fill), describe(e.fill));
        EXPECT_EQ(describe(s.stroke), describe(e.stroke));
        EXPECT_NEAR(s.strokeWidth, e.width, 1e-4f);
        EXPECT_NEAR(s.opacity, e.opacity, 1e-4f);
    }
}

// One row of a drawing's table: an input and the styles of the layers it must give.
struct StyleCase {
    const char* name;
    KnobKey key;
    ArtInput in;
    std::vector<Expect> expected;
};

inline void expectStyleCases(const std::vector<StyleCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectStyles(knobArt(c.key, c.in), c.expected);
    }
}

// Bounds of the path's outline itself (curves flattened, control points left out).
inline juce::Rectangle<float> tightBounds(const juce::Path& path)
{
    juce::PathFlatteningIterator it(path, juce::AffineTransform(), 0.01f);
    float x0 = std::numeric_limits<float>::max(), y0 = x0;
    float x1 = -x0, y1 = -x0;
    while (it.next()) {
        for (float x : {it.x1, it.x2}) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
        }
        for (float y : {it.y1, it.y2}) {
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (x1 < x0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Every point of every element, control points included.
inline std::vector<juce::Point<float>> points(const juce::Path& path)
{
    std::vector<juce::Point<float>> out;
    juce::Path::Iterator it(path);
    while (it.next()) {
        switch (it.elementType) {
        case juce::Path::Iterator::startNewSubPath:
        case juce::Path::Iterator::lineTo:
            out.push_back({it.x1, it.y1});
            break;
        case juce::Path::Iterator::quadraticTo:
            out.push_back({it.x1, it.y1});
            out.push_back({it.x2, it.y2});
            break;
        case juce::Path::Iterator::cubicTo:
            out.push_back({it.x1, it.y1});
            out.push_back({it.x2, it.y2});
            out.push_back({it.x3, it.y3});
            break;
        case juce::Path::Iterator::closePath:
            break;
        }
    }
    return out;
}

// The sub-paths of a path as lists of their points.
inline std::vector<std::vector<juce::Point<float>>> subPaths(const juce::Path& path)
{
    std::vector<std::vector<juce::Point<float>>> out;
    juce::Path::Iterator it(path);
    while (it.next()) {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            out.emplace_back();
        if (it.elementType == juce::Path::Iterator::closePath || out.empty())
            continue;
        out.back().push_back({it.x1, it.y1});
        if (it.elementType == juce::Path::Iterator::quadraticTo || it.elementType == juce::Path::Iterator::cubicTo)
            out.back().push_back({it.x2, it.y2});
        if (it.elementType == juce::Path::Iterator::cubicTo)
            out.back().push_back({it.x3, it.y3});
    }
    return out;
}

inline bool sameLayers(const std::vector<Layer>& a, const std::vector<Layer>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Style& sa = a[i].style;
        const Style& sb = b[i].style;
        if (!(a[i].path == b[i].path) || sa.fill != sb.fill || sa.stroke != sb.stroke
            || sa.strokeWidth != sb.strokeWidth || sa.opacity != sb.opacity)
            return false;
    }
    return true;
}

// How often the points turn back along x or along y.
inline int turningPoints(const std::vector<juce::Point<float>>& pts, bool alongX)
{
    int turns = 0;
    float lastDelta = 0.0f;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const float d = alongX ? pts[i].x - pts[i - 1].x : pts[i].y - pts[i - 1].y;
        if (d == 0.0f)
            continue;
        if (lastDelta != 0.0f && (d > 0.0f) != (lastDelta > 0.0f))
            ++turns;
        lastDelta = d;
    }
    return turns;
}

// The shared ease of the drawings, written out again for expected values.
inline float smooth(float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

// The drawings' entrance factor: elements fade in over the first third of the travel.
inline float entrance(float v)
{
    return smooth(v / 0.35f);
}

inline const char* const kKeyNames[] = {"haze", "rate", "width", "bloom", "decay",   "shine",
                                        "tint", "mix",  "space", "choir", "breathe", "burn"};

} // namespace kelvo::ui::test
