#include "ui/render/Fonts.h"

#include <BinaryData.h>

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

juce::Path textPath(const juce::String& text, const juce::Font& font, float x, float y,
                    juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    // A width limit of 1e10 never curtails and never adds an ellipsis.
    glyphs.addCurtailedLineOfText(font, text, 0.0f, 0.0f, 1.0e10f, false);

    const auto box = glyphs.getBoundingBox(0, -1, true);
    if (justification.testFlags(juce::Justification::horizontallyCentred))
        x -= box.getWidth() / 2.0f;

    juce::Path outline;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        juce::Path glyph;
        glyphs.getGlyph(i).createPath(glyph);
        outline.addPath(glyph);
    }
    outline.applyTransform(juce::AffineTransform::translation(x, y));
    return outline;
}

} // namespace kelvo::ui
