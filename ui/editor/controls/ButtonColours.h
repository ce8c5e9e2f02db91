#pragma once

// Colours shared by the push buttons (mode and bypass): the pale face of an
// unlit button and the darker plate under every face.

#include "ui/render/Palette.h"

#include <cmath>

namespace kelvo::ui {

// paper tweened 120/256 toward lilac in each of red, green and blue, alpha 195.
inline juce::Colour buttonOffColour(const Palette& p)
{
    auto tween = [](juce::uint8 from, juce::uint8 to) {
        return static_cast<juce::uint8>(from + static_cast<int>(std::floor((to - from) * 120.0 / 256.0)));
    };
    return juce::Colour(tween(p.paper.getRed(), p.lilac.getRed()), tween(p.paper.getGreen(), p.lilac.getGreen()),
                        tween(p.paper.getBlue(), p.lilac.getBlue()), static_cast<juce::uint8>(0xc3));
}

// The plate under a face: the face darkened (1 / 1.5 while lit, 1 / 1.35
// while not), alpha kept.
inline juce::Colour buttonPlateColour(juce::Colour face, bool lit)
{
    return face.darker(lit ? 0.5f : 0.35f);
}

} // namespace kelvo::ui
