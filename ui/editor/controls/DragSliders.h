#pragma once

// The two sliders that set a value by pointing along a drawn track: a press
// jumps to the position under the pointer and dragging follows it; a
// double-click resets, the wheel and the arrow keys nudge.
//
// FeedSlider: an arch whose value grows from its right foot to its left foot,
// marked by an arrowhead. BlendSlider: a straight track between a haze wave and
// a row of bloom dots, with a round handle.

#include "ui/editor/controls/SketchControl.h"

namespace kelvo::ui {

class DragSlider : public SketchControl {
public:
    using SketchControl::SketchControl;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    // The value at a local x on the track.
    virtual float valueAtX(float x) const = 0;
};

class FeedSlider : public DragSlider {
public:
    explicit FeedSlider(UiContext& context);
    ~FeedSlider() override;

    bool keyPressed(const juce::KeyPress& key) override;
    void draw(Painter& painter) const override;
    // 1 at x = 4, 0 at x = w - 4.
    float valueAtX(float x) const override;

    // The caption's value: the percentage, halves to even.
    juce::String valueText() const;
};

class BlendSlider : public DragSlider {
public:
    explicit BlendSlider(UiContext& context);
    ~BlendSlider() override;

    bool keyPressed(const juce::KeyPress& key) override;
    void draw(Painter& painter) const override;
    // 0 at x = 8, 1 at x = w - 8.
    float valueAtX(float x) const override;

    // The caption's value word, from "haze" to "bloom".
    juce::String valueText() const;

private:
    // The value limited to 0..1, not-a-number drawn as the middle.
    float drawnValue() const;
};

} // namespace kelvo::ui
