#pragma once
// The shimmer: the network's loop outputs, low-passed, pitch-shifted up and
// down by the interval, high-passed and softly saturated, returned at a level
// set by bloom and normalised by how much the loop itself sustains.

#include "engine/Params.h"
#include "engine/PitchShifter.h"
#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"
#include "engine/dsp/SvfLanes.h"
#include "engine/dsp/SvfTPT.h"

#include <algorithm>
#include <cstdint>

namespace kelvo {

class ShimmerReturn {
public:
    static constexpr std::uint32_t kSeedUpLeft = 0x5348494Du; // "SHIM"
    static constexpr std::uint32_t kSeedUpRight = 0x4D4D4552u; // "MMER"
    static constexpr std::uint32_t kSeedDownLeft = 0x444F574Eu; // "DOWN"
    static constexpr std::uint32_t kSeedDownRight = 0x4E494748u; // "NIGH"

    double sampleRate = 48000.0;
    std::int32_t controlPeriod = 32;
    SvfTPT lowPassL;
    SvfTPT lowPassR;
    SvfTPT highPassL;
    SvfTPT highPassR;
    PitchShifter upLeft;
    PitchShifter upRight;
    PitchShifter downLeft;
    PitchShifter downRight;
    LinearRamp bloom;
    float shineGlide = 0.0f;
    float shine = 0.0f;
    float targetShine = 0.0f;
    LinearRamp upLevel;
    LinearRamp downLevel;
    LinearRamp brightLaw;
    float highPassGlide = 0.0f;
    float highPassHz = 0.0f;
    float targetHighPassHz = 0.0f;
    Interval lastInterval = Interval::octave;
    float lastGrainSec = 0.0f;
    ControlGlide gain;
    float upNow = 1.0f;
    float upNowStep = 0.0f;
    float downNow = 0.0f;
    float downNowStep = 0.0f;
    float designedLowPassHz = 0.0f;
    float designedHighPassHz = 0.0f;

    void prepare(double sampleRate, int controlPeriod);
    void reset();
    void setParams(float bloom, Interval interval, float shine, Mode mode, const mapping::Voicing& voicing, bool snap);
    void control(double loopDecaySeconds, double meanDelaySeconds);
    void flushState();

    void process(float loopL, float loopR, float gate, float& outL, float& outR);

    // Longest run processRun takes.
    static constexpr int kMaxRun = 64;

    // n samples of process, each shifter through the whole run in turn. Between control
    // ticks the up and down levels either move or stay put, so whether a pair is heard is
    // the same for every sample of a run; a pair not heard skips its samples (skipRun).
    void processRun(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR, int n);

    // processRun in two parts, for a caller that steps the input low-pass beside other work:
    // the low-pass's two sections in lanes 0 and 1 (taken, stepped once per sample in order,
    // put back), then the rest of the run from the low-passed samples.
    SvfLanes inputLowPass() const { return SvfLanes(lowPassL, lowPassR); }
    void keepInputLowPass(const SvfLanes& lanes) { lanes.storeTo(lowPassL, lowPassR); }
    void processLowPassedRun(const float* xL, const float* xR, const float* gate, float* outL, float* outR, int n);

    // Whether runs take AVX's encoding of their four-lane operations (the same bits),
    // where this CPU has it.
    bool wideKernels = cpuHasWideKernels();

    // Rational soft clipper: slope 2 at zero, flat at +-2 from |y| = 3.
    static float softClip(float y);

    // The same clipper on four lanes: the input held to +-3 gives exactly +-2 there, and
    // a not-a-number stays one.
    static simd::F4 softClip(simd::F4 y);

private:
    void processRunWide(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR, int n);
    void processLowPassedRunWide(const float* xL, const float* xR, const float* gate, float* outL, float* outR, int n);
    KELVO_KERNEL void runPieces(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR,
                                int n);
    KELVO_KERNEL void runLowPassed(const float* xL, const float* xR, const float* gate, float* outL, float* outR,
                                   int n);

