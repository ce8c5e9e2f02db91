// The 21 host parameters: ids, names, ranges, mappings and their texts.
// Hosts store automation under the hash of each id, so ids never change.

#include "plugin/KelvoProcessor.h"

#include "engine/NumberText.h"

#include <cmath>
#include <memory>

namespace {

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;

constexpr int kVersion = 1;

// Nearest integer with halves to even, as the framework rounds.
int roundHalfEven(double v)
{
    return juce::roundToInt(v);
}

float readNumber(const juce::String& text)
{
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
    return FloatAttributes()
        .withStringFromValueFunction([](float v, int) { return juce::String(roundHalfEven(v * 100.0f)) + "%"; })
        .withValueFromStringFunction([range](const juce::String& text) {
            const float x = readNumber(text) * 0.01f;
            return finite(x) ? juce::jlimit(range.min, range.max, x) : range.def;
        });
}

std::unique_ptr<juce::AudioParameterFloat> unitParam(const char* id, const char* name, const kelvo::ParamRange& range)
{
    return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, kVersion}, name,
                                                       juce::NormalisableRange<float>(range.min, range.max), range.def,
                                                       percent(range));
}

juce::String frequencyText(float v)
{
    if (v < 1000.0f)
        return juce::String(roundHalfEven(v)) + " Hz";
    return decimals(v / 1000.0f, 2) + " kHz";
}

} // namespace

Layout KelvoProcessor::createLayout()
{
    namespace r = kelvo::ranges;

    auto frequencyParam = [](const char* id, const char* name, const kelvo::ParamRange& range) {
        auto attributes = FloatAttributes()
                              .withStringFromValueFunction([](float v, int) { return frequencyText(v); })
                              .withValueFromStringFunction([range](const juce::String& text) {
                                  float x = readNumber(text);
                                  if (text.containsIgnoreCase("k"))
                                      x *= 1000.0f;
                                  return finite(x) ? juce::jlimit(range.min, range.max, x) : range.def;
                              });
        return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{id, kVersion}, name,
                                                           logRange(range.min, range.max), range.def, attributes);
    };

    Layout layout;
    layout.add(unitParam("haze", "haze", r::haze));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"rate", kVersion}, "rate", logRange(r::rateHz.min, r::rateHz.max), r::rateHz.def,
        FloatAttributes()
            .withStringFromValueFunction([](float v, int) { return decimals(v, 2) + " Hz"; })
            .withValueFromStringFunction([](const juce::String& text) {
                const float x = readNumber(text);
                return finite(x) ? juce::jlimit(r::rateHz.min, r::rateHz.max, x) : r::rateHz.def;
            })));

    layout.add(unitParam("width", "width", r::width));
    layout.add(unitParam("bloom", "bloom", r::bloom));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"decay", kVersion}, "decay", logRange(0.5f, 12.0f), 4.0f,
        FloatAttributes()
            .withStringFromValueFunction([](float v, int) { return decimals(v, 1) + " s"; })
            .withValueFromStringFunction([](const juce::String& text) {
                const float x = readNumber(text);
                return finite(x) ? juce::jlimit(0.5f, 12.0f, x) : 4.0f;
            })));

    layout.add(unitParam("shine", "shine", r::shine));
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"interval", kVersion}, "interval",
                                                            juce::StringArray{"+5", "+7", "+12"}, 2));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"tint", kVersion}, "tint", juce::NormalisableRange<float>(r::tint.min, r::tint.max),
        r::tint.def,
        FloatAttributes()
            .withStringFromValueFunction([](float v, int) {
                const float magnitude = std::fabs(v);
                if (magnitude < 0.005f)
                    return juce::String("even");
                return juce::String(roundHalfEven(magnitude * 100.0f)) + (v < 0.0f ? "% warm" : "% cold");
            })
            .withValueFromStringFunction([](const juce::String& text) {
                float x = readNumber(text) * 0.01f;
                x = finite(x) ? juce::jlimit(-1.0f, 1.0f, x) : 0.0f;
                if (text.containsIgnoreCase("warm"))
                    x = -std::fabs(x);
                return juce::jlimit(-1.0f, 1.0f, x);
            })));

    layout.add(unitParam("feed", "feed", r::feed));
    layout.add(unitParam("mix", "mix", r::mix));
    layout.add(unitParam("blend", "blend", r::blend));
    layout.add(unitParam("space", "space", r::space));
    layout.add(unitParam("choir", "choir", r::choir));
    layout.add(unitParam("breathe", "breathe", r::breathe));
    layout.add(unitParam("burn", "burn", r::burn));
    layout.add(frequencyParam("lowcut", "verb low cut", r::lowCutHz));
    layout.add(frequencyParam("highcut", "verb high cut", r::highCutHz));
    layout.add(frequencyParam("hazelowcut", "haze low cut", r::hazeLowCutHz));
    layout.add(frequencyParam("hazehighcut", "haze high cut", r::hazeHighCutHz));
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"mode", kVersion}, "mode",
                                                            juce::StringArray{"off", "day", "night", "dusk"}, 0));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"bypass", kVersion}, "bypass", false));
    return layout;
}
