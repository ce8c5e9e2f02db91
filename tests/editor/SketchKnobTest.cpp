// The knob driven through the window: the drag law in canvas units whatever
// the tilt, the wheel law, the key steps, the double-click reset, the gesture
// of a drag cut short by closing the editor, the caption texts and what the
// artwork is given.

#include "ui/editor/controls/SketchKnob.h"
#include "tests/GlobalLocale.h"
#include "tests/editor/EditorTestHarness.h"
#include "ui/editor/controls/RangeSlider.h"
#include "ui/render/Fonts.h"

#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

// The breathe knob's place on the canvas, with room above for long drags.
const juce::Rectangle<int> kBounds{70, 303, 73, 66};
// Every tilt in this file turns about this canvas point, and the last test turns the untilted
// drawing about the same point.
constexpr float kPivotX = 106.791f;
constexpr float kPivotY = 335.907f;

class SketchKnobTest : public EditorTest {
protected:
    // Adds a knob at kBounds, tilted about the pivot only when tiltDegrees is non-zero.
    SketchKnob& knob(const char* id = "width", KnobKey key = KnobKey::width, float tiltDegrees = 0.0f)
    {
        auto& k = rig.add<SketchKnob>(kBounds, key, id);
        if (tiltDegrees != 0.0f)
            k.setTransform(juce::AffineTransform::rotation(juce::degreesToRadians(tiltDegrees), kPivotX, kPivotY));
        return k;
    }

    // The knob's middle in canvas units.
    juce::Point<float> centre(SketchKnob& k) const
    {
        // (36.5, 33) is the middle of the 73 by 66 bounds. Mapping it through the framework
        // includes any tilt.
        return rig.canvas.getLocalPoint(&k, juce::Point<float>(36.5f, 33.0f));
    }
};

