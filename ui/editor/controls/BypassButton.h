#pragma once

// The plug-in's own bypass: a slightly tilted push button that toggles on a
// click, the space bar or the return key, and sinks and lights up while the
// plug-in is bypassed (value 0.5 or more).

#include "ui/editor/controls/SketchControl.h"

namespace kelvo::ui {

class BypassButton : public SketchControl {
public:
    explicit BypassButton(UiContext& context);
    ~BypassButton() override;

    void mouseDown(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void draw(Painter& painter) const override;

private:
    void toggle();
};

} // namespace kelvo::ui
