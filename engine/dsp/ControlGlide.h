#pragma once
// A value computed once per control tick and interpolated per sample over the next tick.

namespace kelvo {

struct ControlGlide {
    float current = 0.0f;
    float step = 0.0f;
    float target = 0.0f;

    // Once per control tick; any residue of the previous glide is dropped.
    void retarget(float v, int controlPeriod)
    {
        current = target;
        target = v;
        step = (v - current) / static_cast<float>(controlPeriod);
    }

    void snapTo(float v)
    {
        current = target = v;
        step = 0.0f;
    }

    float advance()
    {
        current += step;
        return current;
    }
};

} // namespace kelvo
