#pragma once
// The end of the wet path: the dry/wet law with its gain ramps, a soft limiter on the wet
// signal, a limiter that pulls the wet share back so that dry + wet stays under -0.3 dBFS,
// and the bypass crossfade, written into the host's buffers.

#include "engine/Tint.h"
#include "engine/dsp/Denormal.h"
#include "engine/dsp/LinearRamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo {

// The detector both limiters share: a peak envelope of the level each limiter measures, a
// held "over" flag, the activity (0..1, how sustained the limiting is) and a release that
// runs from 50 ms without sustained limiting to 800 ms under it.
struct LimiterDetector {
    float releaseCoef = 0.0f;
    float envelope = 0.0f;
    float overHold = 0.0f;
    float activity = 0.0f;
    float holdCoef = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float samplePeriod = 0.0f;
    float releaseFor = std::numeric_limits<float>::quiet_NaN(); // activity releaseAt belongs to
    float releaseAt = 0.0f;

    void prepare(double sampleRate);
    void reset() { envelope = overHold = activity = 0.0f; }
    void flushState() { flushDenormals(envelope, overHold, activity); }
    // With no level and nothing held the detector stays exactly where it is: silent
    // samples leave a limiter at rest unchanged.
    bool atRest() const;
    // One sample: the level the envelope follows and whether this sample is over.
    void update(float level, float over);
};

struct WetLimiter : LimiterDetector {
    float threshold = 0.8912509f; // -1 dBFS: limiting bends in above here
    float knee = 0.07479995f; // threshold + knee = -0.3 dBFS, never exceeded

    // Nothing held, no activity and the envelope below the threshold: samples no louder
    // than the threshold then only move the envelope (see quietRun).
    bool quiet() const { return overHold == 0.0f && activity == 0.0f && releaseFor == 0.0f && envelope <= threshold; }
    // n samples of process while quiet, given their peaks max(|wL|, |wR|), all at most the
    // threshold: no gain, nothing held, the activity stays 0.
    void quietRun(const float* peak, int n) { envelope = quietSteps(envelope, releaseCoef, peak, n); }
    // quietRun's steps on an envelope e with the release coefficient c, returning the new e.
    KELVO_KERNEL static float quietSteps(float e, float c, const float* peak, int n);
    void process(float& wL, float& wR);
};

struct SumLimiter : LimiterDetector {
    float ceiling = 0.96605086f; // -0.3 dBFS
    float maxRatio = 10.0f;

    // Nothing held, no activity and the envelope at most 1: samples whose wet share fits
    // under the ceiling then only let the envelope fall (see quietRun).
    bool quiet() const { return overHold == 0.0f && activity == 0.0f && releaseFor == 0.0f && envelope <= 1.0f; }
    // n samples of process while quiet, each with a gain of 1 in both channels.
    void quietRun(int n);
    // Only the wet share is scaled; the dry samples are never changed.
    void process(float dryL, float dryR, float& wetL, float& wetR);

private:
    float channelGain(float dry, float wet) const;
};

// The dry/wet mix, both limiters and the bypass crossfade over a chunk.
struct OutputStage {
    LinearRamp dry, wet; // 50 ms
    LinearRamp bypass; // crossfade position 0..1, 30 ms
    WetLimiter wetLimiter;
    SumLimiter sumLimiter;

    void prepare(double sampleRate);
    // The limiters only: the ramps keep their values until the next snapped setParams.
    void reset();
    // Mix law: dry cos(theta)^1.5 and wet sin(theta)^1.5 with theta = mix * pi / 2, both
    // 0.5946 at mix 0.5, exactly 1 and 0 at the ends.
    void setParams(float mix, bool bypassed, bool snap);
    void flushState()
    {
        wetLimiter.flushState();
        sumLimiter.flushState();
    }

    // left/right = the mix of the chunk's raw input (inL, inR) and its wet signal (wetL,
    // wetR). silent: input and wet signal are exact zeros throughout.
    void process(const float* inL, const float* inR, const float* wetL, const float* wetR, float* left, float* right,
                 int n, bool silent);

    // process for a chunk that is not silent, with a settled tint on the way: the wet signal
    // from sample `from` on (a multiple of four) is first tilted in place, in the same pass
    // where it can be. Returns the peak of those samples after the tilt.
    float processTinted(const float* inL, const float* inR, float* wetL, float* wetR, float* left, float* right, int n,
                        Tint& tint, int from);

private:
    // process for a chunk that is not silent or limiters that are not at rest; the wet
    // signal's samples come from source, four at a time, before they are read one by one.
    template <typename WetSource>
    void mix(const float* inL, const float* inR, WetSource& source, const float* wetL, const float* wetR, float* left,
             float* right, int n);
};

