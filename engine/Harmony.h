#pragma once
// The choir: six pitch-shifted voices of the mono input (three up, three down) plus a
// two-tap swept doubler, with an equal-power dry/voice balance and a presence filter.
// The lower half of "choir" fades in the doubler, the upper half the voices and, near
// the top, the second interval and a brighter presence.

#include "engine/Params.h"
#include "engine/PitchShifter.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/DelayBlock.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Simd.h"
#include "engine/dsp/SvfTPT.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvo {

// Two taps of one input history whose delays sweep in opposite directions (+-9 cents
// on the straight parts of a rounded triangle at 0.5 Hz).
struct Doubler {
    DelayLine buffer;
    double delayA = 0.0;
    double delayB = 0.0;
    double depth = 0.0;
    double phaseStep = 0.0;
    double phase = 0.0;
    std::int32_t maxDelay = 0;

    // Triangle from -1 (phase 0) to +1 (phase 0.5) with parabolic corners peaking at +-0.95.
    static double sweep(double p);

    void process(float x, float& outA, float& outB);

    // The history and the sweep move on without reading.
    void advance(float x);

    // n samples of advance; x = nullptr pushes zeros.
    void advanceRun(const float* x, int n);

    // Longest run processRun takes.
    static constexpr int kMaxRun = 64;

    // n samples of process. The pushes go first, then the reads of each tap, four samples
    // at a time, each counted back from the sample it belongs to; the stretch is kept short
    // enough that no push reaches what a read still needs. wide: in AVX's encoding of the
    // same operations (the same bits), where the CPU has it.
    void processRun(const float* x, float* outA, float* outB, int n, bool wide = cpuHasWideKernels());

private:
    void runTaps(const float* x, float* outA, float* outB, int n);
    void processRunWide(const float* x, float* outA, float* outB, int n);
    void advancePhase();

    // n samples of advancePhase. Where the sum cannot reach 1 within the run (the margin
    // dwarfs the rounding of n additions) the additions go without the wrap test.
    void advancePhaseRun(int n);
};

// ---- Inline bodies ----

inline double Doubler::sweep(double p)
{
    const double e = p - 0.5;
    if (std::fabs(e) < 0.025)
        return 0.95 - 80.0 * e * e;
    if (p < 0.025)
        return 80.0 * p * p - 0.95;
    if (p > 0.975)
        return 80.0 * (p - 1.0) * (p - 1.0) - 0.95;
    return 1.0 - 4.0 * std::fabs(e);
}

inline void Doubler::process(float x, float& outA, float& outB)
{
    buffer.push(x);
    const double f = sweep(phase);
    const double maxRead = static_cast<double>(buffer.mask) - 3.0;
    const double da = std::clamp(delayA - depth * f, 1.0, maxRead);
    const double db = std::clamp(delayB + depth * f, 1.0, maxRead);
    // Both taps in one read of the history.
    alignas(16) float y[4];
    simd::store(y, tapCubic4(buffer, simd::set(static_cast<float>(da), static_cast<float>(db), 1.0f, 1.0f)));
    outA = y[0];
    outB = y[1];
    advancePhase();
}

inline void Doubler::advance(float x)
{
    buffer.push(x);
    advancePhase();
}

inline void Doubler::advanceRun(const float* x, int n)
{
    if (x != nullptr)
        pushRun(buffer, x, n);
    else
        pushZeros(buffer, n);
    advancePhaseRun(n);
}

inline void Doubler::advancePhase()
{
    phase += phaseStep;
    if (phase >= 1.0)
        phase -= 1.0;
}

inline void Doubler::advancePhaseRun(int n)
{
    if (phase + static_cast<double>(n + 1) * phaseStep < 1.0 - 1e-9) {
        double p = phase;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            p += phaseStep;
            p += phaseStep;
            p += phaseStep;
            p += phaseStep;
        }
        for (; i < n; ++i)
            p += phaseStep;
        phase = p;
        return;
    }
    for (int i = 0; i < n; ++i)
        advancePhase();
}

