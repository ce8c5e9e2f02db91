// Draws all nineteen editor controls, each as the canvas places and tilts it,
// at their low end, default, a middle value, high end and one more telling
// state (a narrow stored range, a hop in flight, a turned sun, live levels),
// in every look, into one review PNG through the Skia painter:
//
//   kelvo-control-sheet <out.png> [--scale 1|2] [--look 0..3]
//
// Each look is a block of paper in its own colours: the twelve knobs in five
// rows, then the other controls in five rows. A small note over every cell
// gives the state drawn. The controls are drawn plain, without the scene's
// backed groups and jitter (those belong to the 620 by 400 scene). --look
// limits the sheet to one look.

#include "plugin/KelvoProcessor.h"
#include "tools/support/PngFile.h"
#include "ui/editor/context/UiContext.h"
#include "ui/editor/controls/BypassButton.h"
#include "ui/editor/controls/DragSliders.h"
#include "ui/editor/controls/IntervalStairs.h"
#include "ui/editor/controls/ModeButtons.h"
#include "ui/editor/controls/RangeSlider.h"
#include "ui/editor/controls/SketchKnob.h"
#include "ui/render/Fonts.h"
#include "ui/render/Painter.h"
#include "ui/render/PainterCache.h"
#include "ui/render/Palette.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace kelvo;

// Every control is drawn in five states; kStateNames gives each state's row label, in order.
constexpr int kStates = 5;
const char* const kStateNames[kStates] = {"low", "default", "middle", "high", "other"};
// Indexed by the look number 0..3, which is also cast to ui::Look.
const char* const kLookNames[] = {"off", "day", "night", "dusk"};

constexpr float kLabel = 80.0f; // row label column
constexpr float kHeader = 36.0f; // look title
constexpr float kNote = 16.0f; // the note over each cell
// Height of one state's row for knobs and for the other controls; a look's block height adds five
// of each plus gaps.
constexpr float kKnobRow = 190.0f;
constexpr float kOtherRow = 116.0f;
constexpr float kGap = 8.0f;

// A knob as the canvas sets it up.
struct KnobSetup {
    ui::KnobKey key;
    const char* id;
    int w, h;
    float tilt; // degrees
    // When artSize exceeds w, knobCellWidth widens the cell.
    float artSize;
    int labelMode;
    float nameHeight, valueHeight, lift;
};

// Knobs left to right in their row; each field is copied onto a fresh SketchKnob for every cell.
const KnobSetup kKnobs[] = {
    {ui::KnobKey::haze, "haze", 120, 165, -3.0f, 144.0f, 0, 24.0f, 15.0f, 22.0f},
    {ui::KnobKey::bloom, "bloom", 120, 165, 2.0f, 144.0f, 0, 24.0f, 15.0f, 22.0f},
    {ui::KnobKey::rate, "rate", 73, 66, -8.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::space, "space", 73, 66, 8.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::width, "width", 73, 66, 3.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::decay, "decay", 73, 66, -3.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::choir, "choir", 73, 66, -3.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::shine, "shine", 73, 66, 3.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::breathe, "breathe", 73, 66, 8.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::burn, "burn", 73, 66, -8.0f, 48.0f, 1, 16.0f, 12.0f, 0.0f},
    {ui::KnobKey::tint, "tint", 84, 74, -3.0f, 56.0f, 1, 17.0f, 12.0f, 0.0f},
    {ui::KnobKey::mix, "mix", 84, 74, 2.0f, 56.0f, 1, 17.0f, 12.0f, 0.0f},
};

// Drawing that goes nowhere: lets the stairs' hop animation run up to a tick.
class NullPainter final : public ui::Painter {
public:
    void background(juce::Colour, const juce::Image&, float, int, float) override {}
    void beginContent() override {}
    void path(const juce::Path&, const ui::Style&) override {}
    void endContent() override {}
    void beginBacked(juce::Colour, float, juce::Colour) override {}
    void endBacked() override {}
    void overlay(const juce::Image&) override {}
};

