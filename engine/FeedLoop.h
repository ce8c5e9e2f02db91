#pragma once
// Regeneration path behind "feed": the network's loop outputs, low-cut, scaled by a loop
// gain, softly clipped and darkened, go back into the chorus input. The loop gain is
// recomputed per control tick from a law that keeps the whole loop below unity.

#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"
#include "engine/dsp/Simd.h"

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
    static float saturate(float d)
    {
        if (!(d > -3.0f))
            return -0.8912509f; // also NaN
        if (d >= 3.0f)
            return 0.8912509f;
        const float d2 = d * d;
        return 0.8912509f * d * (d2 + 27.0f) / (9.0f * d2 + 27.0f);
    }

    // inL, inR: the network's loop outputs of the previous sample.
    void process(float inL, float inR, float& outL, float& outR)
    {
        const float g = loopGain.advance();
        const float lg = limitGain.advance();
        const float aL = (inL - onePole(hpCoefL, hpStateL, inL)) * g;
        const float aR = (inR - onePole(hpCoefR, hpStateR, inR)) * g;
        energy += (aL * aL + aR * aR) * 0.5f;
        const float sL = saturate(lg * aL * 1.1220185f);
        const float sR = saturate(lg * aR * 1.1220185f);
        outL = onePole(lpCoefL, lpStateL, sL);
        outR = onePole(lpCoefR, lpStateR, sR);
    }

    // n samples of process, the states held in registers for the run and the two channels
    // side by side (the loop and limit gains glide in lanes 0-1 and 2-3 of one vector); the
    // clipper, which keeps no state, runs four samples at a time between the filters.
    void processRun(const float* inL, const float* inR, float* outL, float* outR, int n)
    {
        simd::F4 gains = simd::set(loopGain.current, loopGain.current, limitGain.current, limitGain.current);
        const simd::F4 steps = simd::set(loopGain.step, loopGain.step, limitGain.step, limitGain.step);
        simd::F4 hp = simd::set(hpStateL, hpStateR, 0.0f, 0.0f), lp = simd::set(lpStateL, lpStateR, 0.0f, 0.0f);
        const simd::F4 hpCoef = simd::set(hpCoefL, hpCoefR, 0.0f, 0.0f);
        const simd::F4 lpCoef = simd::set(lpCoefL, lpCoefR, 0.0f, 0.0f);
        const simd::F4 drive = simd::splat(1.1220185f);
        float e = energy;
        for (int done = 0; done < n;) {
            const int m = n - done < kPiece ? n - done : kPiece;
            alignas(16) float dL[kPiece], dR[kPiece];
            simd::stereoRun(inL + done, inR + done, dL, dR, m, [&](simd::F4 x) KELVO_KERNEL {
                gains = gains + steps;
                const simd::F4 a = (x - onePole(hpCoef, hp, x)) * gains;
                alignas(16) float sq[4];
                simd::store(sq, a * a);
                e += (sq[0] + sq[1]) * 0.5f;
                return simd::highHalves(gains) * a * drive;
            });
            int i = 0;
            for (; i + 4 <= m; i += 4) {
                simd::store(dL + i, saturate(simd::load(dL + i)));
                simd::store(dR + i, saturate(simd::load(dR + i)));
            }
            for (; i < m; ++i) {
                dL[i] = saturate(dL[i]);
                dR[i] = saturate(dR[i]);
            }
            simd::stereoRun(dL, dR, outL + done, outR + done, m,
                            [&](simd::F4 x) KELVO_KERNEL { return onePole(lpCoef, lp, x); });
            done += m;
        }
        alignas(16) float g[4], h[4], l[4];
        simd::store(g, gains);
        simd::store(h, hp);
        simd::store(l, lp);
        loopGain.current = g[0];
        limitGain.current = g[2];
        hpStateL = h[0];
        hpStateR = h[1];
        lpStateL = l[0];
        lpStateR = l[1];
        energy = e;
    }

private:
    static constexpr int kPiece = 64;

    // The duck target and the parts of the loop gain law, recomputed only when their inputs move.
    Memo<1> duckLaw;
    Memo<9> wholeLaw;
    Memo<4> floorLaw;
    Memo<2> shareLaw;
    Memo<3> scaleLaw;
    Memo<3> gainLaw;

    // saturate lane by lane.
    static simd::F4 saturate(simd::F4 d)
    {
        const simd::F4 ceiling = simd::splat(0.8912509f), three = simd::splat(3.0f);
        const simd::F4 d2 = d * d;
        const simd::F4 r = ceiling * d * (d2 + simd::splat(27.0f)) / (simd::splat(9.0f) * d2 + simd::splat(27.0f));
        const simd::F4 upper = simd::selectAtMost(three, d, ceiling, r);
        return simd::selectGreater(d, simd::splat(-3.0f), upper, simd::splat(-0.8912509f));
    }

    static simd::F4 onePole(simd::F4 G, simd::F4& s, simd::F4 x)
    {
        const simd::F4 v = (x - s) * G;
        const simd::F4 low = s + v;
        s = low + v;
        return low;
    }

    // The loop gain law (before the duck) from its parts.
    double gainLawParts(double loopT60, double meanDelaySec, double pathSec, double H, double shimmerDb, double rateHz,
                        double haze, double feed, double headroom);

    // One-pole TPT low-pass with coefficient G and state s.
    static float onePole(float G, float& s, float x)
    {
        const float v = (x - s) * G;
        const float low = s + v;
        s = low + v;
        return low;
    }
};

} // namespace kelvo
