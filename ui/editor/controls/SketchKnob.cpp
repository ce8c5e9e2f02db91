/*
 * Builds the knob control on SketchControl. A press records the canvas y and the value and opens
 * the base's held gesture. Each drag then sets the value from the distance moved since the press,
 * through setNormalised, and release ends the gesture. Wheel and arrow keys go through nudge, and
 * a double-click goes through resetToDefault. Drawing asks knobArt for this key's layers and
 * scales them from the 92-unit design box into an artSize square. Below them sits a caption whose
 * value text is a word, a percentage or a number with its unit, depending on the key.
 */
#include "ui/editor/controls/SketchKnob.h"

#include "ui/render/Fonts.h"
#include "ui/render/Palette.h"

#include <array>
#include <cmath>

namespace kelvo::ui {

namespace {

// Indexed by the numeric value of KnobKey in name(), so the order must follow that enumeration.
constexpr std::array<const char*, 12> kKnobNames = {"haze", "rate", "width", "bloom", "decay",   "shine",
                                                    "tint", "mix",  "space", "choir", "breathe", "burn"};

// Five words, low to high, of each knob that reads its value as a word.
struct ValueWords {
    KnobKey key;
    std::array<const char*, 5> words;
};

// Knobs listed here take the word path in valueText before any unit formatting.
constexpr std::array<ValueWords, 7> kValueWords = {{
    {KnobKey::haze, {"clear", "misty", "foggy", "thick", "soup"}},
    {KnobKey::shine, {"dull", "soft", "bright", "glassy", "ice"}},
    {KnobKey::bloom, {"shut", "sleepy", "opening", "wide", "burst"}},
    {KnobKey::space, {"closet", "room", "hall", "cathedral", "void"}},
    {KnobKey::choir, {"alone", "hum", "duet", "chorale", "anthem"}},
    {KnobKey::breathe, {"still", "sigh", "breath", "heave", "gasp"}},
    {KnobKey::burn, {"cold", "warm", "ember", "flame", "blaze"}},
}};

// Moving 140 canvas units up from the press adds the whole range, 1.0.
constexpr float kDragRange = 140.0f; // canvas units for the whole range

const char* const kHelp = "drag up or down or scroll, shift for fine, arrow keys, double-click to reset";

// floor(5 v) limited to 0..4; not-a-number reads as the first word.
int wordIndex(float v)
{
    // Example: 0.5 gives floor(2.5) = 2, the third word; 1.0 gives 5, limited to 4. The !(i >= 0)
    // test also catches NaN.
    const float i = std::floor(5.0f * v);
    if (!(i >= 0.0f))
        return 0;
    return i > 4.0f ? 4 : static_cast<int>(i);
}

// A choice parameter's index as the artwork takes it: round(count x value), in float.
int choiceIndex(const juce::RangedAudioParameter* p, float count)
{
    // A missing parameter counts as index 0.
    return p == nullptr ? 0 : roundHalfEven(count * p->getValue());
}

} // namespace

SketchKnob::SketchKnob(UiContext& context, KnobKey k, const char* paramId) : SketchControl(context, paramId), key(k)
{
    setHelpText(kHelp);
}

SketchKnob::~SketchKnob() = default;

float SketchKnob::canvasY(const juce::MouseEvent& e) const
{
    // Measured along the screen's vertical in canvas units, whatever the tilt.
    if (auto* canvas = getParentComponent())
        return e.getEventRelativeTo(canvas).position.y;
    return e.position.y;
}

void SketchKnob::mouseDown(const juce::MouseEvent& e)
{
    dragStartY = canvasY(e);
    // Drag deltas are measured from this press value rather than added step by step, so rounding
    // never drifts.
    dragStartValue = param->getValue();
    drag.begin(*param);
}

void SketchKnob::mouseDrag(const juce::MouseEvent& e)
{
    // Example: 70 units up from the press adds 0.5, or 0.125 with shift; setNormalised clamps at
    // the ends.
    float delta = (dragStartY - canvasY(e)) / kDragRange;
    if (e.mods.isShiftDown())
        delta *= 0.25f;
    setNormalised(dragStartValue + delta);
}

void SketchKnob::mouseUp(const juce::MouseEvent&)
{
    drag.end();
}

void SketchKnob::mouseDoubleClick(const juce::MouseEvent&)
{
    resetToDefault();
}

void SketchKnob::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (const float step = wheelStep(e, wheel); step != 0.0f)
        nudge(step);
}

