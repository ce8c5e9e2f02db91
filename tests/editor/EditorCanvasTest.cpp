// The editor canvas in a window scaled to the editor's width: where the mouse
// lands (the control table, tilts and child order), the pixel density it
// renders at, when it redraws the ink layer, the resize hold, the bypass wash
// and the cross-fade over the frame.

#include "ui/editor/EditorCanvas.h"
#include "tests/editor/EditorTestHarness.h"
#include "ui/editor/FramePresentation.h"
#include "ui/editor/FrameUpscaler.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kelvo::ui {
namespace {

using namespace test;

// Tests run on a 620 × 400 scene that is scaled into the rig's window. Each test opens its own
// canvas at a chosen window width.
class EditorCanvasTest : public EditorTest {
protected:
    // A new canvas in the rig's window, scaled as the editor scales it at width.
    EditorCanvas& open(int width)
    {
        // The previous canvas is destroyed first, so it leaves the window before the window is
        // resized and a new one is added.
        canvas.reset();
        // The window keeps the scene's 620:400 proportions. For example, width 930 gives height
        // 600.
        rig.canvas.setSize(width, juce::roundToInt(width * 400.0 / 620.0));
        canvas = std::make_unique<EditorCanvas>(*rig.context);
        const float s = static_cast<float>(width) / 620.0f;
        // The canvas keeps its 620 × 400 logical size. Only this transform changes with the
        // window.
        canvas->setTransform(juce::AffineTransform::scale(s, s));
        rig.canvas.addAndMakeVisible(*canvas);
        return *canvas;
    }

    // One paint of the window, the way the peer paints it (synchronously).
    juce::Image paintWindow() { return rig.canvas.createComponentSnapshot(rig.canvas.getLocalBounds()); }

    // The component the pointer is over after it moved to canvas point p.
    juce::Component* under(juce::Point<float> p)
    {
        // Canvas points are converted into window coordinates, because the rig moves the pointer
        // in window space.
        rig.moveTo(rig.canvas.getLocalPoint(canvas.get(), p));
        // Hit-testing is left to the framework's own mouse source, so tilts, transforms and child
        // order all take part.
        return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
    }

    // Held here rather than by the window, so open() can replace the canvas between cases.
    std::unique_ptr<EditorCanvas> canvas;
};

juce::Point<float> centreOf(const SketchControl& control)
{
    // localToCanvas folds in any tilt. The centre is therefore where the rotated control actually
    // is in the scene.
    return control.getLocalBounds().toFloat().getCentre().transformedBy(control.localToCanvas());
}

bool covers(const SketchControl& control, juce::Point<float> canvasPoint)
{
    // The reverse of localToCanvas. It tests the canvas point against the control's untilted
    // rectangle.
    const auto local = canvasPoint.transformedBy(control.localToCanvas().inverted());
    return control.getLocalBounds().toFloat().contains(local);
}

// The centroid of the canvas points (half-unit grid) that both controls cover;
// the overlap of two rectangles is convex, so the centroid lies inside it.
std::optional<juce::Point<float>> overlapCentre(const SketchControl& a, const SketchControl& b)
{
    juce::Point<double> sum;
    int n = 0;
    // The scan covers 1240 × 800 points. That is slow but tests overlaps of tilted controls
    // without any geometry code.
    for (float y = 0.0f; y < 400.0f; y += 0.5f)
        for (float x = 0.0f; x < 620.0f; x += 0.5f)
            if (covers(a, {x, y}) && covers(b, {x, y})) {
                sum += {x, y};
                ++n;
            }
    // No shared point means the two controls do not overlap at all. The caller treats that as a
    // failed case.
    if (n == 0)
        return std::nullopt;
    return juce::Point<float>(static_cast<float>(sum.x / n), static_cast<float>(sum.y / n));
}

float alphaAt(const juce::Image& image, juce::Point<float> canvasPoint)
{
    // Ink and frame images are sized at the canvas's pixel scale. Canvas points are multiplied by
    // that scale before sampling.
    const float s = static_cast<float>(image.getWidth()) / 620.0f;
    return image.getPixelAt(juce::roundToInt(canvasPoint.x * s), juce::roundToInt(canvasPoint.y * s)).getFloatAlpha();
}

// The largest difference of any premultiplied channel of any pixel, and where.
struct Difference {
    int most = 0;
    juce::Point<int> at;
};

// Both images must be the same size and 4 bytes per pixel. The strict comparison keeps the first
// pixel where the maximum was found.
Difference largestDifference(const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb(b, juce::Image::BitmapData::readOnly);
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const auto* p = pa.getPixelPointer(x, y);
            const auto* q = pb.getPixelPointer(x, y);
            for (int channel = 0; channel < 4; ++channel)
                if (const int e = std::abs(p[channel] - q[channel]); e > d.most)
                    d = {e, {x, y}};
        }
    return d;
}

