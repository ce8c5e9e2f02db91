/*
 * Builds Style values for the painter: each helper sets only the colours it names, the stroke
 * width and the opacity, which defaults to fully opaque, and leaves every other Style field at its
 * default.
 */
#pragma once

// Ready-made path styles: fill only, stroke only, or both.

#include "ui/render/Painter.h"

namespace kelvo::ui {

inline Style fillOnly(juce::Colour fill, float opacity = 1.0f)
{
    Style s;
    s.fill = fill;
    // The width is set to zero explicitly rather than left to whatever Style holds by default.
    s.strokeWidth = 0.0f;
    s.opacity = opacity;
    return s;
}

inline Style strokeOnly(juce::Colour stroke, float width, float opacity = 1.0f)
{
    Style s;
    s.stroke = stroke;
    s.strokeWidth = width;
    s.opacity = opacity;
    return s;
}

inline Style fillAndStroke(juce::Colour fill, juce::Colour stroke, float width, float opacity = 1.0f)
{
    Style s;
    s.fill = fill;
    s.stroke = stroke;
    s.strokeWidth = width;
    s.opacity = opacity;
    return s;
}

} // namespace kelvo::ui
