// The feed and blend sliders driven through the window: absolute positions on
// press and drag, the double-click, the wheel, their key steps, the gesture of
// a drag cut short by closing the editor, their captions and the drawing
// details that carry meaning (the filled arch, the arrowhead's direction, a
// value that is not a number).

#include "ui/editor/controls/DragSliders.h"
#include "tests/editor/EditorTestHarness.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kelvo::ui {
namespace {

using namespace test;

// The feed control's place on the canvas. Within its 192-unit width, the cases below show it
// running from value 1 at local x 4 to value 0 at x 188: a span of 184, with higher values toward
// the left.
const juce::Rectangle<int> kFeedBounds{214, 75, 192, 85};
// The blend control's place. Its track runs the other way, from value 0 at local x 8 to value 1 at
// x 136: a span of 128.
const juce::Rectangle<int> kBlendBounds{238, 184, 144, 40};

// A canvas point at local x on a control, halfway down it.
juce::Point<float> at(juce::Rectangle<int> bounds, float x)
{
    // The x offset is local to the control, but the point returned is in canvas coordinates. This
    // is what the rig's pointer calls take.
    return {static_cast<float>(bounds.getX()) + x, static_cast<float>(bounds.getCentreY())};
}

using DragSlidersTest = EditorTest;

TEST_F(DragSlidersTest, PressAndDragWriteThePositionUnderThePointer)
{
    // One pointer path and the value each of its events should write, in order.
    struct Case {
        const char* id;
        std::vector<float> xs; // press at the first, drag through the rest (local x)
        std::vector<float> written;
    };
    // Feed works out as (188 − x) / 184, clamped to 0..1. For example, x 50 gives 138 / 184 =
    // 0.75. Blend works out as (x − 8) / 128, so x 40 gives 0.25. Feed x 96.001 works out to about
    // 0.499995, and it is written as exactly 0.5 because it lies within 1e-5 of the default. On
    // blend, a move of 1e-4 is still written as its own small change.
    const Case cases[] = {
        {"feed", {4.0f}, {1.0f}},
        {"feed", {188.0f}, {0.0f}},
        {"feed", {1.0f}, {1.0f}}, // beyond the left foot
        {"feed", {191.0f}, {0.0f}}, // beyond the right foot
        {"feed", {96.0f}, {0.5f}},
        {"feed", {96.001f}, {0.5f}}, // within 1e-5 of the default
        {"feed", {50.0f, 142.0f, -40.0f, 300.0f}, {0.75f, 0.25f, 1.0f, 0.0f}},
        {"blend", {8.0f}, {0.0f}},
        {"blend", {136.0f}, {1.0f}},
        {"blend", {72.0f}, {0.5f}},
        {"blend", {40.0f, 40.0f + 1e-4f, 104.0f, 200.0f, -20.0f}, {0.25f, 0.25f + 1e-4f / 128.0f, 0.75f, 1.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + juce::String(" from x ") + juce::String(c.xs[0]));
        // Each case gets a fresh rig, so the recorder holds only that case's writes and gestures.
        EditorRig local;
        // The id doubles as the parameter name the recorder files its events under.
        const bool feed = juce::String(c.id) == "feed";
        const auto bounds = feed ? kFeedBounds : kBlendBounds;
        if (feed)
            local.add<FeedSlider>(bounds);
        else
            local.add<BlendSlider>(bounds);
        local.press(at(bounds, c.xs[0]));
        for (std::size_t i = 1; i < c.xs.size(); ++i)
            local.moveTo(at(bounds, c.xs[i]));
        local.release();
        // The press writes once and each move writes once. So the number of writes equals the
        // number of pointer positions, even when two positions clamp to the same end.
        const auto values = local.recorder->values(c.id);
        ASSERT_EQ(values.size(), c.written.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.written[i], 1e-6f) << "write " << i;
        // A whole press, drag and release counts as exactly one gesture, however many values it
        // writes.
        EXPECT_EQ(local.recorder->gestures(c.id), 1);
        // describe() is printed only if the recorder's pairing check fails.
        EXPECT_TRUE(local.recorder->paired()) << local.recorder->describe();
    }
}

TEST_F(DragSlidersTest, DoubleClickWritesThePressThenTheDefault)
{
    auto& feed = rig.add<FeedSlider>(kFeedBounds);
    // Local x 50 is 0.75 on the feed. Each click of the double-click writes that value in its own
    // gesture. The double-click then resets to the default in a third gesture.
    rig.doubleClick(at(kFeedBounds, 50.0f));
    EXPECT_EQ(rig.recorder->gestures("feed"), 3);
    EXPECT_EQ(rig.recorder->values("feed"), (std::vector<float>{0.75f, 0.75f, 0.5f}));
    // Exact equality holds because the reset writes the default itself, not a value computed from
    // a position.
    EXPECT_EQ(feed.parameter().getValue(), 0.5f);
}

TEST_F(DragSlidersTest, WheelNudgesWithTheSharedLawAndNotWhileHeld)
{
    auto& blend = rig.add<BlendSlider>(kBlendBounds);
    // A vertical wheel delta of 0.1 moves blend from 0.2 to 0.215, a step of 0.015.
    rig.set("blend", 0.2f);
    const auto over = at(kBlendBounds, 72.0f);
    rig.wheel(over, 0.0f, 0.1f);
    EXPECT_NEAR(rig.value("blend"), 0.215f, 1e-6f);
    // This write is ignored and makes no gesture. That is why only two gestures are counted below.
    rig.wheel(over, 0.1f, 0.0f); // horizontal only counts with shift
    rig.setShift(true);
    // The shifted horizontal delta of 0.1 adds only 0.00375, a quarter of the unshifted vertical
    // step: 0.215 becomes 0.21875.
    rig.wheel(over, 0.1f, 0.0f);
    rig.setShift(false);
    EXPECT_NEAR(rig.value("blend"), 0.21875f, 1e-6f);
    EXPECT_EQ(rig.recorder->gestures("blend"), 2);

    // Pressing at local x 72 writes 0.5. The wheel that follows while the button is held writes
    // nothing, so the value stays where the press put it.
    rig.press(over);
    rig.wheel(over, 0.0f, 0.1f);
    rig.release();
    EXPECT_EQ(rig.recorder->values("blend").size(), 3u); // two steps and the press
    EXPECT_EQ(blend.parameter().getValue(), 0.5f);
}

TEST_F(DragSlidersTest, KeySteps)
{
    struct Case {
        const char* id;
        juce::KeyPress key;
        // A negative value marks a key the control must not use and must not record anything for.
        float to; // from 0.5; negative: not used
    };
    // The shifted key presses below carry the modifier with no text character.
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    // Feed steps by 0.05 with or without shift. Blend steps by 0.05, or by 0.01 with shift. On
    // both controls, up and right raise the value; down and left lower it.
    const Case cases[] = {
        {"feed", juce::KeyPress(juce::KeyPress::upKey), 0.55f},
        {"feed", juce::KeyPress(juce::KeyPress::rightKey), 0.55f},
        {"feed", juce::KeyPress(juce::KeyPress::rightKey, shift, 0), 0.55f}, // shift makes no difference
        {"feed", juce::KeyPress(juce::KeyPress::downKey), 0.45f},
        {"feed", juce::KeyPress(juce::KeyPress::leftKey, shift, 0), 0.45f},
        {"feed", juce::KeyPress('x'), -1.0f},
        {"blend", juce::KeyPress(juce::KeyPress::upKey), 0.55f},
        {"blend", juce::KeyPress(juce::KeyPress::leftKey), 0.45f},
        {"blend", juce::KeyPress(juce::KeyPress::rightKey, shift, 0), 0.51f},
        {"blend", juce::KeyPress(juce::KeyPress::downKey, shift, 0), 0.49f},
        {"blend", juce::KeyPress(juce::KeyPress::spaceKey), -1.0f},
    };
    auto& feed = rig.add<FeedSlider>(kFeedBounds);
    auto& blend = rig.add<BlendSlider>(kBlendBounds);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + juce::String(" ") + c.key.getTextDescription());
        const bool isFeed = juce::String(c.id) == "feed";
        // Every case starts from 0.5. The recorder is cleared after this set, so the set's own
        // events do not count against the key.
        rig.set(c.id, 0.5f);
        rig.recorder->clear();
        // The cast gives the conditional one common type. Both sliders are passed as the
        // SketchControl base that the rig's key call takes.
        const bool used = rig.key(isFeed ? static_cast<SketchControl&>(feed) : blend, c.key);
        EXPECT_EQ(used, c.to >= 0.0f);
        if (used) {
            ASSERT_EQ(rig.recorder->values(c.id).size(), 1u);
            EXPECT_FLOAT_EQ(rig.recorder->values(c.id)[0], c.to);
            EXPECT_EQ(rig.recorder->gestures(c.id), 1);
        } else {
            // An unused key must not even open and close an empty gesture.
            EXPECT_TRUE(rig.recorder->events().empty());
        }
    }
}

