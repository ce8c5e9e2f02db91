// Whole-engine cost at 48 kHz stereo in blocks of 256 (and of 32 against 512 for the
// per-block cost of the hand-off): ns per stereo sample and the realtime factor
// (seconds of audio per second of one core).
#include "engine/Engine.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kDefaultBlock = 256;

void runEngine(benchmark::State& state, const kelvo::Params& params, bool silent, int block = kDefaultBlock)
{
    auto engine = std::make_unique<kelvo::Engine>();
    engine->prepare(kRate, block);
    engine->setParams(params);

    // One second of programme-like input, looped: a decaying chord with noise.
    std::vector<float> srcL(48000), srcR(48000);
    std::uint32_t seed = 1u;
    for (std::size_t i = 0; i < srcL.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        const float t = static_cast<float>(i) / 48000.0f;
        const float env = std::exp(-3.0f * std::fmod(t, 0.5f));
        srcL[i] = silent ? 0.0f : env * (0.3f * std::sin(2.0f * 3.14159265f * 220.0f * t) + 0.05f * noise);
        srcR[i] = silent ? 0.0f : env * (0.3f * std::sin(2.0f * 3.14159265f * 330.0f * t) - 0.05f * noise);
    }
    std::vector<float> l(block), r(block);
    std::size_t pos = 0;
    // Warm up past the first second so the tail is fully built.
    for (int i = 0; i < 51200 / block; ++i) {
        std::copy_n(srcL.begin() + static_cast<long>(pos), block, l.begin());
        std::copy_n(srcR.begin() + static_cast<long>(pos), block, r.begin());
        engine->process(l.data(), r.data(), block);
        pos = (pos + block) % (srcL.size() - block);
    }
    for (auto _ : state) {
        std::copy_n(srcL.begin() + static_cast<long>(pos), block, l.begin());
        std::copy_n(srcR.begin() + static_cast<long>(pos), block, r.begin());
        // A host hands over input it has just written, so the next block's source is fetched
        // now: the copy above is then not a cache miss on every call, which small blocks
        // would pay many times over.
        const std::size_t next = (pos + block) % (srcL.size() - block);
        for (int k = 0; k < block; k += 16) {
            __builtin_prefetch(srcL.data() + next + k);
            __builtin_prefetch(srcR.data() + next + k);
        }
        engine->setParams(params);
        engine->process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
        pos = (pos + block) % (srcL.size() - block);
    }
    state.SetItemsProcessed(state.iterations() * block);
    // items/s divided by the sample rate is the realtime factor.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block / kRate, benchmark::Counter::kIsRate);
}

kelvo::Params everyStage(std::uint32_t mode)
{
    kelvo::Params p;
    p.choir = 1.0f;
    p.burn = 1.0f;
    p.breathe = 1.0f;
    p.bloom = 1.0f;
    p.feed = 1.0f;
    p.mode = mode;
    p.lowCutHz = 120.0f;
    p.highCutHz = 12000.0f;
    p.hazeLowCutHz = 100.0f;
    p.hazeHighCutHz = 14000.0f;
    return p;
}

void BM_EngineDefault(benchmark::State& state)
{
    runEngine(state, kelvo::Params{}, false);
}
void BM_EngineEveryStage(benchmark::State& state)
{
    runEngine(state, everyStage(static_cast<std::uint32_t>(state.range(0))), false);
}
// The same default settings in host blocks of 32 and 512: each block takes its own
// parameter record, as from the processor.
void BM_EngineBlock(benchmark::State& state)
{
    runEngine(state, kelvo::Params{}, false, static_cast<int>(state.range(0)));
}
void BM_EngineAsleep(benchmark::State& state)
{
    runEngine(state, kelvo::Params{}, true);
}

// prepare at 48 kHz for blocks of 256: its heap allocation and the engine object itself.
void BM_EnginePrepare(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto engine = std::make_unique<kelvo::Engine>(); // fresh: a second prepare reuses the buffers
        const kelvo::test::AllocationCounter counter;
        engine->prepare(kRate, kDefaultBlock);
        bytes = counter.bytes();
    }
    state.counters["prepare_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["engine_object_KiB"] = static_cast<double>(sizeof(kelvo::Engine)) / 1024.0;
}

BENCHMARK(BM_EngineDefault);
BENCHMARK(BM_EngineEveryStage)->ArgName("mode")->DenseRange(0, 3);
BENCHMARK(BM_EngineBlock)->ArgName("block")->Arg(32)->Arg(512);
BENCHMARK(BM_EngineAsleep);
BENCHMARK(BM_EnginePrepare)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
