// One paper rebuild as the animation step runs it while sound plays: every
// input moves between rebuilds, warp and glow are on (the heaviest case), per
// look. Heap allocations during the rebuilds are counted: there must be none.
#include "ui/editor/context/PaperTexture.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

namespace {
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};
} // namespace

void* operator new(std::size_t size)
{
    if (gCounting.load(std::memory_order_relaxed))
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
// GCC pairs the replaced operators with free() after inlining and warns falsely.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using kelvo::ui::PaperTexture;

void BM_PaperRebuild(benchmark::State& state)
{
    const int look = static_cast<int>(state.range(0));
    const auto palette = kelvo::ui::palette(static_cast<kelvo::ui::Look>(look));
    auto paper = std::make_unique<PaperTexture>();
    float t = 0.0f;
    gAllocations = 0;
    gCounting = true;
    for (auto _ : state) {
        t += 0.033f;
        const float wobble = 0.5f + 0.4f * std::sin(t);
        paper->rebuild(palette, look, 0.3f * wobble, 0.45f * wobble + 0.1f, 0.7f * wobble, 0.4f + 0.2f * wobble,
                       0.3f + 0.4f * wobble, wobble, 0.3f + 0.2f * wobble, 0.5f * wobble + 0.2f, 0.6f * wobble,
                       static_cast<int>(t) % 3, 0.7f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.4f * t, 0.3f + 0.1f * wobble,
                       0.2f + 0.1f * wobble, 0.2f * wobble, 0.3f * wobble, 1.7f * t, 0.1f * wobble);
        benchmark::DoNotOptimize(paper->image.getPixelData());
    }
    gCounting = false;
    state.counters["allocations"] = static_cast<double>(gAllocations.load());
}

BENCHMARK(BM_PaperRebuild)->ArgName("look")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
