#pragma once

// The colour set of each look. Every colour of the editor comes from here,
// asked for whenever something is drawn, so a change of look recolours the
// next repaint.

#include "ui/render/Painter.h"

namespace kelvo::ui {

struct Palette {
    juce::Colour paper; // scene background, paper texture base
    juce::Colour ink; // main ink
    juce::Colour haze; // haze violet
    juce::Colour hazeLight; // lighter violet
    juce::Colour lilac; // pale lilac
    juce::Colour verb; // pink
    juce::Colour mint;
    juce::Colour green; // the same in every look
    juce::Colour amber;
    juce::Colour sky; // light blue
    juce::Colour inkSoft; // second ink
    juce::Colour halo; // per-look light tint
    juce::Colour highlight; // white (near black at night)
    juce::Colour periwinkle;
    juce::Colour rose;
    juce::Colour violet;
    juce::Colour wash1; // paper-wash colours
    juce::Colour wash2;
    juce::Colour wash3;
    juce::Colour shade; // near-black shade, the same in every look
    juce::Colour wash4;
    juce::Colour wash5;
    juce::Colour wash6;
    float washGain = 1.0f; // strength of the paper wash
    juce::Colour glow; // glow tint of the paper; transparent (skipped) but in day
    juce::Colour backing; // fill of the scene's backed groups
    juce::Colour backingShadow; // translucent shadow of the scene's backed groups
};

// The palette of a look. A look outside off..dusk gives the off palette with a
// transparent backing and backing shadow. Pure; callable from any thread.
Palette palette(Look look);

} // namespace kelvo::ui
