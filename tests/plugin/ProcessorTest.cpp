// The processor driven directly: each parameter reaches its own field of the
// engine's record, the editor comes from the factory the processor was made
// with, and the meter view shows the engine's own meters.

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "plugin/KelvoProcessor.h"

namespace {

using kelvo::Params;

// Pairs a parameter id with a pointer to the Params member it must fill, so one table drives both
// setting the parameter and reading the snapshot field through `got.*f.field`.
struct FloatField {
    const char* id;
    float Params::*field;
    float value; // inside the range, away from the default
};

// The 18 parameters that the snapshot holds as floats; interval, mode and bypass are checked on
// their own because the record holds them as an unsigned index or a bool.
const FloatField kFloatFields[] = {
    {"haze", &Params::haze, 0.8f},
    {"rate", &Params::rateHz, 1.5f},
    {"width", &Params::width, 0.2f},
    {"bloom", &Params::bloom, 0.9f},
    {"decay", &Params::decay, 9.0f},
    {"shine", &Params::shine, 0.1f},
    {"tint", &Params::tint, -0.6f},
    {"feed", &Params::feed, 0.3f},
    {"mix", &Params::mix, 0.9f},
    {"blend", &Params::blend, 0.2f},
    {"space", &Params::space, 0.8f},
    {"choir", &Params::choir, 0.6f},
    {"breathe", &Params::breathe, 0.4f},
    {"burn", &Params::burn, 0.7f},
    {"lowcut", &Params::lowCutHz, 300.0f},
    {"highcut", &Params::highCutHz, 6000.0f},
    {"hazelowcut", &Params::hazeLowCutHz, 150.0f},
    {"hazehighcut", &Params::hazeHighCutHz, 9000.0f},
};

// Reads the parameter's current real value, not its 0..1 form, from the tree's atomic storage; the
// id must exist, since the returned pointer is dereferenced without a check.
float rawValue(const KelvoProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue(id)->load();
}

// Every field of the snapshot holds the value of its own parameter.
void expectRecordOfTree(const KelvoProcessor& processor, const char* moved)
{
    // The snapshot is taken fresh on each call, so it must already reflect a parameter set just
    // before it, with no audio block in between.
    const Params got = processor.snapshot();
    for (const auto& f : kFloatFields)
        EXPECT_EQ(got.*f.field, rawValue(processor, f.id)) << f.id << " after moving " << moved;
    // Choices are compared after truncation to unsigned, so a stored 3.0 must appear as index 3;
    // bypass counts as on from 0.5 upward, the same threshold a toggle's normalised value crosses.
    EXPECT_EQ(got.interval, static_cast<std::uint32_t>(rawValue(processor, "interval"))) << "after moving " << moved;
    EXPECT_EQ(got.mode, static_cast<std::uint32_t>(rawValue(processor, "mode"))) << "after moving " << moved;
    EXPECT_EQ(got.bypass, rawValue(processor, "bypass") >= 0.5f) << "after moving " << moved;
}

class Processor : public testing::Test {
protected:
    // The parameter tree's timer needs the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI juce;

    // Converts the real value with the parameter's own range before setting it, so lowcut 300
    // passes through that parameter's mapping to 0..1 and is not taken as a normalised value.
    static void setReal(KelvoProcessor& processor, const char* id, float value)
    {
        auto* param = processor.parameters.getParameter(id);
        param->setValueNotifyingHost(param->convertTo0to1(value));
    }
};

class ProbeEditor : public juce::AudioProcessorEditor {
public:
    explicit ProbeEditor(KelvoProcessor& processor) : juce::AudioProcessorEditor(processor) {}
};

} // namespace

