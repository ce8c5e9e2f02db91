#pragma once
// Where the test plug-in's editor puts its one control, so that tests can aim
// pointer input at it: a horizontal strip that sets "gain" from the pointer's
// x position (absolute, 0 at its left edge, 1 at its right), inside one gesture
// from press to release; one wheel notch moves it by kWheelStep times the
// framework's wheel delta.

namespace kelvo::clap::test {

struct EditorLayout {
    static constexpr int kMinWidth = 620, kMinHeight = 400, kMaxWidth = 1860, kMaxHeight = 1200;
    static constexpr double kAspect = 1.55;
    // the strip, as fractions of the editor's width and height
    static constexpr double kStripLeft = 0.1, kStripRight = 0.9, kStripTop = 0.4, kStripBottom = 0.6;
    static constexpr float kWheelStep = 0.15f;
};

} // namespace kelvo::clap::test
