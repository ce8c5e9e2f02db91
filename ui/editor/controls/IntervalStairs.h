#pragma once

// The shimmer interval as three stairs rising left to right (fourth, fifth,
// octave). The chosen stair is lit and a small round character stands on it;
// when the interval changes it hops to the new stair over half a second and
// then bounces in place, faster and higher on higher stairs.

#include "ui/editor/controls/SketchControl.h"

namespace kelvo::ui {

class IntervalStairs : public SketchControl {
public:
    explicit IntervalStairs(UiContext& context);
    ~IntervalStairs() override = default;

    // Where the character is and how it is squashed, in box units.
    struct Pose {
        float x; // centre
        float top; // standing line
        float lift;
        float sx, sy; // squash
        bool resting;
    };

    // The pose at age ticks after a hop from stair from to stair to began.
    static Pose poseAt(int age, int from, int to);

    void mouseDown(const juce::MouseEvent& e) override;
    bool keyPressed(const juce::KeyPress& key) override;

    // Also advances the hop animation: call once per ink rebuild.
    void draw(Painter& painter) const override;

private:
    int step() const;
    void select(int stair);

    // Hop animation, advanced by draw.
    mutable int lastStep = -1;
    mutable int fromStep = 0;
    mutable int hopTick = 0;
};

} // namespace kelvo::ui