TEST_F(EditorCanvasTest, EveryControlTakesThePointerAtItsCentre)
{
    for (int width : {620, 930}) {
        auto& c = open(width);
        // There are 19 controls at every width, and each must be the topmost component at its own
        // centre.
        ASSERT_EQ(c.controls().size(), 19u);
        for (auto* control : c.controls()) {
            SCOPED_TRACE(control->getTitle().toStdString() + " at width " + std::to_string(width));
            EXPECT_EQ(under(centreOf(*control)), control);
        }
        // The canvas size stays 620 × 400 even in a 930-wide window, because the scaling lives in
        // the transform.
        EXPECT_EQ(c.getWidth(), 620);
        EXPECT_EQ(c.getHeight(), 400);
    }
}

TEST_F(EditorCanvasTest, OverlapsGoToTheControlInFront)
{
    using Pick = SketchControl& (*)(EditorCanvas&);
    struct Pair {
        Pick front, back;
        const char* what;
    };
    // Each pair names the control drawn in front first. Lambdas are used because the members can
    // only be reached once a canvas exists.
    const Pair cases[] = {
        {[](EditorCanvas& c) -> SketchControl& { return c.mixKnob; },
         [](EditorCanvas& c) -> SketchControl& { return c.tintKnob; }, "mix over tint"},
        {[](EditorCanvas& c) -> SketchControl& { return c.feedSlider; },
         [](EditorCanvas& c) -> SketchControl& { return c.hazeKnob; }, "feed over haze"},
        {[](EditorCanvas& c) -> SketchControl& { return c.bloomKnob; },
         [](EditorCanvas& c) -> SketchControl& { return c.feedSlider; }, "bloom over feed"},
    };
    for (int width : {620, 930}) {
        auto& c = open(width);
        for (const auto& pair : cases) {
            SCOPED_TRACE(std::string(pair.what) + " at width " + std::to_string(width));
            auto& front = pair.front(c);
            const auto at = overlapCentre(front, pair.back(c));
            ASSERT_TRUE(at.has_value());
            // At the centre of the shared area, the pointer must land on the front control.
            EXPECT_EQ(under(*at), &front);
        }
    }
}

TEST_F(EditorCanvasTest, RendersAtThePhysicalDensityLimitedToOneToTwo)
{
    struct Case {
        int windowWidth;
        int imageWidth, imageHeight;
    };
    // The image size is 620 × 400 times the window's scale, with the scale limited to 1..2. For
    // example, 465 / 620 = 0.75 is raised to 1, and 1860 / 620 = 3 is cut to 2, giving 1240 × 800.
    const Case cases[] = {
        {465, 620, 400}, // scale 0.75 is raised to 1
        {620, 620, 400}, {775, 775, 500}, {930, 930, 600}, {1240, 1240, 800}, {1860, 1240, 800}, {2480, 1240, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowWidth);
        auto& canvasAtWidth = open(c.windowWidth);
        // Frame and ink images are only made during a paint, so they are read after one.
        paintWindow();
        EXPECT_EQ(canvasAtWidth.frame().getWidth(), c.imageWidth);
        EXPECT_EQ(canvasAtWidth.frame().getHeight(), c.imageHeight);
        EXPECT_EQ(canvasAtWidth.ink().getWidth(), c.imageWidth);
        EXPECT_EQ(canvasAtWidth.ink().getHeight(), c.imageHeight);
    }
}

