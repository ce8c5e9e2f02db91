/*
 * Crossfades a value along a smoothstep curve, latching targets. setTarget starts a fade only when
 * none is running; otherwise the value waits in pending. Each next() call steps remaining down.
 * When a fade ends, next() starts a new fade toward pending if pending differs from the target
 * just reached.
 */
#pragma once
// Latched smoothstep crossfade: a target arriving mid-fade waits until the fade ends.

#include <algorithm>

namespace kelvo {

struct SmoothstepFade {
    float current = 0.0f;
    float from = 0.0f;
    float to = 0.0f;
    float pending = 0.0f;
    int length = 1;
    int remaining = 0;

    void setLength(int steps)
    {
        length = std::max(1, steps);
        remaining = 0;
        current = from = pending = to;
    }

    void setTarget(float v, bool snap)
    {
        pending = v;
        if (snap) {
            current = from = to = v;
            remaining = 0;
            return;
        }
        // Mid-fade targets only update pending.
        if (remaining < 1 && v != to) {
            from = to;
            to = v;
            remaining = length;
        }
    }

    float next()
    {
        if (remaining < 1)
            return to;
        --remaining;
        if (remaining == 0) {
            current = to;
            const float finished = to;
            if (pending != to) {
                from = to;
                to = pending;
                remaining = length;
            }
            return finished;
        }
        // With length 4 and remaining 3, p = 0.25, so the blend weight is 0.0625 * 2.5 = 0.15625.
        const float p = 1.0f - static_cast<float>(remaining) / static_cast<float>(length);
        current = from + (to - from) * p * p * (3.0f - 2.0f * p);
        return current;
    }
};

} // namespace kelvo
