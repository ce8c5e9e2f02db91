// The context every control shares, and the rules of the control base: the one
// write with its clamp and snaps, the gesture-wrapped nudge and reset, the
// caption line, and the mapping of a control's local units to the canvas.

#include "tests/editor/EditorTestHarness.h"
#include "ui/editor/controls/SketchKnob.h"
#include "ui/render/Fonts.h"
#include "ui/render/Palette.h"

#include <cmath>
#include <limits>

namespace kelvo::ui {
namespace {

using namespace test;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(UiContext, StartsWithLookOffTickZeroAndTheFirstBoilSeed)
{
    KelvoProcessor processor;
    const auto context = std::make_unique<UiContext>(processor.parameters);
    EXPECT_EQ(&context->params, &processor.parameters);
    EXPECT_EQ(context->tick, 0);
    EXPECT_EQ(context->boilState.seed, 1);
    EXPECT_EQ(context->boilState.amplitude, 6.0f);
    EXPECT_EQ(context->boilState.frequency, 0.03f);
    EXPECT_EQ(context->look, Look::off);
    EXPECT_EQ(context->bloomLevel + context->breatheLevel + context->burnLevel, 0.0f);
}

// The font resource is shared and counted. A second context takes one more reference to the same
// object and gives it back when it is destroyed, while each context keeps its own paper.
TEST(UiContext, TwoEditorsShareOneFontResource)
{
    KelvoProcessor one, two;
    const auto first = std::make_unique<UiContext>(one.parameters);
    // The counts below are checked relative to this starting value rather than against a fixed
    // number.
    const int alone = first->resources.getReferenceCount();
    {
        const auto second = std::make_unique<UiContext>(two.parameters);
        EXPECT_EQ(&first->resources.get(), &second->resources.get());
        EXPECT_EQ(first->resources.getReferenceCount(), alone + 1);
        EXPECT_NE(&first->paper, &second->paper);
    }
    EXPECT_EQ(first->resources.getReferenceCount(), alone);
}

// ---------------------------------------------------------------------------

class SketchControlTest : public EditorTest {
protected:
    // The default bounds are a small knob's. Cases that need two knobs apart pass their own
    // bounds.
    SketchKnob& knob(const char* id, KnobKey key, juce::Rectangle<int> bounds = {70, 303, 73, 66})
    {
        return rig.add<SketchKnob>(bounds, key, id);
    }

