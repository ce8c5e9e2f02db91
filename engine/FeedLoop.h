#pragma once
// Regeneration path behind "feed": the network's loop outputs, low-cut, scaled by a loop
// gain, softly clipped and darkened, go back into the chorus input. The loop gain is
// recomputed per control tick from a law that keeps the whole loop below unity.

#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"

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

    // n samples of process, the states held in registers for the run.
    void processRun(const float* inL, const float* inR, float* outL, float* outR, int n)
    {
        ControlGlide g = loopGain, lg = limitGain;
        float hpL = hpStateL, hpR = hpStateR, lpL = lpStateL, lpR = lpStateR, e = energy;
        for (int i = 0; i < n; ++i) {
            const float gain = g.advance();
            const float limit = lg.advance();
            const float aL = (inL[i] - onePole(hpCoefL, hpL, inL[i])) * gain;
            const float aR = (inR[i] - onePole(hpCoefR, hpR, inR[i])) * gain;
            e += (aL * aL + aR * aR) * 0.5f;
            outL[i] = onePole(lpCoefL, lpL, saturate(limit * aL * 1.1220185f));
            outR[i] = onePole(lpCoefR, lpR, saturate(limit * aR * 1.1220185f));
        }
        loopGain = g;
        limitGain = lg;
        hpStateL = hpL;
        hpStateR = hpR;
        lpStateL = lpL;
        lpStateR = lpR;
        energy = e;
    }

private:
    // The duck target and the loop gain law, recomputed only when their inputs move.
    Memo<1> duckLaw;
    Memo<9> gainLaw;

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