class Sheet {
public:
    // context is built from processor's parameter tree, so processor must be declared before
    // context, since members are initialised in declaration order.
    Sheet() : context(processor.parameters) {}

    // Values are normalised 0..1 and go through setValueNotifyingHost; setIndex and setHz first
    // convert a plain index or frequency with the parameter's own range.
    void set(const char* id, float normalised) { param(id).setValueNotifyingHost(normalised); }
    void setIndex(const char* id, int index) { set(id, param(id).convertTo0to1(static_cast<float>(index))); }
    void setHz(const char* id, float hz) { set(id, param(id).convertTo0to1(hz)); }
    // The lookup result is dereferenced, so every id used on the sheet must exist in the parameter
    // tree.
    juce::RangedAudioParameter& param(const char* id) { return *processor.parameters.getParameter(id); }

    // Puts every parameter back to its default, the tick to 0 and the levels to rest.
    void reset()
    {
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost(p->getDefaultValue());
        context.tick = 0;
        context.bloomLevel = context.breatheLevel = context.burnLevel = 0.0f;
    }

    KelvoProcessor processor;
    ui::UiContext context;
};

// One control of the lower rows: how it is made and how each state is set up.
struct OtherControl {
    int w, h;
    std::function<std::unique_ptr<ui::SketchControl>(ui::UiContext&)> make;
    // Sets up state s (parameters, tick, a priming of the control) and gives the note.
    std::function<juce::String(Sheet&, ui::SketchControl&, int s)> prepare;
};

// Two decimals: 0.75 gives "v 0.75".
juce::String valueNote(float v)
{
    return "v " + juce::String(v, 2);
}

// Low end, default, middle (a quarter where the default is the middle), high end.
float plainState(const juce::RangedAudioParameter& p, int s)
{
    // Values are normalised. Example: a default of 0.5 moves the middle state to 0.25 so it
    // differs from the default row; any other default gives 0.5. Any s of 3 or more gives 1, so
    // callers choose their own value for state 4.
    const float def = p.getDefaultValue();
    switch (s) {
    case 0:
        return 0.0f;
    case 1:
        return def;
    case 2:
        return std::fabs(def - 0.5f) < 0.01f ? 0.25f : 0.5f;
    default:
        return 1.0f;
    }
}

