// Renders the drawings of all twelve knobs, at a few values, ticks and live
// levels and in every look, into one contact-sheet PNG through the Skia
// painter, so that they can be looked at side by side:
//
//   kelvo-knob-sheet <out.png> [--scale S] [--look 0..3] [--key 0..11] [--boil A]
//
// Each look is a block of paper in its own colours: one row per knob, one
// column per input; the 92 by 92 design box of every cell is outlined faintly.
// --look and --key limit the sheet to one look or one knob (close-ups),
// --boil draws the drawings through the jittering content layer.

#include "tools/support/PngFile.h"
#include "ui/render/Fonts.h"
#include "ui/render/KnobArt.h"
#include "ui/render/Painter.h"
#include "ui/render/PainterCache.h"
#include "ui/render/Palette.h"
#include "ui/render/Styles.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace kelvo;

// One column of the sheet.
struct Column {
    const char* title;
    float value;
    int tick;
    float level; // live level of bloom, breathe and burn
    int interval;
};

const Column kColumns[] = {
    {"v 0", 0.0f, 0, 0.0f, 2},      {"v .1", 0.1f, 0, 0.0f, 2},       {"v .25", 0.25f, 0, 0.0f, 2},
    {"v .5", 0.5f, 0, 0.0f, 2},     {"v .75", 0.75f, 0, 0.0f, 2},     {"v 1", 1.0f, 0, 0.0f, 2},
    {"v .5 t 5", 0.5f, 5, 0.0f, 2}, {"v .5 t 13", 0.5f, 13, 0.0f, 2}, {"lvl 1 / 4:3", 0.75f, 0, 1.0f, 0},
};
constexpr int kNumColumns = static_cast<int>(sizeof(kColumns) / sizeof(kColumns[0]));

const char* const kKeyNames[] = {"haze", "rate", "width", "bloom", "decay",   "shine",
                                 "tint", "mix",  "space", "choir", "breathe", "burn"};
const char* const kLookNames[] = {"off", "day", "night", "dusk"};

constexpr float kCell = 100.0f; // a 92 box with a margin
constexpr float kLabel = 70.0f; // row label column
constexpr float kHeader = 34.0f; // look title and column titles
constexpr float kGap = 8.0f;

ui::ArtInput inputFor(ui::KnobKey key, const Column& c, int look)
{
    ui::ArtInput in;
    in.value = c.value;
    in.tick = c.tick;
    in.bloomLevel = key == ui::KnobKey::bloom ? c.level : 0.0f;
    in.breatheLevel = key == ui::KnobKey::breathe ? c.level : 0.0f;
    in.burnLevel = key == ui::KnobKey::burn ? c.level : 0.0f;
    in.interval = key == ui::KnobKey::choir ? c.interval : 2;
    // The editor's look follows the mode, so the choir shows its mode per look.
    in.mode = key == ui::KnobKey::choir ? look : 0;
    in.palette = ui::palette(static_cast<ui::Look>(look));
    return in;
}

