// Speed of the drawing layer at the editor's smallest and a doubled size:
// one noise texture, the boil composite, a backed group and a whole
// demonstration frame with warm caches.

#include "tools/render-demo/DemoScene.h"
#include "ui/render/Fonts.h"
#include "ui/render/Scene.h"
#include "ui/render/SkiaPainterCache.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kelvo;

float scaleOf(const benchmark::State& state)
{
    return static_cast<float>(state.range(0)) / 620.0f;
}

juce::Image sceneImage(float scale)
{
    const auto size = ui::scenePixelSize(scale);
    return juce::Image(juce::Image::ARGB, size.width, size.height, true);
}

// Making one grain texture (fractal noise, grey filter) at the image size.
void BM_NoiseTexture(benchmark::State& state)
{
    const float scale = scaleOf(state);
    auto image = sceneImage(scale);
    ui::PainterCache cache;
    ui::BoilState const boil;
    for (auto _ : state) {
        cache.store().grain[3] = {};
        auto painter = ui::makeImagePainter(image, scale, boil, cache);
        painter->background(juce::Colours::white, juce::Image(), 3.0f, 3, 0.08f);
        benchmark::DoNotOptimize(cache.store().grain[3].image.get());
    }
}
BENCHMARK(BM_NoiseTexture)->Arg(620)->Arg(1240)->Unit(benchmark::kMillisecond);

// A painter over the image, an (empty) content layer and its boil composite,
// textures cached.
void BM_BoilComposite(benchmark::State& state)
{
    const float scale = scaleOf(state);
    auto image = sceneImage(scale);
    ui::PainterCache cache;
    ui::BoilState boil;
    boil.amplitude = 1.6f;
    for (auto _ : state) {
        auto painter = ui::makeImagePainter(image, scale, boil, cache);
        painter->beginContent();
        painter->endContent();
    }
}
BENCHMARK(BM_BoilComposite)->Arg(620)->Arg(1240)->Unit(benchmark::kMillisecond);

// A backed group of shapes and a line of text at the canvas's spread of 5.
void BM_BackedGroup(benchmark::State& state)
{
    const float scale = scaleOf(state);
    auto image = sceneImage(scale);
    ui::PainterCache cache;
    ui::BoilState const boil;
    const auto pal = ui::palette(ui::Look::off);
    const juce::Path title =
        ui::textPath("kelvo shimmer", ui::gaegu(40.0f, true), 30.0f, 60.0f, juce::Justification::left);
    std::vector<juce::Path> shapes;
    for (int i = 0; i < 12; ++i) {
        juce::Path p;
        p.addEllipse(30.0f + 48.0f * static_cast<float>(i), 150.0f + 10.0f * static_cast<float>(i % 3), 40.0f, 40.0f);
        shapes.push_back(p);
    }
    ui::Style ink;
    ink.fill = pal.haze;
    ink.stroke = pal.ink;
    ink.strokeWidth = 2.0f;
    ui::Style text;
    text.fill = pal.ink;
    for (auto _ : state) {
        auto painter = ui::makeImagePainter(image, scale, boil, cache);
        painter->beginBacked(pal.backing, 5.0f, pal.backingShadow);
        painter->path(title, text);
        for (const auto& s : shapes)
            painter->path(s, ink);
        painter->endBacked();
    }
}
BENCHMARK(BM_BackedGroup)->Arg(620)->Arg(1240)->Unit(benchmark::kMillisecond);

// The whole demonstration frame (ink pass and composite pass), caches warm.
void BM_DemoFrame(benchmark::State& state)
{
    const float scale = scaleOf(state);
    ui::PainterCache cache;
    ui::BoilState boil;
    boil.amplitude = 1.6f;
    boil.seed = 3;
    const auto paper = demo::makePaper(ui::palette(ui::Look::off));
    juce::Image ink;
    juce::Image frame;
    demo::drawInk(ink, scale, boil, ui::Look::off, cache); // warm the textures
    ui::composeFrame(frame, ink, paper, scale, boil, ui::palette(ui::Look::off), cache);
    for (auto _ : state) {
        demo::drawInk(ink, scale, boil, ui::Look::off, cache);
        ui::composeFrame(frame, ink, paper, scale, boil, ui::palette(ui::Look::off), cache);
    }
}
BENCHMARK(BM_DemoFrame)->Arg(620)->Arg(1240)->Unit(benchmark::kMillisecond);

// The same frame with cold caches: the first frame after opening or a resize.
void BM_DemoFrameCold(benchmark::State& state)
{
    const float scale = scaleOf(state);
    ui::BoilState boil;
    boil.amplitude = 1.6f;
    boil.seed = 3;
    const auto paper = demo::makePaper(ui::palette(ui::Look::off));
    juce::Image ink;
    juce::Image frame;
    for (auto _ : state) {
        ui::PainterCache cache;
        demo::drawInk(ink, scale, boil, ui::Look::off, cache);
        ui::composeFrame(frame, ink, paper, scale, boil, ui::palette(ui::Look::off), cache);
    }
}
BENCHMARK(BM_DemoFrameCold)->Arg(620)->Arg(1240)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
