/*
 * Builds the two inputs of the demonstration frame: a procedural paper image and an ink pass drawn
 * through the painter. The ink pass strokes a frame and a header rule directly. It then opens the
 * painter's content and a backed group, draws a title, five knobs and a wavy slider, and closes
 * the group and the content in reverse order. The local helpers draw the knobs, and wobblyCircle
 * gives each ring a seed-dependent uneven outline, so a given seed always yields the same shape.
 */
#include "tools/render-demo/DemoScene.h"

#include "ui/render/Fonts.h"
#include "ui/render/Scene.h"
#include "ui/render/Styles.h"

#include <cmath>

namespace kelvo::demo {

namespace {

using ui::fillAndStroke;
using ui::fillOnly;
using ui::strokeOnly;

// A hand-drawn looking circle: a closed curve whose radius wanders a little.
juce::Path wobblyCircle(float cx, float cy, float r, float wobble, int seed)
{
    juce::Path p;
    // The loop runs i = 0..48 inclusive, so the last point falls at angle 2π. Because 3a and 7a
    // are whole multiples of a, it lands on the first point, and closeSubPath closes without a
    // visible jump.
    constexpr int kSteps = 48;
    for (int i = 0; i <= kSteps; ++i) {
        const float a = juce::MathConstants<float>::twoPi * static_cast<float>(i) / kSteps;
        // The radius stays within r ± 1.5·wobble; for example, r 30 and wobble 1.2 give
        // 28.2..31.8. The seed only shifts the phases, so each seed gives a different but
        // repeatable outline.
        const float rr = r + wobble * std::sin(3.0f * a + static_cast<float>(seed))
            + 0.5f * wobble * std::sin(7.0f * a + 2.0f * static_cast<float>(seed));
        const float x = cx + rr * std::cos(a);
        const float y = cy + rr * std::sin(a);
        if (i == 0)
            p.startNewSubPath(x, y);
        else
            p.lineTo(x, y);
    }
    p.closeSubPath();
    return p;
}

void knob(ui::Painter& painter, const ui::Palette& pal, float cx, float cy, float value, juce::Colour colour,
          const juce::String& name, int seed)
{
    // The outer ring has radius 30, a translucent fill and an ink outline. The inner
    // paper-coloured disc of radius 18 covers its middle, and seed + 3 keeps the inner outline
    // from following the outer one.
    painter.path(wobblyCircle(cx, cy, 30.0f, 1.2f, seed), fillAndStroke(colour.withAlpha(0.55f), pal.ink, 2.0f));
    painter.path(wobblyCircle(cx, cy, 18.0f, 0.8f, seed + 3), fillOnly(pal.paper, 0.9f));

    // A value of 0..1 maps to 0.75π..2.25π, a 270° sweep. With y pointing down, 0.75π is lower
    // left and the pointer turns clockwise over the top; value 0.5 gives 1.5π, straight up.
    const float angle = juce::MathConstants<float>::pi * (0.75f + 1.5f * value);
    juce::Path pointer;
    pointer.startNewSubPath(cx, cy);
    pointer.lineTo(cx + 26.0f * std::cos(angle), cy + 26.0f * std::sin(angle));
    painter.path(pointer, strokeOnly(pal.ink, 3.0f));

    juce::Path arc;
    // addCentredArc measures clockwise from twelve o'clock, so −0.75π is the same lower-left start
    // as the pointer's. The arc therefore ends where the pointer points; value 0.5 ends it at 0,
    // the top.
    arc.addCentredArc(cx, cy, 36.0f, 36.0f, 0.0f, -0.75f * juce::MathConstants<float>::pi,
                      -0.75f * juce::MathConstants<float>::pi + 1.5f * juce::MathConstants<float>::pi * value, true);
    painter.path(arc, strokeOnly(pal.haze, 2.5f, 0.8f));

    painter.path(ui::textPath(name, ui::gaegu(17.0f, false), cx, cy + 56.0f, juce::Justification::centred),
                 fillOnly(pal.ink));
    // The cast truncates toward zero, so 0.999 shows as 99%.
    painter.path(ui::textPath(juce::String(static_cast<int>(value * 100.0f)) + "%", ui::gaegu(14.0f, false), cx,
                              cy + 71.0f, juce::Justification::centred),
                 fillOnly(pal.inkSoft));
}

} // namespace

juce::Image makePaper(const ui::Palette& palette)
{
    // The paper has a fixed texel size, independent of the render scale, and starts cleared.
    juce::Image paper(juce::Image::ARGB, ui::kPaperWidth, ui::kPaperHeight, true);
    juce::Graphics g(paper);
    g.fillAll(palette.paper);
    const juce::Colour washes[] = {palette.wash1, palette.wash2, palette.wash3,
                                   palette.wash4, palette.wash5, palette.wash6};
    // The fixed seed makes every paper lay its blots in the same places; looks differ only in
    // colour and washGain.
    juce::Random random(7);
    for (int i = 0; i < 40; ++i) {
        // The blots cycle through the six washes. Each is drawn at 0.035·washGain opacity, for
        // example 3.5% at gain 1, so 40 overlapping blots stay faint.
        const auto colour = washes[i % 6].withAlpha(0.035f * palette.washGain);
        const float x = random.nextFloat() * static_cast<float>(ui::kPaperWidth);
        const float y = random.nextFloat() * static_cast<float>(ui::kPaperHeight);
        // Blot radii fall in 8..38 texels.
        const float r = 8.0f + random.nextFloat() * 30.0f;
        g.setColour(colour);
        g.fillEllipse(x - r, y - r, 2.0f * r, 2.0f * r);
    }
    return paper;
}

void drawInk(juce::Image& ink, float scale, const ui::BoilState& boil, ui::Look look, ui::PainterCache& cache)
{
    ui::Palette const pal = ui::palette(look);
    // The image is made to match the scene's pixel size at this scale before anything is drawn
    // into it.
    ui::fitImage(ink, ui::scenePixelSize(scale));
    auto painter = ui::makeImagePainter(ink, scale, boil, cache);

    // Straight onto the image: the scene frame and the header rule.
    juce::Path frame;
    frame.addRoundedRectangle(6.0f, 6.0f, 608.0f, 388.0f, 10.0f);
    painter->path(frame, strokeOnly(pal.inkSoft, 1.5f));
    juce::Path rule;
    rule.startNewSubPath(24.0f, 78.0f);
    rule.lineTo(596.0f, 78.0f);
    painter->path(rule, strokeOnly(pal.inkSoft, 1.0f, 0.7f));

    // Everything up to endContent is drawn as content. The frame and the rule above stay outside
    // it.
    painter->beginContent();
    ui::beginSceneBacking(*painter, pal);

    // The positions of "by" and "brenhal" are fixed by hand, not measured from the title's width.
    painter->path(ui::textPath("kelvo", ui::gaegu(44.0f, true), 28.0f, 60.0f, juce::Justification::left),
                  fillOnly(pal.ink));
    painter->path(ui::textPath("by", ui::gaegu(18.0f, false), 138.0f, 58.0f, juce::Justification::left),
                  fillOnly(pal.inkSoft));
    painter->path(ui::textPath("brenhal", ui::gaegu(22.0f, true), 162.0f, 58.0f, juce::Justification::left),
                  fillOnly(pal.haze));

    // Each knob gets its own seed (1..5), so no two rings share an outline.
    knob(*painter, pal, 90.0f, 160.0f, 0.35f, pal.haze, "haze", 1);
    knob(*painter, pal, 210.0f, 160.0f, 0.70f, pal.verb, "bloom", 2);
    knob(*painter, pal, 330.0f, 160.0f, 0.55f, pal.mint, "decay", 3);
    knob(*painter, pal, 450.0f, 160.0f, 0.15f, pal.amber, "burn", 4);
    knob(*painter, pal, 560.0f, 160.0f, 0.90f, pal.sky, "shine", 5);

    // A slider with a wavy rail.
    juce::Path rail;
    rail.startNewSubPath(60.0f, 300.0f);
    // The rail has 40 segments of 12.5 units, running from x 60 to 560. It wavers at most 1.5
    // units above or below y 300.
    for (int i = 1; i <= 40; ++i)
        rail.lineTo(60.0f + 12.5f * static_cast<float>(i), 300.0f + 1.5f * std::sin(static_cast<float>(i) * 0.9f));
    painter->path(rail, strokeOnly(pal.inkSoft, 2.0f));
    juce::Path thumb;
    // The thumb is a circle of radius 9 centred at (300, 300), the middle of the rail.
    thumb.addEllipse(300.0f - 9.0f, 300.0f - 9.0f, 18.0f, 18.0f);
    painter->path(thumb, fillAndStroke(pal.hazeLight, pal.ink, 2.0f));
    painter->path(ui::textPath("mix", ui::gaegu(18.0f, false), 310.0f, 336.0f, juce::Justification::centred),
                  fillOnly(pal.ink));

    // The backed group is closed before the content, the reverse of the order they were opened in.
    painter->endBacked();
    painter->endContent();
}

} // namespace kelvo::demo
