#pragma once

// The embedded Gaegu typefaces and text as outlines: text is never drawn as
// text but handed to Painter::path like any other ink, so it boils and takes
// part in backed groups.

#include <juce_graphics/juce_graphics.h>

namespace kelvo::ui {

// The process-wide pair of typefaces, shared through
// juce::SharedResourcePointer<UiResources>: made by the first holder, released
// with the last.
struct UiResources {
    UiResources();

    juce::Typeface::Ptr regular;
    juce::Typeface::Ptr bold;
};

// A Gaegu font of the given height (design units), bold or regular.
juce::Font gaegu(float height, bool bold);

// The outlines of text on one line with the baseline at y. Starts at x, or is
// centred on x when justification has the horizontally-centred flag; never
// curtailed.
juce::Path textPath(const juce::String& text, const juce::Font& font, float x, float y,
                    juce::Justification justification);

} // namespace kelvo::ui
