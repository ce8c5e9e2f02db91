#pragma once
// The two limiters at the end of the wet path: a soft limiter on the wet signal
// and a limiter that pulls the wet share back so that dry + wet stays under -0.3 dBFS.

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/Denormal.h"

namespace kelvo {

namespace detail {

// The detector both limiters share: envelope from `level`, held over flag,
// activity, and a release that runs from 50 ms without sustained limiting to
// 800 ms under it.
template <typename Limiter>
inline void updateDetector(Limiter& l, float level, float over)
{
    l.envelope = std::max(l.envelope * l.releaseCoef, level);
    l.overHold = std::max(l.overHold * l.holdCoef, over);
    const float a = l.activity;
    l.activity = l.overHold > 0.5f ? a + (1.0f - a) * l.attack : a - l.release * a;
    // The release only moves with the activity, which mostly sits still.
    if (!(a == l.releaseFor)) {
        l.releaseFor = a;
        l.releaseAt = 1.0f - l.samplePeriod / (a * 0.75f + 0.05f);
    }
    l.releaseCoef = l.releaseAt;
}

template <typename Limiter>
inline void prepareDetector(Limiter& l, double sampleRate)
{
    l.holdCoef = static_cast<float>(std::exp(-1.0 / (0.05 * sampleRate)));
    l.attack = static_cast<float>(1.0 - std::exp(-1.0 / (0.4 * sampleRate)));
    l.release = static_cast<float>(1.0 - std::exp(-1.0 / (0.15 * sampleRate)));
    l.samplePeriod = static_cast<float>(1.0 / sampleRate);
    l.releaseCoef = 1.0f - l.samplePeriod / 0.05f;
    l.releaseFor = std::numeric_limits<float>::quiet_NaN();
}

// With no level and nothing held the detector stays exactly where it is.
template <typename Limiter>
inline bool detectorAtRest(const Limiter& l)
{
    return l.envelope == 0.0f && l.overHold == 0.0f && l.activity == 0.0f
        && l.releaseCoef == 1.0f - l.samplePeriod / (0.0f * 0.75f + 0.05f);
}

template <typename Limiter>
inline void flushDetector(Limiter& l)
{
    flushDenormals(l.envelope, l.overHold, l.activity);
}

} // namespace detail

struct WetLimiter {
    float releaseCoef = 0.0f;
    float threshold = 0.8912509f; // -1 dBFS: limiting bends in above here
    float knee = 0.07479995f; // threshold + knee = -0.3 dBFS, never exceeded
    float envelope = 0.0f;
    float overHold = 0.0f;
    float activity = 0.0f;
    float holdCoef = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float samplePeriod = 0.0f;
    float releaseFor = std::numeric_limits<float>::quiet_NaN(); // activity releaseAt belongs to
    float releaseAt = 0.0f;

    void prepare(double sampleRate) { detail::prepareDetector(*this, sampleRate); }
    void reset() { envelope = overHold = activity = 0.0f; }
    void flushState() { detail::flushDetector(*this); }
    // Silent samples leave a limiter at rest unchanged.
    bool atRest() const { return detail::detectorAtRest(*this); }

    // Nothing held, no activity and the envelope below the threshold: samples no louder
    // than the threshold then only move the envelope (see quietRun).
    bool quiet() const { return overHold == 0.0f && activity == 0.0f && releaseFor == 0.0f && envelope <= threshold; }

    // n samples of process while quiet, given their peaks max(|wL|, |wR|), all at most the
    // threshold: no gain, nothing held, the activity stays 0.
    void quietRun(const float* peak, int n)
    {
        float e = envelope;
        int i = 0;
        for (; i + 4 <= n; i += 4) { // four steps a turn: the loop costs more than a step
            e = std::max(e * releaseCoef, peak[i]);
            e = std::max(e * releaseCoef, peak[i + 1]);
            e = std::max(e * releaseCoef, peak[i + 2]);
            e = std::max(e * releaseCoef, peak[i + 3]);
        }
        for (; i < n; ++i)
            e = std::max(e * releaseCoef, peak[i]);
        envelope = e;
    }

    void process(float& wL, float& wR)
    {
        const float peak = std::max(std::fabs(wL), std::fabs(wR));
        detail::updateDetector(*this, peak, peak > threshold ? 1.0f : 0.0f);
        if (envelope > threshold) {
            const float g = (threshold + knee * std::tanh((envelope - threshold) / knee)) / envelope;
            wL *= g;
            wR *= g;
        }
    }
};

struct SumLimiter {
    float releaseCoef = 0.0f;
    float ceiling = 0.96605086f; // -0.3 dBFS
    float maxRatio = 10.0f;
    float envelope = 0.0f;
    float overHold = 0.0f;
    float activity = 0.0f;
    float holdCoef = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float samplePeriod = 0.0f;
    float releaseFor = std::numeric_limits<float>::quiet_NaN(); // activity releaseAt belongs to
    float releaseAt = 0.0f;

    void prepare(double sampleRate) { detail::prepareDetector(*this, sampleRate); }
    void reset() { envelope = overHold = activity = 0.0f; }
    void flushState() { detail::flushDetector(*this); }
    bool atRest() const { return detail::detectorAtRest(*this); }

    // Nothing held, no activity and the envelope at most 1: samples whose wet share fits
    // under the ceiling then only let the envelope fall (see quietRun).
    bool quiet() const { return overHold == 0.0f && activity == 0.0f && releaseFor == 0.0f && envelope <= 1.0f; }

    // n samples of process while quiet, each with a gain of 1 in both channels.
    void quietRun(int n)
    {
        float e = envelope;
        for (int i = 0; i < n && e != 0.0f; ++i)
            e = std::max(e * releaseCoef, 0.0f);
        envelope = e;
    }

    // Only the wet share is scaled; the dry samples are never changed.
    void process(float dryL, float dryR, float& wetL, float& wetR)
    {
        const float g = std::min(channelGain(dryL, wetL), channelGain(dryR, wetR));
        float need = 0.0f, over = 0.0f;
        if (g < 1.0f) {
            over = 1.0f;
            need = g * maxRatio >= 1.0f ? 1.0f / g : maxRatio;
        }
        detail::updateDetector(*this, need, over);
        if (envelope > 1.0f) {
            const float gain = std::min(1.0f / envelope, g);
            wetL *= gain;
            wetR *= gain;
        }
    }

private:
    // Gain that keeps dry + wet of one channel inside the ceiling. A dry sample
    // that is not finite passes the dry path as it is but counts as 0 here, so it
    // cannot leave the detector NaN and mute the wet signal afterwards.
    float channelGain(float dry, float wet) const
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
};

} // namespace kelvo