    // sL = (Up ? yL x up : 0) + (Down ? dL x down : nothing), likewise sR, through the
    // output high-passes; the results replace yL and yR.
    template <bool Up, bool Down>
    KELVO_KERNEL void highPassRun(float* yL, float* yR, const float* up, const float* dL, const float* dR,
                                  const float* down, int n);

    // The return gain and the shine limit of the input low-pass, recomputed when their
    // inputs move.
    Memo<4> levelLaw;
    Memo<1> shineLaw;
};

// ---- Inline bodies ----

inline void ShimmerReturn::process(float loopL, float loopR, float gate, float& outL, float& outR)
{
    gain.current += gain.step;
    upNow += upNowStep;
    downNow += downNowStep;
    const float xL = lowPassL.lowPass(loopL);
    const float xR = lowPassR.lowPass(loopR);
    float sL = 0.0f;
    float sR = 0.0f;
    if (upNowStep != 0.0f || upNow != 0.0f) {
        sL = upLeft.step<true>(xL) * upNow;
        sR = upRight.step<true>(xR) * upNow;
    } else {
        upLeft.step<false>(xL);
        upRight.step<false>(xR);
    }
    if (downNow != 0.0f || downNowStep != 0.0f) {
        sL += downLeft.step<true>(xL) * downNow;
        sR += downRight.step<true>(xR) * downNow;
    } else {
        downLeft.step<false>(xL);
        downRight.step<false>(xR);
    }
    const float g = gain.current * gate;
    outL = g * softClip(0.5f * highPassL.highPass(sL));
    outR = g * softClip(0.5f * highPassR.highPass(sR));
}

KELVO_KERNEL inline void ShimmerReturn::runPieces(const float* loopL, const float* loopR, const float* gate,
                                                  float* outL, float* outR, int n)
{
    if (n < 1)
        return;
    alignas(16) float xL[kMaxRun], xR[kMaxRun];
    SvfLanes lp = inputLowPass();
    simd::stereoRun(loopL, loopR, xL, xR, n, [&](simd::F4 x) { return lp.lowPass(x); });
    keepInputLowPass(lp);
    runLowPassed(xL, xR, gate, outL, outR, n);
}

KELVO_KERNEL inline void ShimmerReturn::runLowPassed(const float* xL, const float* xR, const float* gate, float* outL,
                                                     float* outR, int n)
{
    if (n < 1)
        return;
    alignas(16) float up[kMaxRun], down[kMaxRun], level[kMaxRun + 3];
    alignas(16) float yL[kMaxRun + 3], yR[kMaxRun + 3], dL[kMaxRun], dR[kMaxRun];
    if (gain.step == 0.0f && upNowStep == 0.0f && downNowStep == 0.0f) {
        // Adding a zero step once gives what adding it n times does.
        gain.current += gain.step;
        upNow += upNowStep;
        downNow += downNowStep;
        std::fill(level, level + n, gain.current);
        std::fill(up, up + n, upNow);
        std::fill(down, down + n, downNow);
    } else {
        float g = gain.current;
        float u = upNow;
        float d = downNow;
        for (int i = 0; i < n; ++i) {
            g += gain.step;
            u += upNowStep;
            d += downNowStep;
            level[i] = g;
            up[i] = u;
            down[i] = d;
        }
        gain.current = g;
        upNow = u;
        downNow = d;
    }
    const bool upHeard = upNowStep != 0.0f || up[0] != 0.0f;
    const bool downHeard = down[0] != 0.0f || downNowStep != 0.0f;
    if (upHeard) {
        PitchShifter::stepRunPair(upLeft, upRight, xL, xR, yL, yR, n);
    } else {
        upLeft.skipRun(xL, n);
        upRight.skipRun(xR, n);
    }
    if (downHeard) {
        PitchShifter::stepRunPair(downLeft, downRight, xL, xR, dL, dR, n);
    } else {
        downLeft.skipRun(xL, n);
        downRight.skipRun(xR, n);
    }
    // The heard voices' sum through the high-pass, back into yL and yR.
    if (upHeard && downHeard)
        highPassRun<true, true>(yL, yR, up, dL, dR, down, n);
    else if (upHeard)
        highPassRun<true, false>(yL, yR, up, dL, dR, down, n);
    else if (downHeard)
        highPassRun<false, true>(yL, yR, up, dL, dR, down, n);
    else
        highPassRun<false, false>(yL, yR, up, dL, dR, down, n);

    // The gains and the clipper four samples at a time (the tail group's extra lanes
    // are computed and dropped).
    const int whole = n / 4 * 4;
    for (int i = whole; i < n; ++i)
        level[i] *= gate[i];
    for (int i = n; i < (n + 3) / 4 * 4; ++i)
        yL[i] = yR[i] = level[i] = 0.0f;
    const simd::F4 half = simd::splat(0.5f);
    for (int i = 0; i < n; i += 4) {
        const simd::F4 gains = i < whole ? simd::load(level + i) * simd::load(gate + i) : simd::load(level + i);
        const simd::F4 l = gains * softClip(half * simd::load(yL + i));
        const simd::F4 r = gains * softClip(half * simd::load(yR + i));
        if (i + 4 <= n) {
            simd::store(outL + i, l);
            simd::store(outR + i, r);
        } else {
            alignas(16) float tl[4], tr[4];
            simd::store(tl, l);
            simd::store(tr, r);
            for (int j = 0; i + j < n; ++j) {
                outL[i + j] = tl[j];
                outR[i + j] = tr[j];
            }
        }
    }
}

inline float ShimmerReturn::softClip(float y)
{
    if (y <= -3.0f)
        return -2.0f;
    if (y >= 3.0f)
        return 2.0f;
    const float y2 = y * y;
    return 2.0f * y * (y2 + 27.0f) / (9.0f * y2 + 27.0f);
}

inline simd::F4 ShimmerReturn::softClip(simd::F4 y)
{
    using namespace simd;
    const F4 c = min(splat(3.0f), max(splat(-3.0f), y));
    const F4 c2 = c * c;
    return splat(2.0f) * c * (c2 + splat(27.0f)) / (splat(9.0f) * c2 + splat(27.0f));
}

template <bool Up, bool Down>
KELVO_KERNEL inline void ShimmerReturn::highPassRun(float* yL, float* yR, const float* up, const float* dL,
                                                    const float* dR, const float* down, int n)
{
    using namespace simd;
    // The sums first, four samples at a time, then the rest one by one.
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 sumL = splat(0.0f);
        F4 sumR = splat(0.0f);
        if constexpr (Up) {
            const F4 u = load(up + i);
            sumL = load(yL + i) * u;
            sumR = load(yR + i) * u;
        }
        if constexpr (Down) {
            const F4 d = load(down + i);
            sumL = sumL + load(dL + i) * d;
            sumR = sumR + load(dR + i) * d;
        }
        store(yL + i, sumL);
        store(yR + i, sumR);
    }
    for (; i < n; ++i) {
        float sumL = 0.0f;
        float sumR = 0.0f;
        if constexpr (Up) {
            sumL = yL[i] * up[i];
            sumR = yR[i] * up[i];
        }
        if constexpr (Down) {
            sumL = sumL + dL[i] * down[i];
            sumR = sumR + dR[i] * down[i];
        }
        yL[i] = sumL;
        yR[i] = sumR;
    }
    SvfLanes hp(highPassL, highPassR);
    stereoRun(yL, yR, yL, yR, n, [&](F4 x) { return hp.highPass(x); });
    hp.storeTo(highPassL, highPassR);
}

} // namespace kelvo