TEST(EditorCanvasScale, TargetSizeRoundsHalvesToEven)
{
    struct Case {
        float physical;
        float scale;
    };
    // A density below 1 is raised to 1, and one above 2 is cut to 2. A NaN density falls back to
    // 1.
    for (const auto& c : {Case{0.5f, 1.0f}, Case{1.0f, 1.0f}, Case{1.25f, 1.25f}, Case{2.0f, 2.0f}, Case{3.0f, 2.0f},
                          Case{std::nanf(""), 1.0f}})
        EXPECT_EQ(EditorCanvas::pixelScale(c.physical), c.scale) << c.physical;
    // Exact halves round to the even neighbour: 4.5 becomes 4 and 7.5 becomes 8.
    EXPECT_EQ(EditorCanvas::targetSize(3, 1.5f), 4); // 4.5
    EXPECT_EQ(EditorCanvas::targetSize(5, 1.5f), 8); // 7.5
    EXPECT_EQ(EditorCanvas::targetSize(620, 1.25f), 775);
}

TEST_F(EditorCanvasTest, InkIsRedrawnOnlyWhenSomethingItShowsChanged)
{
    struct Case {
        const char* what;
        std::function<void(EditorCanvas&)> change;
        bool redraws;
    };
    // The steps run in order on one canvas, each followed by one paint. So a case such as "host
    // writes the same value" relies on the case before it having already set decay to 0.8.
    const Case cases[] = {
        {"idle", [](EditorCanvas&) {}, false},
        {"tick", [](EditorCanvas& c) { ++c.context.tick; }, true},
        {"boil step", [](EditorCanvas& c) { c.context.boilState.seed = c.context.boilState.seed % 7 + 1; }, true},
        {"live level", [](EditorCanvas& c) { c.context.bloomLevel += 0.25f; }, true},
        {"look", [](EditorCanvas& c) { c.context.look = Look::night; }, true},
        {"bypass shown", [](EditorCanvas& c) { c.context.bypassShown = !c.context.bypassShown; }, true},
        {"host change", [this](EditorCanvas&) { rig.set("decay", 0.8f); }, true},
        {"host writes the same value", [this](EditorCanvas&) { rig.set("decay", 0.8f); }, false},
        {"control write",
         [this](EditorCanvas& c) { rig.wheel(rig.canvas.getLocalPoint(&c, centreOf(c.mixKnob)), 0.0f, 0.5f); }, true},
        {"running fade",
         [](EditorCanvas& c) {
             // Starting and stepping a cross-fade changes what is shown over the frame, but must
             // not cost an ink pass.
             ASSERT_TRUE(c.freezeFrame());
             c.stepFade(100.0);
         },
         false},
    };
    // One paint first, so the counts below measure only redraws caused by changes, not the first
    // draw.
    auto& c = open(930);
    paintWindow();
    for (const auto& step : cases) {
        SCOPED_TRACE(step.what);
        const int before = c.inkPasses();
        step.change(c);
        paintWindow();
        EXPECT_EQ(c.inkPasses() - before, step.redraws ? 1 : 0);
    }
    // Every processor parameter, whether a control shows it or not, triggers exactly one ink pass
    // when it changes.
    for (auto* parameter : rig.processor->getParameters()) { // every one of them, shown or not
        SCOPED_TRACE(parameter->getName(64).toStdString());
        const int before = c.inkPasses();
        // Flipping between 0 and 1 guarantees a real change whatever the current value.
        parameter->setValue(parameter->getValue() < 0.5f ? 1.0f : 0.0f);
        paintWindow();
        EXPECT_EQ(c.inkPasses() - before, 1);
    }
}

