#pragma once
// Eight-lane diffuser in front of the feedback delay network: four stages, each
// delaying its lanes by eight times, reordering and sign-flipping them and
// mixing them with an orthonormal Hadamard matrix. Layout changes (size scale,
// bell morph) crossfade over 100 ms, one stage after another.

#include "dsp/DelayLine.h"

#include <array>
#include <cstdint>

namespace kelvo {

class Diffuser {
public:
    static constexpr int kStages = 4;
    static constexpr int kLanes = 8;

    struct Stage {
        std::array<DelayLine, kLanes> lines;
        double baseMs[kLanes] = {};
        double bellMs[kLanes] = {};
        std::int32_t delay[kLanes] = {};
        std::int32_t previousDelay[kLanes] = {};
        std::int32_t permutation[kLanes] = {};
        float sign[kLanes] = {};
    };

    Stage stages[kStages];
    double sampleRate = 48000.0;
    double scale = 1.0;
    double targetScale = 1.0;
    double previousScale = 1.0;
    double bell = 0.0;
    double targetBell = 0.0;
    double previousBell = 0.0;
    float fade = 1.0f;
    float fadeStep = 1.0f;

    Diffuser();

    void prepare(double sampleRate);
    void reset();
    void setScale(double scale, bool snap);
    void setBell(double bell, bool snap);
    void applyLayout(double scale, double bell);
    void control();
    void resync();

    // One sample; lanes[0..7] in, diffused lanes out.
    void process(float* lanes)
    {
        const bool crossfading = fade < 1.0f;
        if (crossfading)
            fade = fade + fadeStep < 1.0f ? fade + fadeStep : 1.0f;
        for (int s = 0; s < kStages; ++s) {
            Stage& st = stages[s];
            float w = 1.0f;
            if (crossfading) {
                w = 4.0f * fade - static_cast<float>(s);
                w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
                w = w * w * (3.0f - 2.0f * w);
            }
            float v[kLanes];
            if (crossfading && w < 1.0f) {
                for (int k = 0; k < kLanes; ++k) {
                    st.lines[k].push(lanes[k]);
                    const float c = st.lines[k].tap(static_cast<std::uint32_t>(st.delay[k]));
                    const float p = st.lines[k].tap(static_cast<std::uint32_t>(st.previousDelay[k]));
                    v[k] = p + (c - p) * w;
                }
            } else {
                for (int k = 0; k < kLanes; ++k) {
                    st.lines[k].push(lanes[k]);
                    v[k] = st.lines[k].tap(static_cast<std::uint32_t>(st.delay[k]));
                }
            }
            for (int k = 0; k < kLanes; ++k)
                lanes[k] = st.sign[k] * v[st.permutation[k]];
            hadamard8(lanes);
        }
    }

    double meanPathSecondsLong() const;
    int maxDelaySamples() const;

    // Eight-point Walsh-Hadamard transform in natural order, scaled by 1/sqrt(8).
    static void hadamard8(float* x)
    {
        for (int h = 1; h < kLanes; h <<= 1) {
            for (int i = 0; i < kLanes; i += h << 1) {
                for (int j = i; j < i + h; ++j) {
                    const float a = x[j];
                    const float b = x[j + h];
                    x[j] = a + b;
                    x[j + h] = a - b;
                }
            }
        }
        for (int k = 0; k < kLanes; ++k)
            x[k] *= 0.35355338f;
    }

private:
    std::int32_t delayFor(int stage, int line, double scale, double bell) const;
};

} // namespace kelvo
