#pragma once

// A band-limit control: a low and a high cut frequency shown as two brackets
// on a rail, the audible band between them. The edges are kept at least one
// octave apart; a stored pair that is closer is shown widened around its
// geometric centre and written back the next time the user touches it.

#include "ui/editor/controls/SketchControl.h"
#include "ui/render/Palette.h"

#include <utility>

namespace kelvo::ui {

// A frequency as the caption shows it: "20 hz", "999 hz", "1.5 khz", "12 khz".
juce::String hzText(float hz);

class RangeSlider : public SketchControl {
public:
    // The low edge is the control's own parameter; colour picks the band's
    // colour from the current palette.
    RangeSlider(UiContext& context, const char* lowId, const char* highId, const char* label,
                juce::Colour Palette::*colour);
    ~RangeSlider() override = default;

    // The range as shown: normalised (low, high), at least an octave apart.
    std::pair<float, float> applied() const;

    // Writes the shown range back to each edge that differs from it.
    void settleEdges();

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;

    void draw(Painter& painter) const override;

private:
    enum Edge { low = 0, high = 1 };

    juce::RangedAudioParameter& edgeParam(int edge) const;
    int nearerEdge(float localX) const;
    // Moves one edge to q, kept an octave from the other edge, clamped and
    // snapped to the ends (never to the default), and repaints the canvas.
    void moveEdge(int edge, float q);
    void repaintCanvas();

    juce::RangedAudioParameter* highParam;
    juce::String label;
    juce::Colour Palette::*colour;
    int dragEdge = low; // edge picked by the last press or wheel step
    int dragSource = -1; // input source of the running drag (its gesture is the base's drag), -1 when none
};

} // namespace kelvo::ui