TEST_F(EditorCanvasTest, SteadyFramesKeepTheirImages)
{
    // At width 1240 the scale is 2, so both images are at their largest size.
    auto& c = open(1240);
    paintWindow();
    // Pixel-data addresses are kept to check that steady repaints reuse the same images instead of
    // reallocating.
    const auto* frame = c.frame().getPixelData();
    const auto* ink = c.ink().getPixelData();
    for (int i = 0; i < 6; ++i) {
        if (i % 2 == 0)
            ++c.context.tick; // every other frame runs the ink pass
        paintWindow();
        EXPECT_EQ(c.frame().getPixelData(), frame) << i;
        EXPECT_EQ(c.ink().getPixelData(), ink) << i;
    }
    // The first paint, plus ticks on passes 0, 2 and 4, gives 4 ink passes. The three paints with
    // no tick redraw nothing.
    EXPECT_EQ(c.inkPasses(), 4);
}

TEST_F(EditorCanvasTest, ResizeShowsTheOldFrameForAWhileThenRebuilds)
{
    auto& c = open(620);
    paintWindow();
    // A cross-fade is started before the resize, so the check after the hold can show it being
    // dropped.
    ASSERT_TRUE(c.freezeFrame());

    rig.canvas.setSize(930, 600);
    c.setTransform(juce::AffineTransform::scale(1.5f));
    const int passes = c.inkPasses();
    paintWindow();
    // Within kResizeHoldMs of the size change, the 620-wide frame is reused. No ink pass runs, and
    // the cross-fade is kept.
    EXPECT_EQ(c.frame().getWidth(), 620) << "held while the width has just changed";
    EXPECT_EQ(c.inkPasses(), passes);
    EXPECT_TRUE(c.snapshot.isValid());

    // Waiting past the hold lets the next paint rebuild at the new scale of 1.5, which gives 930.
    juce::Thread::sleep(static_cast<int>(EditorCanvas::kResizeHoldMs) + 20);
    paintWindow();
    EXPECT_EQ(c.frame().getWidth(), 930);
    EXPECT_EQ(c.inkPasses(), passes + 1);
    EXPECT_FALSE(c.snapshot.isValid()) << "a cross-fade does not survive a size change";

    // Off screen nothing is held.
    juce::Component host;
    host.setSize(1240, 800);
    // This canvas's host is never put on the desktop. Its frame follows the new scale of 2 on the
    // very next paint, with no hold.
    EditorCanvas offScreen(*rig.context);
    host.addAndMakeVisible(offScreen);
    offScreen.setTransform(juce::AffineTransform::scale(1.5f));
    host.createComponentSnapshot({0, 0, 930, 600});
    offScreen.setTransform(juce::AffineTransform::scale(2.0f));
    host.createComponentSnapshot(host.getLocalBounds());
    EXPECT_EQ(offScreen.frame().getWidth(), 1240);
}

TEST_F(EditorCanvasTest, BypassWashFollowsTheShownStateNotTheParameter)
{
    // Points of the scene that no control, text or frame line comes near.
    const juce::Point<float> empty[] = {{180.0f, 66.0f}, {310.0f, 300.0f}, {160.0f, 385.0f}};
    struct Case {
        float parameter;
        bool shown;
    };
    auto& c = open(620);
    // The parameter and the shown flag disagree in most steps. Only context.bypassShown decides
    // whether the wash covers the empty points.
    for (const auto& step : {Case{1.0f, false}, Case{0.0f, true}, Case{0.5f, true}, Case{0.0f, false}}) {
        SCOPED_TRACE(std::to_string(step.parameter) + (step.shown ? " shown" : " not shown"));
        rig.set("bypass", step.parameter);
        c.context.bypassShown = step.shown;
        paintWindow();
        for (const auto p : empty) {
            if (step.shown)
                EXPECT_GT(alphaAt(c.ink(), p), 0.7f) << p.toString();
            else
                EXPECT_LT(alphaAt(c.ink(), p), 0.1f) << p.toString();
        }
    }
}

