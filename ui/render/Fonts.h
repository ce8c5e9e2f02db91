#pragma once

// The embedded Gaegu typefaces and text as outlines: text is never drawn as
// text but handed to Painter::path like any other ink, so it boils and takes
// part in backed groups.

#include <juce_graphics/juce_graphics.h>

#include <vector>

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

// Text outlines kept between frames: the same outlines and widths as textPath
// and a line's bounds, laid out once per text and font. Holds the latest
// few dozen texts; one owner, one thread.
class TextOutlines {
public:
    // textPath(text, font, x, y, justification), from the kept layout.
    juce::Path path(const juce::String& text, const juce::Font& font, float x, float y,
                    juce::Justification justification);

    // path(text, font, x, y, justification) then moved by transform, kept
    // for the next call with the same place; valid until the next call.
    const juce::Path& placed(const juce::String& text, const juce::Font& font, float x, float y,
                             juce::Justification justification, const juce::AffineTransform& transform);

    // Width of the bounds of text laid out on one line in font, trailing
    // spaces counted.
    float width(const juce::String& text, const juce::Font& font);

private:
    struct Placement {
        bool made = false;
        float x = 0.0f;
        float y = 0.0f;
        int justification = 0;
        juce::AffineTransform transform;
        juce::Path path;
    };

    struct Entry {
        juce::String text;
        juce::Font font;
        juce::Path outline; // glyphs on one line from the origin, baseline at 0
        float width = 0.0f;
        Placement last; // where it was placed last
    };

    Entry& find(const juce::String& text, const juce::Font& font);

    std::vector<Entry> entries;
};

} // namespace kelvo::ui
