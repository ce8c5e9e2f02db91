// The interval stairs driven through the window's peer: which stair a press
// selects, the key steps, the lit stairs and the character's hop and bounce.

#include "ui/editor/controls/IntervalStairs.h"
#include "tests/editor/EditorTestHarness.h"
#include "ui/render/Palette.h"

namespace kelvo::ui::test {
namespace {

const juce::Rectangle<int> kBounds{422, 13, 80, 42};
constexpr float kScale = 80.0f / 130.0f; // box units to local units

class IntervalStairsTest : public EditorTest {
protected:
    IntervalStairs& stairs = rig.add<IntervalStairs>(kBounds);

    float normalisedStair(int stair) const { return rig.param("interval").convertTo0to1(static_cast<float>(stair)); }

    // The canvas point over box x, halfway down the control.
    static juce::Point<float> at(float boxX)
    {
        return {static_cast<float>(kBounds.getX()) + boxX * kScale, static_cast<float>(kBounds.getCentreY())};
    }

    // The character's body as drawn at tick: its bounds in box units.
    juce::Rectangle<float> bodyAt(int tick)
    {
        rig.context->tick = tick;
        RecordingPainter painter;
        stairs.draw(painter);
        // The body is the last path but the highlight.
        const auto canvas = painter.drawn.at(painter.drawn.size() - 2).path.getBounds();
        return canvas.translated(-static_cast<float>(kBounds.getX()), -static_cast<float>(kBounds.getY()))
            .transformedBy(juce::AffineTransform::scale(1.0f / kScale));
    }
};

TEST_F(IntervalStairsTest, PressSelectsTheStairUnderThePointer)
{
    const struct {
        float boxX;
        int before, stair;
    } cases[] = {
        {1.0f, 2, 0}, // left of the first stair
        {46.9f, 2, 0}, {47.1f, 0, 1},  {89.9f, 0, 1},
        {90.1f, 0, 2}, {129.0f, 0, 2}, {20.0f, 0, 0}, // the current stair is written again
    };
    for (const auto& c : cases) {
        rig.set("interval", normalisedStair(c.before));
        rig.recorder->clear();
        rig.click(at(c.boxX));
        EXPECT_EQ(rig.recorder->gestures("interval"), 1) << c.boxX;
        EXPECT_EQ(rig.recorder->values("interval"), std::vector<float>{normalisedStair(c.stair)}) << c.boxX;
    }
}

TEST_F(IntervalStairsTest, KeysStepOneStairAndRewriteAtTheEnds)
{
    const struct {
        int before;
        int keyCode;
        int stair;
    } cases[] = {
        {0, juce::KeyPress::upKey, 1},   {1, juce::KeyPress::rightKey, 2}, {2, juce::KeyPress::upKey, 2},
        {2, juce::KeyPress::downKey, 1}, {1, juce::KeyPress::leftKey, 0},  {0, juce::KeyPress::downKey, 0},
    };
    for (const auto& c : cases) {
        rig.set("interval", normalisedStair(c.before));
        rig.recorder->clear();
        EXPECT_TRUE(rig.key(stairs, juce::KeyPress(c.keyCode)));
        EXPECT_EQ(rig.recorder->gestures("interval"), 1);
        EXPECT_EQ(rig.recorder->values("interval"), std::vector<float>{normalisedStair(c.stair)});
    }
    rig.recorder->clear();
    EXPECT_FALSE(rig.key(stairs, juce::KeyPress(juce::KeyPress::spaceKey)));
    EXPECT_FALSE(rig.key(stairs, juce::KeyPress('o', juce::ModifierKeys(), 'o')));
    EXPECT_TRUE(rig.recorder->events().empty());
}

TEST(IntervalStairsPose, HopsThenBouncesHigherOnHigherStairs)
{
    const struct {
        int age, from, to;
        float x, top, lift, sx, sy;
        bool resting;
    } cases[] = {
        {0, 0, 2, 24.0f, 28.0f, 0.0f, 1.25f, 0.75f, false}, // crouch on the old stair
        {1, 0, 2, 32.944f, 25.712f, 4.48f, 0.9f, 1.12f, false}, // u 0.2, e 0.104
        {4, 0, 2, 101.056f, 8.288f, 4.48f, 0.9f, 1.12f, false}, // u 0.8, e 0.896
        {5, 0, 2, 110.0f, 6.0f, 0.0f, 1.35f, 0.65f, true}, // landing
        {15, 2, 2, 110.0f, 6.0f, 4.0f, 1.0f, 1.0f, true}, // second bounce of period 6, phase 4/6
        {10, 0, 0, 24.0f, 28.0f, 2.5f, 1.0f, 1.0f, true}, // period 10, phase 0.5: top of the bounce
        {6, 0, 0, 24.0f, 28.0f, 0.9f, 0.93f, 1.08f, true}, // phase 0.1: low, stretched
        {15, 0, 0, 24.0f, 28.0f, 0.0f, 1.2f, 0.8f, true}, // phase 0: squashed
        {9, 1, 1, 67.0f, 17.0f, 3.5f, 1.0f, 1.0f, true}, // period 8, phase 0.5
    };
    for (const auto& c : cases) {
        const auto pose = IntervalStairs::poseAt(c.age, c.from, c.to);
        EXPECT_NEAR(pose.x, c.x, 1e-3f) << c.age << ' ' << c.from << ' ' << c.to;
        EXPECT_NEAR(pose.top, c.top, 1e-3f) << c.age << ' ' << c.from << ' ' << c.to;
        EXPECT_NEAR(pose.lift, c.lift, 1e-3f) << c.age << ' ' << c.from << ' ' << c.to;
        EXPECT_FLOAT_EQ(pose.sx, c.sx) << c.age << ' ' << c.from << ' ' << c.to;
        EXPECT_FLOAT_EQ(pose.sy, c.sy) << c.age << ' ' << c.from << ' ' << c.to;
        EXPECT_EQ(pose.resting, c.resting) << c.age << ' ' << c.from << ' ' << c.to;
    }
}

TEST_F(IntervalStairsTest, TheCharacterHopsFromTheStairItLastStoodOn)
{
    auto expectBody = [](juce::Rectangle<float> body, const IntervalStairs::Pose& pose) {
        EXPECT_NEAR(body.getCentreX(), pose.x, 1e-3f);
        EXPECT_NEAR(body.getWidth(), 11.0f * pose.sx, 1e-3f);
        EXPECT_NEAR(body.getBottom(), pose.top - pose.lift, 1e-3f); // it stands on the line when not lifted
    };
    rig.set("interval", normalisedStair(2));
    expectBody(bodyAt(40), IntervalStairs::poseAt(5, 2, 2)); // the first draw starts landed
    expectBody(bodyAt(50), IntervalStairs::poseAt(15, 2, 2));

    rig.set("interval", normalisedStair(0));
    expectBody(bodyAt(51), IntervalStairs::poseAt(0, 2, 0)); // crouches on the octave
    expectBody(bodyAt(53), IntervalStairs::poseAt(2, 2, 0));

    // Changed again mid-hop: the new hop starts from the stair it was heading to.
    rig.set("interval", normalisedStair(1));
    expectBody(bodyAt(54), IntervalStairs::poseAt(0, 0, 1));
    expectBody(bodyAt(59), IntervalStairs::poseAt(5, 0, 1));
    EXPECT_TRUE(rig.recorder->events().empty()); // drawing writes nothing
}

TEST_F(IntervalStairsTest, LightsTheChosenStairAndTheOnesBelow)
{
    const auto pal = palette(Look::off);
    const struct {
        int stair;
        juce::Colour fills[3];
    } cases[] = {
        {0, {pal.haze, pal.paper, pal.paper}},
        {1, {pal.halo, pal.haze, pal.paper}},
        {2, {pal.halo, pal.halo, pal.haze}},
    };
    for (const auto& c : cases) {
        rig.set("interval", normalisedStair(c.stair));
        RecordingPainter painter;
        stairs.draw(painter);
        ASSERT_GE(painter.drawn.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(painter.drawn[static_cast<std::size_t>(i)].style.fill->getARGB(), c.fills[i].getARGB())
                << "stair " << i << " with " << c.stair << " chosen";
    }
}

} // namespace
} // namespace kelvo::ui::test