TEST_F(EditorCanvasTest, SnapshotIsShownAtTheSmoothedFadeWeight)
{
    struct Case {
        float fade;
        float weight;
    };
    for (int width : {620, 1860}) { // the frame drawn as it is, and magnified
        SCOPED_TRACE(width);
        auto& c = open(width);
        // freezeFrame reports false until a paint has composed a frame.
        EXPECT_FALSE(c.freezeFrame()) << "no frame composed yet";
        paintWindow();
        const int x = width / 2;
        // x is the window's horizontal centre, and y its vertical centre, 200 canvas units scaled.
        const int y = juce::roundToInt(width * 200.0 / 620.0);
        const auto plain = paintWindow().getPixelAt(x, y);
        // A black snapshot darkens the plain pixel in proportion to the weight, so red and green
        // reveal it directly.
        c.snapshot = juce::Image(juce::Image::ARGB, c.frame().getWidth(), c.frame().getHeight(), true);
        c.snapshot.clear(c.snapshot.getBounds(), juce::Colours::black);
        // Fade is mapped to weight as 3f² − 2f³. For example, 0.25 gives 0.1875 − 0.03125 =
        // 0.15625. Both 0 and 1 map to themselves.
        for (const auto& step : {Case{1.0f, 1.0f}, Case{0.5f, 0.5f}, Case{0.25f, 0.15625f}, Case{0.0f, 0.0f}}) {
            SCOPED_TRACE(step.fade);
            c.fade = step.fade;
            const auto shown = paintWindow().getPixelAt(x, y);
            EXPECT_NEAR(shown.getFloatRed(), plain.getFloatRed() * (1.0f - step.weight), 0.02f);
            EXPECT_NEAR(shown.getFloatGreen(), plain.getFloatGreen() * (1.0f - step.weight), 0.02f);
        }
    }
}

