#pragma once
// First-order building blocks: the one-pole TPT filter and the one-pole smoother.

#include "engine/dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

// One step of the one-pole TPT low-pass with coefficient G and state s; returns the low-pass
// output (the high-pass output is x - low). T is a float, or a vector of lanes that each
// take the float arithmetic.
template <typename T>
inline T onePoleLowPass(T G, T& s, T x)
{
    const T v = (x - s) * G;
    const T low = s + v;
    s = low + v;
    return low;
}

// Four samples of two one-pole TPT low-passes side by side, the filters in lanes 0 and 1 of
// coef and state (lanes 2 and 3 with a coefficient of 0 keep their zero states): a holds
// four samples of the first filter's input, b of the second's; lowA and lowB take their
// low-pass outputs. The interleave lets one step tick both filters.
inline void onePoleLowPassPair4(simd::F4 coef, simd::F4& state, simd::F4 a, simd::F4 b, simd::F4& lowA, simd::F4& lowB)
{
    using namespace simd;
    F4 p, q;
    interleave(a, b, p, q); // (a0, b0, a1, b1), (a2, b2, a3, b3)
    const F4 low0 = onePoleLowPass(coef, state, p);
    const F4 low1 = onePoleLowPass(coef, state, highHalves(p));
    const F4 low2 = onePoleLowPass(coef, state, q);
    const F4 low3 = onePoleLowPass(coef, state, highHalves(q));
    deinterleave(joinLowHalves(low0, low1), joinLowHalves(low2, low3), lowA, lowB);
}

// One-pole TPT low-pass; the high-pass output is x - low.
struct OnePoleTPT {
    float G = 0.0f;
    float s = 0.0f;

    static float coefficient(double cutoffHz, double sampleRate)
    {
        const double g = std::tan(M_PI * std::min(cutoffHz, 0.49 * sampleRate) / sampleRate);
        return static_cast<float>(g / (1.0 + g));
    }

    void design(double cutoffHz, double sampleRate) { G = coefficient(cutoffHz, sampleRate); }
    void reset() { s = 0.0f; }

    float lowPass(float x) { return onePoleLowPass(G, s, x); }
    float highPass(float x) { return x - lowPass(x); }
};

// Coefficient c = exp(-1 / (tau * rate)) of a one-pole smoother running at `rate`.
inline float smootherCoefficient(double tauSeconds, double rate)
{
    return static_cast<float>(std::exp(-1.0 / (tauSeconds * rate)));
}

// y moves toward x with coefficient c: y = x + (y - x) * c.
inline float smoothToward(float y, float x, float c)
{
    return x + (y - x) * c;
}

} // namespace kelvo
