#pragma once
// The plug-in's audio processor: owns the parameter tree and the reverb engine,
// hands the parameters to the engine once per block and keeps the main thread's
// prepare and release out of the engine while the audio thread is inside it.
// It knows no editor of its own: whoever makes it may give it one (the plug-in
// module does), so tests and tools use it without the drawing layer.

#include "engine/Engine.h"
#include "engine/ParamTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class KelvoProcessor : public juce::AudioProcessor {
public:
    // Makes the editor of a processor; the caller owns what it returns.
    using EditorFactory = juce::AudioProcessorEditor* (*)(KelvoProcessor&);

    // The engine's five meters, written by the audio thread and loaded by the
    // editor without a lock: bloom gate level, held input peak, held wet peak,
    // burn activity and breathe depth.
    struct Meters {
        const std::atomic<float>& gate;
        const std::atomic<float>& input;
        const std::atomic<float>& wet;
        const std::atomic<float>& burn;
        const std::atomic<float>& breathe;
    };

    // Without a factory the processor has no editor.
    explicit KelvoProcessor(EditorFactory makeEditor = nullptr);
    ~KelvoProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int) override;
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override;
    void getStateInformation(juce::MemoryBlock& dest) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Audio thread, after processBlock: the engine slept through the block with quiet input
    // and nothing is still settling, so that hosts may stop calling until input or a
    // parameter change arrives.
    bool isAsleep() const { return asleep; }

    // The engine's parameter record from the tree's current raw values.
    kelvo::Params snapshot() const;

    Meters meters() const
    {
        return {engine.meterGate, engine.meterInput, engine.meterWet, engine.meterBurn, engine.meterBreathe};
    }
    // The rate the engine was last prepared for.
    double preparedSampleRate() const { return engine.getSampleRate(); }

    juce::AudioProcessorValueTreeState parameters;

    // Main thread only: last editor width in pixels, 0 while none is known.
    int editorWidth = 0;

private:
    kelvo::Engine engine; // declared after the tree, so destroyed before it

    // Where the snapshot reads one parameter: its raw value inside the tree and its
    // parameter object. One per row of the parameter table, in table order.
    struct Source {
        std::atomic<float>* raw = nullptr;
        const juce::AudioProcessorParameter* object = nullptr;
    };
    std::array<Source, kelvo::kParamCount> sources{};
    juce::AudioParameterBool* bypassParam = nullptr;
    const EditorFactory editorFactory;

    // Dekker-style exclusion between the audio thread (busy, then ready) and the
    // main thread (ready, then busy); both sides need sequential consistency.
    std::atomic<bool> ready{false};
    std::atomic<bool> busy{false};
    bool asleep = false; // audio thread only

    void lockOutAudioThread();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KelvoProcessor)
};
