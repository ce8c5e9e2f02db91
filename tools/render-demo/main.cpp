// Renders the demonstration frame to PNG at scale 1 and 2:
//   kelvo-render-demo [output folder] [look 0..3]
// writes render-demo-<look>-1x.png and render-demo-<look>-2x.png.

#include "tools/render-demo/DemoScene.h"
#include "tools/support/PngFile.h"
#include "ui/render/PainterCache.h"
#include "ui/render/Scene.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Sets up and tears down the framework's shared state (font lists); no display needed.
    juce::ScopedJuceInitialiser_GUI const juce;

    // The argument is resolved against the current working directory.
    const juce::File folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[1])
                                       : juce::File::getCurrentWorkingDirectory();
    // atoi gives 0 for text that is not a number, so such text also selects the first look.
    const int lookIndex = argc > 2 ? std::atoi(argv[2]) : 0;
    const auto look = static_cast<kelvo::ui::Look>(lookIndex);
    // createDirectory also succeeds when the folder already exists.
    if (!folder.createDirectory()) {
        std::fprintf(stderr, "render-demo: cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    // Fixed boil settings make every run draw the same jitter.
    kelvo::ui::BoilState boil;
    boil.seed = 3;
    boil.amplitude = 1.6f;
    boil.frequency = 0.03f;

    // The paper does not depend on the scale, so one image serves both renders.
    const juce::Image paper = kelvo::demo::makePaper(kelvo::ui::palette(look));
    for (const float scale : {1.0f, 2.0f}) {
        // A fresh cache and fresh images for each scale keep the 1x render from carrying anything
        // into the 2x one.
        kelvo::ui::PainterCache cache;
        juce::Image ink;
        juce::Image frame;
        kelvo::demo::drawInk(ink, scale, boil, look, cache);
        kelvo::ui::composeFrame(frame, ink, paper, scale, boil, kelvo::ui::palette(look), cache);

        // For example, look 2 at scale 2 writes render-demo-2-2x.png; the name uses the number as
        // typed.
        const auto file = folder.getChildFile("render-demo-" + juce::String(lookIndex) + "-"
                                              + juce::String(static_cast<int>(scale)) + "x.png");
        if (!kelvo::tools::writePng(frame, file)) {
            std::fprintf(stderr, "render-demo: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf("%s\n", file.getFullPathName().toRawUTF8());
    }
    return 0;
}