TEST_F(DragSlidersTest, ClosingTheEditorMidDragEndsTheGesture)
{
    // Both sliders are added to the same rig one after the other. Only the slider destroyed in
    // each pass is dragged.
    for (const bool feed : {true, false}) {
        SketchControl& slider =
            feed ? static_cast<SketchControl&>(rig.add<FeedSlider>(kFeedBounds)) : rig.add<BlendSlider>(kBlendBounds);
        const auto bounds = feed ? kFeedBounds : kBlendBounds;
        rig.press(at(bounds, 60.0f));
        rig.moveTo(at(bounds, 70.0f));
        // The count is taken after the press and move, so the check below isolates what
        // destruction alone sends.
        const auto before = rig.recorder->events().size();
        rig.destroy(slider);
        // Destroying the control mid-drag sends exactly one event, the gesture's end. It sends no
        // extra value.
        ASSERT_EQ(rig.recorder->events().size(), before + 1);
        EXPECT_EQ(rig.recorder->events().back().kind, ParamEvent::Kind::end);
        // The release comes after the control is gone and must not add anything the checks above
        // would catch.
        rig.release();
    }
}

TEST_F(DragSlidersTest, CaptionTexts)
{
    struct Case {
        const char* id;
        float value;
        const char* text;
    };
    // Feed shows whole percentages. 0.125 (exactly 12.5) shows 12, while 0.135 shows 14, so an
    // exact half does not round up. Blend shows words: both ends, "mostly" on either side, and
    // "both" at 0.5.
    const Case cases[] = {
        {"feed", 0.5f, "50%"},          {"feed", 0.125f, "12%"}, {"feed", 0.135f, "14%"},
        {"feed", 1.0f, "100%"},         {"feed", 0.0f, "0%"},    {"blend", 0.0f, "haze"},
        {"blend", 0.2f, "mostly haze"}, {"blend", 0.5f, "both"}, {"blend", 0.79f, "mostly bloom"},
        {"blend", 1.0f, "bloom"},
    };
    auto& feed = rig.add<FeedSlider>(kFeedBounds);
    auto& blend = rig.add<BlendSlider>(kBlendBounds);
    for (const auto& c : cases) {
        rig.set(c.id, c.value);
        // valueText is read straight after set, so a caption must follow the parameter without any
        // extra update step.
        EXPECT_EQ(juce::String(c.id) == "feed" ? feed.valueText() : blend.valueText(), c.text) << c.id << c.value;
    }
}

