// Building the drawings of all twelve knobs for one frame, as every ink pass
// does: at the parameters' usual starting values with sound playing, and the
// heaviest case (every value at the top, the choir in dusk). Per knob too, to
// show where the time goes.

#include "ui/render/KnobArt.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

namespace {

using namespace kelvo;

struct Frame {
    std::array<ui::ArtInput, 12> inputs;
};

Frame makeFrame(const std::array<float, 12>& values, int mode, float level)
{
    Frame f;
    const auto pal = ui::palette(static_cast<ui::Look>(mode));
    for (std::size_t k = 0; k < 12; ++k) {
        ui::ArtInput& in = f.inputs[k];
        in.value = values[k];
        in.palette = pal;
        const auto key = static_cast<ui::KnobKey>(k);
        in.bloomLevel = key == ui::KnobKey::bloom ? level : 0.0f;
        in.breatheLevel = key == ui::KnobKey::breathe ? level : 0.0f;
        in.burnLevel = key == ui::KnobKey::burn ? level : 0.0f;
        in.interval = 2;
        in.mode = key == ui::KnobKey::choir ? mode : 0;
    }
    return f;
}

std::size_t buildFrame(Frame& f, int tick)
{
    std::size_t layers = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        f.inputs[k].tick = tick;
        const auto art = ui::knobArt(static_cast<ui::KnobKey>(k), f.inputs[k]);
        layers += art.size();
        benchmark::DoNotOptimize(art.data());
    }
    return layers;
}

// haze, rate, width, bloom, decay, shine, tint, mix, space, choir, breathe, burn
constexpr std::array<float, 12> kStartValues{0.45f, 0.3f, 0.7f, 0.5f, 0.35f, 0.5f, 0.5f, 0.5f, 0.5f, 0.3f, 0.3f, 0.3f};
constexpr std::array<float, 12> kTopValues{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

void BM_AllKnobsOneFrame(benchmark::State& state)
{
    Frame f = makeFrame(kStartValues, 0, 0.4f);
    int tick = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buildFrame(f, ++tick));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllKnobsOneFrame)->Unit(benchmark::kMicrosecond);

void BM_AllKnobsOneFrameHeaviest(benchmark::State& state)
{
    Frame f = makeFrame(kTopValues, 3, 1.0f);
    int tick = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(buildFrame(f, ++tick));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllKnobsOneFrameHeaviest)->Unit(benchmark::kMicrosecond);

void BM_OneKnob(benchmark::State& state)
{
    const auto key = static_cast<ui::KnobKey>(state.range(0));
    Frame f = makeFrame(kTopValues, 3, 1.0f);
    ui::ArtInput in = f.inputs[static_cast<std::size_t>(state.range(0))];
    int tick = 0;
    for (auto _ : state) {
        in.tick = ++tick;
        const auto art = ui::knobArt(key, in);
        benchmark::DoNotOptimize(art.data());
    }
}
BENCHMARK(BM_OneKnob)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
