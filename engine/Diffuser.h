#pragma once
// Eight-lane diffuser in front of the feedback delay network: four stages, each
// delaying its lanes by eight times, reordering and sign-flipping them and
// mixing them with an orthonormal Hadamard matrix. Layout changes (size scale,
// bell morph) crossfade over 100 ms, one stage after another.

#include "dsp/DelayLine.h"
#include "dsp/DelayBlock.h"
#include "dsp/Simd.h"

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
        if (!(fade < 1.0f)) {
            steadyStage<0>(lanes);
            steadyStage<1>(lanes);
            steadyStage<2>(lanes);
            steadyStage<3>(lanes);
            return;
        }
        fade = fade + fadeStep < 1.0f ? fade + fadeStep : 1.0f;
        fadingStage<0>(lanes);
        fadingStage<1>(lanes);
        fadingStage<2>(lanes);
        fadingStage<3>(lanes);
    }

    // Longest run processRun takes.
    static constexpr int kMaxRun = 64;

    // n samples (n <= kMaxRun) of the eight lanes in place, lane k at lanes + k * stride
    // (stride >= n rounded up to a multiple of 4). The same as n calls of process: outside
    // a crossfade each stage writes and reads its lines for the whole run and mixes four
    // samples at a time with the same butterflies.
    void processRun(float* lanes, int stride, int n)
    {
        if (fade < 1.0f) {
            for (int i = 0; i < n; ++i) {
                float x[kLanes];
                for (int k = 0; k < kLanes; ++k)
                    x[k] = lanes[k * stride + i];
                process(x);
                for (int k = 0; k < kLanes; ++k)
                    lanes[k * stride + i] = x[k];
            }
            return;
        }
        stageRun<0>(lanes, stride, n);
        stageRun<1>(lanes, stride, n);
        stageRun<2>(lanes, stride, n);
        stageRun<3>(lanes, stride, n);
    }

    double meanPathSecondsLong() const;
    int maxDelaySamples() const;

    // Eight-point Walsh-Hadamard transform in natural order, scaled by 1/sqrt(8).
    static void hadamard8(float* x)
    {
        simd::F4 a = simd::load(x);
        simd::F4 b = simd::load(x + 4);
        hadamard8(a, b);
        simd::store(x, a);
        simd::store(x + 4, b);
    }

    // The same butterflies (spans 1, 2, 4) on lanes 0..3 in a and 4..7 in b.
    static void hadamard8(simd::F4& a, simd::F4& b)
    {
        const simd::F4 flipOdd = simd::set(0.0f, -0.0f, 0.0f, -0.0f);
        const simd::F4 flipUpper = simd::set(0.0f, 0.0f, -0.0f, -0.0f);
        a = simd::evens(a) + simd::flipSigns(simd::odds(a), flipOdd);
        b = simd::evens(b) + simd::flipSigns(simd::odds(b), flipOdd);
        a = simd::lowHalves(a) + simd::flipSigns(simd::highHalves(a), flipUpper);
        b = simd::lowHalves(b) + simd::flipSigns(simd::highHalves(b), flipUpper);
        const simd::F4 sum = a + b;
        const simd::F4 difference = a - b;
        const simd::F4 norm = simd::splat(0.35355338f);
        a = sum * norm;
        b = difference * norm;
    }

    // Constant stage tables: output lane k takes line kPermutation[s][k] times kSign[s][k].
    static constexpr std::int32_t kPermutation[kStages][kLanes] = {
        {6, 2, 4, 5, 7, 0, 3, 1},
        {4, 0, 2, 6, 5, 3, 1, 7},
        {5, 4, 0, 6, 2, 7, 1, 3},
        {7, 2, 0, 6, 4, 1, 5, 3},
    };
    static constexpr float kSign[kStages][kLanes] = {
        {-1, +1, -1, -1, +1, -1, -1, -1},
        {+1, +1, +1, -1, +1, -1, +1, -1},
        {-1, -1, +1, +1, -1, +1, +1, +1},
        {-1, -1, +1, -1, -1, +1, +1, +1},
    };

