#include "engine/Harmony.h"

#include "engine/dsp/Denormal.h"
#include "engine/dsp/XorShift32.h"

namespace kelvo {

namespace {

struct VoiceSetup {
    std::uint32_t seed;
    double grainSec;
};

// Upward voices on the ducked, low-passed input; downward ones on the raw input.
constexpr VoiceSetup kVoiceSetups[6] = {
    {fourCC("CHOI"), 0.12}, {fourCC("CHOJ"), 0.12}, {fourCC("CHOK"), 0.12},
    {fourCC("RVOC"), 0.2},  {fourCC("RVOD"), 0.2},  {fourCC("RVOE"), 0.2},
};

// Two times the 9-cent pitch offset of the doubler's straight sweep segments.
constexpr double kDoublerSpan = 0.010424280082951931;

// Longest start delay of an upward voice: ratio 2, 5 cents of detune, 0.12 s grain.
constexpr double kUpVoiceTail = 0.1386941490886481;

float envelopeCoef(double seconds, double rate) { return static_cast<float>(std::exp(-1.0 / (seconds * rate))); }

} // namespace

void Harmony::designAntiAlias(SvfTPT& filter, double ratio) const
{
    const double cutoff = std::max(1.0, std::min(0.4 * sampleRate / ratio, 18000.0));
    filter.design(cutoff, SvfTPT::kButterworth2, sampleRate);
}

void Harmony::prepare(double rate)
{
    sampleRate = rate;
    for (int v = 0; v < 6; ++v)
        voices[v].prepare(sampleRate, kVoiceSetups[v].seed, kVoiceSetups[v].grainSec);

    upFilterRatio = otherFilterRatio = 2.0;
    designAntiAlias(upLowPass, upFilterRatio);
    designAntiAlias(otherLowPass, otherFilterRatio);

    const double presenceHigh = std::min(0.49 * sampleRate, 120.0);
    const double presenceLow = std::max(1.0, std::min(0.45 * sampleRate, 6000.0));
    for (SvfTPT* hp : {presenceHighPassL, presenceHighPassR}) {
        hp[0].design(presenceHigh, SvfTPT::kButterworth4a, sampleRate);
        hp[1].design(presenceHigh, SvfTPT::kButterworth4b, sampleRate);
    }
    presenceLowPassL.design(presenceLow, SvfTPT::kButterworth2, sampleRate);
    presenceLowPassR.design(presenceLow, SvfTPT::kButterworth2, sampleRate);

    fastAttack = envelopeCoef(0.0005, sampleRate);
    slowAttack = envelopeCoef(0.015, sampleRate);
    fastRelease = envelopeCoef(0.06, sampleRate);
    slowRelease = envelopeCoef(0.3, sampleRate);
    duckGlide = envelopeCoef(0.002, sampleRate);

    doubler.depth = kDoublerSpan * sampleRate * 0.25;
    doubler.delayA = 0.012 * sampleRate;
    doubler.delayB = 0.021 * sampleRate;
    doubler.phaseStep = 1.0 / (2.0 * sampleRate);
    const double span = std::ceil(std::max(doubler.delayA, doubler.delayB) + doubler.depth);
    doubler.buffer.allocate(static_cast<std::size_t>(span) + 16u);
    doubler.maxDelay = static_cast<std::int32_t>(span) + 4;
    doubler.phase = 0.0;

    tailSamples = std::max(static_cast<std::int32_t>(std::ceil(kUpVoiceTail * sampleRate + 2.0)) + 4,
                           doubler.maxDelay);

    const int rampLength = LinearRamp::stepsFor(0.05, sampleRate);
    for (LinearRamp* r : {&amount, &upLevel, &downLevel})
        r->setLength(rampLength);
    reset();
}

void Harmony::reset()
{
    for (PitchShifter& v : voices)
        v.reset();
    for (SvfTPT* s : {&upLowPass, &otherLowPass, &presenceHighPassL[0], &presenceHighPassL[1], &presenceHighPassR[0],
                      &presenceHighPassR[1], &presenceLowPassL, &presenceLowPassR})
        s->reset();
    doubler.buffer.clear();
    doubler.buffer.writeIdx = 0;
    doubler.phase = 0.0;
    envFast = envSlow = 0.0f;
    duck = 1.0f;
    for (LinearRamp* r : {&amount, &upLevel, &downLevel})
        r->setTarget(r->target, true);
    wetGain = 0.0f;
    mixedAmount = -1.0f;
    otherWeight = 0.0f;
    otherNorm = 1.0f;
    doublerLevel = 0.0f;
    doublerOutL = doublerOutR = 0.0f;
    dryGain = 1.0f;
}

void Harmony::setParams(float choir, Interval interval, const mapping::Voicing& voicing, bool snap)
{
    const float a = std::isnan(choir) ? 0.0f : std::clamp(choir, 0.0f, 1.0f);

    const double c = interval == Interval::fourth ? kFourth : interval == Interval::fifth ? kFifth : 2.0;
    const double d = interval == Interval::fourth || interval == Interval::fifth ? 2.0 : kFifth;
    const double detune = std::isnan(voicing.choirDetuneCents)
        ? 7.0
        : std::clamp(static_cast<double>(voicing.choirDetuneCents), 0.0, 25.0);
    const double h = std::exp2(detune / 1200.0);
    const double ratios[6] = {std::min(c * h, 2.0), c / h, d, std::max(1.0 / (c * h), 0.5), h / c, 1.0 / d};

    if (snap) {
        for (int v = 0; v < 6; ++v)
            voices[v].setRatioImmediately(ratios[v], 0.0);
    } else {
        for (int v = 0; v < 6; ++v)
            voices[v].setTarget(ratios[v], voices[v].requestedGrainSec);
    }
    amount.setTarget(a, snap);
    upLevel.setTarget(voicing.upLevel, snap);
    downLevel.setTarget(voicing.downLevel, snap);

    // Keep the upward voices' input below their aliasing limit for every ratio that can be heard.
    const double u = std::max({voices[0].maxAudibleRatio(), voices[1].maxAudibleRatio(), ratios[0], ratios[1]});
    if (snap || u != upFilterRatio) {
        upFilterRatio = u;
        designAntiAlias(upLowPass, u);
    }
    const double w = voices[2].maxAudibleRatio();
    if (snap || w != otherFilterRatio) {
        otherFilterRatio = w;
        designAntiAlias(otherLowPass, w);
    }
}

void Harmony::updateMix(float a)
{
    mixedAmount = a;
    const float s = std::isnan(a) ? 0.0f : std::clamp(2.0f * (a - 0.5f), 0.0f, 1.0f);
    const float v = s <= 0.25f ? 2.0f * s : 0.5f * std::pow(10.0f, (s - 0.25f) * 16.0f / 20.0f);
    const float root = std::sqrt(1.0f + v * v);
    dryGain = 1.0f / root;
    wetGain = v / root;
    const float t = std::clamp((s - 0.4f) / 0.6f, 0.0f, 1.0f);
    otherWeight = t * t * (3.0f - 2.0f * t) * 0.70710677f;
    otherNorm = 1.0f / std::sqrt(1.0f + otherWeight * otherWeight);
    presenceGain = 0.5f + 0.25f * std::clamp(2.0f * (s - 0.5f), 0.0f, 1.0f);
    doublerLevel = std::isnan(a) ? 0.0f : 0.5618f * std::min(1.0f, 2.0f * std::clamp(a, 0.0f, 1.0f));
}

void Harmony::flushState()
{
    for (SvfTPT* s : {&upLowPass, &otherLowPass, &presenceHighPassL[0], &presenceHighPassL[1], &presenceHighPassR[0],
                      &presenceHighPassR[1], &presenceLowPassL, &presenceLowPassR})
        flushDenormals(s->ic1eq, s->ic2eq);
    flushDenormals(envFast, envSlow);
}

} // namespace kelvo
