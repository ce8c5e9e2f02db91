/*
 * Two push buttons, day and night, that each flip one bit of a four-value mode parameter. Mode 0
 * lights neither button, 1 lights day, 2 lights night and 3 lights both. Each press or key reads
 * the current mode, flips the chosen bit and writes the result back as one change gesture. Drawing
 * reads the mode again and lays out both buttons from the same shapes the bypass button uses, with
 * a sun whose rays turn while day is on or a crescent for night.
 */
#include "ui/editor/controls/ModeButtons.h"

#include "ui/editor/context/UiContext.h"
#include "ui/editor/controls/ButtonColours.h"
#include "ui/render/Palette.h"

#include <cmath>

namespace kelvo::ui {

namespace {

constexpr int kDayBit = 1;
constexpr int kNightBit = 2;
// Presses left of this local x are on the day button.
constexpr float kNightFromX = 51.0f;
// Angles here are measured clockwise from straight up, because the y axis points down.
constexpr float kPi = 3.14159265358979f;

juce::Point<float> onCircle(float cx, float cy, float r, float angle)
{
    return {cx + r * std::sin(angle), cy - r * std::cos(angle)};
}

juce::Path sunRays(float cx, float cy, float turn)
{
    juce::Path rays;
    // Eight rays, 45 degrees apart, each running from radius 6.8 to 9.8.
    for (int k = 0; k < 8; ++k) {
        const float a = turn + static_cast<float>(k) * kPi / 4.0f;
        rays.startNewSubPath(onCircle(cx, cy, 6.8f, a));
        rays.lineTo(onCircle(cx, cy, 9.8f, a));
    }
    return rays;
}

// The disc of radius 7 around (cx - 1.5, cy + 0.5) minus its overlap with an
// equal disc shifted by (4.2, -2.6).
juce::Path crescent(float cx, float cy)
{
    const float ax = cx - 1.5f;
    const float ay = cy + 0.5f;
    // The two discs have radius 7 and centres about 4.94 apart. They cross at acos(4.94 / 14),
    // about 1.21 radians, either side of the line joining the centres. The arcs stop at those
    // crossing points, so the outline closes into a crescent.
    const float phi = std::acos(std::sqrt(4.2f * 4.2f + 2.6f * 2.6f) / 14.0f);
    juce::Path moon;
    moon.addCentredArc(ax, ay, 7.0f, 7.0f, 0.0f, 1.01648879f + phi, 7.29967403f - phi, true);
    moon.addCentredArc(ax + 4.2f, ay - 2.6f, 7.0f, 7.0f, 0.0f, 4.15808153f + phi, 4.15808153f - phi, false);
    moon.closeSubPath();
    return moon;
}

} // namespace

ModeButtons::ModeButtons(UiContext& ctx) : SketchControl(ctx, "mode") {}

int ModeButtons::mode() const
{
    // The parameter's range is mapped back to its index, then rounded and clamped to 0..3.
    const float index = param->convertFrom0to1(param->getValue());
    return juce::jlimit(0, 3, roundHalfEven(index));
}

void ModeButtons::toggle(int bit)
{
    param->beginChangeGesture();
    // XOR flips only the pressed button's bit. For example, mode 1 with a night press becomes 3,
    // so both are lit.
    setNormalised(param->convertTo0to1(static_cast<float>(mode() ^ bit)));
    param->endChangeGesture();
}

void ModeButtons::mouseDown(const juce::MouseEvent& e)
{
    // The buttons span 0..46 and 56..102. The split at 51 sends any press in the gap to the nearer
    // button.
    toggle(e.position.x < kNightFromX ? kDayBit : kNightBit);
}

bool ModeButtons::keyPressed(const juce::KeyPress& key)
{
    // Letters are matched in either case. The left arrow works like d and the right arrow like n.
    const auto typed = juce::CharacterFunctions::toLowerCase(key.getTextCharacter());
    if (typed == 'd' || key.getKeyCode() == juce::KeyPress::leftKey)
        toggle(kDayBit);
    else if (typed == 'n' || key.getKeyCode() == juce::KeyPress::rightKey)
        toggle(kNightBit);
    else
        return false;
    return true;
}

void ModeButtons::draw(Painter& painter) const
{
    const auto pal = palette(context.look);
    const auto off = buttonOffColour(pal);
    const int current = mode();

    for (int i = 0; i < 2; ++i) {
        const bool day = i == 0;
        const bool on = (current & (day ? kDayBit : kNightBit)) != 0;
        const float x0 = 56.0f * static_cast<float>(i);
        const float dy = on ? 2.0f : 0.0f;
        const juce::Colour face = on ? (day ? pal.amber : pal.haze) : off;
        const juce::Colour icon = on ? pal.highlight : pal.inkSoft;
        // Each button sits a degree askew about its centre.
        const auto tilt = juce::AffineTransform::rotation((day ? -1.0f : 1.0f) * kPi / 180.0f, x0 + 23.0f, 13.0f);
        // All shapes of one button share its tilt.
        auto emit = [&](const juce::Path& p, const Style& style) { drawLocal(painter, p, style, tilt); };

        juce::Path plate;
        plate.addRoundedRectangle(x0, 2.0f, 46.0f, 26.0f, 6.0f);
        // The plate always sits 2 units down and the face sinks onto it when lit, as on the bypass
        // button.
        emit(plate, fillOnly(buttonPlateColour(face, on)));

        juce::Path top;
        top.addRoundedRectangle(x0, dy, 46.0f, 26.0f, 6.0f);
        emit(top, fillOnly(face));

        const float cx = x0 + 23.0f;
        const float cy = dy + 13.0f;
        if (day) {
            // The rays turn while day is on.
            Style rayStyle;
            rayStyle.stroke = icon;
            rayStyle.strokeWidth = 2.0f;
            // The rays turn 0.06 radians per tick while day is lit, and rest at angle 0 when it is
            // off.
            emit(sunRays(cx, cy, on ? 0.06f * static_cast<float>(context.tick) : 0.0f), rayStyle);
            juce::Path disc;
            disc.addEllipse(cx - 4.5f, cy - 4.5f, 9.0f, 9.0f);
            emit(disc, fillOnly(icon));
        } else {
            emit(crescent(cx, cy), fillOnly(icon));
        }
    }
}

} // namespace kelvo::ui