    // One write inside a gesture, as every caller makes it; the value the host got.
    float written(SketchControl& control, float v)
    {
        control.parameter().beginChangeGesture();
        control.setNormalised(v);
        control.parameter().endChangeGesture();
        // The log ends with the gesture's end event, so the event just before it is the one value
        // write.
        return rig.recorder->events().at(rig.recorder->events().size() - 2).value;
    }
};

// Writes clamp to 0..1 and snap to 0, to 1 or to the parameter's default when they land within
// about 1e-5 of it. So 0.000009 snaps to 0 but 0.00002 does not. Not-a-number becomes the default,
// 0.45 for haze. Exact equality is used, so a snapped value must be the target itself.
TEST_F(SketchControlTest, WritesClampAndSnapToTheEndsAndTheDefault)
{
    struct Case {
        const char* id; // haze has the default 0.45, choir 0, rate's lies inside the range
        float in;
        float out;
    };
    // Rate's default is read from its parameter, so its snap cases follow whatever that default
    // is.
    const float rateDefault = rig.param("rate").getDefaultValue();
    const Case cases[] = {
        {"haze", 0.000009f, 0.0f},
        {"haze", 0.999991f, 1.0f},
        {"haze", 1.7f, 1.0f},
        {"haze", -0.2f, 0.0f},
        {"haze", 0.450004f, 0.45f},
        {"haze", 0.45002f, 0.45002f},
        {"haze", 0.2f, 0.2f},
        {"haze", kNaN, 0.45f}, // never sent to the host as not-a-number
        {"choir", 0.000009f, 0.0f},
        {"choir", 0.00002f, 0.00002f},
        {"rate", rateDefault + 0.000009f, rateDefault},
        {"rate", rateDefault - 0.000009f, rateDefault},
        {"rate", rateDefault + 0.00002f, rateDefault + 0.00002f},
    };
    auto& haze = knob("haze", KnobKey::haze);
    auto& choir = knob("choir", KnobKey::choir);
    auto& rate = knob("rate", KnobKey::rate);
    for (const auto& c : cases) {
        // Picks the knob for the case's id. All three knobs are built once and written in turn.
        SketchControl& control = juce::String(c.id) == "haze" ? static_cast<SketchControl&>(haze)
            : juce::String(c.id) == "choir"                   ? static_cast<SketchControl&>(choir)
                                                              : static_cast<SketchControl&>(rate);
        EXPECT_EQ(written(control, c.in), c.out) << c.id << " " << c.in;
        // The stored value must match what the host was sent.
        EXPECT_FLOAT_EQ(rig.value(c.id), c.out) << c.id << " " << c.in;
    }
}

// A nudge adds the delta to the current value and writes the clamped sum once, as exactly begin,
// value and end. At 1.0, adding 0.05 still writes 1.0.
TEST_F(SketchControlTest, NudgeIsOneGestureWithOneClampedWrite)
{
    struct Case {
        float from, delta, to;
    };
    const Case cases[] = {{0.97f, 0.05f, 1.0f}, {0.03f, -0.05f, 0.0f}, {0.2f, 0.05f, 0.25f}, {1.0f, 0.05f, 1.0f}};
    auto& control = knob("width", KnobKey::width);
    for (const auto& c : cases) {
        rig.set("width", c.from);
        rig.recorder->clear();
        control.nudge(c.delta);
        const auto& log = rig.recorder->events();
        ASSERT_EQ(log.size(), 3u) << rig.recorder->describe();
        EXPECT_EQ(log[0].kind, ParamEvent::Kind::begin);
        EXPECT_EQ(log[1].kind, ParamEvent::Kind::value);
        EXPECT_FLOAT_EQ(log[1].value, c.to) << c.from << " + " << c.delta;
        EXPECT_EQ(log[2].kind, ParamEvent::Kind::end);
    }
}

// The press at (70, 180) falls inside the held knob's bounds, 35..108 across and 148..214 down.
// That knob's nudge is dropped rather than queued: after the release, one more nudge takes width
// from 0.3 to 0.35, not to 0.4. The other knob nudges at once.
TEST_F(SketchControlTest, NudgeWaitsWhileTheButtonIsHeldOnThatControlOnly)
{
    auto& held = knob("width", KnobKey::width, {35, 148, 73, 66});
    auto& other = knob("decay", KnobKey::decay, {512, 148, 73, 66});
    rig.set("width", 0.3f);
    rig.set("decay", 0.3f);
    rig.press({70.0f, 180.0f});
    held.nudge(0.05f);
    EXPECT_EQ(rig.recorder->values("width").size(), 0u);
    EXPECT_EQ(rig.recorder->gestures("width"), 1); // the press's own
    other.nudge(0.05f);
    EXPECT_FLOAT_EQ(rig.value("decay"), 0.35f);
    rig.release();
    held.nudge(0.05f);
    EXPECT_FLOAT_EQ(rig.value("width"), 0.35f);
}

// A reset writes the default inside a gesture even when the value is already there, so starting
// from 0.45 and from 0.9 gives the same log.
TEST_F(SketchControlTest, ResetAtTheDefaultStillRunsAGesture)
{
    auto& control = knob("haze", KnobKey::haze);
    for (float from : {0.45f, 0.9f}) {
        rig.set("haze", from);
        rig.recorder->clear();
        control.resetToDefault();
        EXPECT_EQ(rig.recorder->gestures("haze"), 1);
        EXPECT_EQ(rig.recorder->values("haze"), std::vector<float>{0.45f});
    }
}

// A control whose drawing is one caption line.
class CaptionProbe final : public SketchControl {
public:
    // Stores the value text that draw sets after the fixed name "mix".
    CaptionProbe(UiContext& context, juce::String valueText) : SketchControl(context, "mix"), value(valueText) {}

    void draw(Painter& painter) const override
    {
        // The centre x of 40 and the baseline of 20 are local units. With the probe's bounds at
        // (300, 200), that point is canvas (340, 220).
        emitLabelLine(painter, "mix", gaegu(16.0f, true), value, gaegu(12.0f, false), 40.0f, 20.0f);
    }