std::vector<OtherControl> otherControls()
{
    std::vector<OtherControl> out;
    // States 0..3 use plainState with tick 0; state 4 uses the given value, tick and fixed note.
    auto slider = [](const char* id, float otherValue, int otherTick, const char* otherNote) {
        return [=](Sheet& sheet, ui::SketchControl&, int s) {
            const float v = s < 4 ? plainState(sheet.param(id), s) : otherValue;
            sheet.set(id, v);
            sheet.context.tick = s < 4 ? 0 : otherTick;
            return s < 4 ? valueNote(v) : juce::String(otherNote);
        };
    };
    out.push_back({192, 85, [](ui::UiContext& c) { return std::make_unique<ui::FeedSlider>(c); },
                   slider("feed", 0.003f, 0, "v 0.003: no fill")});
    out.push_back({144, 40, [](ui::UiContext& c) { return std::make_unique<ui::BlendSlider>(c); },
                   slider("blend", 0.5f, 7, "v 0.50, tick 7")});

    auto range = [](const char* lowId, const char* highId) {
        return [=](Sheet& sheet, ui::SketchControl&, int s) {
            // Stored low and high frequencies per state: both ends at the bottom, the full span, a
            // middle band, both ends at the top, and a narrow 1000 to 1200 band.
            const float stored[kStates][2] = {
                {20.0f, 20.0f}, {20.0f, 20000.0f}, {200.0f, 5000.0f}, {20000.0f, 20000.0f}, {1000.0f, 1200.0f}};
            sheet.setHz(lowId, stored[s][0]);
            sheet.setHz(highId, stored[s][1]);
            return juce::String(s == 4 ? "stored " : "") + ui::hzText(stored[s][0]) + " - " + ui::hzText(stored[s][1]);
        };
    };
    out.push_back({280, 31,
                   [](ui::UiContext& c) {
                       return std::make_unique<ui::RangeSlider>(c, "lowcut", "highcut", "verb", &ui::Palette::verb);
                   },
                   range("lowcut", "highcut")});
    out.push_back({280, 31,
                   [](ui::UiContext& c) {
                       return std::make_unique<ui::RangeSlider>(c, "hazelowcut", "hazehighcut", "haze",
                                                                &ui::Palette::haze);
                   },
                   range("hazelowcut", "hazehighcut")});

    out.push_back({80, 42, [](ui::UiContext& c) { return std::make_unique<ui::IntervalStairs>(c); },
                   [](Sheet& sheet, ui::SketchControl& stairs, int s) {
                       // steps indexes both the interval parameter and names, so the note names
                       // the step that was set.
                       const int steps[kStates] = {0, 2, 1, 2, 0};
                       const char* const names[] = {"fourth", "fifth", "octave"};
                       NullPainter nowhere;
                       sheet.setIndex("interval", steps[s]);
                       sheet.context.tick = 0;
                       // The discarded draws prime the stairs: one at tick 0 with the first step
                       // and, for state 4, another at tick 10 after switching to step 2, so the
                       // real draw at tick 12 comes two ticks after the change, as the note says.
                       stairs.draw(nowhere);
                       if (s < 4) {
                           sheet.context.tick = 4; // resting, mid-bounce
                           return juce::String(names[steps[s]]);
                       }
                       sheet.setIndex("interval", 2);
                       sheet.context.tick = 10;
                       stairs.draw(nowhere);
                       sheet.context.tick = 12;
                       return juce::String("hop up, age 2");
                   }});

    out.push_back({102, 29, [](ui::UiContext& c) { return std::make_unique<ui::ModeButtons>(c); },
                   [](Sheet& sheet, ui::SketchControl&, int s) {
                       // Low and default both show mode 0; the last state shows mode 1 at tick 7.
                       const int modes[kStates] = {0, 0, 2, 3, 1};
                       const char* const names[] = {"off", "day", "night", "dusk"};
                       sheet.setIndex("mode", modes[s]);
                       sheet.context.tick = s == 4 ? 7 : 0;
                       return juce::String(names[modes[s]]) + (s == 4 ? ", tick 7" : "");
                   }});

    out.push_back({60, 29, [](ui::UiContext& c) { return std::make_unique<ui::BypassButton>(c); },
                   [](Sheet& sheet, ui::SketchControl&, int s) {
                       // Normalised bypass values per state, with a fractional value in the middle
                       // and last states.
                       const float values[kStates] = {0.0f, 0.0f, 0.5f, 1.0f, 0.3f};
                       sheet.set("bypass", values[s]);
                       return valueNote(values[s]);
                   }});
    return out;
}

// Example: haze is 120 wide with 144 of art, so its cell is 160; rate is 73 wide with 48 of art,
// so its cell is 87.
float knobCellWidth(const KnobSetup& k)
{
    // The big knobs' artwork reaches 12 units past their bounds on each side.
    return static_cast<float>(k.w) + (k.artSize > static_cast<float>(k.w) ? 40.0f : 14.0f);
}

// A solid fill with no stroke, used for the paper, the text and the notes.
ui::Style fill(juce::Colour c)
{
    ui::Style s;
    s.fill = c;
    s.strokeWidth = 0.0f;
    return s;
}

// Places control with its top left at (x, y) of the sheet, tilted about its centre.
void place(ui::SketchControl& control, float x, float y, int w, int h, float tiltDegrees)
{
    // Bounds are rounded to whole pixels, and the rotation is about the centre of those rounded
    // bounds; a tilt of 0 sets no transform.
    control.setBounds(juce::roundToInt(x), juce::roundToInt(y), w, h);
    if (tiltDegrees != 0.0f)
        control.setTransform(juce::AffineTransform::rotation(juce::degreesToRadians(tiltDegrees),
                                                             static_cast<float>(control.getBounds().getCentreX()),
                                                             static_cast<float>(control.getBounds().getCentreY())));
}