// ---- Per-block and per-sample bodies ----

inline void OutputStage::setParams(float mix, bool bypassed, bool snap)
{
    float dryGain = 1.0f, wetGain = 0.0f;
    if (mix >= 1.0f) {
        dryGain = 0.0f;
        wetGain = 1.0f;
    } else if (mix > 0.0f) {
        const double theta = mix * M_PI / 2.0;
        dryGain = static_cast<float>(std::pow(std::cos(theta), 1.5));
        wetGain = static_cast<float>(std::pow(std::sin(theta), 1.5));
    }
    dry.setTarget(dryGain, snap);
    wet.setTarget(wetGain, snap);
    bypass.setTarget(bypassed ? 1.0f : 0.0f, snap);
}

inline void LimiterDetector::update(float level, float over)
{
    envelope = std::max(envelope * releaseCoef, level);
    overHold = std::max(overHold * holdCoef, over);
    const float a = activity;
    activity = overHold > 0.5f ? a + (1.0f - a) * attack : a - release * a;
    // The release only moves with the activity, which mostly sits still.
    if (!(a == releaseFor)) {
        releaseFor = a;
        releaseAt = 1.0f - samplePeriod / (a * 0.75f + 0.05f);
    }
    releaseCoef = releaseAt;
}

inline bool LimiterDetector::atRest() const
{
    return envelope == 0.0f && overHold == 0.0f && activity == 0.0f
        && releaseCoef == 1.0f - samplePeriod / (0.0f * 0.75f + 0.05f);
}

inline float WetLimiter::quietSteps(float e, float c, const float* peak, int n)
{
    // Each step is e = max(e * c, p). With c >= 0 and levels >= 0, max(a, b) * c equals
    // max(a * c, b * c) in floats (rounding keeps their order), so four steps are the
    // envelope times c four times against the four peaks' own decayed maximum, which does
    // not wait for the envelope.
    int i = 0;
    if (c >= 0.0f) {
        for (; i + 4 <= n; i += 4) {
            const float q = std::max(std::max(std::max(peak[i] * c, peak[i + 1]) * c, peak[i + 2]) * c, peak[i + 3]);
            e = std::max(e * c * c * c * c, q);
        }
    }
    for (; i < n; ++i)
        e = std::max(e * c, peak[i]);
    return e;
}

inline void WetLimiter::process(float& wL, float& wR)
{
    const float peak = std::max(std::fabs(wL), std::fabs(wR));
    update(peak, peak > threshold ? 1.0f : 0.0f);
    if (envelope > threshold) {
        const float g = (threshold + knee * std::tanh((envelope - threshold) / knee)) / envelope;
        wL *= g;
        wR *= g;
    }
}

inline void SumLimiter::quietRun(int n)
{
    float e = envelope;
    for (int i = 0; i < n && e != 0.0f; ++i)
        e = std::max(e * releaseCoef, 0.0f);
    envelope = e;
}

inline void SumLimiter::process(float dryL, float dryR, float& wetL, float& wetR)
{
    const float g = std::min(channelGain(dryL, wetL), channelGain(dryR, wetR));
    float need = 0.0f, over = 0.0f;
    if (g < 1.0f) {
        over = 1.0f;
        need = g * maxRatio >= 1.0f ? 1.0f / g : maxRatio;
    }
    update(need, over);
    if (envelope > 1.0f) {
        const float gain = std::min(1.0f / envelope, g);
        wetL *= gain;
        wetR *= gain;
    }
}

// Gain that keeps dry + wet of one channel inside the ceiling. A dry sample that is not
// finite passes the dry path as it is but counts as 0 here, so it cannot leave the
// detector NaN and mute the wet signal afterwards.
inline float SumLimiter::channelGain(float dry, float wet) const
{
    if (!std::isfinite(dry))
        dry = 0.0f;
    const float s = wet > 0.0f ? dry : -dry; // dry in the wet sample's polarity
    const float room = ceiling - s;
    const float mag = std::fabs(wet);
    if (std::max(room, 0.0f) >= mag)
        return 1.0f;
    return room > 0.0f ? room / mag : 0.0f;
}

} // namespace kelvo
