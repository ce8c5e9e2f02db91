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
        using namespace simd;
        const float lo = tintLow.target, hi = tintHigh.target;
        const F4 lo4 = splat(lo), hi4 = splat(hi);
        const F4 coef = set(tintCoefL, tintCoefR, 0.0f, 0.0f);
        F4 state = set(tintStateL, tintStateR, 0.0f, 0.0f);
        F4 largest = splat(0.0f);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const F4 xL = load(l + i), xR = load(r + i);
            F4 lowL, lowR;
            onePoleLowPassPair4(coef, state, xL, xR, lowL, lowR);
            const F4 yL = lowL * lo4 + (xL - lowL) * hi4;
            const F4 yR = lowR * lo4 + (xR - lowR) * hi4;
            store(l + i, yL);
            store(r + i, yR);
            largest = max(absolute(yL), largest);
            largest = max(absolute(yR), largest);
        }
        alignas(16) float st[4];
        store(st, state);
        tintStateL = st[0];
        tintStateR = st[1];
        float peak = largestLane(largest);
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