TEST_F(DragSlidersTest, FeedFillsTheArchUpToTheValueAndPointsTheArrowUpIt)
{
    struct Case {
        float value;
        int filledPoints; // 0: no filled part
    };
    // The number of path points in the filled part of the arch grows with the value: 61 when full,
    // 31 at half. Very small values such as 0.005 draw no filled part at all, and that draw call
    // is left out.
    const Case cases[] = {{0.0f, 0}, {0.005f, 0}, {0.02f, 3}, {0.5f, 31}, {1.0f, 61}};
    auto& feed = rig.add<FeedSlider>(kFeedBounds);
    // The quadratic curve of the arch in feed-local coordinates. It starts at the right foot
    // (value 0), bends toward the control point above the bounds, and ends at the left foot (value
    // 1).
    const juce::Point<float> right(188, 77), control(96, -9), left(4, 77);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        rig.set("feed", c.value);
        RecordingPainter painter;
        feed.draw(painter);
        // dots, [filled part], arrowhead, name, value
        ASSERT_EQ(painter.drawn.size(), c.filledPoints > 0 ? 5u : 4u);
        if (c.filledPoints > 0) {
            int points = 0;
            for (juce::Path::Iterator it(painter.drawn[1].path); it.next();)
                ++points;
            EXPECT_EQ(points, c.filledPoints);
        }
        // The arrowhead sits on the arch at the value, its tip toward growing values.
        const float t = c.value;
        // Bezier position at t. For t = 0.5 this gives right·0.25 + control·0.5 + left·0.25 = (96,
        // 34).
        const auto onArch = right * ((1 - t) * (1 - t)) + control * (2 * t * (1 - t)) + left * (t * t);
        // The curve's derivative, pointing toward higher values, that is, toward the left foot.
        const auto tangent = (control - right) * (2 * (1 - t)) + (left - control) * (2 * t);
        // A point 3 units along the unit tangent.
        const auto ahead = tangent / tangent.getDistanceFromOrigin() * 3.0f;
        // The feed bounds' top-left corner, which moves the local arch points into canvas space
        // where the path is drawn.
        const auto offset = juce::Point<float>(214, 75);
        const auto& arrow = painter.drawn[painter.drawn.size() - 3].path;
        // The arrow covers its point on the arch and the point 3 units behind it, but not the
        // point 3 units ahead. That places the tip facing the direction the value grows.
        EXPECT_TRUE(arrow.contains(onArch + offset));
        EXPECT_TRUE(arrow.contains(onArch - ahead + offset));
        EXPECT_FALSE(arrow.contains(onArch + ahead + offset));
    }
}