bool SketchKnob::keyPressed(const juce::KeyPress& k)
{
    const int code = k.getKeyCode();
    float sign = 0.0f;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        sign = 1.0f;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        sign = -1.0f;
    else
        return false;
    nudge(sign * (k.getModifiers().isShiftDown() ? 0.01f : 0.05f));
    return true;
}

juce::String SketchKnob::name() const
{
    const auto k = static_cast<std::size_t>(key);
    // A key outside the table gives an empty name.
    return k < kKnobNames.size() ? kKnobNames[k] : "";
}

juce::String SketchKnob::valueText() const
{
    const float v = param->getValue();
    // Word knobs return here. The switch below covers the others, and any key it does not name
    // gets an empty value.
    for (const auto& entry : kValueWords)
        if (entry.key == key)
            return entry.words[static_cast<std::size_t>(wordIndex(v))];
    switch (key) {
    case KnobKey::rate:
        // Rate and decay show the parameter's real value. Width and mix show the normalised value
        // as a percentage, so 0.456 reads 46%.
        return decimals(param->convertFrom0to1(v), 2) + " hz";
    case KnobKey::width:
    case KnobKey::mix:
        return juce::String(roundHalfEven(100.0f * v)) + "%";
    case KnobKey::decay:
        return decimals(param->convertFrom0to1(v), 1) + " s";
    case KnobKey::tint:
        // Tint values of exactly 0.4 and 0.6 read as even.
        return v < 0.4f ? "warm" : v > 0.6f ? "cold" : "even";
    default:
        return {};
    }
}

ArtInput SketchKnob::artInput(float value) const
{
    ArtInput in;
    in.value = value;
    in.tick = context.tick;
    in.bloomLevel = key == KnobKey::bloom ? context.bloomLevel : 0.0f;
    // Knobs other than choir get interval 2 and mode 0. Only the choir art reads the interval and
    // mode parameters, as choice indices over 2 and 3 steps.
    in.interval = 2;
    in.mode = 0;
    if (key == KnobKey::choir) {
        in.interval = choiceIndex(context.params.getParameter("interval"), 2.0f);
        in.mode = choiceIndex(context.params.getParameter("mode"), 3.0f);
    }
    in.breatheLevel = key == KnobKey::breathe ? context.breatheLevel : 0.0f;
    in.burnLevel = key == KnobKey::burn ? context.burnLevel : 0.0f;
    in.palette = palette(context.look);
    return in;
}

void SketchKnob::draw(Painter& painter) const
{
    const float w = static_cast<float>(getWidth());
    const auto in = artInput(param->getValue());

    // The 92-unit design box becomes an artSize square at the top, centred.
    const float s = artSize / 92.0f;
    const auto art = juce::AffineTransform::scale(s).translated((w - artSize) / 2.0f, 0.0f);
    for (const auto& layer : knobArt(key, in)) {
        Style style = layer.style;
        // drawLocal transforms the path but not the style, so stroke widths are scaled here to
        // keep their proportion to the art.
        style.strokeWidth *= s;
        drawLocal(painter, layer.path, style, art);
    }

    const auto nameFont = gaegu(nameHeight, true);
    const auto valueFont = gaegu(valueHeight, false);
    const auto text = valueText();
    if (labelMode == 1) {
        // The one-line caption sits just under the artwork, its baseline one unit plus the name's
        // ascent below the art's bottom.
        emitLabelLine(painter, name(), nameFont, text, valueFont, w / 2.0f, artSize + 1.0f + nameFont.getAscent());
        return;
    }
    // lift pulls both lines up into the artwork. The value line's top is nameHeight plus one unit
    // below the name line's top.
    const float top = artSize - lift;
    drawText(painter, name(), nameFont, w / 2.0f, top + 1.0f + nameFont.getAscent(),
             juce::Justification::horizontallyCentred, fillOnly(in.palette.ink));
    drawText(painter, text, valueFont, w / 2.0f, top + 2.0f + nameHeight + valueFont.getAscent(),
             juce::Justification::horizontallyCentred, fillOnly(in.palette.inkSoft));
}

} // namespace kelvo::ui
