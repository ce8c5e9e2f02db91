// The bypass button driven through the window: a press of any button or the
// space and return keys toggle it, each in one gesture; it sinks and lights up
// while bypassed.

#include "ui/editor/controls/BypassButton.h"
#include "tests/editor/EditorTestHarness.h"
#include "ui/render/Palette.h"

namespace kelvo::ui {
namespace {

using namespace test;

const juce::Rectangle<int> kBounds{526, 18, 60, 29};
const juce::Point<float> kMiddle{556.0f, 32.0f};

using BypassButtonTest = EditorTest;

TEST_F(BypassButtonTest, PressesToggle)
{
    struct Case {
        float from;
        juce::ModifierKeys::Flags button;
        float to;
    };
    const Case cases[] = {
        {0.3f, juce::ModifierKeys::leftButtonModifier, 1.0f},   {0.5f, juce::ModifierKeys::leftButtonModifier, 0.0f},
        {0.7f, juce::ModifierKeys::leftButtonModifier, 0.0f},   {0.0f, juce::ModifierKeys::rightButtonModifier, 1.0f},
        {1.0f, juce::ModifierKeys::middleButtonModifier, 0.0f},
    };
    rig.add<BypassButton>(kBounds);
    for (const auto& c : cases) {
        rig.set("bypass", c.from);
        rig.recorder->clear();
        rig.press(kMiddle, c.button);
        rig.release();
        EXPECT_EQ(rig.recorder->values("bypass"), std::vector<float>{c.to}) << c.from;
        EXPECT_EQ(rig.recorder->gestures("bypass"), 1);
    }
}

TEST_F(BypassButtonTest, SpaceAndReturnToggleOtherKeysPassOn)
{
    struct Case {
        juce::KeyPress key;
        bool used;
    };
    const Case cases[] = {
        {juce::KeyPress(juce::KeyPress::spaceKey), true},
        {juce::KeyPress(juce::KeyPress::returnKey), true},
        {juce::KeyPress(juce::KeyPress::upKey), false},
        {juce::KeyPress(juce::KeyPress::leftKey), false},
        {juce::KeyPress('b'), false},
    };
    auto& button = rig.add<BypassButton>(kBounds);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.getTextDescription());
        rig.set("bypass", 0.0f);
        rig.recorder->clear();
        EXPECT_EQ(rig.key(button, c.key), c.used);
        EXPECT_EQ(rig.recorder->values("bypass"), c.used ? std::vector<float>{1.0f} : std::vector<float>{});
    }
}

TEST_F(BypassButtonTest, SinksAndLightsWhileBypassed)
{
    auto& button = rig.add<BypassButton>(kBounds);
    const auto p = palette(Look::off);
    struct Case {
        float value;
        juce::uint32 face, plate, label;
        float sink;
    };
    const Case cases[] = {
        // Off: paper tweened 120/256 toward lilac at alpha 195, its plate each channel / 1.35.
        {0.0f, 0xc3dbcdf0, 0xc3a297b1, p.inkSoft.getARGB(), 0.0f},
        // On: haze, its plate each channel / 1.5.
        {0.5f, p.haze.getARGB(), 0xff523c78, p.highlight.getARGB(), 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        rig.set("bypass", c.value);
        RecordingPainter painter;
        button.draw(painter);
        ASSERT_EQ(painter.drawn.size(), 3u); // plate, face, label
        EXPECT_EQ(painter.drawn[0].style.fill->getARGB(), c.plate);
        EXPECT_EQ(painter.drawn[1].style.fill->getARGB(), c.face);
        EXPECT_EQ(painter.drawn[2].style.fill->getARGB(), c.label);
        // The plate stays; the face lies 2 units lower while on.
        const auto plate = painter.drawn[0].path.getBounds();
        const auto face = painter.drawn[1].path.getBounds();
        EXPECT_NEAR(face.getY() - plate.getY(), c.sink - 2.0f, 0.01f);
        EXPECT_NEAR(face.getX(), plate.getX(), 0.1f);
    }
}

} // namespace
} // namespace kelvo::ui
