/*
 * Sets up the editor test harness. A global environment brings up the display and the framework
 * once for the run. A GestureRecorder listens on every processor parameter and logs each begin,
 * value and end notification. An EditorRig owns a processor, a context, the canvas window and the
 * controls placed on it, and injects pointer, wheel and key input through the canvas peer with
 * timestamps from its own clock. Tests build a rig, place controls with add, drive input, then
 * inspect or check the recorder's log. sameDrawing compares two recorded drawings path by path.
 */
#include "tests/editor/EditorTestHarness.h"

#include "tests/editor/BareDisplay.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace kelvo::ui::test {

namespace {

// The framework's process-wide state, once for the whole run; the editor
// tests need an X display (the test command starts a virtual one).
class JuceEnvironment final : public testing::Environment {
public:
    // The display is opened before the framework is initialised, and TearDown releases them in
    // reverse order, so the framework's lifetime nests inside the display's.
    void SetUp() override
    {
        display = std::make_unique<BareDisplay>();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juce.reset();
        display.reset();
    }

private:
    std::unique_ptr<BareDisplay> display;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, so it runs before any test; the test framework takes
// ownership of the environment object.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new JuceEnvironment);

// Time between two separate presses: far beyond the double-click window.
constexpr juce::int64 kPressGapMs = 1000;
// Each injected event comes 10 ms after the previous one, so the second press of doubleClick falls
// well inside the double-click window.
constexpr juce::int64 kEventStepMs = 10;

// The fallback covers enum values outside the three named kinds.
const char* kindName(ParamEvent::Kind kind)
{
    switch (kind) {
    case ParamEvent::Kind::begin:
        return "begin";
    case ParamEvent::Kind::value:
        return "value";
    case ParamEvent::Kind::end:
        return "end";
    }
    return "?";
}

// Each path element becomes seven floats: its type followed by three points. This is why
// sameDrawing divides a float index by 7 to name the element.
std::vector<float> flatten(const juce::Path& path)
{
    std::vector<float> out;
    juce::Path::Iterator it(path);
    while (it.next()) {
        out.push_back(static_cast<float>(it.elementType));
        for (float v : {it.x1, it.y1, it.x2, it.y2, it.x3, it.y3})
            out.push_back(v);
    }
    return out;
}

// Two empty colours match, and two set colours must match exactly in ARGB; one set and one empty
// never match.
bool sameColour(const std::optional<juce::Colour>& a, const std::optional<juce::Colour>& b)
{
    return a.has_value() == b.has_value() && (!a || a->getARGB() == b->getARGB());
}

} // namespace

// ---------------------------------------------------------------------------

GestureRecorder::GestureRecorder(juce::AudioProcessor& p) : processor(p)
{
    // The destructor removes these listeners again; the rig declares the processor before the
    // recorder, so the processor outlives it.
    for (auto* parameter : processor.getParameters())
        parameter->addListener(this);
}

GestureRecorder::~GestureRecorder()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener(this);
}

void GestureRecorder::parameterValueChanged(int index, float value)
{
    log.push_back({ParamEvent::Kind::value, index, value});
}

void GestureRecorder::parameterGestureChanged(int index, bool starting)
{
    log.push_back({starting ? ParamEvent::Kind::begin : ParamEvent::Kind::end, index, 0.0f});
}

// This is a linear search over the parameters that carry an ID. A missing ID records a non-fatal
// failure and returns -1, so values yields an empty list and gestures yields 0.
int GestureRecorder::indexOf(const juce::String& id) const
{
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(parameter);
            withId && withId->paramID == id)
            return parameter->getParameterIndex();
    ADD_FAILURE() << "no parameter " << id;
    return -1;
}

std::vector<float> GestureRecorder::values(const juce::String& id) const
{
    const int index = indexOf(id);
    std::vector<float> out;
    for (const auto& e : log)
        if (e.kind == ParamEvent::Kind::value && e.index == index)
            out.push_back(e.value);
    return out;
}

