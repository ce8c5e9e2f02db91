/*
 * Two sliders that share one pointer scheme and differ only in how a local x maps to a value and
 * how they draw. A press starts the drag gesture and jumps straight to valueAtX under the pointer.
 * A drag keeps writing that value, and releasing ends the gesture. Double-click, the wheel and the
 * arrow keys go through resetToDefault and nudge. The feed arch is a quadratic Bezier whose
 * parameter t is the value itself, so one curve places the track, the filled part and the
 * arrowhead.
 */
#include "ui/editor/controls/DragSliders.h"

#include "ui/render/Fonts.h"
#include "ui/render/Palette.h"

#include <array>
#include <cmath>

namespace kelvo::ui {

namespace {

// +1 for the up and right arrows, -1 for down and left, 0 for any other key.
float arrowSign(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        return 1.0f;
    if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        return -1.0f;
    return 0.0f;
}

// The feed arch: a quadratic Bezier from the right foot (value 0) over the
// control point to the left foot (value 1).
struct Arch {
    juce::Point<float> right, control, left;

    // The feet sit 4 units in from each side and 8 up from the bottom, and the control point's y
    // is 76 - h. With h = 50, the feet are at y 42 and the control point at y 26, so the curve's
    // top at t = 0.5 is y 34.
    Arch(float w, float h) : right(w - 4.0f, h - 8.0f), control(w / 2.0f, 76.0f - h), left(4.0f, h - 8.0f) {}

    juce::Point<float> at(float t) const
    {
        const float u = 1.0f - t;
        // t = 0 lands on the right foot and t = 1 on the left, matching FeedSlider::valueAtX.
        return right * (u * u) + control * (2.0f * t * u) + left * (t * t);
    }

    juce::Point<float> tangent(float t) const
    {
        // The derivative of at(t). It points toward growing t, and draw uses its angle to aim the
        // arrowhead.
        return (control - right) * (2.0f * (1.0f - t)) + (left - control) * (2.0f * t);
    }
};

// Indexed by floor(5 * value), so each word covers one fifth of the range.
constexpr std::array<const char*, 5> kBlendWords = {"haze", "mostly haze", "both", "mostly bloom", "bloom"};

} // namespace

// ---------------------------------------------------------------------------

void DragSlider::mouseDown(const juce::MouseEvent& e)
{
    // The gesture begins before the first write, so the jump to the pressed position belongs to
    // the same gesture as the drag.
    drag.begin(*param);
    setNormalised(valueAtX(e.position.x));
}

void DragSlider::mouseDrag(const juce::MouseEvent& e)
{
    setNormalised(valueAtX(e.position.x));
}

void DragSlider::mouseUp(const juce::MouseEvent&)
{
    drag.end();
}

void DragSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    // JUCE also delivers the clicks of a double-click as presses, so the value first jumps under
    // the pointer and is then reset.
    resetToDefault();
}

void DragSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A zero step is ignored, so only a nonzero step nudges.
    if (const float step = wheelStep(e, wheel); step != 0.0f)
        nudge(step);
}

// ---------------------------------------------------------------------------

FeedSlider::FeedSlider(UiContext& context) : DragSlider(context, "feed") {}

FeedSlider::~FeedSlider() = default;

float FeedSlider::valueAtX(float x) const
{
    const float w = static_cast<float>(getWidth());
    // The result is not limited here. With w = 120, x = 60 gives (116 - 60) / 112 = 0.5, and x = 0
    // gives 116 / 112, a little over 1.
    return (w - 4.0f - x) / (w - 8.0f);
}

bool FeedSlider::keyPressed(const juce::KeyPress& key)
{
    const float sign = arrowSign(key);
    if (sign == 0.0f)
        return false;
    nudge(sign * 0.05f); // one step size: shift makes no difference here
    return true;
}

juce::String FeedSlider::valueText() const
{
    // For example, a value of 0.125 gives 12.5, which rounds to 12%.
    return juce::String(roundHalfEven(100.0f * param->getValue())) + "%";
}

void FeedSlider::draw(Painter& painter) const
{
    const auto p = palette(context.look);
    const float v = param->getValue();
    const Arch arch(static_cast<float>(getWidth()), static_cast<float>(getHeight()));

    // Dotted track along the whole arch, from the right foot.
    juce::Path track;
    track.startNewSubPath(arch.at(0.0f));
    // The arch is approximated by 60 straight segments.
    for (int j = 1; j <= 60; ++j)
        track.lineTo(arch.at(static_cast<float>(j) / 60.0f));
    juce::Path dots;
    const float dashes[] = {1.0f, 6.0f};
    // One-unit dashes with 6-unit gaps, drawn with round caps at width 2, come out as a row of
    // dots.
    juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createDashedStroke(dots, track, dashes, 2, {}, 1.0f);
    Style dotStyle = fillOnly(p.ink);
    dotStyle.opacity = 0.6f;
    drawLocal(painter, dots, dotStyle);

    // The part up to the value.
    if (v > 0.005f) {
        // At least 2 segments; otherwise one per 1/60 of the value. At v = 0.5, n = 30 and the
        // points step by 0.5 / 30 in t, ending at the value.
        const int n = std::max(2, roundHalfEven(60.0f * v));
        juce::Path filled;
        filled.startNewSubPath(arch.at(0.0f));
        for (int j = 1; j <= n; ++j)
            filled.lineTo(arch.at(static_cast<float>(j) * v / static_cast<float>(n)));
        drawLocal(painter, filled, strokeOnly(p.hazeLight, 2.0f + 4.0f * v));
    }

    // Arrowhead at the value, its tip toward growing values.
    const float size = 6.0f + 4.0f * v;
    juce::Path arrow;
    arrow.startNewSubPath(-1.2f * size, -size);
    arrow.lineTo(2.0f, 0.0f);
    arrow.lineTo(-1.2f * size, size);
    // The curved back edge gives the head its notch.
    arrow.quadraticTo(-0.5f * size, 0.0f, -1.2f * size, -size);
    arrow.closeSubPath();
    const auto tangent = arch.tangent(v);
    const auto tip = arch.at(v);
    Style arrowStyle = fillOnly(p.hazeLight);
    arrowStyle.stroke = p.ink;
    arrowStyle.strokeWidth = 2.2f;
    drawLocal(painter, arrow, arrowStyle,
              juce::AffineTransform::rotation(std::atan2(tangent.y, tangent.x)).translated(tip.x, tip.y));

    const auto nameFont = gaegu(15.0f, true);
    emitLabelLine(painter, "feed", nameFont, valueText(), gaegu(12.0f, false), static_cast<float>(getWidth()) / 2.0f,
                  nameFont.getAscent() + 8.0f);
}

