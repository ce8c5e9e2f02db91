#pragma once

// Small constructions shared by the knob drawings (not for use outside them).

#include "ui/render/KnobArt.h"
#include "ui/render/Styles.h"

#include <cmath>
#include <utility>

namespace kelvo::ui::art::shape {

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kTwoPi = 6.28318530717959f;
inline constexpr float kDegToRad = kPi / 180.0f;

// Limits x to 0..1; not-a-number gives 0.
inline float clamp01(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

inline float smoothstep(float x)
{
    x = clamp01(x);
    return x * x * (3.0f - 2.0f * x);
}

// Fades elements in over the first third of the knob's travel.
inline float entrance(float v)
{
    return smoothstep(v / 0.35f);
}

// Float remainder moved into 0..period.
inline float wrapInto(float x, float period)
{
    float r = std::fmod(x, period);
    if (r < 0.0f)
        r += period;
    return r;
}

// A four-pointed star with concave sides, reach s from (cx, cy).
inline void addSparkle(juce::Path& p, float cx, float cy, float s)
{
    const float k = 0.16f * s;
    p.startNewSubPath(cx, cy - s);
    p.quadraticTo(cx + k, cy - k, cx + s, cy);
    p.quadraticTo(cx + k, cy + k, cx, cy + s);
    p.quadraticTo(cx - k, cy + k, cx - s, cy);
    p.quadraticTo(cx - k, cy - k, cx, cy - s);
    p.closeSubPath();
}

inline void add(std::vector<Layer>& layers, juce::Path path, const Style& style)
{
    layers.push_back(Layer{std::move(path), style});
}

} // namespace kelvo::ui::art::shape
