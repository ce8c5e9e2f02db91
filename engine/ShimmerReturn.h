#pragma once
// The shimmer: the network's loop outputs, low-passed, pitch-shifted up and
// down by the interval, high-passed and softly saturated, returned at a level
// set by bloom and normalised by how much the loop itself sustains.

#include "Params.h"
#include "PitchShifter.h"
#include "dsp/ControlGlide.h"
#include "dsp/LinearRamp.h"
#include "dsp/Memo.h"
#include "dsp/SvfLanes.h"
#include "dsp/SvfTPT.h"

#include <cstdint>

namespace kelvo {

class ShimmerReturn {
public:
    static constexpr std::uint32_t kSeedUpLeft = 0x5348494Du;    // "SHIM"
    static constexpr std::uint32_t kSeedUpRight = 0x4D4D4552u;   // "MMER"
    static constexpr std::uint32_t kSeedDownLeft = 0x444F574Eu;  // "DOWN"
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

    void process(float loopL, float loopR, float gate, float& outL, float& outR)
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

    // Longest run processRun takes.
    static constexpr int kMaxRun = 64;

    // n samples of process, each shifter through the whole run in turn. Between control
    // ticks the up and down levels either move or stay put, so whether a pair is heard is
    // the same for every sample of a run; a pair not heard skips its samples (skipRun).
    void processRun(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR, int n)
    {
        if (n < 1)
            return;
        float xL[kMaxRun], xR[kMaxRun], up[kMaxRun], down[kMaxRun], level[kMaxRun];
        float sL[kMaxRun], sR[kMaxRun], yL[kMaxRun], yR[kMaxRun];
        SvfLanes lp(lowPassL, lowPassR);
        alignas(16) float x[4];
        for (int i = 0; i < n; ++i) {
            gain.current += gain.step;
            upNow += upNowStep;
            downNow += downNowStep;
            level[i] = gain.current;
            up[i] = upNow;
            down[i] = downNow;
            simd::store(x, lp.lowPass(simd::set(loopL[i], loopR[i], 0.0f, 0.0f)));
            xL[i] = x[0];
            xR[i] = x[1];
        }
        lp.storeTo(lowPassL, lowPassR);

        if (upNowStep != 0.0f || up[0] != 0.0f) {
            PitchShifter::stepRunPair(upLeft, upRight, xL, xR, yL, yR, n);
            for (int i = 0; i < n; ++i) {
                sL[i] = yL[i] * up[i];
                sR[i] = yR[i] * up[i];
            }
        } else {
            upLeft.skipRun(xL, n);
            upRight.skipRun(xR, n);
            for (int i = 0; i < n; ++i)
                sL[i] = sR[i] = 0.0f;
        }
        if (down[0] != 0.0f || downNowStep != 0.0f) {
            PitchShifter::stepRunPair(downLeft, downRight, xL, xR, yL, yR, n);
            for (int i = 0; i < n; ++i) {
                sL[i] += yL[i] * down[i];
                sR[i] += yR[i] * down[i];
            }
        } else {
            downLeft.skipRun(xL, n);
            downRight.skipRun(xR, n);
        }

        SvfLanes hp(highPassL, highPassR);
        for (int i = 0; i < n; ++i) {
            const float g = level[i] * gate[i];
            simd::store(x, hp.highPass(simd::set(sL[i], sR[i], 0.0f, 0.0f)));
            outL[i] = g * softClip(0.5f * x[0]);
            outR[i] = g * softClip(0.5f * x[1]);
        }
        hp.storeTo(highPassL, highPassR);
    }

    // Rational soft clipper: slope 2 at zero, flat at +-2 from |y| = 3.
    static float softClip(float y)
    {
        if (y <= -3.0f)
            return -2.0f;
        if (y >= 3.0f)
            return 2.0f;
        const float y2 = y * y;
        return 2.0f * y * (y2 + 27.0f) / (9.0f * y2 + 27.0f);
    }

private:
    // The return gain and the shine limit of the input low-pass, recomputed when their
    // inputs move.
    Memo<4> levelLaw;
    Memo<1> shineLaw;
};

} // namespace kelvo