// 140 canvas units of upward travel cover the whole range, starting here from 0. The value follows
// the total displacement since the press rather than summing moves: overshooting to 200 clamps at
// 1, and coming back to 105 gives 105/140 = 0.75. With shift the whole displacement counts a
// quarter, so 140 gives 0.25, and releasing shift at 60 gives 60/140. A tilt of either sign
// changes none of this.
TEST_F(SketchKnobTest, DragFollowsTheDisplacementSincePressInCanvasUnits)
{
    struct Step {
        float up; // canvas units above the press point
        bool shift;
    };
    struct Case {
        const char* what;
        float tilt;
        std::vector<Step> steps;
        float expected;
    };
    const Case cases[] = {
        {"half", 0.0f, {{70, false}}, 0.5f},
        {"whole range", 0.0f, {{140, false}}, 1.0f},
        {"clamped", 0.0f, {{200, false}}, 1.0f},
        {"back within the range", 0.0f, {{200, false}, {170, false}}, 1.0f},
        {"falls once within 140", 0.0f, {{200, false}, {105, false}}, 0.75f},
        {"down below the press", 0.0f, {{70, false}, {-30, false}}, 0.0f},
        {"shift a quarter",
         0.0f,
         {{
              140,
              false,
          },
          {140, true}},
         0.25f},
        {"shift released rescales", 0.0f, {{140, true}, {60, false}}, 60.0f / 140.0f},
        {"tilted -8", -8.0f, {{70, false}}, 0.5f},
        {"tilted +8", 8.0f, {{35, false}, {140, true}}, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh rig for each case, so every case starts with an empty log and a single knob.
        EditorRig local;
        auto& k = local.add<SketchKnob>(kBounds, KnobKey::width, "width");
        if (c.tilt != 0.0f)
            k.setTransform(juce::AffineTransform::rotation(juce::degreesToRadians(c.tilt), kPivotX, kPivotY));
        local.set("width", 0.0f);
        const auto from = local.canvas.getLocalPoint(&k, juce::Point<float>(36.5f, 33.0f));
        local.press(from);
        float sideways = 0.0f; // keeps every event a move, even when only shift changed
        for (const auto& step : c.steps) {
            // Shift is set before each move, so that move is the one that sees it.
            local.setShift(step.shift);
            sideways += 1.0f;
            // Canvas y grows downward, so travel upward is a negative y offset.
            local.moveTo(from + juce::Point<float>(sideways, -step.up));
        }
        local.release();
        local.setShift(false);
        const auto values = local.recorder->values("width");
        // Every move writes one value, even when clamping repeats 1.0.
        ASSERT_EQ(values.size(), c.steps.size());
        EXPECT_FLOAT_EQ(values.back(), c.expected);
        EXPECT_EQ(local.recorder->gestures("width"), 1);
        // Each begin in the log has its matching end.
        EXPECT_TRUE(local.recorder->paired()) << local.recorder->describe();
    }
}

// A vertical wheel delta moves the value 0.15 per unit: 0.1 gives 0.015, and one notch of 50/256
// gives 0.1953125 × 0.15 = 0.029296875. Shift divides the step by four, giving 0.00375. A
// horizontal delta counts only with shift, and the vertical one wins when both are present. A
// reversed wheel flips the sign, and a zero delta or a held button writes nothing.
TEST_F(SketchKnobTest, WheelNudgesByTheSharedLaw)
{
    struct Case {
        const char* what;
        float dx, dy;
        bool reversed, shift, buttonHeld;
        float step; // 0: nothing happens
    };
    const Case cases[] = {
        {"plain", 0.0f, 0.1f, false, false, false, 0.015f},
        {"one X11 notch", 0.0f, 50.0f / 256.0f, false, false, false, 0.029296875f},
        {"shift", 0.0f, 0.1f, false, true, false, 0.00375f},
        {"horizontal with shift", 0.1f, 0.0f, false, true, false, 0.00375f},
        {"horizontal without shift", 0.1f, 0.0f, false, false, false, 0.0f},
        {"vertical wins over horizontal", 0.4f, 0.1f, false, true, false, 0.00375f},
        {"reversed", 0.0f, 0.1f, true, false, false, -0.015f},
        {"down", 0.0f, -0.1f, false, false, false, -0.015f},
        {"zero", 0.0f, 0.0f, false, false, false, 0.0f},
        {"a button held", 0.0f, 0.1f, false, false, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EditorRig local;
        auto& k = local.add<SketchKnob>(kBounds, KnobKey::width, "width");
        local.set("width", 0.3f);
        // The knob's middle in canvas units, where both the wheel and any press land.
        const auto at = local.canvas.getLocalPoint(&k, juce::Point<float>(36.5f, 33.0f));
        if (c.buttonHeld)
            local.press(at);
        local.setShift(c.shift);
        local.wheel(at, c.dx, c.dy, c.reversed);
        local.setShift(false);
        if (c.buttonHeld)
            local.release();
        const auto values = local.recorder->values("width");
        if (c.step == 0.0f) {
            EXPECT_TRUE(values.empty());
            // With a button held, the only gesture is the press's own, which carries no value.
            EXPECT_EQ(local.recorder->gestures("width"), c.buttonHeld ? 1 : 0); // the press's own
        } else {
            ASSERT_EQ(values.size(), 1u);
            EXPECT_NEAR(values[0], 0.3f + c.step, 1e-6f);
            EXPECT_EQ(local.recorder->gestures("width"), 1);
        }
        EXPECT_TRUE(local.recorder->paired()) << local.recorder->describe();
    }
}

// Arrows step by 0.05, or 0.01 with shift. Up and right raise the value, down and left lower it,
// and the result clamps at 1. Other keys return false and log nothing.
TEST_F(SketchKnobTest, ArrowKeysStepAndOtherKeysPassOn)
{
    struct Case {
        juce::KeyPress key;
        float from;
        float to; // negative: the key is not used
    };
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    const Case cases[] = {
        {juce::KeyPress(juce::KeyPress::upKey), 0.3f, 0.35f},
        {juce::KeyPress(juce::KeyPress::rightKey), 0.3f, 0.35f},
        {juce::KeyPress(juce::KeyPress::downKey), 0.3f, 0.25f},
        {juce::KeyPress(juce::KeyPress::leftKey), 0.3f, 0.25f},
        {juce::KeyPress(juce::KeyPress::upKey, shift, 0), 0.3f, 0.31f},
        {juce::KeyPress(juce::KeyPress::leftKey, shift, 0), 0.3f, 0.29f},
        {juce::KeyPress(juce::KeyPress::upKey), 0.98f, 1.0f},
        {juce::KeyPress(juce::KeyPress::upKey), 1.0f, 1.0f},
        {juce::KeyPress('a'), 0.3f, -1.0f},
        {juce::KeyPress(juce::KeyPress::returnKey), 0.3f, -1.0f},
        {juce::KeyPress(juce::KeyPress::spaceKey), 0.3f, -1.0f},
    };
    auto& k = knob();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.getTextDescription());
        rig.set("width", c.from);
        rig.recorder->clear();
        const bool used = rig.key(k, c.key);
        EXPECT_EQ(used, c.to >= 0.0f);
        if (used) {
            ASSERT_EQ(rig.recorder->values("width").size(), 1u);
            EXPECT_FLOAT_EQ(rig.recorder->values("width")[0], c.to);
            EXPECT_EQ(rig.recorder->gestures("width"), 1);
        } else {
            EXPECT_TRUE(rig.recorder->events().empty());
        }
    }
}

