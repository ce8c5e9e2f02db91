#pragma once
// Smooth random motion: a fixed-seed xorshift sequence of points in [-1, 1), a new point
// each time the phase passes a whole cycle, read by Catmull-Rom interpolation between the
// middle two points (so it passes through every point and never jumps).

#include "engine/dsp/Simd.h"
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
            XorShift32 rng = state; // a local generator stays in a register
            points[3] = rng.nextBipolar();
            state = rng;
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

    // value() of four noises side by side (n[0..3] in lanes 0..3), each lane with its arithmetic.
    static simd::F4 values(const CubicNoise* n)
    {
        using namespace simd;
        F4 p[4] = {load(n[0].points), load(n[1].points), load(n[2].points), load(n[3].points)};
        transpose(p[0], p[1], p[2], p[3]); // p[k]: point k of each noise
        const F4 t = set(static_cast<float>(n[0].phase), static_cast<float>(n[1].phase), static_cast<float>(n[2].phase),
                         static_cast<float>(n[3].phase));
        const F4 t2 = t * t;
        const F4 t3 = t2 * t;
        return p[0] * (splat(-0.5f) * t3 + t2 - splat(0.5f) * t)
            + p[1] * (splat(1.5f) * t3 - splat(2.5f) * t2 + splat(1.0f))
            + p[2] * (splat(-1.5f) * t3 + splat(2.0f) * t2 + splat(0.5f) * t)
            + p[3] * (splat(0.5f) * t3 - splat(0.5f) * t2);
    }

    // The same curve of two noises side by side in double precision (a in lane 0, b in lane
    // 1), the weights in Horner form.
    static simd::D2 preciseValues(const CubicNoise& a, const CubicNoise& b)
    {
        using namespace simd;
        const D2 t = set(a.phase, b.phase);
        return set(a.points[0], b.points[0]) * (((splat(-0.5) * t + splat(1.0)) * t - splat(0.5)) * t)
            + set(a.points[1], b.points[1]) * ((splat(1.5) * t - splat(2.5)) * t * t + splat(1.0))
            + set(a.points[2], b.points[2]) * (((splat(-1.5) * t + splat(2.0)) * t + splat(0.5)) * t)
            + set(a.points[3], b.points[3]) * ((splat(0.5) * t - splat(0.5)) * t * t);
    }
};

} // namespace kelvo
