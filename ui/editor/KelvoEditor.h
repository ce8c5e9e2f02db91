#pragma once

// The plug-in's editor window: one canvas with the whole 620 x 400 scene,
// scaled uniformly to the window's width, resizable between 620 x 400 and
// 1860 x 1200 at a fixed aspect, with its width kept in the processor for the
// next editor. A 33 ms timer drives the animation step, which follows the
// engine's meters, the look and the bypass state, keeps the paper texture up
// to date and asks the canvas for a repaint only when something it shows moved.

#include "plugin/KelvoProcessor.h"
#include "ui/editor/EditorCanvas.h"
#include "ui/editor/FrameAnimation.h"
#include "ui/editor/context/UiContext.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class KelvoEditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    static constexpr int kMinWidth = 620;
    static constexpr int kMinHeight = 400;
    static constexpr int kMaxWidth = 1860;
    static constexpr int kMaxHeight = 1200;
    static constexpr int kTimerMs = 33;

    // Opens at the width the processor keeps (clamped), steps the animation
    // once by a whole 100 ms and starts the timer.
    explicit KelvoEditor(KelvoProcessor& processor);
    ~KelvoEditor() override;

    // The processor's editor factory.
    static juce::AudioProcessorEditor* create(KelvoProcessor& processor);

    void paint(juce::Graphics&) override;
    void resized() override;

    // One animation step of dtMs milliseconds (0 or more); it never paints.
    void advance(double dtMs);

    // What a timer callback does with a monotonic clock reading in
    // milliseconds: the time since the previous reading, 33 on the first,
    // clamped to 0..100, handed to advance. Returns that step.
    double stepClock(double nowMs);

    kelvo::ui::EditorCanvas& scene() const noexcept { return *canvas; }
    const kelvo::ui::UiContext& uiContext() const noexcept { return context; }
    // Repaints of the canvas the animation step asked for so far.
    int repaintRequests() const noexcept { return repaintCount; }

private:
    void timerCallback() override;
    void requestRepaint();

    KelvoProcessor& processorRef;
    kelvo::ui::UiContext context;
    kelvo::ui::PaperBallistics ballistics;
    kelvo::ui::TextureKey textureKey{};
    bool textureKeyValid = false;
    std::unique_ptr<kelvo::ui::EditorCanvas> canvas;
    double acc100ms = 0.0;
    double acc500ms = 0.0;
    double lastTimerMs = 0.0; // 0 until the first timer callback
    bool lookInit = false; // a look has been taken, so a change can cross-fade

    const KelvoProcessor::Meters meters;
    const kelvo::ui::PaperKnobReader knobs;
    juce::RangedAudioParameter* const haze;
    juce::RangedAudioParameter* const mode;
    const std::atomic<float>* const bypass; // raw value
    int repaintCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvoEditor)
};
