#pragma once

// The knob: procedural artwork chosen by its key and driven by the value, the
// animation tick, the look and, for bloom, breathe and burn, the live levels;
// under it a caption with the knob's name and a word, a percentage or a number
// with its unit. A vertical drag in canvas units sets the value (140 units the
// whole range, four times finer with shift), the wheel and the arrow keys nudge
// it, and a double-click resets it.

#include "ui/editor/controls/SketchControl.h"
#include "ui/render/KnobArt.h"

namespace kelvo::ui {

class SketchKnob : public SketchControl {
public:
    SketchKnob(UiContext& context, KnobKey key, const char* paramId);
    ~SketchKnob() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;

    void draw(Painter& painter) const override;

    // The caption's name and value text for the current value.
    juce::String name() const;
    juce::String valueText() const;

    KnobKey key;
    float artSize = 46.0f; // side of the square the artwork's 92-unit box is scaled into
    int labelMode = 0; // 0: name and value on two centred lines; 1: one line
    float nameHeight = 16.0f;
    float valueHeight = 12.0f;
    float lift = 0.0f; // how far the two-line caption moves up into the artwork
    float dragStartY = 0.0f; // canvas y of the last press
    float dragStartValue = 0.0f; // value at the last press

private:
    float canvasY(const juce::MouseEvent& e) const;
    ArtInput artInput(float value) const;
};

} // namespace kelvo::ui