struct Harmony {
    static constexpr double kFourth = 1.3348398208618164;
    static constexpr double kFifth = 1.4983071088790894;
    static constexpr float kVoiceNorm = 1.632993221282959f; // sqrt(8/3)

    double sampleRate = 48000.0;
    double upFilterRatio = 2.0;
    double otherFilterRatio = 2.0;
    double requestedUpRatios[2] = {2.0, 2.0}; // voices 0 and 1 as setParams last asked for them
    std::int32_t tailSamples = 0;
    PitchShifter voices[6];
    Doubler doubler;
    SvfTPT upLowPass, otherLowPass;
    SvfTPT presenceHighPassL[2], presenceHighPassR[2];
    SvfTPT presenceLowPassL, presenceLowPassR;
    float fastAttack = 0.0f;
    float slowAttack = 0.0f;
    float fastRelease = 0.0f;
    float slowRelease = 0.0f;
    float duckGlide = 0.0f;
    float envFast = 0.0f;
    float envSlow = 0.0f;
    float duck = 1.0f;
    LinearRamp amount, upLevel, downLevel;
    float mixedAmount = -1.0f;
    float otherWeight = 0.0f;
    float otherNorm = 1.0f;
    float presenceGain = 0.5f;
    float doublerLevel = 0.0f;
    float doublerOutL = 0.0f;
    float doublerOutR = 0.0f;
    float dryGain = 1.0f;
    float wetGain = 0.0f;

    void prepare(double rate);
    void reset();
    void setParams(float choir, Interval interval, const mapping::Voicing& voicing, bool snap);
    // The anti-alias low-passes for the ratios that can be heard now (setParams' last
    // step): the audible ones move as the voices' crossfades end, so the engine calls
    // this also when no value changed.
    void followAudibleRatios(bool snap);
    void flushState();

    // The choir counts as active while its amount ramp is non-zero.
    bool isActive() const { return amount.target != 0.0f || amount.value() != 0.0f; }

    // One sample while the choir is active; x is the mono input.
    void process(float x, float& outL, float& outR);

    // One sample while the choir is inactive: every state moves on, nothing is heard.
    void advance(float x);

    // Longest run advanceRun takes.
    static constexpr int kMaxRun = 64;

    // n samples of advance. The voices skip their samples (PitchShifter::skipRun): nothing
    // of them is heard until the choir comes in, when their windows follow the clock again.
    void advanceRun(const float* x, int n);

    // The duck sample by sample with its states held in registers: taken from the choir
    // before a run, kept after it. A caller can run the anti-alias low-passes on its output
    // beside a filter of its own.
    struct DuckLanes {
        simd::F4 env; // lane 0 the fast envelope, lane 1 the slow one
        simd::F4 attack, release;
        float glide, gain;

        explicit DuckLanes(const Harmony& h);
        // The ducked input of the next sample.
        KELVO_KERNEL float step(float x);
        void keep(Harmony& h) const;
    };

    // advanceRun with the duck and the anti-alias low-passes of x already run (the upward
    // voices' input of sample i at both[2 i], the other one at both[2 i + 1]).
    void advanceRunAntiAliased(const float* x, const float* both, int n);

    // n samples of process. The per-sample gains go first (constants when no ramp moves and
    // the mix is current), then the doubler, the duck and the anti-alias filters; then each
    // voice runs through the stretches in which whether it is heard stays the same (unheard
    // stretches skip, as in advanceRun), and the mix comes last. The doubler outputs and
    // presence gains of every sample are kept for presenceRun.
    void processRun(const float* x, float* outL, float* outR, float* dryGains, int n);

    // processRun with the duck and the anti-alias low-passes of x already run, as for
    // advanceRunAntiAliased.
    void processRunAntiAliased(const float* x, const float* both, float* outL, float* outR, float* dryGains, int n);

    // presence over the n samples of the last processRun, each with its own doubler output
    // and presence gain; left and right side by side.
    void presenceRun(float* l, float* r, int n);

