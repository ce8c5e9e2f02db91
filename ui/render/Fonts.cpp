#include "ui/render/Fonts.h"

#include <BinaryData.h>

#include <utility>

namespace kelvo::ui {

namespace {

juce::Typeface::Ptr loadTypeface(const char* data, int size)
{
    // The sizes come from the generated table: they follow the committed files.
    juce::Typeface::Ptr typeface;
    if (data != nullptr && size > 0)
        typeface = juce::Typeface::createSystemTypefaceFor(data, static_cast<size_t>(size));
    // The embedded data is valid TrueType; should it ever fail to load, use the
    // framework's default typeface rather than a null one.
    if (typeface == nullptr)
        typeface = juce::Font().getTypefacePtr();
    return typeface;
}

} // namespace

UiResources::UiResources()
    : regular(loadTypeface(BinaryData::GaeguRegularlatin_ttf, BinaryData::GaeguRegularlatin_ttfSize)),
      bold(loadTypeface(BinaryData::GaeguBoldlatin_ttf, BinaryData::GaeguBoldlatin_ttfSize))
{}

juce::Font gaegu(float height, bool bold)
{
    juce::SharedResourcePointer<UiResources> resources;
    return juce::Font(bold ? resources->bold : resources->regular).withHeight(height);
}

namespace {

constexpr size_t kKeptTexts = 96; // a frame shows about fifty texts

// The glyphs of text on one line from the origin, and the width of their bounds.
juce::Path layOut(const juce::String& text, const juce::Font& font, float& width)
{
    juce::GlyphArrangement glyphs;
    // A width limit of 1e10 never curtails and never adds an ellipsis.
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, 1.0e10f, false);
    width = glyphs.getBoundingBox(0, -1, true).getWidth();

    juce::Path outline;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        juce::Path glyph;
        glyphs.getGlyph(i).createPath(glyph);
        outline.addPath(glyph);
    }
    return outline;
}

juce::Path atPlace(juce::Path outline, float width, float x, float y, juce::Justification justification)
{
    if (justification.testFlags(juce::Justification::horizontallyCentred))
        x -= width / 2.0f;
    outline.applyTransform(juce::AffineTransform::translation(x, y));
    return outline;
}

} // namespace

juce::Path textPath(const juce::String& text, const juce::Font& font, float x, float y,
                    juce::Justification justification)
{
    float width = 0.0f;
    juce::Path outline = layOut(text, font, width);
    return atPlace(std::move(outline), width, x, y, justification);
}

juce::Path TextOutlines::path(const juce::String& text, const juce::Font& font, float x, float y,
                              juce::Justification justification)
{
    const Entry& entry = find(text, font);
    return atPlace(entry.outline, entry.width, x, y, justification);
}

const juce::Path& TextOutlines::placed(const juce::String& text, const juce::Font& font, float x, float y,
                                       juce::Justification justification, const juce::AffineTransform& transform)
{
    Entry& entry = find(text, font);
    Placement& last = entry.last;
    if (last.made && last.x == x && last.y == y && last.justification == justification.getFlags()
        && last.transform == transform)
        return last.path;
    last.made = true;
    last.x = x;
    last.y = y;
    last.justification = justification.getFlags();
    last.transform = transform;
    last.path = atPlace(entry.outline, entry.width, x, y, justification);
    last.path.applyTransform(transform);
    return last.path;
}

float TextOutlines::width(const juce::String& text, const juce::Font& font)
{
    return find(text, font).width;
}

TextOutlines::Entry& TextOutlines::find(const juce::String& text, const juce::Font& font)
{
    for (Entry& entry : entries)
        if (entry.text == text && entry.font == font && entry.font.getTypefacePtr() == font.getTypefacePtr())
            return entry;
    // Texts that change with a value pile up: start again once full.
    if (entries.size() >= kKeptTexts)
        entries.clear();
    Entry& entry = entries.emplace_back(Entry{text, font, {}, 0.0f, {}});
    entry.outline = layOut(text, font, entry.width);
    return entry;
}

} // namespace kelvo::ui
