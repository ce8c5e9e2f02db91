#pragma once
// First-order building blocks: the one-pole TPT filter and the one-pole smoother.

#include <algorithm>
#include <cmath>

namespace kelvo {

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

    float lowPass(float x)
    {
        const float v = (x - s) * G;
        const float low = s + v;
        s = low + v;
        return low;
    }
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