    juce::String value;
};

TEST_F(SketchControlTest, CaptionLineIsCentredAndTiltsWithTheControl)
{
    // The night look sets the ink colours the expected paths are compared with.
    rig.context->look = Look::night;
    const auto nameFont = gaegu(16.0f, true);
    const auto valueFont = gaegu(12.0f, false);
    const auto p = palette(Look::night);
    for (const float tilt : {0.0f, 8.0f})
        for (const juce::String value : {"50%", ""}) {
            auto& probe = rig.add<CaptionProbe>({300, 200, 80, 40}, value);
            // The rotation turns about (340, 220), the canvas point of the caption's centre. It is
            // not applied at a tilt of 0, so that case keeps the untransformed control.
            const auto tiltTransform = juce::AffineTransform::rotation(juce::degreesToRadians(tilt), 340.0f, 220.0f);
            if (tilt != 0.0f)
                probe.setTransform(tiltTransform);
            RecordingPainter painter;
            probe.draw(painter);

            // The gap of 4 counts even when the value is empty.
            const float x = 40.0f - (4.0f + stringWidth("mix", nameFont) + stringWidth(value, valueFont)) / 2.0f;
            // Local units reach the canvas by the bounds' offset first and then by the control's
            // tilt.
            const auto toCanvas = juce::AffineTransform::translation(300.0f, 200.0f).followedBy(tiltTransform);
            auto name = textPath("mix", nameFont, x, 20.0f, juce::Justification::left);
            auto valuePath =
                textPath(value, valueFont, x + stringWidth("mix", nameFont) + 4.0f, 20.0f, juce::Justification::left);
            name.applyTransform(toCanvas);
            valuePath.applyTransform(toCanvas);
            // The name is drawn in ink and then the value in the softer ink, both as fill only.
            EXPECT_TRUE(sameDrawing(painter.drawn, {{name, fillOnly(p.ink)}, {valuePath, fillOnly(p.inkSoft)}}))
                << "tilt " << tilt << " value '" << value << "'";
            rig.destroy(probe);
        }
}

// localToCanvas must agree with the framework's mapping under a -8 degree tilt. The points checked
// are two corners, the middle and one point outside the bounds.
TEST_F(SketchControlTest, LocalToCanvasIsTheFrameworksOwnMapping)
{
    auto& control = knob("rate", KnobKey::rate, {70, 74, 73, 66});
    control.setTransform(juce::AffineTransform::rotation(juce::degreesToRadians(-8.0f), 106.791f, 107.093f));
    for (const auto local : {juce::Point<float>(0, 0), {73, 0}, {36.5f, 33}, {-10, 80}}) {
        const auto expected = rig.canvas.getLocalPoint(&control, local);
        const auto mapped = local.transformedBy(control.localToCanvas());
        EXPECT_NEAR(mapped.x, expected.x, 1e-3f);
        EXPECT_NEAR(mapped.y, expected.y, 1e-3f);
    }
}

TEST_F(SketchControlTest, ClickingAControlGivesItTheKeys)
{
    auto& a = knob("width", KnobKey::width, {35, 148, 73, 66});
    auto& b = knob("decay", KnobKey::decay, {512, 148, 73, 66});
    EXPECT_EQ(a.getTitle(), "width");
    // Test processes running side by side share the display's one focus and
    // may take it in between: try again then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Giving b the focus first means the click must move focus over to a.
        if (!rig.focus(b))
            continue;
        // (70, 180) lies inside a's bounds.
        rig.click({70.0f, 180.0f});
        // A miss is retried only when the window itself has lost focus. A miss while the window
        // holds focus fails the checks below.
        if (!a.hasKeyboardFocus(false) && !rig.canvas.getPeer()->isFocused())
            continue;
        EXPECT_TRUE(a.hasKeyboardFocus(false));
        EXPECT_FALSE(b.hasKeyboardFocus(false));
        return;
    }
    GTEST_SKIP() << "the display gives the window no keyboard focus";
}

} // namespace
} // namespace kelvo::ui
