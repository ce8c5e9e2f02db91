/*
 * Holds the plug-in's editor inside a host component on the desktop, as createEditor returns it.
 * Tests can open, close, resize and click the editor, and capture the window's pixels. The
 * constructor stores the width before the first editor is made. reopen always closes the current
 * editor first, so the rig owns at most one at a time. Clicks are mapped from canvas units into
 * the host window and injected through its peer on the rig's own clock. meanLuminance reduces a
 * snapshot to a single number.
 */
#include "tests/editor/EditorWindowRig.h"

#include <stdexcept>

namespace kelvo::ui::test {

namespace {

constexpr juce::int64 kPressGapMs = 1000; // far beyond the double-click window
constexpr juce::int64 kEventStepMs = 10;

} // namespace

EditorWindowRig::EditorWindowRig(int storedWidth)
    : processor(std::make_unique<KelvoProcessor>(&KelvoEditor::create)),
      recorder(std::make_unique<GestureRecorder>(*processor)), now(juce::Time::currentTimeMillis())
{
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    // Stored before reopen makes the first editor.
    processor->editorWidth = storedWidth;
    host.addToDesktop(0);
    host.setVisible(true);
    if (host.getPeer() == nullptr)
        ADD_FAILURE() << "no window: the editor tests need an X display";
    reopen();
}

EditorWindowRig::~EditorWindowRig()
{
    close();
}

void EditorWindowRig::close()
{
    ownedEditor.reset();
}

void EditorWindowRig::reopen()
{
    close();
    // The rig takes ownership of the raw pointer that createEditor returns.
    ownedEditor.reset(processor->createEditor());
    if (ownedEditor == nullptr)
        throw std::runtime_error("the processor made no editor");
    host.addAndMakeVisible(*ownedEditor);
    // The window takes whatever size the editor chose for itself.
    host.setSize(ownedEditor->getWidth(), ownedEditor->getHeight());
}

KelvoEditor& EditorWindowRig::editor() const
{
    auto* editor = dynamic_cast<KelvoEditor*>(ownedEditor.get());
    if (editor == nullptr)
        throw std::runtime_error("no editor open");
    return *editor;
}

void EditorWindowRig::hostResize(int width, int height)
{
    host.setSize(width, height);
    // The host window and the editor are both sized, as a host does on a resize.
    editor().setSize(width, height);
}

void EditorWindowRig::set(const juce::String& id, float normalised) const
{
    auto* parameter = processor->parameters.getParameter(id);
    if (parameter == nullptr)
        throw std::runtime_error("no parameter " + id.toStdString());
    // As the CLAP adapter applies a host's value: set, then tell the listeners
    // (the tree's raw values among them).
    parameter->setValue(normalised);
    parameter->sendValueChangedMessageToListeners(normalised);
}

void EditorWindowRig::send(juce::Point<float> at, juce::ModifierKeys buttons)
{
    auto* peer = host.getPeer();
    if (peer == nullptr)
        throw std::runtime_error("the host window has no peer");
    now += kEventStepMs;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
}

void EditorWindowRig::click(juce::Point<float> canvasAt)
{
    // Maps through the canvas transform. At a 1.5 scale, a canvas point lands at 1.5 times its
    // coordinates in the host, plus the canvas's offset.
    const auto at = host.getLocalPoint(&canvas(), canvasAt);
    now += kPressGapMs;
    // The click is three events at one point: a move with no button, a press, and a release.
    send(at, juce::ModifierKeys());
    send(at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    send(at, juce::ModifierKeys());
}

juce::Image EditorWindowRig::shown()
{
    // Includes child components and renders at scale 1, so the image's width equals the window's
    // width.
    return host.createComponentSnapshot(host.getLocalBounds(), true, 1.0f);
}

double meanLuminance(const juce::Image& image)
{
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const auto c = pixels.getPixelColour(x, y);
            // Only the colour channels count; alpha is ignored.
            sum += 0.2126 * c.getRed() + 0.7152 * c.getGreen() + 0.0722 * c.getBlue();
        }
    return sum / (static_cast<double>(pixels.width) * pixels.height);
}

} // namespace kelvo::ui::test