private:
    std::int32_t delayFor(int stage, int line, double scale, double bell) const;

    // Sums of all baseMs and of all bellMs - baseMs, for meanPathSecondsLong.
    double sumBase = 0.0;
    double sumDiff = 0.0;

    // Every line is written before it is read, so a delay of 0 returns the sample just written.
    template <int S>
    void push(const float* lanes)
    {
        Stage& st = stages[S];
        for (int k = 0; k < kLanes; ++k)
            st.lines[k].push(lanes[k]);
    }

    // Reorder, sign and mix the eight reads v into the next stage's lanes.
    template <int S>
    static void mix(const float* v, float* lanes)
    {
        alignas(16) float y[kLanes];
        for (int k = 0; k < kLanes; ++k)
            y[k] = v[kPermutation[S][k]];
        simd::F4 a = simd::load(y) * simd::load(kSign[S]);
        simd::F4 b = simd::load(y + 4) * simd::load(kSign[S] + 4);
        hadamard8(a, b);
        simd::store(lanes, a);
        simd::store(lanes + 4, b);
    }

    template <int S>
    void steadyStage(float* lanes)
    {
        push<S>(lanes);
        const Stage& st = stages[S];
        alignas(16) float v[kLanes];
        for (int k = 0; k < kLanes; ++k)
            v[k] = st.lines[k].tap(static_cast<std::uint32_t>(st.delay[k]));
        mix<S>(v, lanes);
    }

    template <int S>
    void stageRun(float* lanes, int stride, int n)
    {
        Stage& st = stages[S];
        const int padded = (n + 3) & ~3;
        alignas(16) float v[kLanes][kMaxRun];
        for (int k = 0; k < kLanes; ++k) {
            pushThenTapRun(st.lines[k], lanes + k * stride, static_cast<std::uint32_t>(st.delay[k]), v[k], n);
            for (int i = n; i < padded; ++i)
                v[k][i] = 0.0f;
        }
        const simd::F4 norm = simd::splat(0.35355338f);
        for (int i = 0; i < padded; i += 4) {
            simd::F4 y[kLanes];
            for (int k = 0; k < kLanes; ++k)
                y[k] = simd::load(v[kPermutation[S][k]] + i) * simd::splat(kSign[S][k]);
            butterflies(y);
            for (int k = 0; k < kLanes; ++k)
                simd::store(lanes + k * stride + i, y[k] * norm);
        }
    }

    // The spans 1, 2 and 4 of the Hadamard transform, each vector one lane over time.
    static void butterflies(simd::F4* y)
    {
        butterfly(y[0], y[1]);
        butterfly(y[2], y[3]);
        butterfly(y[4], y[5]);
        butterfly(y[6], y[7]);
        butterfly(y[0], y[2]);
        butterfly(y[1], y[3]);
        butterfly(y[4], y[6]);
        butterfly(y[5], y[7]);
        butterfly(y[0], y[4]);
        butterfly(y[1], y[5]);
        butterfly(y[2], y[6]);
        butterfly(y[3], y[7]);
    }
    static void butterfly(simd::F4& a, simd::F4& b)
    {
        const simd::F4 p = a;
        a = p + b;
        b = p - b;
    }

    // During a layout crossfade stage s moves from its old to its new delays in the
    // s-th quarter of the fade, along a smoothstep.
    template <int S>
    void fadingStage(float* lanes)
    {
        float w = 4.0f * fade - static_cast<float>(S);
        w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
        w = w * w * (3.0f - 2.0f * w);
        if (!(w < 1.0f)) {
            steadyStage<S>(lanes);
            return;
        }
        push<S>(lanes);
        const Stage& st = stages[S];
        alignas(16) float v[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            const float c = st.lines[k].tap(static_cast<std::uint32_t>(st.delay[k]));
            const float p = st.lines[k].tap(static_cast<std::uint32_t>(st.previousDelay[k]));
            v[k] = p + (c - p) * w;
        }
        mix<S>(v, lanes);
    }
};

} // namespace kelvo
