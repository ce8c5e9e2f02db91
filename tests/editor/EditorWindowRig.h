#pragma once

// The whole editor the way a host holds it: a processor made with the plug-in's
// editor factory, the editor from createEditor inside a host window on the X
// display, pointer input through that window's peer, and frame steps taken by
// hand (the tests never run the message loop, so the editor's own timer does
// not fire).

#include "plugin/KelvoProcessor.h"
#include "tests/editor/EditorTestHarness.h"
#include "ui/editor/KelvoEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kelvo::ui::test {

class EditorWindowRig {
public:
    // A processor that remembers storedWidth as its last editor width, and its editor.
    explicit EditorWindowRig(int storedWidth = 0);
    ~EditorWindowRig();

    EditorWindowRig(const EditorWindowRig&) = delete;
    EditorWindowRig& operator=(const EditorWindowRig&) = delete;

    // Closes the editor (the host destroys it) and opens a new one from the processor.
    void close();
    void reopen();

    KelvoEditor& editor() const;
    EditorCanvas& canvas() const { return editor().scene(); }

    // The host sizes its window and the editor to width x height.
    void hostResize(int width, int height);

    // Sets a parameter as a host would, outside any gesture (normalised value).
    void set(const juce::String& id, float normalised) const;

    // A left click at a canvas position, through the host window's peer.
    void click(juce::Point<float> canvasAt);

    // Paints the window as the host shows it, at the window's own size.
    juce::Image shown();

    std::unique_ptr<KelvoProcessor> processor;
    std::unique_ptr<GestureRecorder> recorder;

private:
    void send(juce::Point<float> at, juce::ModifierKeys buttons);

    juce::Component host;
    std::unique_ptr<juce::AudioProcessorEditor> ownedEditor;
    juce::int64 now;
};

// Mean luminance (Rec. 709 weights, 0..255) of an image's pixels.
double meanLuminance(const juce::Image& image);

} // namespace kelvo::ui::test
