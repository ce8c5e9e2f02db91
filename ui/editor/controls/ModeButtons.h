#pragma once

// The voicing mode as two latching push buttons, a sun for day and a moon for
// night. The mode is two bits (day 1, night 2; dusk is both, off neither) and
// each button toggles its own, so both lit means dusk.

#include "ui/editor/controls/SketchControl.h"

namespace kelvo::ui {

class ModeButtons : public SketchControl {
public:
    explicit ModeButtons(UiContext& context);
    ~ModeButtons() override = default;

    void mouseDown(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;

    void draw(Painter& painter) const override;

private:
    int mode() const;
    void toggle(int bit);
};

} // namespace kelvo::ui
