#pragma once

// The editor controls under test the way a host's window system drives them:
// a processor, its editor context and a 620 x 400 window on the X display that
// stands in for the canvas, with pointer and key input injected through the
// window's peer. A listener on every parameter records what the host would see
// (gesture begin, value, gesture end) and checks that the gestures pair up.

#include "plugin/KelvoProcessor.h"
#include "ui/editor/context/UiContext.h"
#include "ui/editor/controls/SketchControl.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::ui::test {

// One notification of one parameter as the host receives it.
struct ParamEvent {
    enum class Kind { begin, value, end };
    Kind kind;
    int index; // the parameter's index in the processor
    float value; // the written value (value events only)
};

class GestureRecorder final : private juce::AudioProcessorParameter::Listener {
public:
    explicit GestureRecorder(juce::AudioProcessor& processor);
    ~GestureRecorder() override;

    GestureRecorder(const GestureRecorder&) = delete;
    GestureRecorder& operator=(const GestureRecorder&) = delete;

    const std::vector<ParamEvent>& events() const noexcept { return log; }
    void clear() { log.clear(); }

    // The values written to the parameter with that ID, in order.
    std::vector<float> values(const juce::String& id) const;
    // How many gestures of that parameter began.
    int gestures(const juce::String& id) const;
    // Every parameter's gestures closed, none begun inside another and no
    // value written outside one.
    testing::AssertionResult paired() const;
    // The log, one event a line, for failure messages.
    std::string describe() const;

private:
    void parameterValueChanged(int index, float value) override;
    void parameterGestureChanged(int index, bool starting) override;
    int indexOf(const juce::String& id) const;

    juce::AudioProcessor& processor;
    std::vector<ParamEvent> log;
};

// Records every path a control draws, with its style.
class RecordingPainter final : public Painter {
public:
    struct Drawn {
        juce::Path path;
        Style style;
    };

    void background(juce::Colour, const juce::Image&, float, int, float) override {}
    void beginContent() override {}
    void path(const juce::Path& path, const Style& style) override { drawn.push_back({path, style}); }
    void endContent() override {}
    void beginBacked(juce::Colour, float, juce::Colour) override {}
    void endBacked() override {}
    void overlay(const juce::Image&) override {}

    std::vector<Drawn> drawn;
};

// The paths of two drawings are the same, element for element, to within tolerance.
testing::AssertionResult sameDrawing(const std::vector<RecordingPainter::Drawn>& a,
                                     const std::vector<RecordingPainter::Drawn>& b, float tolerance = 1e-4f);

class EditorRig {
public:
    EditorRig();
    ~EditorRig();

    EditorRig(const EditorRig&) = delete;
    EditorRig& operator=(const EditorRig&) = delete;

    // Builds Control(context, args...) on the canvas at bounds (canvas units).
    template <typename Control, typename... Args>
    Control& add(juce::Rectangle<int> bounds, Args&&... args)
    {
        auto control = std::make_unique<Control>(*context, std::forward<Args>(args)...);
        auto& ref = *control;
        place(std::move(control), bounds);
        return ref;
    }

    // Destroys a control built by add, as closing the editor does.
    void destroy(SketchControl& control);

    juce::RangedAudioParameter& param(const juce::String& id) const;
    // Sets a parameter as a host would between gestures (no editor notification recorded).
    void set(const juce::String& id, float normalised) const;
    float value(const juce::String& id) const { return param(id).getValue(); }

    // Pointer input at canvas positions, through the peer. A press comes well
    // after the previous one unless it completes a double-click.
    void press(juce::Point<float> at, juce::ModifierKeys::Flags button = juce::ModifierKeys::leftButtonModifier);
    void moveTo(juce::Point<float> at); // a drag while a button is held
    void release();
    void click(juce::Point<float> at);
    void doubleClick(juce::Point<float> at);
    void wheel(juce::Point<float> at, float deltaX, float deltaY, bool reversed = false);
    // Shift as the window system reports it for the following events.
    void setShift(bool down);

    // A key press delivered to control: through the peer once the control holds
    // the keyboard focus; handed to the control itself where the display gives
    // the window no focus. Returns whether the key was used.
    bool key(SketchControl& control, const juce::KeyPress& key);
    // Clicks nothing, just asks for the focus; true when the control has it.
    bool focus(SketchControl& control);

    std::unique_ptr<KelvoProcessor> processor;
    std::unique_ptr<UiContext> context;
    juce::Component canvas;
    std::unique_ptr<GestureRecorder> recorder;

private:
    void place(std::unique_ptr<SketchControl> control, juce::Rectangle<int> bounds);
    void send(juce::Point<float> at, juce::ModifierKeys buttons);
    juce::ComponentPeer& peer() const;

    std::vector<std::unique_ptr<SketchControl>> controls;
    juce::int64 now;
    juce::ModifierKeys::Flags held = juce::ModifierKeys::noModifiers;
    juce::Point<float> last;
};

// The fixture of the control tests: one rig, and the gesture pairing checked
// after every test.
class EditorTest : public testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(rig.recorder->paired()) << rig.recorder->describe(); }

    EditorRig rig;
};

} // namespace kelvo::ui::test
