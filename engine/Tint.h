#pragma once
// "tint": the wet signal tilted around 800 Hz, the band below the split times one gain and
// the rest times another (up to +-6 dB at the ends, the two gains each other's inverse).

#include "engine/dsp/Denormal.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/Simd.h"

#include <cmath>

namespace kelvo {

struct Tint {
    LinearRamp tintLow, tintHigh; // gains of the two bands, 30 ms
    float tintCoefL = 0.0f, tintStateL = 0.0f; // 800 Hz one-pole split of each channel
    float tintCoefR = 0.0f, tintStateR = 0.0f;

    void prepare(double sampleRate);
    // The split's states only: the gains keep their values until the next snapped setParams.
    void reset();
    // tint -1..1: low gain 10^(-0.3 tint), high gain 10^(0.3 tint).
    void setParams(float tint, bool snap);
    void flushState() { flushDenormals(tintStateL, tintStateR); }

    // The chunk's wet signal in place; returns its peak after the tilt (0 when n <= 0).
    // silent: the chunk is exact zeros throughout.
    float process(float* left, float* right, int n, bool silent);

    // Neither gain moves: the tilt is the split and two fixed gains, and a chunk may run
    // through it in pieces (SettledLanes, then process for the rest).
    bool settled() const { return tintLow.remaining <= 0 && tintHigh.remaining <= 0; }

    // The settled tilt four samples of each channel at a time, the two channels' splits side
    // by side in lanes 0 and 1; a chunk's caller may take the groups one by one as it goes.
    struct SettledGroups {
        simd::F4 lo, hi, coef, state;
        simd::F4 largest; // the peak so far, lane by lane (a not-a-number sample never wins)

        explicit SettledGroups(const Tint& t);
        // Four samples of each channel in place at l and r, also returned in yL and yR.
        void tilt(float* l, float* r, simd::F4& yL, simd::F4& yR);
        void keep(Tint& t) const;
        float peak() const { return simd::largestLane(largest); }
    };

    // The settled tilt four samples at a time, its split's states in lanes 2 and 3 of a
    // caller's one-pole vector (the caller's own filters in lanes 0 and 1) so that the two
    // recursions share their steps; the same arithmetic as process, sample by sample.
    struct SettledLanes {
        simd::F4 lo, hi, coef; // coef: the split's in lanes 2 and 3
        simd::F4 state; // lanes 0 and 1: left, right
        simd::F4 largest; // the peak so far, lane by lane

        explicit SettledLanes(const Tint& t);
        void keep(Tint& t) const;
        float peak() const { return simd::largestLane(largest); }
    };

private:
    // process for a chunk that is not silent or a split that is not at rest.
    float tilt(float* left, float* right, int n);
};

// ---- Per-block bodies ----

inline float Tint::process(float* left, float* right, int n, bool silent)
{
    if (silent && tintStateL == 0.0f && tintStateR == 0.0f) {
        // Zeros through a filter at rest stay zeros; only the gain ramps move.
        tintLow.advance(n);
        tintHigh.advance(n);
        return 0.0f;
    }
    return tilt(left, right, n);
}

inline Tint::SettledGroups::SettledGroups(const Tint& t)
    : lo(simd::splat(t.tintLow.target)), hi(simd::splat(t.tintHigh.target)),
      coef(simd::set(t.tintCoefL, t.tintCoefR, 0.0f, 0.0f)), state(simd::set(t.tintStateL, t.tintStateR, 0.0f, 0.0f)),
      largest(simd::splat(0.0f))
{}

inline void Tint::SettledGroups::tilt(float* l, float* r, simd::F4& yL, simd::F4& yR)
{
    using namespace simd;
    const F4 xL = load(l), xR = load(r);
    F4 lowL, lowR;
    onePoleLowPassPair4(coef, state, xL, xR, lowL, lowR);
    yL = lowL * lo + (xL - lowL) * hi;
    yR = lowR * lo + (xR - lowR) * hi;
    store(l, yL);
    store(r, yR);
    largest = max(absolute(yL), largest);
    largest = max(absolute(yR), largest);
}

inline void Tint::SettledGroups::keep(Tint& t) const
{
    alignas(16) float st[4];
    simd::store(st, state);
    t.tintStateL = st[0];
    t.tintStateR = st[1];
}

inline Tint::SettledLanes::SettledLanes(const Tint& t)
    : lo(simd::splat(t.tintLow.target)), hi(simd::splat(t.tintHigh.target)),
      coef(simd::set(0.0f, 0.0f, t.tintCoefL, t.tintCoefR)), state(simd::set(t.tintStateL, t.tintStateR, 0.0f, 0.0f)),
      largest(simd::splat(0.0f))
{}

inline void Tint::SettledLanes::keep(Tint& t) const
{
    alignas(16) float st[4];
    simd::store(st, state);
    t.tintStateL = st[0];
    t.tintStateR = st[1];
}

inline void Tint::setParams(float tint, bool snap)
{
    tintLow.setTarget(std::pow(10.0f, -0.3f * tint), snap);
    tintHigh.setTarget(std::pow(10.0f, 0.3f * tint), snap);
}

} // namespace kelvo