TEST_F(DragSlidersTest, BlendWeighsTheWaveAgainstTheDots)
{
    struct Case {
        float value;
        float waveOpacity, waveWidth, dotOpacity, dotHeight;
    };
    // Up to 0.5, the dots brighten and grow while the wave stays full. At 0.25 the dots sit
    // exactly midway: opacity 0.575 between 0.15 and 1, height 3.6 between 2 and 5.2. At 1, the
    // wave has thinned to 0.15 opacity and 1.5 width.
    const Case cases[] = {
        {0.0f, 1.0f, 3.5f, 0.15f, 2.0f},
        {0.25f, 1.0f, 3.5f, 0.575f, 3.6f},
        {0.5f, 1.0f, 3.5f, 1.0f, 5.2f},
        {1.0f, 0.15f, 1.5f, 1.0f, 5.2f},
    };
    auto& blend = rig.add<BlendSlider>(kBlendBounds);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        rig.set("blend", c.value);
        RecordingPainter painter;
        blend.draw(painter);
        // The nine dots are split into two draw calls, even and odd. Both calls are checked to
        // share the same style and height.
        ASSERT_EQ(painter.drawn.size(), 6u); // wave, even dots, odd dots, handle, name, value
        const auto& wave = painter.drawn[0];
        int wavePoints = 0;
        for (juce::Path::Iterator it(wave.path); it.next();)
            ++wavePoints;
        // The wave always has 41 path points, whatever the value.
        EXPECT_EQ(wavePoints, 41);
        EXPECT_NEAR(wave.style.opacity, c.waveOpacity, 1e-6f);
        EXPECT_NEAR(wave.style.strokeWidth, c.waveWidth, 1e-6f);
        for (int k = 1; k <= 2; ++k) {
            EXPECT_NEAR(painter.drawn[static_cast<std::size_t>(k)].style.opacity, c.dotOpacity, 1e-6f);
            EXPECT_NEAR(painter.drawn[static_cast<std::size_t>(k)].path.getBounds().getHeight(), c.dotHeight, 1e-4f);
        }
        // Nine dots from x = 78 to 134, the first and last even.
        const auto even = painter.drawn[1].path.getBounds();
        // The even dots' bounds centre on the midpoint of the first and last dot centres, 78 and
        // 134.
        EXPECT_NEAR(even.getCentreX(), 238.0f + (78.0f + 134.0f) / 2.0f, 1e-3f);
        // The width is the 56 between the outer dot centres plus one dot's width, which these
        // cases put at 1.3 times its height.
        EXPECT_NEAR(even.getWidth(), 56.0f + 1.3f * c.dotHeight, 1e-3f);
        // The handle's centre at the value along the track.
        EXPECT_NEAR(painter.drawn[3].path.getBounds().getCentreX(), 238.0f + 8.0f + 128.0f * c.value, 1e-3f);
    }
}

TEST_F(DragSlidersTest, BlendDrawsAValueThatIsNotANumberAsTheMiddle)
{
    auto& blend = rig.add<BlendSlider>(kBlendBounds);
    // The 0.5 drawing is the reference the NaN drawing must match.
    rig.set("blend", 0.5f);
    RecordingPainter middle;
    blend.draw(middle);
    rig.set("blend", std::numeric_limits<float>::quiet_NaN());
    // The NaN must reach the parameter unchanged. That shows the middle comes from the drawing
    // code, not from clamping on write.
    ASSERT_TRUE(std::isnan(rig.value("blend")));
    RecordingPainter nan;
    blend.draw(nan);
    EXPECT_TRUE(sameDrawing(middle.drawn, nan.drawn));
    // The caption also falls back to the middle's word.
    EXPECT_EQ(blend.valueText(), "both");
}

} // namespace
} // namespace kelvo::ui