TEST_F(EditorCanvasTest, DenserWindowsShowTheFrameMagnified)
{
    // At widths 1550 and 1860 the density is above 2. The frame stays at 1240 wide and is
    // stretched to the window, matching the framework's high-quality drawing to within 3 levels.
    for (int width : {1550, 1860}) {
        SCOPED_TRACE(width);
        auto& c = open(width);
        const auto window = paintWindow();
        ASSERT_EQ(c.frame().getWidth(), 1240);
        juce::Image expected(juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        {
            juce::Graphics g(expected);
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.drawImage(c.frame(), expected.getBounds().toFloat());
        }
        const auto d = largestDifference(window, expected);
        EXPECT_LE(d.most, 3) << "at " << d.at.toString();
    }
}

TEST_F(EditorCanvasTest, SeamsAreLeftOutOnlyWhereTheFrameCoversThem)
{
    // Windows the scene fills and windows a few pixels larger than it (the
    // seams fill those), at widths the frame fills whole pixels of and widths
    // whose last scene row it covers only in part; painted whole and in part.
    for (const auto& [width, margin] : {std::pair{620, 0}, std::pair{775, 0}, std::pair{1001, 0}, std::pair{620, 3},
                                        std::pair{930, 2}, std::pair{1111, 3}, std::pair{1240, 4}}) {
        auto& c = open(width);
        // The margin enlarges the window beyond the scaled scene, leaving strips on the right and
        // bottom for the seams to fill.
        rig.canvas.setSize(rig.canvas.getWidth() + margin, rig.canvas.getHeight() + margin);
        const auto bounds = rig.canvas.getLocalBounds();
        for (const auto area : {bounds, bounds.reduced(width / 5), bounds.withTrimmedLeft(width / 2),
                                bounds.withTrimmedTop(bounds.getHeight() - 4 - margin)}) {
            SCOPED_TRACE(testing::Message() << width << " margin " << margin << " area " << area.toString());
            const auto window = rig.canvas.createComponentSnapshot(area);
            // The seam strips, then the frame, as the framework draws them.
            juce::Image expected(juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
            {
                juce::Graphics g(expected);
                g.setOrigin(-area.getPosition());
                g.addTransform(c.getTransform());
                g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
                const auto& frame = c.frame();
                const int w = frame.getWidth();
                const int h = frame.getHeight();
                // The frame's last column is stretched over canvas x 619..622. Its last row,
                // further down, is stretched over y 399..402. Both start one unit inside the
                // scene, so the frame drawn after them covers their overlap.
                g.drawImage(frame, 619, 0, 3, 400, w - 1, 0, 1, h);
                g.drawImage(frame, 0, 399, 622, 3, 0, h - 1, w, 1);
                g.drawImage(frame, {0.0f, 0.0f, 620.0f, 400.0f}, juce::RectanglePlacement::stretchToFit);
            }
            const auto d = largestDifference(window, expected);
            // The match must be exact: the canvas paints the same calls in the same order.
            EXPECT_EQ(d.most, 0) << "at " << d.at.toString();
        }
    }
}

TEST_F(EditorCanvasTest, FadeRunsOutOverItsLengthAndFlattensAnOlderSnapshot)
{
    auto& c = open(620);
    paintWindow();
    ASSERT_TRUE(c.freezeFrame());
    const auto first = c.snapshot.getPixelData();
    // A zero-length step still reports a running fade and leaves it at 1.
    EXPECT_TRUE(c.stepFade(0.0)) << "a fade runs";
    EXPECT_EQ(c.fade, 1.0f);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(c.stepFade(100.0));
        // Each 100 ms step takes away 100 / 450 of the fade, so the fade lasts 450 ms. After four
        // steps it stands at 1 − 400 / 450, about 0.11.
        EXPECT_NEAR(c.fade, 1.0f - static_cast<float>(i) * 100.0f / 450.0f, 1e-6f);
    }
    // A second change mid-fade freezes the frame with the older snapshot in it.
    c.snapshot.clear(c.snapshot.getBounds(), juce::Colours::black);
    const float weight = EditorCanvas::fadeWeight(c.fade);
    const auto frameColour = c.frame().getPixelAt(310, 200);
    // Freezing during a fade bakes the frame, with the old snapshot at its current weight, into a
    // new snapshot and restarts the fade at 1.
    ASSERT_TRUE(c.freezeFrame());
    EXPECT_NE(c.snapshot.getPixelData(), first);
    EXPECT_EQ(c.fade, 1.0f);
    EXPECT_NEAR(c.snapshot.getPixelAt(310, 200).getFloatRed(), frameColour.getFloatRed() * (1.0f - weight), 0.02f);

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(c.stepFade(100.0));
    // After 500 ms in total, the restarted 450 ms fade ends during this step. The step still
    // reports true, then the fade drops to 0 and the snapshot is released.
    EXPECT_TRUE(c.stepFade(100.0)) << "the fade was still running";
    EXPECT_EQ(c.fade, 0.0f);
    EXPECT_FALSE(c.snapshot.isValid());
    // Once nothing is fading, a step reports false.
    EXPECT_FALSE(c.stepFade(100.0));
}

TEST(FrameUpscaler, MagnifiesLikeTheFrameworksStretchedDrawing)
{
    struct Case {
        int sourceWidth, sourceHeight, width, height;
    };
    juce::Random random(15);
    // The cases cover odd sizes, the 1.5 and 4× magnifications, and an equal-size copy.
    for (const auto& c : {Case{31, 17, 47, 26}, Case{620, 400, 930, 600}, Case{1240, 800, 1860, 1200},
                          Case{40, 30, 160, 120}, Case{9, 7, 9, 7}}) {
        SCOPED_TRACE(std::to_string(c.sourceWidth) + " to " + std::to_string(c.width));
        juce::Image source(juce::Image::ARGB, c.sourceWidth, c.sourceHeight, false);
        for (int y = 0; y < c.sourceHeight; ++y)
            for (int x = 0; x < c.sourceWidth; ++x)
                source.setPixelAt(x, y,
                                  juce::Colour(static_cast<juce::uint8>(random.nextInt(256)),
                                               static_cast<juce::uint8>(random.nextInt(256)),
                                               static_cast<juce::uint8>(random.nextInt(256)),
                                               static_cast<juce::uint8>(x % 5 == 0 ? random.nextInt(256) : 255)));
        juce::Image expected(juce::Image::ARGB, c.width, c.height, true);
        {
            juce::Graphics g(expected);
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.drawImage(source, expected.getBounds().toFloat());
        }
        FrameUpscaler upscaler;
        juce::Image shown;
        upscaler.upscale(source, shown, c.width, c.height);
        ASSERT_EQ(shown.getWidth(), c.width);
        ASSERT_EQ(shown.getHeight(), c.height);
        const auto d = largestDifference(shown, expected);
        EXPECT_LE(d.most, 3) << "at " << d.at.toString();
    }
}

// Random premultiplied pixels: clear, opaque and translucent ones, or opaque only.
juce::Image randomArgb(int w, int h, juce::Random& random, bool opaque)
{
    juce::Image image(juce::Image::ARGB, w, h, false);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int kind = random.nextInt(3);
            // Kind 0 is clear, kind 1 is opaque, and kind 2 is translucent with alpha 1..254. The
            // opaque flag forces 255 for every pixel.
            const int alpha = opaque || kind == 1 ? 255 : (kind == 0 ? 0 : 1 + random.nextInt(254));
            auto* p = pixels.getPixelPointer(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<juce::uint8>(random.nextInt(alpha + 1));
            p[3] = static_cast<juce::uint8>(alpha);
        }
    return image;
}

bool sameBytes(const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB())
                return false;
    return true;
}

