/*
 * Implements the write path and drawing helpers shared by the canvas controls. HeldGesture tracks
 * at most one open change gesture, so a drag's begin and end pair up even if end is called again
 * or the parameter changes. setNormalised is where a value is clamped, snapped, sent to the host
 * and the canvas repainted; nudge and resetToDefault wrap it in a gesture of their own. The draw
 * helpers map local paths and text through localToCanvas before handing them to the Painter. The
 * free functions format numbers and measure text for captions.
 */
#include "ui/editor/controls/SketchControl.h"

#include "engine/NumberText.h"
#include "ui/render/Fonts.h"
#include "ui/render/Palette.h"

#include <cmath>

namespace kelvo::ui {

void HeldGesture::begin(juce::AudioProcessorParameter& parameter)
{
    // Beginning again on the same parameter keeps the existing gesture rather than nesting a
    // second one.
    if (open == &parameter)
        return;
    end();
    open = &parameter;
    parameter.beginChangeGesture();
}

void HeldGesture::end()
{
    if (open == nullptr)
        return;
    auto* parameter = open;
    // open is cleared before the host is told, so an end reached again from inside
    // endChangeGesture finds nothing open.
    open = nullptr;
    parameter->endChangeGesture();
}

SketchControl::SketchControl(UiContext& context, const char* paramId)
    : context(context), param(context.params.getParameter(paramId))
{
    jassert(param != nullptr);
    setTitle(param->getName(64));
    setWantsKeyboardFocus(true);
}

SketchControl::~SketchControl() = default;

void SketchControl::setNormalised(float value)
{
    const float def = param->getDefaultValue();
    // Example with default 0.5: 1.2 gives 1, -0.3 gives 0, 0.999995 gives 1, 0.499996 gives 0.5
    // and NaN gives 0.5.
    float v = std::isnan(value) ? def : juce::jlimit(0.0f, 1.0f, value);
    if (v < 0.00001f)
        v = 0.0f;
    else if (v > 0.99999f)
        v = 1.0f;
    else if (std::fabs(v - def) < 0.00001f)
        v = def;
    param->setValueNotifyingHost(v);
    if (auto* canvas = getParentComponent())
        canvas->repaint();
}

void SketchControl::nudge(float delta)
{
    // During a press the drag owns the value; a wheel or key step would otherwise fight it.
    if (isMouseButtonDown())
        return;
    param->beginChangeGesture();
    setNormalised(param->getValue() + delta);
    param->endChangeGesture();
}

void SketchControl::resetToDefault()
{
    param->beginChangeGesture();
    setNormalised(param->getDefaultValue());
    param->endChangeGesture();
}

juce::AffineTransform SketchControl::localToCanvas() const
{
    return juce::AffineTransform::translation(static_cast<float>(getX()), static_cast<float>(getY()))
        .followedBy(getTransform());
}

void SketchControl::emitLabelLine(Painter& painter, const juce::String& name, const juce::Font& nameFont,
                                  const juce::String& value, const juce::Font& valueFont, float cx, float y) const
{
    const auto p = palette(context.look);
    const float nameWidth = context.text.width(name, nameFont);
    const float valueWidth = context.text.width(value, valueFont);
    // The pair is centred as a whole. With a name 40 wide, a value 30 wide and cx 50, x = 13 and
    // the value starts at 57.
    const float x = cx - (4.0f + nameWidth + valueWidth) / 2.0f;
    drawText(painter, name, nameFont, x, y, juce::Justification::left, fillOnly(p.ink));
    drawText(painter, value, valueFont, x + nameWidth + 4.0f, y, juce::Justification::left, fillOnly(p.inkSoft));
}

void SketchControl::drawLocal(Painter& painter, juce::Path path, const Style& style,
                              const juce::AffineTransform& local) const
{
    // local is applied first, then the control's own mapping. The style is not transformed, so
    // stroke widths stay in canvas units.
    path.applyTransform(local.followedBy(localToCanvas()));
    painter.path(path, style);
}

void SketchControl::drawText(Painter& painter, const juce::String& text, const juce::Font& font, float x, float y,
                             juce::Justification justification, const Style& style,
                             const juce::AffineTransform& local) const
{
    painter.path(context.text.placed(text, font, x, y, justification, local.followedBy(localToCanvas())), style);
}

float SketchControl::wheelStep(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Returning 0 lets callers skip the step with one test.
    if (e.mods.isAnyMouseButtonDown())
        return 0.0f;
    const bool shift = e.mods.isShiftDown();
    float d = wheel.deltaY;
    // With shift held, a wheel that only scrolls sideways still works, because its horizontal
    // delta is used instead.
    if (shift && wheel.deltaY == 0.0f)
        d = wheel.deltaX;
    if (wheel.isReversed)
        d = -d;
    // Example: a deltaY of 0.1 gives 0.015; with shift it gives 0.00375.
    return d * (shift ? 0.25f : 1.0f) * 0.15f;
}

float stringWidth(const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    // Passing true includes whitespace in the bounds, so trailing spaces add width.
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

juce::String decimals(float value, int count)
{
    return juce::String(kelvo::numbers::fixed(value, count));
}

int roundHalfEven(float value)
{
    if (std::isnan(value))
        return 0;
    // The clamp keeps the result inside int range. nearbyint rounds halves to even in the default
    // rounding mode: 2.5 gives 2 and 3.5 gives 4.
    return static_cast<int>(std::nearbyint(juce::jlimit(-2.0e9f, 2.0e9f, value)));
}

} // namespace kelvo::ui
