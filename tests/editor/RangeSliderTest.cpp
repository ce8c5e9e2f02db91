// The band-limit sliders driven through the window's peer: the octave rule,
// the nearer-edge choice, settling of stored ranges narrower than an octave,
// key and wheel steps, the double-click reset and the caption's frequency text.

#include "ui/editor/controls/RangeSlider.h"
#include "tests/editor/EditorTestHarness.h"
#include "ui/render/Palette.h"

#include <cmath>
#include <limits>

namespace kelvo::ui::test {
namespace {

// The 20..20000 Hz rail is logarithmic over a factor of 1000, so one octave is log(2)/log(1000),
// about 0.1003 of the normalised range. The drag cases below are written in terms of it.
constexpr float kOctave = 0.100343332f; // one octave of the 20..20000 Hz log range
// With at() below, this box puts the rail from canvas x 178 to 442, with presses landing on y 324.
const juce::Rectangle<int> kBounds{170, 315, 280, 31};

// Below 1000 the text is whole hertz, so 999.6 still reads "1000 hz". From 1000 it is kilohertz
// with one decimal and a trailing ".0" dropped (1960 gives "2 khz"), and from 10 kHz whole
// kilohertz. The halves show rounding to even: 500.5 gives 500, 10500 gives 10 and 12500 gives 12,
// while 11500 gives 12.
TEST(HzText, FollowsTheCaptionTable)
{
    const struct {
        float hz;
        const char* text;
    } cases[] = {
        {20.0f, "20 hz"},     {500.5f, "500 hz"},   {999.4f, "999 hz"},   {999.6f, "1000 hz"},  {1000.0f, "1 khz"},
        {1500.0f, "1.5 khz"}, {1940.0f, "1.9 khz"}, {1960.0f, "2 khz"},   {2040.0f, "2 khz"},   {9960.0f, "10 khz"},
        {10500.0f, "10 khz"}, {11500.0f, "12 khz"}, {12500.0f, "12 khz"}, {20000.0f, "20 khz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hzText(c.hz), juce::String(c.text)) << c.hz;
}

class RangeSliderTest : public EditorTest {
protected:
    // Both edges' parameter ids are passed in. The band is filled from the palette's verb colour,
    // which the drawing test checks against the off look.
    RangeSlider& slider = rig.add<RangeSlider>(kBounds, "lowcut", "highcut", "verb", &Palette::verb);

    // norm and hz use the low-cut parameter's mapping for both edges, so the cases assume the two
    // edges share one Hz range.
    float norm(float hz) const { return rig.param("lowcut").convertTo0to1(hz); }
    float hz(float normalised) const { return rig.param("lowcut").convertFrom0to1(normalised); }

    // Sets both edges from Hz through the rig rather than through the slider, so the slider meets
    // them as stored values.
    void store(float lowHz, float highHz) const
    {
        rig.set("lowcut", norm(lowHz));
        rig.set("highcut", norm(highHz));
    }

    // The canvas point over normalised position v of the rail.
    static juce::Point<float> at(float v)
    {
        // Insets of 8 on each side leave 264 units of rail, so at(0.5) is (310, 324) and at(1) is
        // (442, 324).
        return {static_cast<float>(kBounds.getX()) + 8.0f + v * (static_cast<float>(kBounds.getWidth()) - 16.0f),
                static_cast<float>(kBounds.getY()) + 9.0f};
    }
};

// A narrow range widens to one octave around its geometric centre. For 1000..1200 the centre is
// sqrt(1000*1200) ≈ 1095.4, and dividing and multiplying by sqrt(2) gives 774.6..1549.2. Near the
// rail ends the centre is held back so the octave fits, and a crossed pair is read as the same two
// edges in order. The tolerance is relative: 1e-4 of each expected Hz.
TEST_F(RangeSliderTest, ShowsStoredRangesAtLeastAnOctaveWide)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float low, high; // stored, Hz
        float shownLow, shownHigh; // Hz
    } cases[] = {
        {20.0f, 20000.0f, 20.0f, 20000.0f},
        {500.0f, 1000.0f, 500.0f, 1000.0f}, // exactly an octave is kept
        {1000.0f, 1200.0f, 774.597f, 1549.19f}, // an octave around 1095.4 Hz
        {5000.0f, 1000.0f, 1581.14f, 3162.28f}, // crossed: around 2236 Hz
        {18000.0f, 20000.0f, 10000.0f, 20000.0f}, // centre held down to 14142 Hz
        {20.0f, 25.0f, 20.0f, 40.0f}, // centre held up to 28.28 Hz
        {nan, 20000.0f, 20.0f, 20000.0f},
    };
    for (const auto& c : cases) {
        // A not-a-number low edge must show as the rail's low end, 20 Hz.
        rig.set("lowcut", std::isnan(c.low) ? nan : norm(c.low));
        rig.set("highcut", norm(c.high));
        // applied() returns the shown edges, normalised, low first.
        const auto [lo, hi] = slider.applied();
        EXPECT_NEAR(hz(lo), c.shownLow, c.shownLow * 1e-4f) << c.low << " .. " << c.high;
        EXPECT_NEAR(hz(hi), c.shownHigh, c.shownHigh * 1e-4f) << c.low << " .. " << c.high;
    }
}

// A press moves whichever bracket is nearer the pointer straight to the press position. The tie at
// 0.5 between 0 and 1 goes to the low bracket.
TEST_F(RangeSliderTest, PressDragsTheNearerBracket)
{
    const struct {
        float low, high; // normalised, before the press
        float press; // normalised rail position of the press
        const char* moved;
    } cases[] = {
        {0.0f, 1.0f, 0.5f, "lowcut"}, // halfway: the low bracket
        {0.0f, 1.0f, 0.51f, "highcut"}, {0.2f, 0.8f, 0.49f, "lowcut"}, {0.2f, 0.8f, 0.51f, "highcut"},
        {0.4f, 0.6f, 0.3f, "lowcut"},   {0.4f, 0.6f, 0.9f, "highcut"},
    };
    for (const auto& c : cases) {
        rig.set("lowcut", c.low);
        rig.set("highcut", c.high);
        // rig.set records nothing, but clearing here leaves only the click's own events in the
        // log.
        rig.recorder->clear();
        rig.click(at(c.press));
        const juce::String other = juce::String(c.moved) == "lowcut" ? "highcut" : "lowcut";
        // The moved edge gets exactly one value, equal to the press position, inside one gesture.
        // The other edge gets nothing at all.
        ASSERT_EQ(rig.recorder->values(c.moved).size(), 1u) << c.press << '\n' << rig.recorder->describe();
        EXPECT_NEAR(rig.recorder->values(c.moved)[0], c.press, 1e-5f) << c.press;
        EXPECT_EQ(rig.recorder->gestures(c.moved), 1);
        EXPECT_TRUE(rig.recorder->values(other).empty()) << c.press;
    }
}

// A drag cannot bring the brackets closer than one octave. Moving the low edge from 0 toward 0.9,
// with the high edge at 0.6, stops at 0.6 - 0.1003 ≈ 0.4997. Dragging past either end of the rail
// clamps to 0 or 1.
TEST_F(RangeSliderTest, DragsStopAnOctaveFromTheOtherBracketAndAtTheRailEnds)
{
    const struct {
        float low, high, press, dragTo;
        const char* moved;
        float expected;
    } cases[] = {
        {0.0f, 0.6f, 0.05f, 0.9f, "lowcut", 0.6f - kOctave},
        {0.1f, 0.6f, 0.1f, -0.2f, "lowcut", 0.0f},
        {0.3f, 1.0f, 0.9f, 0.1f, "highcut", 0.3f + kOctave},
        {0.3f, 0.8f, 0.8f, 1.1f, "highcut", 1.0f},
    };
    for (const auto& c : cases) {
        rig.set("lowcut", c.low);
        rig.set("highcut", c.high);
        rig.recorder->clear();
        rig.press(at(c.press));
        // The pointer passes through the midpoint first, so each drag is made of two moves before
        // the release.
        rig.moveTo(at((c.press + c.dragTo) / 2.0f));
        rig.moveTo(at(c.dragTo));
        rig.release();
        EXPECT_EQ(rig.recorder->gestures(c.moved), 1);
        EXPECT_NEAR(rig.value(c.moved), c.expected, 1e-5f) << c.moved << " to " << c.dragTo;
    }
}

// A stored 1000..1200 range is first written to both edges as its widened octave, whatever the
// first touch is. Only then does the touch move its bracket. Each touch here lands on the low
// bracket: a click or wheel at the rail's left end, or a down key with no bracket picked yet.
TEST_F(RangeSliderTest, EveryTouchFirstSettlesANarrowStoredRange)
{
    enum class Touch { press, wheel, key };
    for (const Touch touch : {Touch::press, Touch::wheel, Touch::key}) {
        store(1000.0f, 1200.0f);
        // Read before the touch, so these are the widened edges the touch must write first.
        const auto [shownLow, shownHigh] = slider.applied();
        rig.recorder->clear();
        switch (touch) {
        case Touch::press:
            rig.click(at(0.0f));
            break;
        case Touch::wheel:
            // A negative vertical delta at the left end moves the low bracket down.
            rig.wheel(at(0.0f), 0.0f, -0.1f);
            break;
        case Touch::key:
            rig.key(slider, juce::KeyPress(juce::KeyPress::downKey));
            break;
        }
        const auto low = rig.recorder->values("lowcut");
        const auto high = rig.recorder->values("highcut");
        ASSERT_FALSE(low.empty());
        ASSERT_FALSE(high.empty());
        EXPECT_FLOAT_EQ(low[0], shownLow) << static_cast<int>(touch);
        EXPECT_FLOAT_EQ(high[0], shownHigh) << static_cast<int>(touch);
        EXPECT_EQ(rig.recorder->gestures("highcut"), 1); // settled, then left alone
        EXPECT_EQ(rig.recorder->gestures("lowcut"), 2); // settled, then moved
        // The low edge ends below its settled value, which shows the touch moved it after
        // settling.
        EXPECT_LT(rig.value("lowcut"), shownLow);
    }
}

// With the low edge stored as not-a-number, the up key first writes 0, the low bracket's end, in a
// gesture of its own. It then steps by 0.02 in a second gesture.
TEST_F(RangeSliderTest, AStoredNotANumberIsSettledToItsEndBeforeAStep)
{
    rig.set("lowcut", std::numeric_limits<float>::quiet_NaN());
    rig.set("highcut", 0.8f);
    EXPECT_TRUE(rig.key(slider, juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(rig.recorder->values("lowcut"), (std::vector<float>{0.0f, 0.02f}));
    EXPECT_EQ(rig.recorder->gestures("lowcut"), 2);
}

// Arrow keys move the last picked bracket, or the low one if none has been picked. Each press is
// 0.02, or 0.005 with shift; up and right raise the value, down and left lower it.
TEST_F(RangeSliderTest, KeysStepTheBracketPickedLast)
{
    const struct {
        const char* description;
        float pickAt; // a press here first, or below 0 for none
        int keyCode;
        bool shift;
        const char* moved;
        float delta;
    } cases[] = {
        {"no press yet: the low bracket", -1.0f, juce::KeyPress::upKey, false, "lowcut", 0.02f},
        {"no press yet, fine", -1.0f, juce::KeyPress::leftKey, true, "lowcut", -0.005f},
        {"after a press on the high bracket", 0.7f, juce::KeyPress::downKey, false, "highcut", -0.02f},
        {"high bracket, fine", 0.7f, juce::KeyPress::rightKey, true, "highcut", 0.005f},
        {"after a press on the low bracket", 0.3f, juce::KeyPress::rightKey, false, "lowcut", 0.02f},
    };
    for (const auto& c : cases) {
        // A new slider for each case, destroyed at the end, so no pick from an earlier case
        // carries over.
        RangeSlider& fresh = rig.add<RangeSlider>(kBounds, "lowcut", "highcut", "verb", &Palette::verb);
        rig.set("lowcut", 0.3f);
        rig.set("highcut", 0.7f);
        if (c.pickAt >= 0.0f)
            rig.click(at(c.pickAt));
        // Read after the picking click, which has already moved the picked bracket to the click
        // position, so the step is measured from there.
        const float before = rig.value(c.moved);
        rig.recorder->clear();
        const auto mods = c.shift ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        EXPECT_TRUE(rig.key(fresh, juce::KeyPress(c.keyCode, mods, 0))) << c.description;
        EXPECT_NEAR(rig.value(c.moved), before + c.delta, 1e-6f) << c.description;
        EXPECT_EQ(rig.recorder->gestures(c.moved), 1) << c.description;
        // Three events in all: the step's begin, value and end. Nothing is written to the other
        // edge.
        EXPECT_EQ(rig.recorder->events().size(), 3u) << c.description << '\n' << rig.recorder->describe();
        rig.destroy(fresh);
    }
}

// Keys other than the arrows return false and write nothing. While a drag holds the button, an
// arrow is still reported as used but adds no event.
TEST_F(RangeSliderTest, OtherKeysAreNotUsedAndArrowsAreSwallowedDuringADrag)
{
    EXPECT_FALSE(rig.key(slider, juce::KeyPress('a', juce::ModifierKeys(), 'a')));
    EXPECT_FALSE(rig.key(slider, juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(rig.recorder->events().empty());

    rig.press(at(0.2f));
    const auto during = rig.recorder->events().size();
    EXPECT_TRUE(rig.key(slider, juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(rig.recorder->events().size(), during);
    rig.release();
}

// A wheel moves the bracket nearer the pointer by 0.15 of the vertical delta, so 0.1 gives 0.015.
// A zero delta, or a wheel turned while a button is held, writes nothing.
TEST_F(RangeSliderTest, WheelNudgesTheBracketNearerThePointer)
{
    const struct {
        float pointer;
        float deltaY;
        bool buttonHeld;
        const char* moved; // nullptr: nothing changes
        float delta;
    } cases[] = {
        {0.1f, 0.1f, false, "lowcut", 0.015f},
        {0.9f, -0.1f, false, "highcut", -0.015f},
        {0.9f, 0.0f, false, nullptr, 0.0f},
        {0.1f, 0.1f, true, nullptr, 0.0f},
    };
    for (const auto& c : cases) {
        rig.set("lowcut", 0.2f);
        rig.set("highcut", 0.8f);
        if (c.buttonHeld)
            rig.press(at(c.pointer));
        const auto before = rig.recorder->events().size();
        rig.wheel(at(c.pointer), 0.0f, c.deltaY);
        const auto after = rig.recorder->events().size();
        if (c.buttonHeld)
            rig.release();
        if (c.moved == nullptr) {
            EXPECT_EQ(after, before) << rig.recorder->describe();
            continue;
        }
        // Each wheel step is a gesture of its own with a single value.
        EXPECT_EQ(after - before, 3u) << rig.recorder->describe(); // begin, value, end
        EXPECT_NEAR(rig.value(c.moved), (juce::String(c.moved) == "lowcut" ? 0.2f : 0.8f) + c.delta, 1e-6f);
    }

    // The wheel picks the bracket the keys then move.
    rig.wheel(at(0.9f), 0.0f, 0.1f);
    // The loop's last case pressed at 0.1 and picked the low bracket. This wheel at 0.9 replaces
    // that pick with the high bracket, which the down key then lowers by 0.02.
    const float high = rig.value("highcut");
    rig.key(slider, juce::KeyPress(juce::KeyPress::downKey));
    EXPECT_NEAR(rig.value("highcut"), high - 0.02f, 1e-6f);
}

// Pressing at 0.35, between 0.3 and 0.7, picks the low bracket on both presses of the double
// click. That gives two gestures there before the reset writes 0 and 1.
TEST_F(RangeSliderTest, DoubleClickOpensTheWholeBandInAGestureForEachEdge)
{
    rig.set("lowcut", 0.3f);
    rig.set("highcut", 0.7f);
    rig.doubleClick(at(0.35f));
    EXPECT_EQ(rig.value("lowcut"), 0.0f);
    EXPECT_EQ(rig.value("highcut"), 1.0f);
    // Each press dragged the low bracket; the reset adds one gesture per edge.
    EXPECT_EQ(rig.recorder->gestures("lowcut"), 3);
    EXPECT_EQ(rig.recorder->gestures("highcut"), 1);
    const auto& events = rig.recorder->events();
    // The log holds at least the begin and end of both press gestures and of the reset's low-edge
    // gesture. The reset's end must come last.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events.back().kind, ParamEvent::Kind::end);
}

// With the range as the rig leaves it, a press at 0.9 picks the high bracket. Destroying the
// slider mid-drag must close that open gesture.
TEST_F(RangeSliderTest, ClosingMidDragEndsTheGesture)
{
    rig.press(at(0.9f));
    rig.moveTo(at(0.7f));
    rig.destroy(slider);
    ASSERT_FALSE(rig.recorder->events().empty());
    EXPECT_EQ(rig.recorder->events().back().kind, ParamEvent::Kind::end);
    EXPECT_EQ(rig.recorder->gestures("highcut"), 1);
    rig.release();
}

// With the rig's initial values the band spans the whole rail, from at(0).x = 178 to at(1).x =
// 442. It is filled in the off look's verb colour.
TEST_F(RangeSliderTest, DrawsTheShownRangeOverTheRail)
{
    RecordingPainter full;
    slider.draw(full);
    ASSERT_GE(full.drawn.size(), 3u);
    // The recording painter keeps each path with its style, in drawing order; the band is the
    // second entry.
    const auto band = full.drawn[1].path.getBounds();
    EXPECT_NEAR(band.getX(), 178.0f, 1e-3f);
    EXPECT_NEAR(band.getRight(), 442.0f, 1e-3f);
    EXPECT_NEAR(band.getY(), 321.0f, 1e-3f);
    EXPECT_EQ(full.drawn[1].style.fill->getARGB(), palette(Look::off).verb.getARGB());

    // A stored range narrower than an octave is drawn as its widened range,
    // and drawing writes nothing.
    store(1000.0f, 1200.0f);
    const auto [lo, hi] = slider.applied();
    RecordingPainter narrow;
    slider.draw(narrow);
    // Storing the settled edges themselves must produce the same drawing as the narrow stored
    // range.
    rig.set("lowcut", lo);
    rig.set("highcut", hi);
    RecordingPainter widened;
    slider.draw(widened);
    EXPECT_TRUE(sameDrawing(narrow.drawn, widened.drawn));
    // rig.set records nothing, so an empty log shows that neither draw wrote to the parameters.
    EXPECT_TRUE(rig.recorder->events().empty());
}

} // namespace
} // namespace kelvo::ui::test