TEST(FramePresentation, CrossFadeMixesAsTheFrameworkDrawsTheSnapshotOver)
{
    juce::Random random(21);
    // Opacities around the framework's byte steps: none, the smallest, mid,
    // the last with extra alpha (252) and the first without (253), full.
    for (const float opacity : {0.0f, 0.001f, 0.0025f, 0.3f, 0.5f, 0.988f, 0.9902f, 0.993f, 1.0f}) {
        // The first snapshot matches the frame's 37 × 11 size. The others are larger and smaller,
        // so the mix must clip to the frame's area like drawImageAt does.
        for (const auto& [sw, sh] : {std::pair{37, 11}, std::pair{40, 20}, std::pair{13, 5}}) {
            SCOPED_TRACE(std::to_string(opacity) + " over a snapshot of " + std::to_string(sw));
            const auto frame = randomArgb(37, 11, random, false);
            const auto snapshot = randomArgb(sw, sh, random, false);
            auto expected = frame.createCopy();
            {
                juce::Graphics g(expected);
                g.setOpacity(opacity);
                g.drawImageAt(snapshot, 0, 0);
            }
            juce::Image mixed;
            // The result must be byte-for-byte what the framework's opacity drawing gives, at
            // every opacity step.
            crossFade(frame, snapshot, opacity, mixed);
            EXPECT_TRUE(sameBytes(mixed, expected));
        }
    }
}

TEST(FramePresentation, OpaqueViewDrawsTheSameBytesAsTheOpaqueImage)
{
    juce::Random random(22);
    const auto frame = randomArgb(29, 13, random, true);
    // The frame is fully opaque, so reading it as RGB loses nothing.
    const auto view = opaqueView(frame);
    EXPECT_EQ(view.getFormat(), juce::Image::RGB);
    const juce::Image::BitmapData a(frame, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(view, juce::Image::BitmapData::readOnly);
    // The view must share the frame's pixel memory.
    EXPECT_EQ(a.data, b.data) << "a view, not a copy";
    // The second position puts the image partly above the destination, testing that clipping
    // matches too.
    for (const juce::Point<int> at : {juce::Point<int>{0, 0}, juce::Point<int>{3, -2}}) {
        juce::Image expected = randomArgb(40, 20, random, false);
        juce::Image shown = expected.createCopy();
        juce::Graphics(expected).drawImageAt(frame, at.x, at.y);
        juce::Graphics(shown).drawImageAt(view, at.x, at.y);
        EXPECT_TRUE(sameBytes(shown, expected)) << at.toString();
    }
}

} // namespace
} // namespace kelvo::ui
