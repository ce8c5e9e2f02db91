#include "tests/editor/EditorWindowRig.h"

#include "ui/editor/EditorCanvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace kelvo::ui::test {

namespace {

struct StoredWidthCase {
    int stored;
    int width;
    int height;
};

class OpenedSize : public testing::TestWithParam<StoredWidthCase> {};

TEST_P(OpenedSize, FollowsTheStoredWidthClampedAtTheFixedAspect)
{
    const auto c = GetParam();
    EditorWindowRig rig(c.stored);
    auto& editor = rig.editor();
    EXPECT_EQ(editor.getWidth(), c.width);
    EXPECT_EQ(editor.getHeight(), c.height);
    EXPECT_EQ(rig.processor->editorWidth, c.width);
    // The scene stays 620 x 400 units; only its transform follows the window.
    EXPECT_EQ(rig.canvas().getBounds(), juce::Rectangle<int>(0, 0, 620, 400));
    const auto t = rig.canvas().getTransform();
    EXPECT_FLOAT_EQ(t.mat00, static_cast<float>(c.width) / 620.0f);
    EXPECT_FLOAT_EQ(t.mat11, static_cast<float>(c.width) / 620.0f);
    // Construction steps the animation by a whole tick before the first paint.
    EXPECT_EQ(editor.uiContext().tick, 1);
}

INSTANTIATE_TEST_SUITE_P(StoredWidths, OpenedSize,
                         testing::Values(StoredWidthCase{0, 620, 400}, StoredWidthCase{-5, 620, 400},
                                         StoredWidthCase{621, 621, 401}, StoredWidthCase{700, 700, 452},
                                         StoredWidthCase{1000, 1000, 645}, StoredWidthCase{1860, 1860, 1200},
                                         StoredWidthCase{5000, 1860, 1200}));

TEST(EditorWindow, AHostResizeScalesTheSceneAndIsSavedForTheNextEditor)
{
    EditorWindowRig rig;
    rig.hostResize(930, 600);
    const auto t = rig.canvas().getTransform();
    EXPECT_FLOAT_EQ(t.mat00, 1.5f);
    EXPECT_FLOAT_EQ(t.mat11, 1.5f);
    EXPECT_FLOAT_EQ(t.mat01, 0.0f);
    EXPECT_FLOAT_EQ(t.mat10, 0.0f);
    EXPECT_EQ(rig.processor->editorWidth, 930);

    juce::MemoryBlock state;
    rig.processor->getStateInformation(state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getIntAttribute("editorWidth"), 930);

    rig.reopen();
    EXPECT_EQ(rig.editor().getWidth(), 930);
    EXPECT_EQ(rig.editor().getHeight(), 600);
    // The width survives the editor.
    rig.close();
    EXPECT_EQ(rig.processor->editorWidth, 930);
}

struct DensityCase {
    int width;
    int imageWidth; // of the composed frame
};

class RenderDensity : public testing::TestWithParam<DensityCase> {};

TEST_P(RenderDensity, FollowsTheWindowUpToTwice)
{
    const auto c = GetParam();
    EditorWindowRig rig(c.width);
    const auto shown = rig.shown();
    EXPECT_EQ(shown.getWidth(), c.width);
    EXPECT_EQ(rig.canvas().frame().getWidth(), c.imageWidth);
    EXPECT_EQ(rig.canvas().frame().getHeight(), c.imageWidth * 400 / 620);
}

INSTANTIATE_TEST_SUITE_P(Widths, RenderDensity,
                         testing::Values(DensityCase{620, 620}, DensityCase{930, 930}, DensityCase{1240, 1240},
                                         DensityCase{1860, 1240}));

// Clock readings (ms) handed to the timer step, with the step each gives and
// the animation tick after it (construction leaves the tick at 1 and nothing
// accumulated).
struct ClockStep {
    double reading;
    double step;
    int tick;
};

TEST(EditorWindow, TheTimerStepIsClampedToTheFrameClock)
{
    const std::vector<ClockStep> steps{
        {5000.0, 33.0, 1}, // the first callback, however late it comes
        {5040.0, 40.0, 1}, {7040.0, 100.0, 2}, // a stall of two seconds
        {7000.0, 0.0, 2}, // a clock earlier than the last
        {7067.0, 67.0, 3}, {7067.0, 0.0, 3},
    };
    EditorWindowRig rig;
    auto& editor = rig.editor();
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "reading " << s.reading);
        EXPECT_DOUBLE_EQ(editor.stepClock(s.reading), s.step);
        EXPECT_EQ(editor.uiContext().tick, s.tick);
    }
}

// Animation steps (ms) with the tick and jitter seed after each; construction
// leaves tick 1, seed 1, 0 ms toward the next tick and 100 toward the next
// jitter step.
struct ClockCase {
    double stepMs;
    int tick;
    int seed;
};

TEST(EditorWindow, TicksEvery100msAndStepsTheJitterSeedEvery500ms)
{
    std::vector<ClockCase> steps{
        {0.0, 1, 1}, // no time, no tick
        {99.9, 1, 1},  {100.0, 2, 1}, // one tick; 99.9 ms stay
        {33.0, 3, 1}, // and the next step ticks again
        {100.0, 4, 1}, {100.0, 5, 2}, // 532.9 ms toward the jitter step
    };
    // Then a jitter step every fifth tick: seeds 3 ... 7, 1, 2 (seven steps round).
    for (int i = 1; i <= 35; ++i)
        steps.push_back({100.0, 5 + i, (1 + i / 5) % 7 + 1});
    EditorWindowRig rig;
    auto& editor = rig.editor();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        editor.advance(steps[i].stepMs);
        EXPECT_EQ(editor.uiContext().tick, steps[i].tick);
        EXPECT_EQ(editor.uiContext().boilState.seed, steps[i].seed);
    }
    EXPECT_EQ(editor.uiContext().boilState.seed, 2);

    // The jitter amplitude follows haze, but only on a step that ticked.
    rig.set("haze", 0.25f);
    editor.advance(50.0);
    EXPECT_NE(editor.uiContext().boilState.amplitude, 2.45f);
    editor.advance(50.0);
    EXPECT_FLOAT_EQ(editor.uiContext().boilState.amplitude, 2.45f);
}

