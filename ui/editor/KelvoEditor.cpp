#include "ui/editor/KelvoEditor.h"

#include "ui/render/Palette.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr double kTickMs = 100.0; // animation tick
constexpr double kBoilMs = 500.0; // jitter pattern step

float clamp01(float v) noexcept
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

double monotonicMs() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto micros = static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
    return static_cast<double>(micros) * 0.001;
}

int heightForWidth(int width) noexcept
{
    return static_cast<int>(std::lround(width * static_cast<double>(KelvoEditor::kMinHeight) / KelvoEditor::kMinWidth));
}

} // namespace

KelvoEditor::KelvoEditor(KelvoProcessor& processor)
    : juce::AudioProcessorEditor(processor), processorRef(processor), context(processor.parameters),
      canvas(std::make_unique<kelvo::ui::EditorCanvas>(context)), meters(processor.meters()),
      knobs(processor.parameters), haze(processor.parameters.getParameter("haze")),
      mode(processor.parameters.getParameter("mode")), bypass(processor.parameters.getRawParameterValue("bypass"))
{
    setPaintingIsUnclipped(true);
    addAndMakeVisible(*canvas);

    // Read before the limits are set: setting them resizes the editor at once,
    // and every resize writes the width back.
    const int width = std::clamp(processorRef.editorWidth, kMinWidth, kMaxWidth);
    setResizable(true, true);
    setResizeLimits(kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    getConstrainer()->setFixedAspectRatio(static_cast<double>(kMinWidth) / kMinHeight);
    setSize(width, heightForWidth(width));

    advance(kTickMs); // the first paint sees a completed tick
    startTimer(kTimerMs);
}

KelvoEditor::~KelvoEditor()
{
    stopTimer();
}

juce::AudioProcessorEditor* KelvoEditor::create(KelvoProcessor& processor)
{
    return new KelvoEditor(processor);
}

void KelvoEditor::paint(juce::Graphics&) {}

void KelvoEditor::resized()
{
    canvas->setBounds(0, 0, kelvo::ui::EditorCanvas::kWidth, kelvo::ui::EditorCanvas::kHeight);
    const float scale = static_cast<float>(getWidth()) / kelvo::ui::EditorCanvas::kWidth;
    canvas->setTransform(juce::AffineTransform::scale(scale));
    processorRef.editorWidth = getWidth();
}

void KelvoEditor::timerCallback()
{
    stepClock(monotonicMs());
}

double KelvoEditor::stepClock(double nowMs)
{
    double dt = kTimerMs;
    if (lastTimerMs > 0.0)
        dt = std::clamp(nowMs - lastTimerMs, 0.0, kTickMs);
    lastTimerMs = nowMs;
    advance(dt);
    return dt;
}

void KelvoEditor::requestRepaint()
{
    canvas->repaint();
    ++repaintCount;
}

void KelvoEditor::advance(double dtMs)
{
    using namespace kelvo::ui;

    bool fired = false;
    acc100ms += dtMs;
    if (acc100ms >= kTickMs) {
        ++context.tick;
        acc100ms -= kTickMs;
        fired = true;
    }
    acc500ms += dtMs;
    if (acc500ms >= kBoilMs) {
        context.boilState.seed = context.boilState.seed % kBoilSeeds + 1;
        acc500ms -= kBoilMs;
        fired = true;
    }

    // One plain load of each meter; they may come from different blocks.
    const float gate = meters.gate.load(std::memory_order_relaxed);
    const float input = meters.input.load(std::memory_order_relaxed);
    const float wet = meters.wet.load(std::memory_order_relaxed);
    const float burn = meters.burn.load(std::memory_order_relaxed);
    const float breathe = meters.breathe.load(std::memory_order_relaxed);
    if (fired) {
        context.bloomLevel = gate;
        context.breatheLevel = clamp01(breathe);
        context.burnLevel = clamp01(burn);
        context.boilState.amplitude = (haze->getValue() + 2.2f) + 0.7f * clamp01(gate);
    }

    // The current rounding mode takes halves to even.
    const int look = std::clamp(static_cast<int>(std::nearbyint(mode->convertFrom0to1(mode->getValue()))), 0, 3);
    const bool bypassed = bypass->load(std::memory_order_relaxed) >= 0.5f;
    // The frame frozen is the last one composed in the old look and bypass
    // state: the canvas draws the wash from the state published here, not from
    // the parameter, so a click on bypass cannot reach the frame before this.
    if (lookInit && (look != static_cast<int>(context.look) || bypassed != context.bypassShown))
        canvas->freezeFrame();
    context.look = static_cast<Look>(look);
    context.bypassShown = bypassed;
    lookInit = true;

    const bool fading = canvas->stepFade(dtMs);

    TextureInputs in;
    in.look = look;
    in.wetLevel = wet;
    in.inputLevel = input;
    in.gateLevel = clamp01(gate);
    in.breatheLevel = clamp01(breathe);
    in.burnLevel = clamp01(burn);
    knobs.read(in.values, in.defaults);

    ballistics.step(in, dtMs);

    const auto key = kelvo::ui::textureKey(ballistics, in);
    if (textureKeyValid && !textureKeyMoved(textureKey, key)) {
        if (fading || fired)
            requestRepaint();
        return;
    }
    textureKey = key;
    textureKeyValid = true;
    rebuildPaper(context.paper, palette(context.look), ballistics, in);
    requestRepaint();
}
