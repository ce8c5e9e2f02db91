#pragma once
// Smooth random motion: a fixed-seed xorshift sequence of points in [-1, 1), a new point
// each time the phase passes a whole cycle, read by Catmull-Rom interpolation between the
// middle two points (so it passes through every point and never jumps).

#include "engine/dsp/XorShift32.h"

#include <cstdint>

namespace kelvo {

struct CubicNoise {
    std::uint32_t seed = 1u;
    XorShift32 state;
    float points[4] = {};
    double phase = 0.0; // position between points 1 and 2
    double phaseStep = 0.0; // advance per step

    // The generator back at its seed, the first four draws as the points, phase 0.
    void reseed()
    {
        state.s = seed;
        for (float& p : points)
            p = state.nextBipolar();
        phase = 0.0;
    }

    // One step: the phase moves on; each whole cycle passed shifts the points down by one
    // and draws a new one at the top.
    void advance()
    {
        phase += phaseStep;
        while (phase >= 1.0) {
            phase -= 1.0;
            points[0] = points[1];
            points[1] = points[2];
            points[2] = points[3];
            points[3] = state.nextBipolar();
        }
    }

    // The curve at the current phase in single precision, the weights as cubics in t.
    float value() const
    {
        const auto t = static_cast<float>(phase);
        const float t2 = t * t;
        const float t3 = t2 * t;
        return points[0] * (-0.5f * t3 + t2 - 0.5f * t) + points[1] * (1.5f * t3 - 2.5f * t2 + 1.0f)
            + points[2] * (-1.5f * t3 + 2.0f * t2 + 0.5f * t) + points[3] * (0.5f * t3 - 0.5f * t2);
    }

    // The same curve in double precision, the weights in Horner form.
    double preciseValue() const
    {
        const double t = phase;
        return points[0] * (((-0.5 * t + 1.0) * t - 0.5) * t) + points[1] * ((1.5 * t - 2.5) * t * t + 1.0)
            + points[2] * (((-1.5 * t + 2.0) * t + 0.5) * t) + points[3] * ((0.5 * t - 0.5) * t * t);
    }
};

} // namespace kelvo