// What a fade measured on the shown pixels should weigh: the frozen frame's
// opacity after elapsed ms of a 450 ms fade.
double expectedWeight(double elapsedMs)
{
    const double f = std::max(0.0, 1.0 - elapsedMs / 450.0);
    return f * f * (3.0 - 2.0 * f);
}

struct FadeCase {
    std::string name;
    std::function<void(EditorWindowRig&)> change;
};

class CrossFade : public testing::TestWithParam<FadeCase> {};

// After the change, the window shows the old frame over the new one at a weight
// that falls from 1 to 0 over 450 ms. The weight is read from the mean
// luminance against the frames before and well after the change, so the
// jitter's small differences from frame to frame stay inside the tolerance.
TEST_P(CrossFade, RunsFromTheOldFrameToTheNewOver450ms)
{
    EditorWindowRig rig;
    auto& editor = rig.editor();
    const double before = meanLuminance(rig.shown());

    GetParam().change(rig);
    // What a control's own repaint shows at once, before the next frame step.
    const double atOnce = meanLuminance(rig.shown());

    std::vector<double> during;
    editor.advance(0.0);
    during.push_back(meanLuminance(rig.shown()));
    for (int step = 1; step <= 5; ++step) {
        editor.advance(100.0);
        during.push_back(meanLuminance(rig.shown()));
    }
    editor.advance(100.0);
    const double after = meanLuminance(rig.shown());
    EXPECT_EQ(rig.canvas().fade, 0.0f);
    EXPECT_FALSE(rig.canvas().snapshot.isValid());

    ASSERT_GT(std::fabs(after - before), 8.0) << "the change must be visible for its fade to be measured";
    EXPECT_NEAR((atOnce - after) / (before - after), 1.0, 0.05) << "the scene changed before the fade began";
    for (std::size_t i = 0; i < during.size(); ++i) {
        const double elapsed = 100.0 * static_cast<double>(i);
        EXPECT_NEAR((during[i] - after) / (before - after), expectedWeight(elapsed), 0.05) << "at " << elapsed << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CrossFade,
    testing::Values(FadeCase{"LookByHost", [](EditorWindowRig& rig) { rig.set("mode", 2.0f / 3.0f); }},
                    FadeCase{"BypassByHost", [](EditorWindowRig& rig) { rig.set("bypass", 1.0f); }},
                    FadeCase{"BypassByClick",
                             [](EditorWindowRig& rig) {
                                 rig.click(rig.canvas().bypassButton.getBounds().getCentre().toFloat());
                                 ASSERT_EQ(rig.processor->parameters.getParameter("bypass")->getValue(), 1.0f);
                                 EXPECT_TRUE(rig.recorder->paired()) << rig.recorder->describe();
                             }}),
    [](const testing::TestParamInfo<FadeCase>& info) { return info.param.name; });

// Whether one frame step asks the canvas for a repaint, from an editor that has
// painted once and run long enough with a silent engine for its ballistics to
// rest.
struct RepaintCase {
    std::string name;
    std::function<void(EditorWindowRig&)> before;
    double stepMs;
    bool repaints;
};

class RepaintDecision : public testing::TestWithParam<RepaintCase> {};

TEST_P(RepaintDecision, OnlyWhenSomethingShownMoved)
{
    const auto& c = GetParam();
    EditorWindowRig rig;
    auto& editor = rig.editor();
    rig.shown();
    for (int i = 0; i < 50; ++i)
        editor.advance(100.0);
    editor.advance(99.0); // no tick and no boil step due within the next 1 ms
    c.before(rig);
    const int requests = editor.repaintRequests();
    editor.advance(c.stepMs);
    EXPECT_EQ(editor.repaintRequests() - requests, c.repaints ? 1 : 0);
}

const auto kNothing = [](EditorWindowRig&) {};

INSTANTIATE_TEST_SUITE_P(
    Steps, RepaintDecision,
    testing::Values(RepaintCase{"Idle", kNothing, 0.0, false}, RepaintCase{"BetweenTicks", kNothing, 0.5, false},
                    RepaintCase{"Tick", kNothing, 1.0, true},
                    RepaintCase{"PaperKnobByHost", [](EditorWindowRig& rig) { rig.set("tint", 0.2f); }, 0.0, true},
                    // The ink shows a cut range at the next tick; the paper does not read it.
                    RepaintCase{"CutByHost", [](EditorWindowRig& rig) { rig.set("lowcut", 0.3f); }, 0.0, false},
                    RepaintCase{"LookByHost", [](EditorWindowRig& rig) { rig.set("mode", 1.0f / 3.0f); }, 0.0, true},
                    RepaintCase{"ControlWrite",
                                [](EditorWindowRig& rig) {
                                    rig.click(rig.canvas().bypassButton.getBounds().getCentre().toFloat());
                                },
                                0.0, true},
                    RepaintCase{"RunningFade",
                                [](EditorWindowRig& rig) {
                                    rig.set("bypass", 1.0f);
                                    rig.editor().advance(0.0);
                                },
                                0.0, true}),
    [](const testing::TestParamInfo<RepaintCase>& info) { return info.param.name; });

} // namespace

} // namespace kelvo::ui::test
