// The day and night buttons driven through the window's peer: each toggles
// its own bit of the mode, the x = 51 boundary between them, the keys, and
// how a lit button is drawn.

#include "ui/editor/controls/ModeButtons.h"
#include "tests/editor/EditorTestHarness.h"
#include "ui/render/Palette.h"

namespace kelvo::ui::test {
namespace {

const juce::Rectangle<int> kBounds{259, 17, 102, 29};
enum Mode { off = 0, day = 1, night = 2, dusk = 3 };

class ModeButtonsTest : public EditorTest {
protected:
    ModeButtons& buttons = rig.add<ModeButtons>(kBounds);

    float normalisedMode(int mode) const { return rig.param("mode").convertTo0to1(static_cast<float>(mode)); }

    static juce::Point<float> at(float localX)
    {
        return {static_cast<float>(kBounds.getX()) + localX, static_cast<float>(kBounds.getY()) + 13.0f};
    }

    std::vector<RecordingPainter::Drawn> drawn(int mode, int tick)
    {
        rig.set("mode", normalisedMode(mode));
        rig.context->tick = tick;
        RecordingPainter painter;
        buttons.draw(painter);
        return painter.drawn;
    }
};

TEST_F(ModeButtonsTest, EachPressTogglesItsOwnBit)
{
    // One walk through the modes: each press starts from where the last left off.
    const struct {
        float localX;
        Mode after;
    } presses[] = {
        {10.0f, dusk}, // from night, the day button
        {70.0f, day},  {10.0f, off}, {50.9f, day}, // just left of the boundary
        {51.0f, dusk}, // the boundary itself is the night button
        {101.0f, day},
    };
    rig.set("mode", normalisedMode(night));
    for (const auto& p : presses) {
        rig.recorder->clear();
        rig.click(at(p.localX));
        EXPECT_EQ(rig.recorder->gestures("mode"), 1) << p.localX;
        EXPECT_EQ(rig.recorder->values("mode"), std::vector<float>{normalisedMode(p.after)}) << p.localX;
    }
}

TEST_F(ModeButtonsTest, KeysDAndNToggleAndOtherKeysAreNotUsed)
{
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    const struct {
        juce::KeyPress key;
        Mode before;
        int after; // -1: the key is not used
    } cases[] = {
        {juce::KeyPress('d', {}, 'd'), off, day},
        {juce::KeyPress('D', shift, 'D'), day, off},
        {juce::KeyPress('n', {}, 'n'), day, dusk},
        {juce::KeyPress('N', shift, 'N'), dusk, day},
        {juce::KeyPress(juce::KeyPress::leftKey), night, dusk},
        {juce::KeyPress(juce::KeyPress::rightKey), night, off},
        {juce::KeyPress(juce::KeyPress::upKey), night, -1},
        {juce::KeyPress(juce::KeyPress::downKey), night, -1},
        {juce::KeyPress('x', {}, 'x'), night, -1},
    };
    for (const auto& c : cases) {
        rig.set("mode", normalisedMode(c.before));
        rig.recorder->clear();
        const bool used = rig.key(buttons, c.key);
        EXPECT_EQ(used, c.after >= 0) << c.key.getTextDescription();
        if (c.after < 0) {
            EXPECT_TRUE(rig.recorder->events().empty()) << c.key.getTextDescription();
            continue;
        }
        EXPECT_EQ(rig.recorder->gestures("mode"), 1);
        EXPECT_EQ(rig.recorder->values("mode"), std::vector<float>{normalisedMode(c.after)})
            << c.key.getTextDescription();
    }
}

TEST_F(ModeButtonsTest, ALitButtonSinksOverItsPlateInItsOwnColour)
{
    const auto pal = palette(Look::off);
    const auto unlit = drawn(off, 0);
    const auto dayLit = drawn(day, 0);
    const auto nightLit = drawn(night, 0);
    // Day: plate, face, rays, disc; night: plate, face, crescent.
    ASSERT_EQ(unlit.size(), 7u);
    ASSERT_EQ(dayLit.size(), 7u);
    ASSERT_EQ(nightLit.size(), 7u);

    EXPECT_EQ(unlit[1].style.fill->getARGB(), 0xc3dbcdf0u); // paper tweened toward lilac
    EXPECT_EQ(unlit[5].style.fill->getARGB(), 0xc3dbcdf0u);
    EXPECT_EQ(dayLit[1].style.fill->getARGB(), pal.amber.getARGB());
    EXPECT_EQ(nightLit[5].style.fill->getARGB(), pal.haze.getARGB());
    EXPECT_EQ(dayLit[0].style.fill->getARGB(), pal.amber.darker(0.5f).getARGB());
    EXPECT_EQ(unlit[0].style.fill->getARGB(), juce::Colour(0xc3dbcdf0u).darker(0.35f).getARGB());
    EXPECT_EQ(dayLit[3].style.fill->getARGB(), pal.highlight.getARGB());
    EXPECT_EQ(unlit[3].style.fill->getARGB(), pal.inkSoft.getARGB());

    for (std::size_t face : {1u, 5u}) {
        const auto& lit = face == 1 ? dayLit : nightLit;
        EXPECT_NEAR(lit[face].path.getBounds().getY() - unlit[face].path.getBounds().getY(), 2.0f, 1e-3f);
        EXPECT_EQ(lit[face - 1].path.getBounds(), unlit[face - 1].path.getBounds()) << "the plate stays";
    }
}

TEST_F(ModeButtonsTest, TheSunTurnsOnlyWhileDayIsOn)
{
    EXPECT_TRUE(sameDrawing(drawn(off, 0), drawn(off, 17)));
    EXPECT_TRUE(sameDrawing(drawn(night, 0), drawn(night, 17)));
    EXPECT_FALSE(sameDrawing(drawn(day, 0), drawn(day, 17)));
    EXPECT_FALSE(sameDrawing(drawn(dusk, 3), drawn(dusk, 4)));

    // At rest one ray points straight up from the icon centre, the button a degree askew.
    const auto rays = drawn(off, 5)[2].path;
    juce::Path::Iterator it(rays);
    ASSERT_TRUE(it.next());
    const juce::Point<float> inner(it.x1, it.y1);
    ASSERT_TRUE(it.next());
    const juce::Point<float> outer(it.x1, it.y1);
    EXPECT_NEAR(inner.getDistanceFrom(outer), 3.0f, 1e-3f);
    EXPECT_NEAR(juce::radiansToDegrees(inner.getAngleToPoint(outer)), -1.0f, 1e-3f);
}

} // namespace
} // namespace kelvo::ui::test
