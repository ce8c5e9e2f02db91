// Opens the editor off-screen at each of its review widths and writes what it
// shows as PNGs, window pixels 1:1, for review:
//
//   kelvo-editor-snapshots <outdir>
//
// At 620, 930, 1240 and 1860 px wide: every look (<width>-<look>.png), every
// look with bypass on (<width>-<look>-bypass.png), and the cross-fade from off
// to night half way through (<width>-fade-off-night.png). The animation is
// stepped by hand, 100 ms at a time, with the engine silent. The editor asks
// the window system for its displays, so an X display is needed (a virtual one
// will do).

#include "plugin/KelvoProcessor.h"
#include "tools/support/PngFile.h"
#include "ui/editor/KelvoEditor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const int kWidths[] = {620, 930, 1240, 1860};
const char* const kLookNames[] = {"off", "day", "night", "dusk"};

void setParameter(KelvoProcessor& processor, const char* id, float plain)
{
    auto* parameter = processor.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

// Long enough for any cross-fade to run out and the live levels to settle.
void settle(KelvoEditor& editor)
{
    for (int i = 0; i < 6; ++i)
        editor.advance(100.0);
}

bool write(KelvoEditor& editor, const juce::File& dir, const juce::String& name)
{
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds());
    const auto file = dir.getChildFile(name + ".png");
    if (!kelvo::tools::writePng(image, file)) {
        std::fprintf(stderr, "kelvo-editor-snapshots: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }
    std::printf("%s  %dx%d\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return true;
}

bool snapshotsAt(int width, const juce::File& dir)
{
    KelvoProcessor processor(&KelvoEditor::create);
    processor.editorWidth = width;
    KelvoEditor editor(processor);
    const auto prefix = juce::String(width).paddedLeft('0', 4) + "-";

    for (bool bypassed : {false, true})
        for (int look = 0; look < 4; ++look) {
            setParameter(processor, "mode", static_cast<float>(look));
            setParameter(processor, "bypass", bypassed ? 1.0f : 0.0f);
            settle(editor);
            if (!write(editor, dir, prefix + kLookNames[look] + (bypassed ? "-bypass" : "")))
                return false;
        }

    // Half way from off to night: the change is seen by the next step, which
    // freezes the last frame of off; 225 of the fade's 450 ms later.
    setParameter(processor, "bypass", 0.0f);
    setParameter(processor, "mode", 0.0f);
    settle(editor);
    editor.createComponentSnapshot(editor.getLocalBounds()); // a frame of off to freeze
    setParameter(processor, "mode", 2.0f);
    editor.advance(0.0);
    editor.advance(100.0);
    editor.advance(125.0);
    if (std::abs(editor.scene().fade - 0.5f) > 1e-3f) {
        std::fprintf(stderr, "kelvo-editor-snapshots: the cross-fade stands at %g, not half way\n",
                     static_cast<double>(editor.scene().fade));
        return false;
    }
    return write(editor, dir, prefix + "fade-off-night");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvo-editor-snapshots <outdir>\n");
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "kelvo-editor-snapshots: needs an X display (DISPLAY is not set)\n");
        return 1;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!dir.createDirectory()) {
        std::fprintf(stderr, "kelvo-editor-snapshots: cannot make %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    for (int width : kWidths)
        if (!snapshotsAt(width, dir))
            return 1;
    return 0;
}