// The knob is tilted by 3 degrees, so both presses go through the mapped centre.
TEST_F(SketchKnobTest, DoubleClickResetsInAGestureOfItsOwn)
{
    auto& k = knob("width", KnobKey::width, 3.0f);
    rig.set("width", 0.2f);
    rig.doubleClick(centre(k));
    // Exact equality: the reset writes the default itself.
    EXPECT_EQ(rig.value("width"), rig.param("width").getDefaultValue());
    // Two presses, each a gesture without a write, then the reset's own.
    EXPECT_EQ(rig.recorder->gestures("width"), 3);
    EXPECT_EQ(rig.recorder->values("width"), std::vector<float>{rig.param("width").getDefaultValue()});
}

// Moving up 14 canvas units adds 14/140 = 0.1, so width is 0.3 when the knob is destroyed.
// Destroying it must end the open gesture.
TEST_F(SketchKnobTest, ClosingTheEditorMidDragEndsTheGesture)
{
    auto& k = knob();
    rig.set("width", 0.2f);
    rig.press(centre(k));
    rig.moveTo(centre(k) - juce::Point<float>(0.0f, 14.0f));
    rig.destroy(k);
    const auto& log = rig.recorder->events();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, ParamEvent::Kind::end);
    EXPECT_FLOAT_EQ(rig.value("width"), 0.3f);
}

