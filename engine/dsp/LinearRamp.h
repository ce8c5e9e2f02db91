#pragma once
// Linear glide toward a target over a fixed number of steps (samples or control ticks).

#include <algorithm>

namespace kelvo {

struct LinearRamp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int length = 1;
    int remaining = 0;

    // Ramp times convert to steps by truncation: int(seconds * rate), at least 1.
    static int stepsFor(double seconds, double rate) { return std::max(1, static_cast<int>(seconds * rate)); }

    void setLength(int steps)
    {
        length = std::max(1, steps);
        remaining = 0;
        current = target;
    }

    void setTarget(float v, bool snap)
    {
        if (snap) {
            current = target = v;
            remaining = 0;
            return;
        }
        if (!(v == target)) { // NaN on either side counts as a change
            target = v;
            remaining = length;
            step = (v - current) / static_cast<float>(length);
        }
    }

    float next()
    {
        if (remaining <= 0)
            return target;
        --remaining;
        current = remaining == 0 ? target : current + step;
        return current;
    }

    // n steps of next(); a settled ramp no longer changes.
    void advance(int n)
    {
        for (int k = 0; k < n && remaining > 0; ++k)
            next();
    }

    float value() const { return remaining > 0 ? current : target; }
    bool isGliding() const { return remaining > 0; }
};

} // namespace kelvo
