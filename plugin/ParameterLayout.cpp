// The host parameters as framework objects, built from the parameter table, and
// the rules of their value texts.

#include "plugin/KelvoProcessor.h"

#include "engine/NumberText.h"
#include "engine/ParamTable.h"

#include <cmath>
#include <memory>

namespace {

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;

// Every parameter id gets this version number.
constexpr int kVersion = 1;

// Nearest integer with halves to even, as the framework rounds.
int roundHalfEven(double v)
{
    return juce::roundToInt(v);
}

float readNumber(const juce::String& text)
{
    // Takes the number the text starts with, so "50%" or "2.5 s" read as 50 and 2.5.
    return static_cast<float>(kelvo::numbers::leadingNumber(text.toStdString()).value);
}

// Decimals with a point under every locale (the framework's own number texts take the global one).
juce::String decimals(float v, int count)
{
    return kelvo::numbers::fixed(v, count);
}

bool finite(float v)
{
    return std::isfinite(v);
}

// Logarithmic mapping between a normalised 0..1 and start..end. Computed in double and
// rounded once, so a value survives save and reload unchanged (pure float drifts by an ulp).
juce::NormalisableRange<float> logRange(float min, float max)
{
    // Example with a range of 20 to 20000: p = 0.5 gives 20 · 1000^0.5 ≈ 632.46, and that value
    // maps back to 0.5.
    return juce::NormalisableRange<float>(
        min, max,
        [](float start, float end, float p) {
            return static_cast<float>(start * std::pow(static_cast<double>(end) / start, static_cast<double>(p)));
        },
        [](float start, float end, float v) {
            return static_cast<float>(std::log(static_cast<double>(v) / start)
                                      / std::log(static_cast<double>(end) / start));
        });
}

FloatAttributes percent(const kelvo::ParamRange& range)
{
    // Values are stored as fractions: 0.257 shows as "26%", and "50%" reads back as 0.5, then
    // clamped to the range.
    return FloatAttributes()
        .withStringFromValueFunction([](float v, int) { return juce::String(roundHalfEven(v * 100.0f)) + "%"; })
        .withValueFromStringFunction([range](const juce::String& text) {
            const float x = readNumber(text) * 0.01f;
            // A text whose number is not finite once scaled gives the default instead of a clamped
            // value.
            return finite(x) ? juce::jlimit(range.min, range.max, x) : range.def;
        });
}

juce::String frequencyText(float v)
{
    // Below 1000 the value is rounded to whole hertz, so 999.6 shows as "1000 Hz"; 1234 shows as
    // "1.23 kHz".
    if (v < 1000.0f)
        return juce::String(roundHalfEven(v)) + " Hz";
    return decimals(v / 1000.0f, 2) + " kHz";
}

FloatAttributes frequency(const kelvo::ParamRange& range)
{
    return FloatAttributes()
        .withStringFromValueFunction([](float v, int) { return frequencyText(v); })
        .withValueFromStringFunction([range](const juce::String& text) {
            float x = readNumber(text);
            // A 'k' anywhere in the text, in either case, scales by 1000: "1.5k" reads as 1500
            // before clamping.
            if (text.containsIgnoreCase("k"))
                x *= 1000.0f;
            return finite(x) ? juce::jlimit(range.min, range.max, x) : range.def;
        });
}

FloatAttributes rate(const kelvo::ParamRange& range)
{
    return FloatAttributes()
        .withStringFromValueFunction([](float v, int) { return decimals(v, 2) + " Hz"; })
        .withValueFromStringFunction([range](const juce::String& text) {
            const float x = readNumber(text);
            return finite(x) ? juce::jlimit(range.min, range.max, x) : range.def;
        });
}

FloatAttributes decay(const kelvo::ParamRange& range)
{
    return FloatAttributes()
        .withStringFromValueFunction([](float v, int) { return decimals(v, 1) + " s"; })
        .withValueFromStringFunction([range](const juce::String& text) {
            const float x = readNumber(text);
            return finite(x) ? juce::jlimit(range.min, range.max, x) : range.def;
        });
}

FloatAttributes tint(const kelvo::ParamRange& range)
{
    return FloatAttributes()
        .withStringFromValueFunction([](float v, int) {
            const float magnitude = std::fabs(v);
            // Values within ±0.005 of zero show as "even"; -0.25 shows as "25% warm" and 0.1 as
            // "10% cold".
            if (magnitude < 0.005f)
                return juce::String("even");
            return juce::String(roundHalfEven(magnitude * 100.0f)) + (v < 0.0f ? "% warm" : "% cold");
        })
        .withValueFromStringFunction([range](const juce::String& text) {
            // The number is clamped first; "warm" then forces a negative value, so "25% warm"
            // gives -0.25. Any other text keeps the number's own sign, so "-25% cold" also gives
            // -0.25.
            float x = readNumber(text) * 0.01f;
            x = finite(x) ? juce::jlimit(range.min, range.max, x) : range.def;
            if (text.containsIgnoreCase("warm"))
                x = -std::fabs(x);
            // Clamped again because the negated value can fall below the range's minimum.
            return juce::jlimit(range.min, range.max, x);
        });
}

FloatAttributes textsOf(const kelvo::ParamSpec& spec)
{
    switch (spec.texts) {
    case kelvo::ParamTexts::percent:
        return percent(spec.range);
    case kelvo::ParamTexts::rate:
        return rate(spec.range);
    case kelvo::ParamTexts::decay:
        return decay(spec.range);
    case kelvo::ParamTexts::tint:
        return tint(spec.range);
    case kelvo::ParamTexts::frequency:
        return frequency(spec.range);
    // Rows that ask for the framework's texts get default attributes.
    case kelvo::ParamTexts::framework:
        break;
    }
    return {};
}

juce::NormalisableRange<float> normalisableRange(const kelvo::ParamSpec& spec)
{
    // Other scales map linearly between min and max.
    if (spec.scale == kelvo::ParamScale::logarithmic)
        return logRange(spec.range.min, spec.range.max);
    return {spec.range.min, spec.range.max};
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const kelvo::ParamSpec& spec)
{
    const juce::ParameterID id{spec.id, kVersion};
    switch (spec.kind) {
    case kelvo::ParamKind::continuous:
        return std::make_unique<juce::AudioParameterFloat>(id, spec.name, normalisableRange(spec), spec.range.def,
                                                           textsOf(spec));
    case kelvo::ParamKind::choice: {
        juce::StringArray names;
        // Choice names come from the row in table order, so the stored index picks names[index].
        for (std::uint32_t i = 0; i < spec.choices.count; ++i)
            names.add(spec.choices.names[i]);
        // The row's default is used as the index of the default choice.
        return std::make_unique<juce::AudioParameterChoice>(id, spec.name, names, static_cast<int>(spec.range.def));
    }
    case kelvo::ParamKind::toggle:
        break;
    }
    // Toggle rows end up here: any nonzero default turns the switch on.
    return std::make_unique<juce::AudioParameterBool>(id, spec.name, spec.range.def != 0.0f);
}

} // namespace

Layout KelvoProcessor::createLayout()
{
    Layout layout;
    // Parameters are added in table order, which is the order the processor's sources array
    // assumes.
    for (const kelvo::ParamSpec& spec : kelvo::kParamTable)
        layout.add(makeParameter(spec));
    return layout;
}