int GestureRecorder::gestures(const juce::String& id) const
{
    const int index = indexOf(id);
    int n = 0;
    for (const auto& e : log)
        n += e.kind == ParamEvent::Kind::begin && e.index == index;
    return n;
}

testing::AssertionResult GestureRecorder::paired() const
{
    // Keeps one open flag per parameter, indexed by the event's parameter index. at throws on an
    // index outside the processor's parameters. For example, the log begin, value, end, value
    // fails at event 3.
    std::vector<char> open(static_cast<std::size_t>(processor.getParameters().size()), 0);
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto& e = log[i];
        char& slot = open.at(static_cast<std::size_t>(e.index));
        switch (e.kind) {
        case ParamEvent::Kind::begin:
            if (slot)
                return testing::AssertionFailure() << "event " << i << ": a gesture begun inside another";
            slot = 1;
            break;
        case ParamEvent::Kind::end:
            if (!slot)
                return testing::AssertionFailure() << "event " << i << ": a gesture ended that was not open";
            slot = 0;
            break;
        case ParamEvent::Kind::value:
            if (!slot)
                return testing::AssertionFailure() << "event " << i << ": a value written outside a gesture";
            break;
        }
    }
    for (std::size_t index = 0; index < open.size(); ++index)
        if (open[index])
            return testing::AssertionFailure() << "parameter " << index << ": a gesture left open";
    return testing::AssertionSuccess();
}

std::string GestureRecorder::describe() const
{
    std::ostringstream out;
    for (const auto& e : log) {
        // getName(64) truncates the parameter's name to at most 64 characters.
        out << kindName(e.kind) << ' ' << processor.getParameters()[e.index]->getName(64);
        if (e.kind == ParamEvent::Kind::value)
            out << ' ' << e.value;
        out << '\n';
    }
    return out.str();
}

testing::AssertionResult sameDrawing(const std::vector<RecordingPainter::Drawn>& a,
                                     const std::vector<RecordingPainter::Drawn>& b, float tolerance)
{
    // Checks run in a fixed order: path count first, then each path's style, then its geometry.
    // The first difference found is the one reported.
    if (a.size() != b.size())
        return testing::AssertionFailure() << a.size() << " paths against " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& sa = a[i].style;
        const auto& sb = b[i].style;
        if (!sameColour(sa.fill, sb.fill) || !sameColour(sa.stroke, sb.stroke)
            || std::fabs(sa.strokeWidth - sb.strokeWidth) > tolerance || std::fabs(sa.opacity - sb.opacity) > tolerance)
            return testing::AssertionFailure() << "path " << i << ": styles differ";
        const auto pa = flatten(a[i].path);
        const auto pb = flatten(b[i].path);
        if (pa.size() != pb.size())
            return testing::AssertionFailure()
                << "path " << i << ": " << pa.size() << " elements against " << pb.size();
        for (std::size_t k = 0; k < pa.size(); ++k)
            if (!(std::fabs(pa[k] - pb[k]) <= tolerance))
                return testing::AssertionFailure()
                    << "path " << i << " element " << k / 7 << ": " << pa[k] << " against " << pb[k];
    }
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------

EditorRig::EditorRig()
    : processor(std::make_unique<KelvoProcessor>()), context(std::make_unique<UiContext>(processor->parameters)),
      recorder(std::make_unique<GestureRecorder>(*processor)), now(juce::Time::currentTimeMillis())
{
    // Clears modifiers such as shift that an earlier test may have left in the process-wide state.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    // The canvas is 620 x 400 units and sits on the desktop at scale 1, so canvas positions are
    // also window positions.
    canvas.setBounds(0, 0, 620, 400);
    canvas.addToDesktop(0);
    canvas.setVisible(true);
    if (canvas.getPeer() == nullptr)
        ADD_FAILURE() << "no window: the editor tests need an X display";
}

