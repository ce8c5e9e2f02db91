// One paper rebuild as the animation step runs it while sound plays: every
// input moves between rebuilds, warp and glow are on (the heaviest case), per
// look; in the fastest form the CPU runs and in the four-lane form. Heap
// allocations during the rebuilds are counted: there must be none.
#include "tests/support/AllocationCounter.h"
#include "ui/editor/context/PaperTexture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using kelvo::ui::PaperTexture;

void rebuilds(benchmark::State& state, bool wideLanes)
{
    const int look = static_cast<int>(state.range(0));
    const auto palette = kelvo::ui::palette(static_cast<kelvo::ui::Look>(look));
    auto paper = std::make_unique<PaperTexture>();
    paper->wideLanes = wideLanes && paper->wideLanes;
    float t = 0.0f;
    const kelvo::test::AllocationCounter allocations;
    for (auto _ : state) {
        t += 0.033f;
        const float wobble = 0.5f + 0.4f * std::sin(t);
        paper->rebuild(palette, look, 0.3f * wobble, 0.45f * wobble + 0.1f, 0.7f * wobble, 0.4f + 0.2f * wobble,
                       0.3f + 0.4f * wobble, wobble, 0.3f + 0.2f * wobble, 0.5f * wobble + 0.2f, 0.6f * wobble,
                       static_cast<int>(t) % 3, 0.7f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.4f * t, 0.3f + 0.1f * wobble,
                       0.2f + 0.1f * wobble, 0.2f * wobble, 0.3f * wobble, 1.7f * t, 0.1f * wobble);
        benchmark::DoNotOptimize(paper->image.getPixelData());
    }
    state.counters["allocations"] = static_cast<double>(allocations.allocations());
}

void BM_PaperRebuild(benchmark::State& state)
{
    rebuilds(state, true);
}

void BM_PaperRebuildFourLanes(benchmark::State& state)
{
    rebuilds(state, false);
}

BENCHMARK(BM_PaperRebuild)->ArgName("look")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaperRebuildFourLanes)->ArgName("look")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
