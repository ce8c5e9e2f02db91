// Per-sample cost of the reverb core stages at 48 kHz, in blocks of 256 samples,
// with the engine's control tick every 32 samples.
#include "engine/BloomGate.h"
#include "engine/Diffuser.h"
#include "engine/Fdn.h"
#include "engine/PitchShifter.h"
#include "engine/ShimmerReturn.h"
#include "engine/dsp/XorShift32.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Sample rate handed to every stage's prepare call.
constexpr double kRate = 48000.0;
// Samples between control calls; with kBlock of 256 this gives eight control ticks per timed
// block.
constexpr int kPeriod = 32;
// Samples per timed iteration, and so the item count each iteration reports.
constexpr int kBlock = 256;

// Times one PitchShifter step per sample on white noise, with the template argument of step held
// at true throughout.
void BM_PitchShifter(benchmark::State& state)
{
    kelvo::PitchShifter p;
    p.prepare(kRate, 1u, 0.0);
    p.setRatioImmediately(2.0, 0.0);
    // Fixed seed: every benchmark here feeds the same noise sequence, so runs are repeatable and
    // comparable.
    kelvo::XorShift32 noise{0x1234567u};
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(p.step<true>(noise.nextBipolar()));
    }
    // Throughput is counted in samples, so the reported time per item is the per-sample cost.
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PitchShifter);

void BM_BloomGate(benchmark::State& state)
{
    kelvo::BloomGate g;
    g.prepare(kRate, kPeriod);
    g.setParams(0.5f, 1.0f);
    kelvo::XorShift32 noise{0x1234567u};
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            // Control runs at samples 0, 32, 64 and so on up to 224 of each block, as the engine's
            // tick would.
            if (i % kPeriod == 0)
                g.control();
            const float x = 0.1f * noise.nextBipolar();
            // The detector gets opposite-signed copies of one noise value, scaled to 0.1, on its
            // two inputs.
            benchmark::DoNotOptimize(g.detect(x, -x));
        }
        // Called once per block, outside the sample loop, so its cost is spread over the 256
        // counted samples.
        g.flushState();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BloomGate);

void BM_Diffuser(benchmark::State& state)
{
    // The stage is held on the heap through unique_ptr rather than on the benchmark's stack.
    auto d = std::make_unique<kelvo::Diffuser>();
    d->prepare(kRate);
    d->reset();
    kelvo::XorShift32 noise{0x1234567u};
    float lanes[8];
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                d->control();
            const float x = noise.nextBipolar();
            // Even lanes get x and odd lanes -x, so all eight lanes carry one value with
            // alternating sign.
            for (int k = 0; k < 8; ++k)
                lanes[k] = (k & 1) ? -x : x;
            // process works on the lanes in place; DoNotOptimize on the array keeps its result
            // from being discarded.
            d->process(lanes);
            benchmark::DoNotOptimize(lanes);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Diffuser);

void BM_Fdn(benchmark::State& state)
{
    auto f = std::make_unique<kelvo::Fdn>();
    f->prepare(kRate, kPeriod);
    f->setSpace(100.0, true);
    f->setParams(4.0f, 0.5f, true);
    f->setModulation(6.0f, true);
    kelvo::XorShift32 noise{0x1234567u};
    float lanes[8];
    float loopL, loopR, verbL, verbR;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                f->control();
            // Each lane takes its own noise draw, scaled to 0.05.
            for (float& v : lanes)
                v = 0.05f * noise.nextBipolar();
            f->process(lanes, loopL, loopR, verbL, verbR);
            benchmark::DoNotOptimize(verbL);
            benchmark::DoNotOptimize(verbR);
        }
        f->flushState();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Fdn);

// Default voicing: the two upward shifters sound, the downward ones run silent.
void BM_ShimmerReturn(benchmark::State& state)
{
    auto s = std::make_unique<kelvo::ShimmerReturn>();
    s->prepare(kRate, kPeriod);
    s->reset();
    s->setParams(0.5f, kelvo::Interval::octave, 0.5f, kelvo::Mode::off, kelvo::mapping::voicingFor(0), true);
    kelvo::XorShift32 noise{0x1234567u};
    float outL, outR;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i) {
            if (i % kPeriod == 0)
                s->control(4.0, 0.138);
            // Left and right take two consecutive draws from one generator, so the two inputs
            // differ.
            s->process(noise.nextBipolar(), noise.nextBipolar(), 1.0f, outL, outR);
            benchmark::DoNotOptimize(outL);
            benchmark::DoNotOptimize(outR);
        }
        s->flushState();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_ShimmerReturn);

} // namespace

// Supplies main, which runs every BENCHMARK registered above.
BENCHMARK_MAIN();