EditorRig::~EditorRig()
{
    // A button still held gets its release first, so controls see the mouse-up before they are
    // destroyed. The controls are then cleared explicitly, while the canvas member still exists.
    if (held != juce::ModifierKeys::noModifiers)
        release();
    controls.clear();
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
}

// The rig owns the control; the canvas only holds it as a child.
void EditorRig::place(std::unique_ptr<SketchControl> control, juce::Rectangle<int> bounds)
{
    control->setBounds(bounds);
    canvas.addAndMakeVisible(*control);
    controls.push_back(std::move(control));
}

void EditorRig::destroy(SketchControl& control)
{
    for (auto it = controls.begin(); it != controls.end(); ++it)
        if (it->get() == &control) {
            // Erasing the owning pointer destroys the control at once.
            controls.erase(it);
            return;
        }
    ADD_FAILURE() << "not a control of this rig";
}

juce::RangedAudioParameter& EditorRig::param(const juce::String& id) const
{
    // Throws instead of returning null, so callers always receive a reference.
    auto* p = processor->parameters.getParameter(id);
    if (p == nullptr)
        throw std::runtime_error("no parameter " + id.toStdString());
    return *p;
}

void EditorRig::set(const juce::String& id, float normalised) const
{
    // setValue changes the value without notifying parameter listeners, so the recorder logs
    // nothing.
    param(id).setValue(normalised);
}

juce::ComponentPeer& EditorRig::peer() const
{
    auto* p = canvas.getPeer();
    if (p == nullptr)
        throw std::runtime_error("the canvas has no window");
    return *p;
}

void EditorRig::send(juce::Point<float> at, juce::ModifierKeys buttons)
{
    now += kEventStepMs;
    last = at;
    // Keeps keyboard modifiers such as shift from setShift, and replaces only the mouse-button
    // flags with buttons.
    const auto mods = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags(buttons.getRawFlags());
    peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
}

void EditorRig::press(juce::Point<float> at, juce::ModifierKeys::Flags button)
{
    // The 1000 ms jump keeps this press from pairing with an earlier click as a double-click. The
    // first event moves the pointer there with no button down, and the second presses the button.
    now += kPressGapMs;
    send(at, juce::ModifierKeys());
    held = button;
    send(at, juce::ModifierKeys(held));
}

void EditorRig::moveTo(juce::Point<float> at)
{
    send(at, juce::ModifierKeys(held));
}

void EditorRig::release()
{
    // held is cleared before sending, so the mouse-up carries no button. It happens where the
    // pointer last was, not where the press began.
    held = juce::ModifierKeys::noModifiers;
    send(last, juce::ModifierKeys());
}

void EditorRig::click(juce::Point<float> at)
{
    press(at);
    release();
}

void EditorRig::doubleClick(juce::Point<float> at)
{
    click(at);
    // The second press skips press and its 1000 ms gap, so it arrives 10 ms after the first
    // release.
    held = juce::ModifierKeys::leftButtonModifier;
    send(at, juce::ModifierKeys(held));
    release();
}

void EditorRig::wheel(juce::Point<float> at, float deltaX, float deltaY, bool reversed)
{
    now += kEventStepMs;
    juce::MouseWheelDetails details{};
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    details.isReversed = reversed;
    // Reported as a notched wheel: no smooth scrolling and no inertia.
    details.isSmooth = false;
    details.isInertial = false;
    peer().handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, at, now, details);
}

void EditorRig::setShift(bool down)
{
    // Replaces every current modifier, not just shift.
    juce::ModifierKeys::currentModifiers =
        down ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
}

bool EditorRig::focus(SketchControl& control)
{
    control.grabKeyboardFocus();
    return control.hasKeyboardFocus(false);
}

bool EditorRig::key(SketchControl& control, const juce::KeyPress& key)
{
    // Once the control holds focus, the peer routes the key to it. Otherwise the control's handler
    // is called directly.
    if (focus(control))
        return peer().handleKeyPress(key);
    return control.keyPressed(key);
}

} // namespace kelvo::ui::test