TEST_F(SketchKnobTest, CaptionTexts)
{
    struct Case {
        KnobKey key;
        const char* id;
        float value; // normalised; negative: the parameter's default
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {KnobKey::haze, "haze", -1, "haze", "foggy"},
        {KnobKey::bloom, "bloom", -1, "bloom", "opening"},
        {KnobKey::shine, "shine", -1, "shine", "bright"},
        {KnobKey::space, "space", -1, "space", "hall"},
        {KnobKey::choir, "choir", -1, "choir", "alone"},
        {KnobKey::breathe, "breathe", -1, "breathe", "still"},
        {KnobKey::burn, "burn", -1, "burn", "cold"},
        {KnobKey::rate, "rate", -1, "rate", "0.40 hz"},
        {KnobKey::decay, "decay", -1, "decay", "4.0 s"},
        {KnobKey::width, "width", -1, "width", "70%"},
        {KnobKey::mix, "mix", -1, "mix", "50%"},
        {KnobKey::tint, "tint", -1, "tint", "even"},
        {KnobKey::haze, "haze", 1.0f, "haze", "soup"},
        {KnobKey::haze, "haze", 0.0f, "haze", "clear"},
        {KnobKey::haze, "haze", 0.2f, "haze", "misty"},
        {KnobKey::space, "space", 0.79f, "space", "cathedral"},
        {KnobKey::tint, "tint", 0.4f, "tint", "even"},
        {KnobKey::tint, "tint", 0.6f, "tint", "even"},
        {KnobKey::tint, "tint", 0.39f, "tint", "warm"},
        {KnobKey::tint, "tint", 0.61f, "tint", "cold"},
        {KnobKey::mix, "mix", 0.125f, "mix", "12%"}, // halves to even
        {KnobKey::mix, "mix", 0.135f, "mix", "14%"},
        {KnobKey::width, "width", 0.375f, "width", "38%"},
        {KnobKey::width, "width", 0.625f, "width", "62%"},
        {KnobKey::rate, "rate", 0.0f, "rate", "0.05 hz"},
        {KnobKey::decay, "decay", 1.0f, "decay", "12.0 s"},
        {static_cast<KnobKey>(12), "mix", 0.5f, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + juce::String(" ") + juce::String(c.value));
        auto& k = rig.add<SketchKnob>(kBounds, c.key, c.id);
        rig.set(c.id, c.value < 0.0f ? rig.param(c.id).getDefaultValue() : c.value);
        EXPECT_EQ(k.name(), c.name);
        EXPECT_EQ(k.valueText(), c.text);
        // Destroyed before the next case adds its knob at the same bounds.
        rig.destroy(k);
    }
}

// A host or another plug-in may install a decimal-comma global locale; captions
// must read as they do under the classic one.
TEST_F(SketchKnobTest, CaptionsIgnoreTheGlobalLocale)
{
    // The comma locale stays installed for this test's scope. The assert confirms that streams
    // really format with it; otherwise the checks below would prove nothing.
    const testlocale::Global comma(*testlocale::byName(testlocale::kComma));
    ASSERT_TRUE(testlocale::changesStreams());
    auto& rate = rig.add<SketchKnob>(kBounds, KnobKey::rate, "rate");
    EXPECT_EQ(rate.valueText(), "0.40 hz");
    rig.destroy(rate);
    auto& decay = rig.add<SketchKnob>(kBounds, KnobKey::decay, "decay");
    // Decay at 1 reads "12.0 s", whose decimal point a comma locale would otherwise change.
    rig.set("decay", 1.0f);
    EXPECT_EQ(decay.valueText(), "12.0 s");
    rig.destroy(decay);
    // The free hzText must ignore the locale too.
    EXPECT_EQ(hzText(1500.0f), "1.5 khz");
}

// Changing interval and mode alters only the choir's drawing; the haze knob draws the same both
// times.
TEST_F(SketchKnobTest, OnlyTheChoirArtworkSeesIntervalAndMode)
{
    for (const auto key : {KnobKey::choir, KnobKey::haze}) {
        const char* id = key == KnobKey::choir ? "choir" : "haze";
        auto& k = rig.add<SketchKnob>(kBounds, key, id);
        rig.set(id, 0.8f); // voices to show
        RecordingPainter defaults, changed;
        k.draw(defaults);
        rig.set("interval", 0.5f); // fifth
        rig.set("mode", rig.param("mode").convertTo0to1(2.0f)); // night
        k.draw(changed);
        EXPECT_EQ(sameDrawing(defaults.drawn, changed.drawn), key != KnobKey::choir);
        // Restores both shared parameters so the next key starts from their defaults.
        rig.set("interval", rig.param("interval").getDefaultValue());
        rig.set("mode", 0.0f);
        rig.destroy(k);
    }
}

