#pragma once
// Regeneration path behind "feed": the network's loop outputs, low-cut, scaled by a loop
// gain, softly clipped and darkened, go back into the chorus input. The loop gain is
// recomputed per control tick from a law that keeps the whole loop below unity.

#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/Simd.h"

#include <type_traits>

namespace kelvo {

struct FeedLoop {
    double sampleRate = 48000.0;
    int controlPeriod = 1;
    float hpCoefL = 0.0f;
    float hpStateL = 0.0f;
    float hpCoefR = 0.0f;
    float hpStateR = 0.0f;
    float lpCoefL = 0.0f;
    float lpStateL = 0.0f;
    float lpCoefR = 0.0f;
    float lpStateR = 0.0f;
    LinearRamp amount;
    float duckGain = 1.0f;
    float duckFallCoef = 0.0f;
    float duckRiseCoef = 0.0f;
    ControlGlide limitGain{1.0f, 0.0f, 1.0f};
    float limitFallCoef = 0.0f;
    float limitRiseCoef = 0.0f;
    float powerCoef = 0.0f;
    float power = 0.0f;
    float energy = 0.0f;
    ControlGlide loopGain;
    float gateHold = 0.0f;
    float gateHoldCoef = 0.0f;

    void prepare(double rate, int period);
    void reset();
    void setParams(float feed, bool snap);
    void control(float levelDb, double loopT60, double meanDelaySec, double pathSec, float headroom, float haze,
                 float shimmerDb, float gateLevel, float rateHz);
    void flushState();

    // Rational tanh approximation scaled to -1 dBFS; exactly +-0.8912509 from |d| >= 3.
    static float saturate(float d);

    // inL, inR: the network's loop outputs of the previous sample.
    void process(float inL, float inR, float& outL, float& outR);

    // n samples of process, the states held in registers for the run and the two channels
    // side by side (the loop and limit gains glide in lanes 0-1 and 2-3 of one vector); four
    // samples at a time, the clipper, which keeps no state, runs on all four between the filters,
    // and the output low-pass of each four runs beside the input high-pass of the next.
    void processRun(const float* inL, const float* inR, float* outL, float* outR, int n);

    // processRun with another filter of the same input stepped beside it, so that the two
    // recursions overlap: side(x) gets sample i with left in lane 0 and right in lane 1 (lanes
    // 2 and 3 carry other values, as under simd::stereoRun) and returns its output in the
    // same lanes, which go to sideL[i] and sideR[i]. Samples go through side in order. Inlined
    // into the caller, in the caller's encoding.
    template <typename Side>
    KELVO_KERNEL void processRunBeside(const float* inL, const float* inR, float* outL, float* outR, float* sideL,
                                       float* sideR, int n, Side&& side)
    {
        runPieces(inL, inR, outL, outR, n, sideL, sideR, side);
    }

    // Whether runs take AVX's encoding of their four-lane operations (the same bits),
    // where this CPU has it.
    bool wideKernels = cpuHasWideKernels();

private:
    void processRunWide(const float* inL, const float* inR, float* outL, float* outR, int n);
    // No filter beside the run.
    struct NoSide {
        simd::F4 operator()(simd::F4 x) const { return x; }
    };
    template <typename Side = NoSide>
    void runPieces(const float* inL, const float* inR, float* outL, float* outR, int n, float* sideL = nullptr,
                   float* sideR = nullptr, Side&& side = NoSide{});

    // The duck target and the parts of the loop gain law, recomputed only when their inputs move.
    Memo<1> duckLaw;
    Memo<9> wholeLaw;
    Memo<4> floorLaw;
    Memo<1> shimmerPowerLaw;
    Memo<3> scaleLaw;
    Memo<1> floorPowerLaw;

    // saturate lane by lane.
    static simd::F4 saturate(simd::F4 d);

