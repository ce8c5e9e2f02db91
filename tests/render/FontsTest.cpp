/*
 * Checks the embedded font table against the font files on disk, the shared typeface holder with
 * its font factory, and the text-outline helpers. The resource table is compared byte for byte
 * with files read from KELVO_FONTS_DIR, and its lookups are probed with names that are close to
 * the real ones but do not match. textPath is checked for empty text, placement by justification
 * and very long lines. TextOutlines is then checked against textPath and GlyphArrangement over two
 * rounds, so the second round runs against whatever the first one kept.
 */
#include "ui/render/Fonts.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>

namespace kelvo::ui {
namespace {

// A missing file leaves the block empty, which the size assertion in the test then reports.
juce::MemoryBlock fontFile(const char* name)
{
    juce::MemoryBlock block;
    juce::File(KELVO_FONTS_DIR).getChildFile(name).loadFileAsData(block);
    return block;
}

// The table embeds the committed files byte for byte, under the names the
// editor uses, and its sizes are those of the files.
TEST(EmbeddedFonts, TableHoldsTheCommittedFiles)
{
    struct Entry {
        const char* resource;
        const char* file;
        const char* data;
        int size;
    };
    const Entry entries[] = {
        {"GaeguRegularlatin_ttf", "Gaegu-Regular-latin.ttf", BinaryData::GaeguRegularlatin_ttf,
         BinaryData::GaeguRegularlatin_ttfSize},
        {"GaeguBoldlatin_ttf", "Gaegu-Bold-latin.ttf", BinaryData::GaeguBoldlatin_ttf,
         BinaryData::GaeguBoldlatin_ttfSize},
    };
    // Exactly two resources, so the table holds nothing beyond these two fonts.
    ASSERT_EQ(BinaryData::namedResourceListSize, 2);
    for (int i = 0; i < 2; ++i) {
        const Entry& e = entries[i];
        SCOPED_TRACE(e.resource);
        const auto file = fontFile(e.file);
        ASSERT_GT(file.getSize(), 0u);
        EXPECT_EQ(static_cast<size_t>(e.size), file.getSize());
        // Compared only after the sizes were found equal, so memcmp never reads past either
        // buffer.
        EXPECT_EQ(std::memcmp(e.data, file.getData(), file.getSize()), 0);

        // Preset to -1 so the lookup is seen to write the size.
        int size = -1;
        EXPECT_EQ(BinaryData::getNamedResource(e.resource, size), e.data);
        EXPECT_EQ(size, e.size);
        EXPECT_STREQ(BinaryData::getNamedResourceOriginalFilename(e.resource), e.file);
    }
}

TEST(EmbeddedFonts, UnknownNamesGiveNothing)
{
    // Names that come close to a real one but do not match: no suffix, different case and
    // underscores, and the original file name in place of the resource name.
    for (const char* name : {"", "GaeguBoldlatin", "gaegubold_latin_ttf", "Gaegu-Bold-latin.ttf"}) {
        int size = -1;
        EXPECT_EQ(BinaryData::getNamedResource(name, size), nullptr) << name;
        EXPECT_EQ(size, 0) << name;
    }
    int size = -1;
    // A null name gives null and a size of 0, the same as an unknown name.
    EXPECT_EQ(BinaryData::getNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(BinaryData::getNamedResourceOriginalFilename("nope"), nullptr);
}

TEST(Gaegu, SharedTypefacesAreTheEmbeddedFaces)
{
    juce::SharedResourcePointer<UiResources> first;
    juce::SharedResourcePointer<UiResources> second;
    // Both pointers reach the same shared object.
    EXPECT_EQ(&first.get(), &second.get());
    ASSERT_NE(first->regular, nullptr);
    ASSERT_NE(first->bold, nullptr);
    EXPECT_EQ(first->regular->getName(), "Gaegu");
    EXPECT_EQ(first->regular->getStyle(), "Regular");
    EXPECT_EQ(first->bold->getName(), "Gaegu");
    EXPECT_EQ(first->bold->getStyle(), "Bold");

    const juce::Font bold = gaegu(16.0f, true);
    const juce::Font regular = gaegu(16.0f, false);
    EXPECT_FLOAT_EQ(bold.getHeight(), 16.0f);
    EXPECT_FLOAT_EQ(regular.getHeight(), 16.0f);
    // The font carries the shared typeface object itself, not a copy of it.
    EXPECT_EQ(bold.getTypefacePtr(), first->bold);
    EXPECT_EQ(regular.getTypefacePtr(), first->regular);
}

TEST(Gaegu, FontOutlivesTheSharedResource)
{
    juce::Font font = gaegu(20.0f, true); // no holder left after the call
    // A non-empty outline shows the typeface still works after the shared holder is gone.
    const juce::Path outline = textPath("kelvo", font, 0.0f, 0.0f, juce::Justification::left);
    EXPECT_FALSE(outline.isEmpty());
}

TEST(TextPath, EmptyTextHasNoOutline)
{
    EXPECT_TRUE(textPath("", gaegu(18.0f, false), 100.0f, 50.0f, juce::Justification::centred).isEmpty());
    EXPECT_TRUE(textPath({}, gaegu(18.0f, true), 0.0f, 0.0f, juce::Justification::left).isEmpty());
}

TEST(TextPath, PlacementByJustification)
{
    const juce::Font font = gaegu(24.0f, false);
    const juce::String text = "shimmer";
    // The outline at the origin is the reference the other placements are measured against.
    const auto at0 = textPath(text, font, 0.0f, 0.0f, juce::Justification::left).getBounds();
    ASSERT_GT(at0.getWidth(), 20.0f);
    // Outlines sit on the baseline: mostly above y.
    EXPECT_LT(at0.getY(), -10.0f);
    // Only the parts of glyphs below the baseline reach under y, and they stay within 8 units.
    EXPECT_LT(at0.getBottom(), 8.0f);

    const float x = 300.0f;
    const float y = 120.0f;
    const auto left = textPath(text, font, x, y, juce::Justification::left).getBounds();
    const auto right = textPath(text, font, x, y, juce::Justification::right).getBounds();
    const auto centred = textPath(text, font, x, y, juce::Justification::centred).getBounds();
    const auto centredTop = textPath(text, font, x, y, juce::Justification::centredTop).getBounds();

    // Every justification but horizontal centring starts at x.
    EXPECT_FLOAT_EQ(left.getX(), at0.getX() + x);
    EXPECT_FLOAT_EQ(left.getY(), at0.getY() + y);
    EXPECT_EQ(right, left);
    // Centred around x within the glyphs' side bearings.
    EXPECT_NEAR(centred.getCentreX(), x, 3.0f);
    EXPECT_NEAR(centred.getX(), x - at0.getWidth() / 2.0f, 3.0f);
    // Vertical flags do not move the outline: centredTop gives the same result as centred.
    EXPECT_EQ(centredTop, centred);
    EXPECT_FLOAT_EQ(centred.getY(), left.getY());
}

TEST(TextPath, LongTextIsNeverCurtailed)
{
    const juce::Font font = gaegu(16.0f, true);
    juce::String longText;
    // 400 repeats of "wave " plus "end", 2003 characters in one line.
    for (int i = 0; i < 400; ++i)
        longText << "wave ";
    longText << "end";
    const auto bounds = textPath(longText, font, 0.0f, 0.0f, juce::Justification::left).getBounds();
    // The outline runs to the end of the whole line's advance (about 16000
    // units): every glyph is there, none replaced by an ellipsis.
    const float advance = font.getStringWidthFloat(longText);
    ASSERT_GT(advance, 10000.0f);
    EXPECT_NEAR(bounds.getRight(), advance, 3.0f);
}

// Kept outlines are textPath's own, for every text, font and placement (also
// moved by a control's transform, again and elsewhere), also for texts that
// differ only in the font and after the kept ones were dropped.
TEST(TextOutlines, SameOutlinesAndWidthsAsTextPath)
{
    // A slight rotation about (10, 4), then a move, standing in for a control's transform.
    const auto tilt = juce::AffineTransform::rotation(0.03f, 10.0f, 4.0f).translated(214.0f, 75.0f);
    auto kerned = gaegu(16.0f, true);
    // A font that differs from a plain one only in its kerning.
    kerned.setExtraKerningFactor(0.0625f);
    const juce::Font fonts[] = {gaegu(13.0f, false), gaegu(13.0f, true), gaegu(13.5f, false), kerned};
    // The texts include an empty string, a trailing space and 120 percentages, so many distinct
    // texts are kept.
    juce::StringArray texts{"haze", "misty", "0.53 hz", "", "by ", "20 hz - 20.0 khz"};
    for (int i = 0; i < 120; ++i)
        texts.add(juce::String(i) + "%");

    TextOutlines outlines;
    // The second round repeats every request against whatever the first round kept.
    for (int round = 0; round < 2; ++round)
        for (const auto& text : texts)
            for (const auto& font : fonts) {
                SCOPED_TRACE(text + " " + juce::String(font.getHeight()) + (font.isBold() ? " bold" : ""));
                juce::GlyphArrangement glyphs;
                glyphs.addLineOfText(font, text, 0.0f, 0.0f);
                // The width must equal the glyphs' bounding box, with trailing whitespace counted.
                EXPECT_EQ(outlines.width(text, font), glyphs.getBoundingBox(0, -1, true).getWidth());
                for (const auto justification : {juce::Justification::left, juce::Justification::centred}) {
                    const auto expected = textPath(text, font, 31.5f, -7.25f, justification);
                    EXPECT_TRUE(outlines.path(text, font, 31.5f, -7.25f, justification) == expected);
                    // The same y twice in a row, then a different y, so placed() is checked both
                    // when repeated and when moved.
                    for (const float y : {-7.25f, -7.25f, 3.0f}) {
                        auto moved = textPath(text, font, 31.5f, y, justification);
                        moved.applyTransform(tilt);
                        EXPECT_TRUE(outlines.placed(text, font, 31.5f, y, justification, tilt) == moved);
                    }
                }
            }
}

} // namespace
} // namespace kelvo::ui
