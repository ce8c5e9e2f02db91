#pragma once
// The shimmer: the network's loop outputs, low-passed, pitch-shifted up and
// down by the interval, high-passed and softly saturated, returned at a level
// set by bloom and normalised by how much the loop itself sustains.

#include "Params.h"
#include "PitchShifter.h"
#include "dsp/ControlGlide.h"
#include "dsp/LinearRamp.h"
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
};

} // namespace kelvo