    // n samples of advance(0). With the envelopes at zero, the duck where its glide toward 1
    // no longer moves it and the anti-alias filters rung out, every voice is fed exact zeros,
    // so they take them in one piece.
    void advanceSilence(int n);

    // Presence filter of the harmony signal, in place; the doubler joins here.
    void presence(float& l, float& r);

    // The engine keeps calling presence until these have rung out to exact zeros.
    bool presenceRinging() const;

    // Whether the duck, anti-alias and presence runs take AVX's encoding of their four-lane
    // operations (the same bits), where this CPU has it.
    bool wideKernels = cpuHasWideKernels();

private:
    // Which voices a sample hears (bits 1, 2, 4, 8: voices 0-1, 2, 3-4, 5), from its levels.
    unsigned heardBits(float u, float dn) const;
    // The duck and both anti-alias low-passes over n samples, pA and pB their outputs.
    void antiAliasRun(const float* x, float* pA, float* pB, int n);
    void antiAliasRunWide(const float* x, float* pA, float* pB, int n);
    void runAntiAlias(const float* x, float* pA, float* pB, int n);
    // presenceRun in either encoding.
    void runPresence(float* l, float* r, int n);
    void presenceRunWide(float* l, float* r, int n);
    // advanceRun and processRun after their anti-alias runs: the gains, the doubler and the voices.
    void advanceVoices(const float* x, const float* pA, const float* pB, int n);
    void processVoices(const float* x, const float* pA, const float* pB, float* outL, float* outR, float* dryGains,
                       int n);

    // Softens fast attacks ahead of the upward voices.
    float duckedInput(float x);

    void updateMix(float a);

    // Per-sample doubler outputs and presence gains of the last processRun.
    float runDoublerL[kMaxRun] = {};
    float runDoublerR[kMaxRun] = {};
    float runPresenceGain[kMaxRun] = {};
    void designAntiAlias(SvfTPT& filter, double ratio) const;
};

// ---- Inline bodies ----

inline void Harmony::process(float x, float& outL, float& outR)
{
    const float a = amount.next();
    if (!(a == mixedAmount))
        updateMix(a);

    if (doublerLevel != 0.0f) {
        float dA, dB;
        doubler.process(x, dA, dB);
        doublerOutL = dA * doublerLevel;
        doublerOutR = dB * doublerLevel;
    } else {
        doubler.advance(x);
        doublerOutL = doublerOutR = 0.0f;
    }

    const float u = upLevel.next();
    const float dn = downLevel.next();

    const float xd = duckedInput(x);
    const float pA = upLowPass.lowPass(xd);
    const float pB = otherLowPass.lowPass(xd);

    float y0 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    if (u != 0.0f && wetGain != 0.0f) {
        y0 = voices[0].step<true>(pA);
        y1 = voices[1].step<true>(pA);
        if (otherWeight != 0.0f)
            y2 = voices[2].step<true>(pB);
        else
            voices[2].step<false>(pB);
    } else {
        voices[0].step<false>(pA);
        voices[1].step<false>(pA);
        voices[2].step<false>(pB);
    }

    float y3 = 0.0f, y4 = 0.0f, y5 = 0.0f;
    if (dn != 0.0f && wetGain != 0.0f) {
        y3 = voices[3].step<true>(x);
        y4 = voices[4].step<true>(x);
        if (otherWeight != 0.0f)
            y5 = voices[5].step<true>(x);
        else
            voices[5].step<false>(x);
    } else {
        voices[3].step<false>(x);
        voices[4].step<false>(x);
        voices[5].step<false>(x);
    }

    const float g = wetGain * kVoiceNorm * otherNorm;
    outL = ((otherWeight * y2 + y0) * u + (otherWeight * y5 + y3) * dn) * g;
    outR = ((otherWeight * y2 + y1) * u + (otherWeight * y5 + y4) * dn) * g;
}

