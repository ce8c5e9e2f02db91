/*
 * A push button for the bypass parameter. A click, the space bar or the return key flips the value
 * between 0 and 1 inside one change gesture. Drawing reads the parameter directly: while it is 0.5
 * or more, the face sinks 2 units onto its plate and takes the haze colour. The plate, face and
 * caption share one small tilt.
 */
#include "ui/editor/controls/BypassButton.h"

#include "ui/editor/controls/ButtonColours.h"
#include "ui/render/Fonts.h"
#include "ui/render/Palette.h"

namespace kelvo::ui {

BypassButton::BypassButton(UiContext& context) : SketchControl(context, "bypass") {}

BypassButton::~BypassButton() = default;

void BypassButton::toggle()
{
    param->beginChangeGesture();
    // The current value picks the direction, so anything from 0.5 up goes to 0 and anything below
    // goes to 1; a value between the ends snaps to one end.
    setNormalised(param->getValue() >= 0.5f ? 0.0f : 1.0f);
    param->endChangeGesture();
}

void BypassButton::mouseDown(const juce::MouseEvent&)
{
    toggle();
}

bool BypassButton::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    // Returning false for every other key leaves that key free for other components.
    if (code != juce::KeyPress::spaceKey && code != juce::KeyPress::returnKey)
        return false;
    toggle();
    return true;
}

void BypassButton::draw(Painter& painter) const
{
    const auto p = palette(context.look);
    const bool on = param->getValue() >= 0.5f;
    const auto face = on ? p.haze : buttonOffColour(p);
    const float dy = on ? 2.0f : 0.0f;
    // A 1.5 degree turn about (30, 13), the centre of the 60 by 26 face.
    const auto tilt = juce::AffineTransform::rotation(juce::degreesToRadians(1.5f), 30.0f, 13.0f);

    juce::Path plate;
    // The plate always sits 2 units down. The lit face at dy 2 covers it exactly, while the unlit
    // face at dy 0 leaves a 2-unit lip showing below.
    plate.addRoundedRectangle(0.0f, 2.0f, 60.0f, 26.0f, 6.0f);
    drawLocal(painter, plate, fillOnly(buttonPlateColour(face, on)), tilt);

    juce::Path top;
    top.addRoundedRectangle(0.0f, dy, 60.0f, 26.0f, 6.0f);
    drawLocal(painter, top, fillOnly(face), tilt);

    const auto font = gaegu(15.0f, true);
    // Centres the word in the 60-unit face, so a text width of 40 gives x = 10. The baseline moves
    // with dy, so the caption sinks with the face.
    const float x = (60.0f - context.text.width("bypass", font)) / 2.0f;
    drawText(painter, "bypass", font, x, dy + 17.5f, juce::Justification::left, fillOnly(on ? p.highlight : p.inkSoft),
             tilt);
}

} // namespace kelvo::ui