// ---------------------------------------------------------------------------

BlendSlider::BlendSlider(UiContext& context) : DragSlider(context, "blend") {}

BlendSlider::~BlendSlider() = default;

float BlendSlider::valueAtX(float x) const
{
    // With w = 136, x = 68 gives 60 / 120 = 0.5. Points outside 8..w - 8 fall outside 0..1 here.
    return (x - 8.0f) / (static_cast<float>(getWidth()) - 16.0f);
}

bool BlendSlider::keyPressed(const juce::KeyPress& key)
{
    const float sign = arrowSign(key);
    if (sign == 0.0f)
        return false;
    // Shift switches to the fine step, 0.01 instead of 0.05.
    nudge(sign * (key.getModifiers().isShiftDown() ? 0.01f : 0.05f));
    return true;
}

float BlendSlider::drawnValue() const
{
    const float v = param->getValue();
    return std::isnan(v) ? 0.5f : juce::jlimit(0.0f, 1.0f, v);
}

juce::String BlendSlider::valueText() const
{
    // 0.5 gives floor(2.5) = 2, "both". A value of 1 gives 5, which the limit pulls back to
    // "bloom".
    const int index = juce::jlimit(0, 4, static_cast<int>(std::floor(5.0f * drawnValue())));
    return kBlendWords[static_cast<std::size_t>(index)];
}

void BlendSlider::draw(Painter& painter) const
{
    const auto p = palette(context.look);
    const float w = static_cast<float>(getWidth());
    const float c = drawnValue();
    // Each side stays at full weight until the value passes the middle. At c = 0.75, the haze
    // weight is 0.5 and the bloom weight is 1.
    const float hazeWeight = std::min(1.0f, 2.0f * (1.0f - c));
    const float bloomWeight = std::min(1.0f, 2.0f * c);
    const float t = static_cast<float>(context.tick);

    // Haze wave on the left half, flowing with the tick.
    juce::Path wave;
    // Samples every 1.5 units from x = 8 until x passes w / 2 - 4. The amplitude grows from 1 to 3
    // with the haze weight, and the phase advances 0.3 radians per tick.
    for (int i = 0;; ++i) {
        const float x = 8.0f + 1.5f * static_cast<float>(i);
        if (x > w / 2.0f - 4.0f)
            break;
        const juce::Point<float> point(x, 12.0f + (1.0f + 2.0f * hazeWeight) * std::sin(0.35f * x + 0.3f * t));
        if (i == 0)
            wave.startNewSubPath(point);
        else
            wave.lineTo(point);
    }
    drawLocal(painter, wave, strokeOnly(p.haze, 1.5f + 2.0f * hazeWeight, 0.15f + 0.85f * hazeWeight));

    // Bloom dots on the right half, alternating in two colours.
    const float r = 1.0f + 1.6f * bloomWeight;
    juce::Path even, odd;
    // Dots every 7 units from w / 2 + 6 up to w - 8. The radius grows from 1 to 2.6, and each dot
    // is 1.3 times wider than tall. Even and odd dots go into separate paths, so each path can
    // take its own colour.
    for (int k = 0;; ++k) {
        const float x = w / 2.0f + 6.0f + 7.0f * static_cast<float>(k);
        if (x > w - 8.0f)
            break;
        (k % 2 == 0 ? even : odd).addEllipse(x - 1.3f * r, 12.0f - r, 2.6f * r, 2.0f * r);
    }
    Style dotStyle = fillOnly(p.periwinkle);
    dotStyle.opacity = 0.15f + 0.85f * bloomWeight;
    drawLocal(painter, even, dotStyle);
    dotStyle.fill = p.rose;
    drawLocal(painter, odd, dotStyle);

    // The handle, bobbing with the tick.
    juce::Path handle;
    // The 12-unit handle is centred on the track position. It rises by up to 1.5 units, following
    // |sin(0.3 t)|.
    handle.addEllipse(8.0f + (w - 16.0f) * c - 6.0f, 12.0f - 1.5f * std::fabs(std::sin(0.3f * t)) - 6.0f, 12.0f, 12.0f);
    Style handleStyle = fillOnly(p.verb);
    handleStyle.stroke = p.ink;
    handleStyle.strokeWidth = 2.5f;
    drawLocal(painter, handle, handleStyle);

    const auto nameFont = gaegu(15.0f, true);
    emitLabelLine(painter, "blend", nameFont, valueText(), gaegu(12.0f, false), w / 2.0f, nameFont.getAscent() + 21.0f);
}

} // namespace kelvo::ui
