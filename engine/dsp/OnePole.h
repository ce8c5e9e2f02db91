#pragma once
// First-order building blocks: the one-pole TPT filter and the one-pole smoother.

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
