#pragma once

// The base of every control on the editor's canvas: a component bound to one
// parameter of the processor's tree that never paints through the component
// system. The canvas calls draw, and the control hands its artwork to the
// painter as paths already mapped to canvas units.
//
// Every value a control writes goes through setNormalised (clamp, snap, notify
// the host, repaint the canvas) inside a change gesture of the parameter: a
// drag keeps one open from press to release, nudge and resetToDefault open
// their own.

#include "ui/editor/context/UiContext.h"
#include "ui/render/Painter.h"
#include "ui/render/Styles.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace kelvo::ui {

// The change gesture a drag keeps open from press to release. It never nests,
// ending it twice ends it once, and one still open when its holder is destroyed
// (the host closed the editor mid-drag) is ended then, so the host never keeps
// the parameter "touched".
class HeldGesture {
public:
    HeldGesture() = default;
    ~HeldGesture() { end(); }

    HeldGesture(const HeldGesture&) = delete;
    HeldGesture& operator=(const HeldGesture&) = delete;

    // Opens the gesture of parameter; one open on another parameter is ended
    // first, one already open on the same parameter stays as it is.
    void begin(juce::AudioProcessorParameter& parameter);
    void end();

    bool isOpen() const noexcept { return open != nullptr; }

private:
    juce::AudioProcessorParameter* open = nullptr;
};

class SketchControl : public juce::Component {
public:
    // Binds the control to the parameter with that ID, which must be one of the
    // processor's; the title is the parameter's name and the control takes the
    // keyboard focus when clicked.
    SketchControl(UiContext& context, const char* paramId);
    ~SketchControl() override;

    // Draws the control in canvas units, through Painter::path only.
    virtual void draw(Painter& painter) const = 0;

    // The one write of every control: clamped to 0..1 (not-a-number counts as
    // the default), snapped to 0, 1 or the default within 1e-5, sent to the
    // host, and the canvas repainted. Opens no gesture: callers hold one.
    void setNormalised(float value);

    // One relative step in a gesture of its own; does nothing while a mouse
    // button is held on this control (the drag owns the value).
    void nudge(float delta);

    // Writes the default in a gesture of its own.
    void resetToDefault();

    juce::RangedAudioParameter& parameter() const noexcept { return *param; }

    // The framework's mapping of local units to the parent's, the canvas:
    // the control's position, then its own transform.
    juce::AffineTransform localToCanvas() const;

protected:
    // One caption line: name in ink and value in the second ink, 4 units
    // apart, the pair centred on cx with the baseline at y (local units).
    void emitLabelLine(Painter& painter, const juce::String& name, const juce::Font& nameFont,
                       const juce::String& value, const juce::Font& valueFont, float cx, float y) const;

    // Draws a path given in local units (first moved by local) in canvas units.
    void drawLocal(Painter& painter, juce::Path path, const Style& style,
                   const juce::AffineTransform& local = {}) const;

    // drawLocal of textPath(text, font, x, y, justification), from the
    // context's kept outlines.
    void drawText(Painter& painter, const juce::String& text, const juce::Font& font, float x, float y,
                  juce::Justification justification, const Style& style, const juce::AffineTransform& local = {}) const;

    // The wheel law every control shares: the vertical delta (the horizontal
    // one with shift when the vertical is 0), negated for a reversed wheel,
    // times 0.25 with shift, times 0.15. 0 while a mouse button is down: the
    // caller ignores a step of 0.
    static float wheelStep(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel);

    UiContext& context;
    juce::RangedAudioParameter* const param;
    HeldGesture drag; // the gesture of a drag in progress, if any
};

// Width of the bounds of text laid out on one line in font, trailing spaces
// counted.
float stringWidth(const juce::String& text, const juce::Font& font);

// A number with a fixed count of decimals, the same under any host locale.
juce::String decimals(float value, int count);

// The nearest integer, halves to even; not-a-number gives 0.
int roundHalfEven(float value);

} // namespace kelvo::ui
