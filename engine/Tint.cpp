#include "engine/Tint.h"

#include "engine/dsp/OnePole.h"
#include "engine/dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

constexpr double kSplitHz = 800.0;

// One sample of the tilt: the split's low band times lo plus the rest times hi.
inline float tiltStep(float& state, float coef, float x, float lo, float hi)
{
    const float low = onePoleLowPass(coef, state, x);
    return low * lo + (x - low) * hi;
}

} // namespace

void Tint::prepare(double sampleRate)
{
    tintLow.setLength(LinearRamp::stepsFor(0.03, sampleRate));
    tintHigh.setLength(LinearRamp::stepsFor(0.03, sampleRate));
    tintCoefL = tintCoefR = OnePoleTPT::coefficient(kSplitHz, sampleRate);
}

void Tint::reset()
{
    tintStateL = tintStateR = 0.0f;
}

float Tint::tilt(float* l, float* r, int n)
{
    if (tintLow.remaining <= 0 && tintHigh.remaining <= 0) {
        // Settled gains: the two channels' splits side by side, four samples at a time; the
        // gains and the peak (which a not-a-number sample never wins) four samples wide.
        const float lo = tintLow.target, hi = tintHigh.target;
        SettledGroups groups(*this);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            simd::F4 yL, yR;
            groups.tilt(l + i, r + i, yL, yR);
        }
        groups.keep(*this);
        float peak = groups.peak();
        for (; i < n; ++i) {
            l[i] = tiltStep(tintStateL, tintCoefL, l[i], lo, hi);
            r[i] = tiltStep(tintStateR, tintCoefR, r[i], lo, hi);
            peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
        }
        return peak;
    }
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float lo = tintLow.next();
        const float hi = tintHigh.next();
        l[i] = tiltStep(tintStateL, tintCoefL, l[i], lo, hi);
        r[i] = tiltStep(tintStateR, tintCoefR, r[i], lo, hi);
        peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    }
    return peak;
}

} // namespace kelvo
