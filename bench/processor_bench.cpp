// The processor's block call at its default settings in host blocks of 32 and of 512: the
// parameter record from the tree, the engine's hand-off and the engine, as a host runs them.
// Both should reach nearly the same realtime factor (seconds of audio per second of one core).
#include "plugin/KelvoProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr double kRate = 48000.0;

void BM_ProcessorBlock(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const int block = static_cast<int>(state.range(0));
    KelvoProcessor processor;
    processor.prepareToPlay(kRate, block);

    // One second of programme-like input, looped: two tones under a decaying envelope.
    juce::AudioBuffer<float> source(2, 48000);
    for (int i = 0; i < source.getNumSamples(); ++i) {
        const float t = static_cast<float>(i) / 48000.0f;
        const float env = std::exp(-3.0f * std::fmod(t, 0.5f));
        source.setSample(0, i, env * 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * t));
        source.setSample(1, i, env * 0.3f * std::sin(2.0f * 3.14159265f * 330.0f * t));
    }
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    int pos = 0;
    const auto next = [&] {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, source, c, pos, block);
        processor.processBlock(buffer, midi);
        pos = (pos + block) % (source.getNumSamples() - block);
    };
    for (int i = 0; i < 51200 / block; ++i) // past the first second, so the tail is built
        next();
    for (auto _ : state) {
        next();
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * block);
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * block / kRate, benchmark::Counter::kIsRate);
    processor.releaseResources();
}

BENCHMARK(BM_ProcessorBlock)->ArgName("block")->Arg(32)->Arg(512);

} // namespace

BENCHMARK_MAIN();