inline void Harmony::advance(float x)
{
    amount.next();
    upLevel.next();
    downLevel.next();
    doubler.advance(x);
    doublerOutL = doublerOutR = 0.0f;
    const float xd = duckedInput(x);
    const float pA = upLowPass.lowPass(xd);
    const float pB = otherLowPass.lowPass(xd);
    voices[0].step<false>(pA);
    voices[1].step<false>(pA);
    voices[2].step<false>(pB);
    voices[3].step<false>(x);
    voices[4].step<false>(x);
    voices[5].step<false>(x);
}

inline void Harmony::advanceSilence(int n)
{
    const bool atRest = envFast == 0.0f && envSlow == 0.0f && 1.0f + (duck - 1.0f) * duckGlide == duck
        && upLowPass.ic1eq == 0.0f && upLowPass.ic2eq == 0.0f && otherLowPass.ic1eq == 0.0f
        && otherLowPass.ic2eq == 0.0f;
    if (!atRest) {
        const float zeros[kMaxRun] = {};
        for (int done = 0; done < n; done += kMaxRun)
            advanceRun(zeros, std::min(kMaxRun, n - done));
        return;
    }
    for (LinearRamp* r : {&amount, &upLevel, &downLevel})
        for (int i = 0; i < n && r->remaining > 0; ++i)
            r->next();
    doubler.advanceRun(nullptr, n);
    doublerOutL = doublerOutR = 0.0f;
    for (PitchShifter& v : voices)
        v.skipRun(nullptr, n);
}

inline Harmony::DuckLanes::DuckLanes(const Harmony& h)
    : env(simd::set(h.envFast, h.envSlow, 0.0f, 0.0f)), attack(simd::set(h.fastAttack, h.slowAttack, 0.0f, 0.0f)),
      release(simd::set(h.fastRelease, h.slowRelease, 0.0f, 0.0f)), glide(h.duckGlide), gain(h.duck)
{}

// Each attack coefficient is below its release one, so of the two candidate envelope steps
// the one duckedInput's comparison picks is the larger (a rising envelope moves less of the
// way down with the smaller coefficient, a falling one keeps more with the larger), and
// rounding keeps that order.
KELVO_KERNEL inline float Harmony::DuckLanes::step(float x)
{
    using namespace simd;
    const F4 ax = absolute(splat(x));
    const F4 diff = env - ax;
    env = simd::max(ax + diff * attack, ax + diff * release);
    alignas(16) float e[4];
    store(e, env);
    const float q = e[0] > 1e-9f ? std::min(1.0f, 1.5f * e[1] / e[0]) : 1.0f;
    gain = q + (gain - q) * glide;
    return gain * x;
}

inline void Harmony::DuckLanes::keep(Harmony& h) const
{
    alignas(16) float e[4];
    simd::store(e, env);
    h.envFast = e[0];
    h.envSlow = e[1];
    h.duck = gain;
}

inline void Harmony::presence(float& l, float& r)
{
    float yl = presenceLowPassL.lowPass(l) * presenceGain + doublerOutL;
    yl = presenceHighPassL[0].highPass(yl);
    l = presenceHighPassL[1].highPass(yl);
    float yr = presenceLowPassR.lowPass(r) * presenceGain + doublerOutR;
    yr = presenceHighPassR[0].highPass(yr);
    r = presenceHighPassR[1].highPass(yr);
}

inline bool Harmony::presenceRinging() const
{
    for (const SvfTPT* s : {&presenceHighPassL[0], &presenceHighPassL[1], &presenceHighPassR[0], &presenceHighPassR[1],
                            &presenceLowPassL, &presenceLowPassR}) {
        if (s->ic1eq != 0.0f || s->ic2eq != 0.0f)
            return true;
    }
    return false;
}

inline float Harmony::duckedInput(float x)
{
    const float ax = std::fabs(x);
    envFast = ax + (envFast - ax) * (envFast < ax ? fastAttack : fastRelease);
    envSlow = ax + (envSlow - ax) * (envSlow < ax ? slowAttack : slowRelease);
    const float q = envFast > 1e-9f ? std::min(1.0f, 1.5f * envSlow / envFast) : 1.0f;
    duck = q + (duck - q) * duckGlide;
    return duck * x;
}

} // namespace kelvo