TEST_F(Processor, EachParameterFillsItsOwnFieldOfTheSnapshot)
{
    KelvoProcessor processor;
    // The untouched tree is checked first, so the mapping holds for the defaults before anything
    // moves.
    expectRecordOfTree(processor, "nothing");

    // One parameter at a time away from the others' values, so a field filled
    // from another parameter shows.
    struct Move {
        const char* id;
        float value;
    };
    std::vector<Move> moves;
    for (const auto& f : kFloatFields)
        moves.push_back({f.id, f.value});
    // Two values for each choice and one for bypass, each away from the default, so a choice field
    // that stays fixed, or reads another choice, cannot pass by chance.
    moves.insert(moves.end(),
                 {{"interval", 0.0f}, {"interval", 1.0f}, {"mode", 1.0f}, {"mode", 3.0f}, {"bypass", 1.0f}});
    for (const Move& m : moves) {
        auto* param = processor.parameters.getParameter(m.id);
        setReal(processor, m.id, m.value);
        // The value must survive the trip through the normalised form to within 0.1 percent before
        // the record is checked, so rounding in the range is not mistaken for a wrong field.
        ASSERT_NEAR(rawValue(processor, m.id), m.value, 1e-3f * std::fabs(m.value)) << m.id;
        expectRecordOfTree(processor, m.id);
        // Putting the parameter back to its default before the next move keeps only one parameter
        // off its default at a time, so a field wired to the wrong parameter shows as a mismatch.
        param->setValueNotifyingHost(param->getDefaultValue());
    }
}

TEST_F(Processor, HasAnEditorExactlyWhenMadeWithAnEditorFactory)
{
    KelvoProcessor headless;
    EXPECT_FALSE(headless.hasEditor());
    // Without a factory, no editor is created.
    EXPECT_EQ(headless.createEditor(), nullptr);

    // The factory is handed the processor itself, which is why the editor it makes reports that
    // processor as its own.
    KelvoProcessor processor([](KelvoProcessor& p) -> juce::AudioProcessorEditor* { return new ProbeEditor(p); });
    EXPECT_TRUE(processor.hasEditor());
    // The caller owns the editor that createEditor returns; the unique_ptr deletes it before the
    // processor goes out of scope.
    const std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getAudioProcessor(), &processor);
}

TEST_F(Processor, MeterViewShowsTheEnginesFiveMeters)
{
    KelvoProcessor processor;
    // These three are raised before prepareToPlay, and the end of the test requires that all five
    // reference meters differ pairwise.
    setReal(processor, "burn", 0.8f);
    setReal(processor, "breathe", 0.7f);
    setReal(processor, "bloom", 1.0f);
    constexpr int kBlock = 256;
    processor.prepareToPlay(48000.0, kBlock);

    // The same blocks through an engine of the test's own give the values to expect.
    auto reference = std::make_unique<kelvo::Engine>();
    // The reference runs at the same rate and block size as the processor, so the same samples
    // give the same meter values.
    reference->prepare(48000.0, kBlock);
    reference->setParams(processor.snapshot());
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    // processBlock overwrites the buffer in place, so separate copies keep the dry input that is
    // fed to the reference engine.
    std::vector<float> left(kBlock), right(kBlock);
    for (int block = 0; block < 40; ++block) {
        for (int i = 0; i < kBlock; ++i) {
            const float t = static_cast<float>(block * kBlock + i);
            // The first 20 blocks are loud (0.6) and the last 20 quiet (0.05); 40 blocks of 256
            // frames are 10240 frames, about 0.21 s at 48 kHz.
            const float level = block < 20 ? 0.6f : 0.05f;
            // Different frequencies per channel: 0.031 rad per sample is about 237 Hz at 48 kHz,
            // and 0.047 is about 359 Hz.
            left[static_cast<std::size_t>(i)] = level * std::sin(0.031f * t);
            right[static_cast<std::size_t>(i)] = level * std::sin(0.047f * t);
            buffer.setSample(0, i, left[static_cast<std::size_t>(i)]);
            buffer.setSample(1, i, right[static_cast<std::size_t>(i)]);
        }
        processor.processBlock(buffer, midi);
        // The reference takes the processor's snapshot before each block, so both run the block
        // with the same parameters.
        reference->setParams(processor.snapshot());
        reference->process(left.data(), right.data(), kBlock);
    }

    const auto meters = processor.meters();
    const float want[] = {reference->meterGate.load(), reference->meterInput.load(), reference->meterWet.load(),
                          reference->meterBurn.load(), reference->meterBreathe.load()};
    const float got[] = {meters.gate.load(), meters.input.load(), meters.wet.load(), meters.burn.load(),
                         meters.breathe.load()};
    // The meters must match exactly, not nearly, since both engines saw identical input and
    // parameters.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i], want[i]) << "meter " << i;
        for (int j = 0; j < i; ++j)
            ASSERT_NE(want[i], want[j]) << "meters " << j << " and " << i << " must differ to tell them apart";
    }
}