// Sets the caption layout fields directly, then checks each text's vertical extent by setting the
// same text at the expected baseline. labelMode 1 puts the name and value on one line; 0 puts them
// on two lines, with the value's ascender line at valueTop.
TEST_F(SketchKnobTest, CaptionsStandWhereTheCanvasSettingsPutThem)
{
    struct Case {
        const char* what;
        juce::Rectangle<int> bounds;
        float artSize;
        int labelMode;
        float nameHeight, valueHeight, lift;
        float nameTop, valueTop; // ascender lines in local units (the value's on two lines only)
    };
    const Case cases[] = {
        {"big", {112, 124, 120, 165}, 144.0f, 0, 24.0f, 15.0f, 22.0f, 123.0f, 148.0f},
        {"small", {70, 74, 73, 66}, 48.0f, 1, 16.0f, 12.0f, 0.0f, 49.0f, 0.0f},
        {"tint and mix", {228, 234, 84, 74}, 56.0f, 1, 17.0f, 12.0f, 0.0f, 57.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& k = rig.add<SketchKnob>(c.bounds, KnobKey::mix, "mix");
        k.artSize = c.artSize;
        k.labelMode = c.labelMode;
        k.nameHeight = c.nameHeight;
        k.valueHeight = c.valueHeight;
        k.lift = c.lift;
        RecordingPainter painter;
        k.draw(painter);
        ASSERT_GE(painter.drawn.size(), 2u);
        const auto nameFont = gaegu(c.nameHeight, true);
        const auto valueFont = gaegu(c.valueHeight, false);
        const float y0 = static_cast<float>(c.bounds.getY());
        // The same text set at the expected baseline spans the same heights.
        // One line shares the name's baseline.
        const float nameBaseline = y0 + c.nameTop + nameFont.getAscent();
        const float valueBaseline = c.labelMode == 1 ? nameBaseline : y0 + c.valueTop + valueFont.getAscent();
        const auto name = textPath("mix", nameFont, 0.0f, nameBaseline, juce::Justification::left).getBounds();
        const auto value = textPath("50%", valueFont, 0.0f, valueBaseline, juce::Justification::left).getBounds();

        // The caption is drawn last: the name is second to last, then the value.
        const auto drawnName = painter.drawn[painter.drawn.size() - 2].path.getBounds();
        const auto drawnValue = painter.drawn.back().path.getBounds();
        EXPECT_NEAR(drawnName.getY(), name.getY(), 1e-3f);
        EXPECT_NEAR(drawnName.getBottom(), name.getBottom(), 1e-3f);
        EXPECT_NEAR(drawnValue.getY(), value.getY(), 1e-3f);
        EXPECT_NEAR(drawnValue.getBottom(), value.getBottom(), 1e-3f);
        // Centred on the knob: the pair on one line, or each line on its own.
        const float middle = static_cast<float>(c.bounds.getCentreX());
        if (c.labelMode == 1)
            EXPECT_NEAR((drawnName.getX() + drawnValue.getRight()) / 2.0f, middle, 1.5f);
        else
            EXPECT_NEAR(drawnName.getCentreX(), middle, 1.5f);
        rig.destroy(k);
    }
}

// Turning the untilted drawing by -8 degrees about the pivot must match the tilted knob's drawing
// to within 1e-3.
TEST_F(SketchKnobTest, ATiltedKnobDrawsItsUntiltedDrawingTurned)
{
    auto& straight = knob("width", KnobKey::width);
    auto& tilted = knob("width", KnobKey::width, -8.0f);
    RecordingPainter a, b;
    straight.draw(a);
    tilted.draw(b);
    ASSERT_FALSE(a.drawn.empty());
    const auto turn = juce::AffineTransform::rotation(juce::degreesToRadians(-8.0f), kPivotX, kPivotY);
    for (auto& d : a.drawn)
        d.path.applyTransform(turn);
    EXPECT_TRUE(sameDrawing(a.drawn, b.drawn, 1e-3f));
}

} // namespace
} // namespace kelvo::ui
