#pragma once

// The per-editor context that the canvas, every control and the animation step
// share: the processor's parameter tree, the editor's share of the embedded
// fonts, the animation tick, the jitter state, the look and bypass shown, the
// live levels of the bloom, breathe and burn knobs, and the paper texture.

#include "ui/editor/context/PaperTexture.h"
#include "ui/render/Fonts.h"
#include "ui/render/Painter.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvo::ui {

inline constexpr int kBoilSeeds = 7; // the jitter pattern runs through seeds 1..kBoilSeeds

struct UiContext {
    explicit UiContext(juce::AudioProcessorValueTreeState& parameters) : params(parameters) {}

    UiContext(const UiContext&) = delete;
    UiContext& operator=(const UiContext&) = delete;

    juce::AudioProcessorValueTreeState& params; // every control finds its parameter here by ID
    juce::SharedResourcePointer<UiResources> resources; // keeps the typefaces loaded while the editor lives
    TextOutlines text; // outlines of the texts drawn, kept between frames
    int tick = 0; // one step per 100 ms of animation
    BoilState boilState{1, 6.0f, 0.03f}; // handed to every painter
    Look look = Look::off; // follows the "mode" parameter
    // The bypass state the animation step last saw; the canvas draws the bypass
    // wash from it, so a change made in the editor shows only once the step has
    // frozen the frame before it for the cross-fade.
    bool bypassShown = false;
    float bloomLevel = 0.0f; // live levels shown by the bloom, breathe and burn knobs
    float breatheLevel = 0.0f;
    float burnLevel = 0.0f;
    PaperTexture paper; // the scene's background, rebuilt by the animation step
};

} // namespace kelvo::ui
