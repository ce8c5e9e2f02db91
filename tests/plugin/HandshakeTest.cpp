// The processor's ready/busy handshake, driven directly: a CLAP host never
// overlaps activation with processing, but other framework hosts may, and the
// processor promises that prepare and release never meet a running block.

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "plugin/KelvoProcessor.h"

namespace {

void fillSignal(juce::AudioBuffer<float>& buffer, int phase)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, 0.4f * std::sin(0.05f * static_cast<float>(phase + i) + static_cast<float>(c)));
}

bool allZero(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample(c, i) != 0.0f)
                return false;
    return true;
}

class Handshake : public testing::Test {
protected:
    // The parameter tree's timer needs the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<KelvoProcessor> processor = std::make_unique<KelvoProcessor>();
    juce::MidiBuffer midi;
};

} // namespace

TEST_F(Handshake, SilenceUnlessPreparedAndNothingForABufferTooNarrow)
{
    juce::AudioBuffer<float> buffer(2, 128);
    fillSignal(buffer, 0);
    processor->processBlock(buffer, midi);
    EXPECT_TRUE(allZero(buffer)) << "before the first prepare";

    processor->prepareToPlay(48000.0, 128);
    fillSignal(buffer, 0);
    processor->processBlock(buffer, midi);
    EXPECT_FALSE(allZero(buffer));

    // One channel where two were promised: left as it is, nothing written past it.
    juce::AudioBuffer<float> narrow(1, 128);
    fillSignal(narrow, 0);
    const float first = narrow.getSample(0, 5);
    processor->processBlock(narrow, midi);
    EXPECT_EQ(narrow.getSample(0, 5), first);

    processor->releaseResources();
    fillSignal(buffer, 0);
    processor->processBlock(buffer, midi);
    EXPECT_TRUE(allZero(buffer)) << "after release";
}

TEST_F(Handshake, PrepareAndReleaseRaceARunningAudioThreadSafely)
{
    std::atomic<bool> stop{false};
    std::atomic<int> silent{0}, sounding{0}, broken{0};

    std::thread audio([&] {
        juce::MidiBuffer audioMidi;
        juce::AudioBuffer<float> buffer(2, 256);
        for (int phase = 0; !stop.load(); phase += 256) {
            fillSignal(buffer, phase);
            processor->processBlock(buffer, audioMidi);
            bool finite = true;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    finite = finite && std::isfinite(buffer.getSample(c, i));
            if (!finite)
                ++broken;
            else if (allZero(buffer))
                ++silent;
            else
                ++sounding;
        }
    });

    // New rates and sizes make prepare reallocate the engine's buffers each time.
    const double rates[] = {44100.0, 48000.0, 96000.0};
    const int sizes[] = {64, 256, 1024};
    for (int round = 0; round < 60; ++round) {
        processor->prepareToPlay(rates[round % 3], sizes[(round / 3) % 3]);
        EXPECT_EQ(processor->preparedSampleRate(), rates[round % 3]);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        if (round % 2 == 1) {
            processor->releaseResources();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }
    stop.store(true);
    audio.join();

    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(sounding.load(), 0);
    EXPECT_GT(silent.load(), 0);
}
