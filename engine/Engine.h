#pragma once
// The stereo shimmer reverb engine.

#include "Params.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

class Engine {
public:
    // Hold state of one meter: a new peak shows at once, a lower one only when
    // the hold has run out, and then as the largest value seen during it.
    struct PeakHold {
        float held = 0.0f;
        float maxSince = 0.0f;
        int countdown = 0;
    };

    // n = samples covered by this update.
    float holdPeak(PeakHold& h, float v, int n) const
    {
        v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 10000.0f);
        h.countdown -= n;
        if (v >= h.held) {
            h.held = v;
            h.maxSince = 0.0f;
            h.countdown = holdSamples;
        } else {
            h.maxSince = std::max(h.maxSince, v);
            if (h.countdown <= 0) {
                h.held = h.maxSince;
                h.maxSince = 0.0f;
                h.countdown = holdSamples;
            }
        }
        return h.held;
    }

private:
    int holdSamples = 4800; // max(1, int(0.1 * sampleRate)) once prepared
};

} // namespace kelvo