int usage()
{
    std::fprintf(stderr, "usage: kelvo-knob-sheet <out.png> [--scale S] [--look 0..3] [--key 0..11] [--boil A]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    float scale = 1.0f;
    int onlyLook = -1;
    int onlyKey = -1;
    float boilAmount = 0.0f;
    for (int i = 2; i < argc; ++i) {
        if (i + 1 >= argc)
            return usage();
        const char* const name = argv[i];
        const char* const arg = argv[++i];
        if (std::strcmp(name, "--scale") == 0)
            scale = static_cast<float>(std::atof(arg));
        else if (std::strcmp(name, "--look") == 0)
            onlyLook = std::atoi(arg);
        else if (std::strcmp(name, "--key") == 0)
            onlyKey = std::atoi(arg);
        else if (std::strcmp(name, "--boil") == 0)
            boilAmount = static_cast<float>(std::atof(arg));
        else
            return usage();
    }
    if (!(scale > 0.0f && scale <= 8.0f) || onlyLook > 3 || onlyKey > 11)
        return usage();

    std::vector<int> looks;
    for (int l = 0; l < 4; ++l)
        if (onlyLook < 0 || onlyLook == l)
            looks.push_back(l);
    std::vector<int> keys;
    for (int k = 0; k < 12; ++k)
        if (onlyKey < 0 || onlyKey == k)
            keys.push_back(k);

    // Looks in a 2 by 2 grid (or one block).
    const int gridColumns = looks.size() > 1 ? 2 : 1;
    const int gridRows = (static_cast<int>(looks.size()) + gridColumns - 1) / gridColumns;
    const float blockW = kLabel + kCell * kNumColumns;
    const float blockH = kHeader + kCell * static_cast<float>(keys.size());
    const float sheetW = kGap + gridColumns * (blockW + kGap);
    const float sheetH = kGap + static_cast<float>(gridRows) * (blockH + kGap);

    juce::Image sheet(juce::Image::ARGB, static_cast<int>(std::ceil(sheetW * scale)),
                      static_cast<int>(std::ceil(sheetH * scale)), true);
    ui::PainterCache cache;
    ui::BoilState boil;
    boil.seed = 3;
    boil.amplitude = boilAmount;
    boil.frequency = 0.03f;
    {
        auto painter = ui::makeImagePainter(sheet, scale, boil, cache);
        painter->background(juce::Colour(0xFF808080u), juce::Image(), 1.0f, 1, 0.0f);

        const juce::Font titleFont = ui::gaegu(20.0f, true);
        const juce::Font labelFont = ui::gaegu(15.0f, false);

        for (std::size_t b = 0; b < looks.size(); ++b) {
            const int look = looks[b];
            const auto pal = ui::palette(static_cast<ui::Look>(look));
            const float x0 = kGap + static_cast<float>(static_cast<int>(b) % gridColumns) * (blockW + kGap);
            const float y0 = kGap + static_cast<float>(static_cast<int>(b) / gridColumns) * (blockH + kGap);

            juce::Path block;
            block.addRectangle(x0, y0, blockW, blockH);
            painter->path(block, ui::fillOnly(pal.paper));
            painter->path(ui::textPath(kLookNames[look], titleFont, x0 + 8.0f, y0 + 20.0f, juce::Justification::left),
                          ui::fillOnly(pal.ink));
            for (int c = 0; c < kNumColumns; ++c)
                painter->path(ui::textPath(kColumns[c].title, labelFont,
                                           x0 + kLabel + kCell * (static_cast<float>(c) + 0.5f), y0 + 30.0f,
                                           juce::Justification::horizontallyCentred),
                              ui::fillOnly(pal.inkSoft));

            for (std::size_t r = 0; r < keys.size(); ++r) {
                const int key = keys[r];
                const float rowY = y0 + kHeader + kCell * static_cast<float>(r);
                painter->path(ui::textPath(kKeyNames[key], labelFont, x0 + 8.0f, rowY + kCell / 2.0f + 5.0f,
                                           juce::Justification::left),
                              ui::fillOnly(pal.ink));

                if (boilAmount > 0.0f)
                    painter->beginContent();
                for (int c = 0; c < kNumColumns; ++c) {
                    const float boxX = x0 + kLabel + kCell * static_cast<float>(c) + (kCell - 92.0f) / 2.0f;
                    const float boxY = rowY + (kCell - 92.0f) / 2.0f;
                    juce::Path box;
                    box.addRectangle(boxX, boxY, 92.0f, 92.0f);
                    painter->path(box, ui::strokeOnly(pal.inkSoft, 0.5f, 0.25f));

                    const auto layers = ui::knobArt(static_cast<ui::KnobKey>(key),
                                                    inputFor(static_cast<ui::KnobKey>(key), kColumns[c], look));
                    const auto place = juce::AffineTransform::translation(boxX, boxY);
                    for (const auto& layer : layers) {
                        juce::Path placed(layer.path);
                        placed.applyTransform(place);
                        painter->path(placed, layer.style);
                    }
                }
                if (boilAmount > 0.0f)
                    painter->endContent();
            }
        }
    }

    if (!tools::writePng(sheet, file)) {
        std::fprintf(stderr, "knob-sheet: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("%s\n", file.getFullPathName().toRawUTF8());
    return 0;
}