int usage()
{
    std::fprintf(stderr, "usage: kelvo-control-sheet <out.png> [--scale 1|2] [--look 0..3]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    // JUCE's GUI side must be initialised before fonts, images and controls are made, and stays so
    // for the rest of main.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative output path is resolved against the current directory.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    float scale = 1.0f;
    int onlyLook = -1;
    // Options come in name and value pairs; a name without a value, or an unknown name, prints the
    // usage and exits with 2.
    for (int i = 2; i < argc; ++i) {
        if (i + 1 >= argc)
            return usage();
        const char* const name = argv[i];
        const char* const arg = argv[++i];
        if (std::strcmp(name, "--scale") == 0)
            scale = static_cast<float>(std::atof(arg));
        else if (std::strcmp(name, "--look") == 0)
            onlyLook = std::atoi(arg);
        else
            return usage();
    }
    // atof gives 0 for unreadable text, so a bad --scale fails the 1..2 test; a negative --look
    // keeps all four looks.
    if (!(scale >= 1.0f && scale <= 2.0f) || onlyLook > 3)
        return usage();

    std::vector<int> looks;
    for (int l = 0; l < 4; ++l)
        if (onlyLook < 0 || onlyLook == l)
            looks.push_back(l);

    const auto others = otherControls();
    float knobsW = 0.0f;
    for (const auto& k : kKnobs)
        knobsW += knobCellWidth(k);
    float othersW = 0.0f;
    for (const auto& o : others)
        othersW += static_cast<float>(o.w) + 24.0f;
    // The wider of the two row kinds sets the width. Example: the knobs sum to 1212 and the other
    // controls to 1306, so a block is 80 + 1306 + 8 = 1394 wide.
    const float blockW = kLabel + std::max(knobsW, othersW) + kGap;
    const float knobsTop = kHeader;
    // Example: the other rows start at 36 + 190·5 + 16 = 1002, and a block is 1002 + 116·5 + 8 =
    // 1590 high.
    const float othersTop = knobsTop + kKnobRow * kStates + 2.0f * kGap;
    const float blockH = othersTop + kOtherRow * kStates + kGap;
    // More than one look gives two blocks per grid row: four looks make a 2 by 2 grid, and one
    // look a single block.
    const int gridColumns = looks.size() > 1 ? 2 : 1;
    const int gridRows = (static_cast<int>(looks.size()) + gridColumns - 1) / gridColumns;
    const float sheetW = kGap + static_cast<float>(gridColumns) * (blockW + kGap);
    const float sheetH = kGap + static_cast<float>(gridRows) * (blockH + kGap);

    // Pixel size is the sheet size times the scale, rounded up; the image starts cleared.
    juce::Image image(juce::Image::ARGB, static_cast<int>(std::ceil(sheetW * scale)),
                      static_cast<int>(std::ceil(sheetH * scale)), true);
    Sheet sheet;
    ui::PainterCache cache;
    {
        // The painter lives in this inner scope, so it is destroyed before the image is written.
        auto painter = ui::makeImagePainter(image, scale, sheet.context.boilState, cache);
        painter->background(juce::Colour(0xFF808080u), juce::Image(), 1.0f, 1, 0.0f);
        const juce::Font titleFont = ui::gaegu(24.0f, true);
        const juce::Font labelFont = ui::gaegu(16.0f, false);
        const juce::Font noteFont = ui::gaegu(11.0f, false);

        for (std::size_t b = 0; b < looks.size(); ++b) {
            const int look = looks[b];
            const auto pal = ui::palette(static_cast<ui::Look>(look));
            // The context's look is set per block, before any control in the block is drawn.
            sheet.context.look = static_cast<ui::Look>(look);
            // Block b goes to column b % gridColumns and row b / gridColumns.
            const float x0 = kGap + static_cast<float>(static_cast<int>(b) % gridColumns) * (blockW + kGap);
            const float y0 = kGap + static_cast<float>(static_cast<int>(b) / gridColumns) * (blockH + kGap);

            juce::Path block;
            block.addRectangle(x0, y0, blockW, blockH);
            painter->path(block, fill(pal.paper));
            painter->path(ui::textPath(kLookNames[look], titleFont, x0 + 8.0f, y0 + 26.0f, juce::Justification::left),
                          fill(pal.ink));

            auto note = [&](const juce::String& text, float cx, float y) {
                ui::Style s = fill(pal.inkSoft);
                s.opacity = 0.8f;
                painter->path(ui::textPath(text, noteFont, cx, y, juce::Justification::horizontallyCentred), s);
            };
            for (int s = 0; s < kStates; ++s) {
                // Each state's label is drawn twice, once beside the knob rows and once beside the
                // other rows.
                for (float top : {y0 + knobsTop + kKnobRow * static_cast<float>(s),
                                  y0 + othersTop + kOtherRow * static_cast<float>(s)})
                    painter->path(ui::textPath(kStateNames[s], labelFont, x0 + 8.0f, top + kNote + 20.0f,
                                               juce::Justification::left),
                                  fill(pal.ink));
            }
            // What the knobs' last row adds to the value.
            const float knobsOther = y0 + knobsTop + kKnobRow * 4.0f + kNote + 36.0f;
            painter->path(ui::textPath("tick 13", noteFont, x0 + 8.0f, knobsOther, juce::Justification::left),
                          fill(pal.inkSoft));
            painter->path(ui::textPath("levels 1", noteFont, x0 + 8.0f, knobsOther + 13.0f, juce::Justification::left),
                          fill(pal.inkSoft));

            for (int s = 0; s < kStates; ++s) {
                float x = x0 + kLabel;
                const float y = y0 + knobsTop + kKnobRow * static_cast<float>(s) + kNote;
                for (const auto& k : kKnobs) {
                    const float cellW = knobCellWidth(k);
                    // Resetting before every cell keeps one cell's parameters, tick and levels
                    // from leaking into the next.
                    sheet.reset();
                    ui::SketchKnob knob(sheet.context, k.key, k.id);
                    knob.artSize = k.artSize;
                    knob.labelMode = k.labelMode;
                    knob.nameHeight = k.nameHeight;
                    knob.valueHeight = k.valueHeight;
                    knob.lift = k.lift;
                    // The knob is centred horizontally in its cell, which is wider than the knob.
                    place(knob, x + (cellW - static_cast<float>(k.w)) / 2.0f, y, k.w, k.h, k.tilt);
                    // The last row uses 0.75 with tick 13 and all three levels at 1, matching the
                    // side notes drawn above.
                    const float v = s < 4 ? plainState(sheet.param(k.id), s) : 0.75f;
                    sheet.set(k.id, v);
                    if (s == 4) {
                        sheet.context.tick = 13;
                        sheet.context.bloomLevel = sheet.context.breatheLevel = sheet.context.burnLevel = 1.0f;
                    }
                    knob.draw(*painter);
                    // Each note is centred over its cell, 4 units above the cell's top.
                    note(valueNote(v), x + cellW / 2.0f, y - 4.0f);
                    x += cellW;
                }
            }
            for (int s = 0; s < kStates; ++s) {
                float x = x0 + kLabel;
                const float y = y0 + othersTop + kOtherRow * static_cast<float>(s) + kNote;
                for (const auto& o : others) {
                    const float cellW = static_cast<float>(o.w) + 24.0f;
                    sheet.reset();
                    // A fresh control is made after the reset, and prepare may draw it before the
                    // real draw, as the stairs do.
                    auto control = o.make(sheet.context);
                    place(*control, x + 12.0f, y, o.w, o.h, 0.0f);
                    const auto text = o.prepare(sheet, *control, s);
                    control->draw(*painter);
                    note(text, x + cellW / 2.0f, y - 4.0f);
                    x += cellW;
                }
            }
        }
    }

    if (!kelvo::tools::writePng(image, file)) {
        std::fprintf(stderr, "control-sheet: cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    // On success, the full path of the written PNG is printed.
    std::printf("%s\n", file.getFullPathName().toRawUTF8());
    return 0;
}
