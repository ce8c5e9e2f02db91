// Per-sample cost of the colour stages at 48 kHz, in blocks of 256 samples with a
// control tick every 32 samples (the engine's period at this rate). Each stage runs in
// its most expensive steady setting.
#include "engine/Breathe.h"
#include "engine/Burn.h"
#include "engine/FeedLoop.h"
#include "engine/Harmony.h"
#include "engine/HazeChorus.h"
#include "engine/WhereFilter.h"
#include "engine/dsp/XorShift32.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr double kRate = 48000.0;
// With kBlock at 256 and a tick every 32 samples, each block holds eight control ticks, at samples
// 0, 32, ..., 224.
constexpr int kPeriod = 32;
constexpr int kBlock = 256;

std::vector<float> noiseBlock(float level)
{
    // The fixed seed gives every benchmark the same input block, scaled by level.
    kelvo::XorShift32 rng{0x12345678u};
    std::vector<float> x(kBlock);
    for (float& v : x)
        v = level * rng.nextBipolar();
    return x;
}

// Edges kept gliding (a new low edge every block), so the coefficient ramps always run.
void BM_WhereFilter(benchmark::State& state)
{
    kelvo::WhereFilter f;
    f.prepare(kRate, kPeriod);
    f.setRange(200.0f, 8000.0f, true);
    const std::vector<float> in = noiseBlock(0.5f);
    float low = 200.0f;
    for (auto _ : state) {
        // The low edge rises 1% per block: from 200 Hz it passes 2000 after 232 blocks (200 ×
        // 1.01^232 ≈ 2014), and the next block starts again at 200.
        low = low > 2000.0f ? 200.0f : low * 1.01f;
        f.setRange(low, 8000.0f, false);
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                f.control();
            float l = in[static_cast<std::size_t>(i)];
            // The right channel is the left negated, so the two channels carry different signals.
            float r = -l;
            // When enabled is false the samples skip process() and pass unchanged.
            if (f.enabled)
                f.process(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
        // flushState runs once per block inside the timed loop, so its cost is part of each
        // iteration.
        f.flushState();
    }
    // Items are counted per sample, so the reported rate is samples per second.
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_WhereFilter);

void BM_Burn(benchmark::State& state)
{
    kelvo::Burn b;
    b.prepare(kRate, kPeriod);
    b.setAmount(0.7f, true);
    const std::vector<float> in = noiseBlock(0.5f);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                b.control();
            float l = in[static_cast<std::size_t>(i)];
            float r = -l;
            b.process(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
        b.flushState();
        // The two counters are zeroed every block so they do not keep growing across a long run.
        b.clippedCount = b.processedCount = 0;
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Burn);

void BM_Breathe(benchmark::State& state)
{
    kelvo::Breathe b;
    b.prepare(kRate, kPeriod);
    b.setAmount(0.8f, true);
    const std::vector<float> in = noiseBlock(0.5f);
    int tick = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                b.control((++tick & 64) ? -20.0f : -90.0f); // the key comes and goes
            b.advance();
            // advance runs once per sample before the gains are read, and applying them to the
            // input keeps their current values from being optimised away.
            float v = in[static_cast<std::size_t>(i)] * b.verbGain.current;
            float h = in[static_cast<std::size_t>(i)] * b.hazeGain.current;
            benchmark::DoNotOptimize(v);
            benchmark::DoNotOptimize(h);
        }
        b.flushState();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Breathe);

// Day voicing at high haze: all five taps and the vibrato.
void BM_HazeChorus(benchmark::State& state)
{
    kelvo::HazeChorus c;
    c.prepare(kRate, kPeriod);
    c.setParams(0.8f, 0.6f, true);
    c.setVibrato(1.0f, true);
    const std::vector<float> in = noiseBlock(0.5f);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                c.control();
            float l, r;
            const float x = in[static_cast<std::size_t>(i)];
            // The stereo input is x and its negation; process writes both outputs through l and r.
            c.process(x, -x, l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
        c.flushState();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_HazeChorus);

void BM_FeedLoop(benchmark::State& state)
{
    kelvo::FeedLoop f;
    f.prepare(kRate, kPeriod);
    f.setParams(0.7f, true);
    const std::vector<float> in = noiseBlock(0.5f);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                f.control(-30.0f, 4.0, 0.05, 0.12, 0.8f, 0.6f, -6.0f, 0.7f, 0.4f);
            float l, r;
            const float x = in[static_cast<std::size_t>(i)];
            f.process(x, -x, l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
        f.flushState();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FeedLoop);

// Full choir in the dusk voicing: all six voices, the doubler and the presence filter.
void BM_Harmony(benchmark::State& state)
{
    kelvo::Harmony h;
    // Harmony is prepared with the rate alone and the loop makes no control calls; each sample
    // runs process and then presence on the stereo result.
    h.prepare(kRate);
    h.setParams(1.0f, kelvo::Interval::fifth, kelvo::mapping::voicingFor(3), true);
    const std::vector<float> in = noiseBlock(0.5f);
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            float l, r;
            h.process(in[static_cast<std::size_t>(i)], l, r);
            h.presence(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
        h.flushState();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Harmony);

} // namespace

// BENCHMARK_MAIN supplies main, running every benchmark registered above.
BENCHMARK_MAIN();