    // The loop gain law (before the duck) from its parts.
    double gainLawParts(double loopT60, double meanDelaySec, double pathSec, double H, double shimmerDb, double rateHz,
                        double haze, double feed, double headroom);
};

// ---- Inline bodies ----

inline float FeedLoop::saturate(float d)
{
    if (!(d > -3.0f))
        return -0.8912509f; // also NaN
    if (d >= 3.0f)
        return 0.8912509f;
    const float d2 = d * d;
    return 0.8912509f * d * (d2 + 27.0f) / (9.0f * d2 + 27.0f);
}

inline void FeedLoop::process(float inL, float inR, float& outL, float& outR)
{
    const float g = loopGain.advance();
    const float lg = limitGain.advance();
    const float aL = (inL - onePoleLowPass(hpCoefL, hpStateL, inL)) * g;
    const float aR = (inR - onePoleLowPass(hpCoefR, hpStateR, inR)) * g;
    energy += (aL * aL + aR * aR) * 0.5f;
    const float sL = saturate(lg * aL * 1.1220185f);
    const float sR = saturate(lg * aR * 1.1220185f);
    outL = onePoleLowPass(lpCoefL, lpStateL, sL);
    outR = onePoleLowPass(lpCoefR, lpStateR, sR);
}

template <typename Side>
KELVO_KERNEL inline void FeedLoop::runPieces(const float* inL, const float* inR, float* outL, float* outR, int n,
                                             float* sideL, float* sideR, Side&& side)
{
    using namespace simd;
    constexpr bool kSide = !std::is_same_v<std::decay_t<Side>, NoSide>;
    F4 gains = set(loopGain.current, loopGain.current, limitGain.current, limitGain.current);
    const F4 steps = set(loopGain.step, loopGain.step, limitGain.step, limitGain.step);
    F4 hp = set(hpStateL, hpStateR, 0.0f, 0.0f), lp = set(lpStateL, lpStateR, 0.0f, 0.0f);
    const F4 hpCoef = set(hpCoefL, hpCoefR, 0.0f, 0.0f);
    const F4 lpCoef = set(lpCoefL, lpCoefR, 0.0f, 0.0f);
    const F4 drive = splat(1.1220185f), half = splat(0.5f);
    float e = energy;
    // Lanes 0-1: the low-cut signal times the loop gain; lanes 2-3: that times the limit
    // gain and the drive.
    const auto gain = [&](F4 x) KELVO_KERNEL {
        gains = gains + steps;
        const F4 a = (x - onePoleLowPass(hpCoef, hp, x)) * gains;
        return joinLowHalves(a, highHalves(gains) * a * drive);
    };
    // A group of four samples' gained signals: the path's energy, sample by sample in order,
    // and the saturated samples as (left, right) pairs in s01 and s23.
    F4 s01 = splat(0.0f), s23 = splat(0.0f);
    const auto saturateGroup = [&](F4 aL, F4 aR, F4 dL, F4 dR) KELVO_KERNEL {
        transpose(aL, aR, dL, dR);
        alignas(16) float sq[4];
        store(sq, (aL * aL + aR * aR) * half);
        e += sq[0];
        e += sq[1];
        e += sq[2];
        e += sq[3];
        interleave(saturate(dL), saturate(dR), s01, s23);
    };
    const auto storePairs = [](float* l, float* r, F4 o0, F4 o1, F4 o2, F4 o3) KELVO_KERNEL {
        F4 left, right;
        deinterleave(joinLowHalves(o0, o1), joinLowHalves(o2, o3), left, right);
        store(l, left);
        store(r, right);
    };
    const auto storeGroup = [&](int at, F4 o0, F4 o1, F4 o2, F4 o3)
                                KELVO_KERNEL { storePairs(outL + at, outR + at, o0, o1, o2, o3); };
    // The side filter on a group of four samples, beside the gains of the same group.
    const auto sideGroup = [&](int at, F4 lo, F4 hi) KELVO_KERNEL {
        if constexpr (kSide) {
            const F4 b0 = side(lo), b1 = side(highHalves(lo)), b2 = side(hi), b3 = side(highHalves(hi));
            storePairs(sideL + at, sideR + at, b0, b1, b2, b3);
        }
    };
    // The output low-pass of each group steps beside the input high-pass of the next, so that
    // the two recursions overlap.
    int i = 0;
    if (n >= 4) {
        F4 lo, hi;
        interleave(load(inL), load(inR), lo, hi);
        const F4 aL = gain(lo), aR = gain(highHalves(lo)), dL = gain(hi), dR = gain(highHalves(hi));
        sideGroup(0, lo, hi);
        saturateGroup(aL, aR, dL, dR);
        for (i = 4; i + 4 <= n; i += 4) {
            interleave(load(inL + i), load(inR + i), lo, hi);
            const F4 nL = gain(lo);
            const F4 o0 = onePoleLowPass(lpCoef, lp, s01);
            const F4 nR = gain(highHalves(lo));
            const F4 o1 = onePoleLowPass(lpCoef, lp, highHalves(s01));
            const F4 mL = gain(hi);
            const F4 o2 = onePoleLowPass(lpCoef, lp, s23);
            const F4 mR = gain(highHalves(hi));
            const F4 o3 = onePoleLowPass(lpCoef, lp, highHalves(s23));
            sideGroup(i, lo, hi);
            storeGroup(i - 4, o0, o1, o2, o3);
            saturateGroup(nL, nR, mL, mR);
        }
        const F4 o0 = onePoleLowPass(lpCoef, lp, s01), o1 = onePoleLowPass(lpCoef, lp, highHalves(s01));
        const F4 o2 = onePoleLowPass(lpCoef, lp, s23), o3 = onePoleLowPass(lpCoef, lp, highHalves(s23));
        storeGroup(i - 4, o0, o1, o2, o3);
    }
    for (; i < n; ++i) {
        const F4 x = set(inL[i], inR[i], 0.0f, 0.0f);
        const F4 y = gain(x);
        alignas(16) float v[4];
        if constexpr (kSide) {
            store(v, side(x));
            sideL[i] = v[0];
            sideR[i] = v[1];
        }
        store(v, y);
        e += (v[0] * v[0] + v[1] * v[1]) * 0.5f;
        const F4 o = onePoleLowPass(lpCoef, lp, set(saturate(v[2]), saturate(v[3]), 0.0f, 0.0f));
        store(v, o);
        outL[i] = v[0];
        outR[i] = v[1];
    }
    alignas(16) float g[4], h[4], l[4];
    store(g, gains);
    store(h, hp);
    store(l, lp);
    loopGain.current = g[0];
    limitGain.current = g[2];
    hpStateL = h[0];
    hpStateR = h[1];
    lpStateL = l[0];
    lpStateR = l[1];
    energy = e;
}

inline simd::F4 FeedLoop::saturate(simd::F4 d)
{
    const simd::F4 ceiling = simd::splat(0.8912509f), three = simd::splat(3.0f);
    const simd::F4 d2 = d * d;
    const simd::F4 r = ceiling * d * (d2 + simd::splat(27.0f)) / (simd::splat(9.0f) * d2 + simd::splat(27.0f));
    const simd::F4 upper = simd::selectAtMost(three, d, ceiling, r);
    return simd::selectGreater(d, simd::splat(-3.0f), upper, simd::splat(-0.8912509f));
}

} // namespace kelvo
