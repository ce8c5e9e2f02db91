#pragma once
// Bloom envelope from the dry input: rises while a sound is sustained, is
// pushed back by fresh onsets and falls when the input stops. A cheap per-sample
// detector collects peaks; the control tick turns them into levels, onsets and
// a gate with hysteresis and hold, and steps the envelope.

#include "dsp/SvfTPT.h"

#include <cmath>

namespace kelvo {

class BloomGate {
public:
    static constexpr int kHistorySize = 64;
    static constexpr int kSmoothHistorySize = 512;

    double sampleRate = 48000.0;
    float tickSeconds = 0.0f;
    double controlRate = 1500.0;
    float peakDecayDb = 0.0f;
    float levelFallCoef = 0.0f;
    float levelRiseCoef = 0.0f;
    float attackCoef = 0.0f;
    float openReleaseCoef = 0.0f;
    float sustainCap = 0.0f;
    float releaseCoef = 0.0f;
    double releaseSec = 0.3;
    double releaseScale = 0.1;
    double releaseMax = 0.3;
    float smoothCoef = 0.0f;
    float bloomTime = 0.0f;
    SvfTPT hpL;
    SvfTPT hpR;
    float peakBroad = 0.0f;
    float peakHigh = 0.0f;
    float levelDb = -120.0f;
    float levelHighDb = -120.0f;
    float smoothedDb = -120.0f;
    float historyBroad[kHistorySize] = {};
    float historyHigh[kHistorySize] = {};
    float smoothHistory[kSmoothHistorySize] = {};
    int smoothHistoryIdx = 0;
    int smoothLookback = 1;
    int historyIdx = 0;
    int historyLookback = 1;
    float cooldown = 0.0f;
    float floorDb = -120.0f;
    bool gateOpen = false;
    float closeTimer = 0.0f;
    float sustain = 0.0f;
    float envelope = 0.0f;
    float smoothedEnvelope = 0.0f;

    void prepare(double sampleRate, int controlPeriod);
    void reset();
    void setParams(float bloom, float bloomScale);
    void setRelease(double releaseScale, double releaseMax);
    void setLoopDecay(double loopT60);
    void control();

    // Per input sample, also while the engine sleeps; returns max(|xL|, |xR|).
    float detect(float xL, float xR)
    {
        const float hL = hpL.highPass(xL);
        const float hR = hpR.highPass(xR);
        const float broad = std::fmax(std::fabs(xL), std::fabs(xR));
        peakBroad = std::fmax(peakBroad, broad);
        peakHigh = std::fmax(peakHigh, std::fmax(std::fabs(hL), std::fabs(hR)));
        smoothedEnvelope = envelope + (smoothedEnvelope - envelope) * smoothCoef;
        return broad;
    }

    void flushState();
};

} // namespace kelvo
