#pragma once
// "tint": the wet signal tilted around 800 Hz, the band below the split times one gain and
// the rest times another (up to +-6 dB at the ends, the two gains each other's inverse).

#include "engine/dsp/Denormal.h"
#include "engine/dsp/LinearRamp.h"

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

inline void Tint::setParams(float tint, bool snap)
{
    tintLow.setTarget(std::pow(10.0f, -0.3f * tint), snap);
    tintHigh.setTarget(std::pow(10.0f, 0.3f * tint), snap);
}

} // namespace kelvo
