#pragma once

// The editor's scene: a component of fixed size 620 x 400 canvas units that the
// editor scales uniformly to its window. It owns the nineteen controls at their
// places and paints them all itself, through the painter, into two cached
// images at the window's pixel density: the ink layer (frame, header, controls,
// bypass wash), redrawn only when something it shows changed, and the frame
// (paper with the ink laid over it), composed on every paint. Over the frame
// it shows the fading snapshot of the previous look.

#include "ui/editor/FrameUpscaler.h"
#include "ui/editor/context/UiContext.h"
#include "ui/editor/controls/BypassButton.h"
#include "ui/editor/controls/DragSliders.h"
#include "ui/editor/controls/IntervalStairs.h"
#include "ui/editor/controls/ModeButtons.h"
#include "ui/editor/controls/RangeSlider.h"
#include "ui/editor/controls/SketchKnob.h"
#include "ui/render/Painter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace kelvo::ui {

class EditorCanvas : public juce::Component {
public:
    static constexpr int kWidth = 620; // canvas units
    static constexpr int kHeight = 400;
    static constexpr double kFadeMs = 450.0; // length of the look and bypass cross-fade
    static constexpr double kResizeHoldMs = 150.0; // a stale frame is stretched this long while resizing

    explicit EditorCanvas(UiContext& context);
    ~EditorCanvas() override;

    void paint(juce::Graphics& g) override;

    // Opacity the snapshot is shown at for a fade position 0..1 (smooth step).
    static float fadeWeight(float fade) noexcept { return fade * fade * (3.0f - 2.0f * fade); }

    // Freezes the last composed frame for a cross-fade: a copy of the frame with
    // a snapshot still fading flattened into it at its current opacity becomes
    // the snapshot, and the fade restarts at 1. Does nothing and returns false
    // before the first frame has been composed.
    bool freezeFrame();

    // Moves the fade dtMs towards 0 over kFadeMs and releases the snapshot when
    // it gets there. Returns whether a fade was running before the step.
    bool stepFade(double dtMs);

    // The pixel density of the next paint for a physical scale factor: raised
    // to 1, limited to 2.
    static float pixelScale(float physicalScale) noexcept;
    // Target image width (or height) of a paint at that pixel density: the
    // nearest integer, ties to even.
    static int targetSize(int units, float scale) noexcept;

    // The composed frame of the last paint (null before the first), and the
    // ink layer under it.
    const juce::Image& frame() const noexcept { return frameImage; }
    const juce::Image& ink() const noexcept { return inkImage; }
    // How many ink passes have run: a paint that reuses the ink layer leaves it.
    int inkPasses() const noexcept { return inkPassCount; }

    // The nineteen controls in drawing order.
    const std::vector<SketchControl*>& controls() const noexcept { return paintOrder; }

    UiContext& context;
    SketchKnob hazeKnob;
    SketchKnob bloomKnob;
    SketchKnob tintKnob;
    SketchKnob mixKnob;
    SketchKnob rateKnob;
    SketchKnob decayKnob;
    SketchKnob widthKnob;
    SketchKnob shineKnob;
    SketchKnob spaceKnob;
    SketchKnob choirKnob;
    SketchKnob breatheKnob;
    SketchKnob burnKnob;
    FeedSlider feedSlider;
    BlendSlider blendSlider;
    RangeSlider verbRange;
    RangeSlider hazeRange;
    IntervalStairs intervalStairs;
    ModeButtons modeButtons;
    BypassButton bypassButton;

    // Frozen frame of the previous look or bypass state and its cross-fade
    // position 0..1, moved by the editor's animation step.
    juce::Image snapshot;
    float fade = 0.0f;

private:
    void buildKey();
    void prepareNoise(int w, int h); // the noise textures of this size, made ahead
    void inkPass(float scale);
    void compositePass(float scale);
    void drawHeader(Painter& painter, const Palette& pal) const;
    void drawBypassWash(Painter& painter, const Palette& pal) const;
    void present(juce::Graphics& g);

    std::vector<SketchControl*> paintOrder;
    juce::Image frameImage;
    juce::Image inkImage;
    int lastTargetWidth = 0;
    double widthChangeMs = 0.0;
    std::vector<float> lastValues; // change key of the last ink pass
    std::vector<float> key; // the key being built, kept to build it without allocating
    std::shared_ptr<PainterCache> cache;
    int inkPassCount = 0;
    // Above twice the design size the frame is magnified here rather than by
    // the framework on every paint: the snapshot mixed into it while fading,
    // then magnified to the window's pixels.
    FrameUpscaler upscaler;
    juce::Image fadeMix;
    juce::Image presentation;
    bool frameOpaque = false; // every pixel of the composed frame has alpha 255
    juce::Image spareSnapshot; // the buffer of an earlier snapshot, reused by the next freeze
};

} // namespace kelvo::ui
