#pragma once
// One topology-preserving (trapezoidal) state-variable filter section.

#include <algorithm>
#include <cmath>

namespace kelvo {

// The coefficients are held doubled (2 a1, 2 a2, 2 a3 of the textbook form): the state
// update 2 band - ic1eq then needs no doubling on the recursion, and band and low are halves
// of the doubled sums (scaling by two is exact, so the bits are the same).
struct SvfTPT {
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float k = 0.0f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;

    // Twice the low-pass and twice the band-pass output of one step.
    struct Doubled {
        float low2;
        float band2;
    };

    // Damping values of the Butterworth cascades the stages use.
    static constexpr double kButterworth4a = 1.8477590655217213; // 2 cos(pi/8)
    static constexpr double kButterworth4b = 0.7653668441552379; // 2 cos(3 pi/8)
    static constexpr double kButterworth2 = 1.4142271248762552; // 1 / 0.7071

    // Coefficients only; the integrator states are left as they are.
    void design(double cutoffHz, double damping, double sampleRate)
    {
        const double fc = std::min(cutoffHz, 0.49 * sampleRate);
        const double g = std::tan(M_PI * fc / sampleRate);
        const double A1 = 1.0 / (1.0 + g * (g + damping));
        const double A2 = g * A1;
        a1 = static_cast<float>(2.0 * A1);
        a2 = static_cast<float>(2.0 * A2);
        a3 = static_cast<float>(2.0 * g * A2);
        k = static_cast<float>(damping);
    }

    void reset() { ic1eq = ic2eq = 0.0f; }

    // One step of the states.
    Doubled tickDoubled(float x)
    {
        const float e = x - ic2eq;
        const float band2 = a1 * ic1eq + a2 * e;
        const float low2 = (ic2eq + ic2eq) + a2 * ic1eq + a3 * e;
        ic1eq = band2 - ic1eq;
        ic2eq = low2 - ic2eq;
        return {low2, band2};
    }

    float lowPass(float x) { return 0.5f * tickDoubled(x).low2; }
    float bandPass(float x) { return 0.5f * tickDoubled(x).band2; }
    // k band as (k / 2) (2 band): the same product, one halving fewer.
    float highPass(float x)
    {
        const Doubled d = tickDoubled(x);
        return x - (0.5f * k) * d.band2 - 0.5f * d.low2;
    }
    // gainTerm = k * (A - 1) for a linear peak gain A, precomputed by the owner.
    float bell(float x, float gainTerm) { return x + (0.5f * gainTerm) * tickDoubled(x).band2; }
};

} // namespace kelvo
