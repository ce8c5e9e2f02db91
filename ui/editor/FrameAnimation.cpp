/*
 * Turns parameter values and audio levels into the slowly moving state that shapes the paper
 * texture. PaperKnobReader finds its parameters once. Each read then copies their current and
 * default normalised values into PaperKnobs through the kPaperKnobs table of member pointers.
 * PaperBallistics::step advances the smoothed quantities by one frame. textureKey gathers what the
 * texture uses, textureKeyMoved compares two keys with a 1e-4 tolerance, and rebuildPaper hands
 * the same values to PaperTexture::rebuild, so a caller can rebuild only when the key has moved.
 */
#include "ui/editor/FrameAnimation.h"

#include "ui/editor/context/PaperTexture.h"
#include "ui/render/Palette.h"

#include <algorithm>
#include <cmath>

namespace kelvo::ui {

namespace {

float clamp01(float v) noexcept
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

juce::RangedAudioParameter* find(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    // The assertion fires only in debug builds.
    auto* parameter = parameters.getParameter(id);
    jassert(parameter != nullptr);
    return parameter;
}

} // namespace

// Each entry pairs a parameter id with the PaperKnobs field it fills. The entry's index is also
// its slot in the reader's knobs array.
const std::array<PaperKnobSource, 14> kPaperKnobs{{
    {"haze", &PaperKnobs::haze},
    {"rate", &PaperKnobs::rate},
    {"width", &PaperKnobs::width},
    {"bloom", &PaperKnobs::bloom},
    {"decay", &PaperKnobs::decay},
    {"shine", &PaperKnobs::shine},
    {"tint", &PaperKnobs::tint},
    {"feed", &PaperKnobs::feed},
    {"mix", &PaperKnobs::mix},
    {"blend", &PaperKnobs::blend},
    {"space", &PaperKnobs::space},
    {"choir", &PaperKnobs::choir},
    {"breathe", &PaperKnobs::breathe},
    {"burn", &PaperKnobs::burn},
}};

PaperKnobReader::PaperKnobReader(juce::AudioProcessorValueTreeState& parameters)
    : interval(find(parameters, "interval"))
{
    for (std::size_t i = 0; i < kPaperKnobs.size(); ++i)
        knobs[i] = find(parameters, kPaperKnobs[i].id);
}

void PaperKnobReader::read(PaperKnobs& values, PaperKnobs& defaults) const
{
    for (std::size_t i = 0; i < kPaperKnobs.size(); ++i) {
        // The member pointer selects the field to write, so one loop fills all fourteen values and
        // defaults.
        values.*kPaperKnobs[i].member = knobs[i]->getValue();
        defaults.*kPaperKnobs[i].member = knobs[i]->getDefaultValue();
    }
    // The current rounding mode rounds halves to even.
    values.interval = static_cast<int>(std::nearbyint(2.0f * interval->getValue()));
    // The default is fixed at 2, not read from the parameter.
    defaults.interval = 2;
}

float levelDb(float level) noexcept
{
    // Levels at or below 1e-6 read as −70 dB, and the cap of 10000 limits the result to +80 dB.
    // For example, 1 gives 0 dB and 0.1 gives −20 dB.
    return level > 1e-6f ? 20.0f * std::log10(std::min(level, 10000.0f)) : -70.0f;
}

void PaperBallistics::step(const TextureInputs& in, double dtMs)
{
    // The step is clamped to 0..250 ms, so a stalled frame cannot jump the state too far.
    const auto dtS = static_cast<float>(std::clamp(dtMs / 1000.0, 0.0, 0.25));
    const auto& v = in.values;
    const auto& d = in.defaults;

    // The tail time runs from 0.5 s at decay 0 to 12 s at decay 1. The tail falls 60 dB over that
    // time but rises at once to a louder wet level.
    const float tailTime = 0.5f * std::pow(24.0f, v.decay);
    tailDb = std::max(-70.0f, std::max(levelDb(in.wetLevel), tailDb - (60.0f / tailTime) * dtS));
    // −50 dB maps to 0 and −10 dB to 1, clamped between.
    const float tailNorm = clamp01((tailDb + 50.0f) / 40.0f);

    const float inputDb = levelDb(in.inputLevel);
    // The input average is a one-pole filter with a 0.6 s time constant. rise is 1 for every 12 dB
    // above that average.
    inputAvgDb += (1.0f - std::exp(-dtS / 0.6f)) * (inputDb - inputAvgDb);
    const float rise = (inputDb - inputAvgDb) / 12.0f;
    const float transientTarget = rise < 0.0f ? 0.0f : 0.7f * std::min(1.0f, rise);
    transient += (1.0f - std::exp(-dtS / 0.15f)) * (transientTarget - transient);

    // On the first frame, k = 1 jumps every smoothed value straight to its target instead of
    // easing in from zero.
    const float k = firstFrame ? 1.0f : 1.0f - std::exp(-dtS / 0.12f);
    firstFrame = false;

    // The knobs act as ratios to their defaults. A floor of 0.01 keeps the divisions finite, and
    // the mix ratio is capped at 2.
    const float mixRatio = std::min(2.0f, v.mix / std::max(d.mix, 0.01f));
    const float bloomRatio = v.bloom / std::max(d.bloom, 0.01f);
    const float rateRatio = (2.0f * v.rate + 0.4f) / (2.0f * d.rate + 0.4f);
    const float burnExcess = std::max(0.0f, v.burn - d.burn);

    breatheSmooth += k * (in.breatheLevel - breatheSmooth);
    burnSmooth += k * (burnExcess * (0.3f + 0.7f * in.burnLevel) - burnSmooth);
    glowLevel += k * (0.35f * burnSmooth + 0.4f * in.gateLevel * bloomRatio - glowLevel);
    // flow only ever grows; it moves faster with a higher rate and a louder tail.
    flow += rateRatio * 0.35f * dtS * tailNorm;
    exposure +=
        k * ((1.0f - 0.6f * breatheSmooth) * mixRatio * (0.19f + 0.29f * tailNorm + 0.08f * burnSmooth) - exposure);
    // The sheen target doubles for each third of the range shine sits above its default. For
    // example, 1/3 above gives 0.32, and the target is capped at 0.6.
    sheen += k * (std::min(0.6f, 0.16f * std::exp2(3.0f * (v.shine - d.shine)) * (1.0f + 0.6f * in.gateLevel)) - sheen);
    const float activity = std::min(1.5f, tailNorm + transient + 0.5f * in.gateLevel);
    shimmerPhase += 3.0f * dtS * (0.2f + 0.8f * v.shine) * activity;
}

TextureKey textureKey(const PaperBallistics& s, const TextureInputs& in)
{
    const auto& v = in.values;
    const auto& d = in.defaults;
    // Keys are compared element by element, so each value must keep its position in this list.
    return {s.flow,
            s.sheen,
            s.shimmerPhase,
            s.exposure,
            s.glowLevel,
            s.transient,
            in.gateLevel,
            v.haze,
            v.width,
            v.shine,
            v.tint,
            v.feed,
            v.blend,
            v.space,
            static_cast<float>(in.look),
            static_cast<float>(v.interval),
            d.haze,
            d.width,
            d.shine,
            d.tint,
            d.blend,
            d.space,
            v.choir,
            d.choir,
            s.breatheSmooth,
            s.burnSmooth};
}

bool textureKeyMoved(const TextureKey& stored, const TextureKey& now) noexcept
{
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (!(std::fabs(now[i] - stored[i]) < 1e-4f))
            return true;
    return false;
}

void rebuildPaper(PaperTexture& paper, const Palette& palette, const PaperBallistics& s, const TextureInputs& in)
{
    const auto& v = in.values;
    const auto& d = in.defaults;
    paper.rebuild(palette, in.look, in.gateLevel, v.haze, v.width, v.shine, v.tint, v.feed, v.blend, v.space, v.choir,
                  v.interval, d.width, d.shine, d.tint, d.blend, d.space, d.choir, s.flow, s.exposure, s.glowLevel,
                  s.transient, s.sheen, s.shimmerPhase, s.burnSmooth);
}

} // namespace kelvo::ui
