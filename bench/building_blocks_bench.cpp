// Per-sample cost of the primitives every stage is made of.
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/SvfTPT.h"
#include "engine/dsp/XorShift32.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DelayLineCubicAndSvf(benchmark::State& state)
{
    kelvo::DelayLine line;
    line.allocate(8192);
    kelvo::SvfTPT svf;
    svf.design(4000.0, kelvo::SvfTPT::kButterworth2, 48000.0);
    kelvo::XorShift32 noise{0x12345678u};
    // The delay starts between samples and rises by 0.01 per sample; once past 4000 it returns to
    // 1000.25, so the fractional part of the tap keeps changing.
    float delay = 1000.25f;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            line.push(noise.nextBipolar());
            const float y = svf.lowPass(line.tapCubic(delay));
            delay = delay > 4000.0f ? 1000.25f : delay + 0.01f;
            benchmark::DoNotOptimize(y);
        }
    }
    // Each iteration runs 256 samples, so items per second reads as samples per second.
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_DelayLineCubicAndSvf);

} // namespace

BENCHMARK_MAIN();
