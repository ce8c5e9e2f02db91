/*
 * Runs the plug-in's processor: the constructor builds the parameter tree from the layout and, for
 * each parameter-table row, keeps that parameter's raw value pointer and parameter object, which
 * snapshot turns into the engine's parameter record at every block. prepareToPlay and
 * releaseResources go through lockOutAudioThread, so the engine is never prepared or reset while
 * processBlock is inside it. processBlock needs two output channels, feeds a mono input to both
 * sides and silences any further channels. There is an editor only if a factory was given at
 * construction.
 */
#include "plugin/KelvoProcessor.h"

#include "engine/dsp/FloatMode.h"

#include <cmath>
#include <thread>

namespace {

// Nearest integer, halves to the even neighbour, then clamped.
std::uint32_t roundedChoice(float raw, int maxIndex)
{
    // nearbyint uses the current rounding mode, which by default sends halves to the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(static_cast<double>(raw));
    // Written as a negated comparison, so both negative values and NaN give index 0; above the
    // top, 7.0 with maxIndex 3 gives 3.
    if (!(r >= 0.0))
        return 0u;
    return static_cast<std::uint32_t>(std::min(r, static_cast<double>(maxIndex)));
}

} // namespace

KelvoProcessor::KelvoProcessor(EditorFactory makeEditor)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "KELVO", createLayout()), editorFactory(makeEditor)
{
    // Same table as createLayout, so every id is in the tree and sources[i] matches row i.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const char* id = kelvo::kParamTable[i].id;
        sources[i] = {parameters.getRawParameterValue(id), parameters.getParameter(id)};
    }
    bypassParam = dynamic_cast<juce::AudioParameterBool*>(parameters.getParameter("bypass"));
    jassert(bypassParam != nullptr);
}

KelvoProcessor::~KelvoProcessor() = default;

const juce::String KelvoProcessor::getName() const
{
    return "kelvo";
}

kelvo::Params KelvoProcessor::snapshot() const
{
    kelvo::Params p;
    kelvo::forEachParam([&](auto row) {
        // The row index is a compile-time constant, so spec is constexpr and if constexpr keeps
        // only the branch for that row's kind.
        constexpr const kelvo::ParamSpec& spec = kelvo::kParamTable[decltype(row)::value];
        const Source& source = sources[decltype(row)::value];
        if constexpr (spec.kind == kelvo::ParamKind::continuous) // unclamped: the engine clamps
            p.*spec.real = source.raw->load();
        else if constexpr (spec.kind == kelvo::ParamKind::choice)
            p.*spec.index = roundedChoice(source.raw->load(), static_cast<int>(spec.choices.count) - 1);
        else // on from half way; a NaN is off
            p.*spec.flag = source.object->getValue() >= 0.5f;
    });
    return p;
}

void KelvoProcessor::lockOutAudioThread()
{
    // ready is cleared before busy is read, and processBlock sets busy before it reads ready. With
    // sequentially consistent atomics at least one side sees the other's store, so after this
    // returns the audio thread is out of the engine or will clear its buffer.
    ready.store(false);
    while (busy.load())
        std::this_thread::yield();
}

void KelvoProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    lockOutAudioThread();
    // The engine is prepared and given parameters before ready is set, so the first block it runs
    // finds it ready.
    engine.prepare(sampleRate, maximumBlockSize);
    engine.setParams(snapshot());
    ready.store(true);
}

void KelvoProcessor::releaseResources()
{
    // ready stays false afterwards, so blocks come out silent until the next prepareToPlay.
    lockOutAudioThread();
    engine.reset();
}

void KelvoProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const kelvo::ScopedFlushToZero ftz;

    // Cleared first, so every early return reports the block as not asleep.
    asleep = false;
    const int n = buffer.getNumSamples();
    // The layout's count is what the host promised; the buffer's is what it gave.
    if (n == 0 || getTotalNumOutputChannels() < 2 || buffer.getNumChannels() < 2)
        return;

    // Set before ready is read; this is the audio thread's half of the exclusion in
    // lockOutAudioThread.
    busy.store(true);
    if (!ready.load()) {
        busy.store(false);
        buffer.clear();
        return;
    }

    // With a mono input the right channel gets a copy of the left, so the engine sees the same
    // signal on both sides.
    if (getTotalNumInputChannels() == 1)
        buffer.copyFrom(1, 0, buffer, 0, 0, n);
    for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, n);

    engine.setParams(snapshot());
    engine.process(buffer.getWritePointer(0), buffer.getWritePointer(1), n);
    asleep = engine.isAsleep();
    busy.store(false);
}

double KelvoProcessor::getTailLengthSeconds() const
{
    return 30.0;
}
bool KelvoProcessor::acceptsMidi() const
{
    return false;
}
bool KelvoProcessor::producesMidi() const
{
    return false;
}
bool KelvoProcessor::isMidiEffect() const
{
    return false;
}
void KelvoProcessor::reset()
{
    engine.reset();
}
juce::AudioProcessorParameter* KelvoProcessor::getBypassParameter() const
{
    return bypassParam;
}

juce::AudioProcessorEditor* KelvoProcessor::createEditor()
{
    // The caller owns the editor the factory returns.
    return editorFactory != nullptr ? editorFactory(*this) : nullptr;
}
bool KelvoProcessor::hasEditor() const
{
    return editorFactory != nullptr;
}

int KelvoProcessor::getNumPrograms()
{
    return 1;
}
int KelvoProcessor::getCurrentProgram()
{
    return 0;
}
void KelvoProcessor::setCurrentProgram(int) {}
const juce::String KelvoProcessor::getProgramName(int)
{
    return {};
}
void KelvoProcessor::changeProgramName(int, const juce::String&) {}

bool KelvoProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Only stereo output; the input may be mono or stereo.
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto in = layouts.getMainInputChannelSet();
    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}
