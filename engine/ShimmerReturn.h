#pragma once
// The shimmer: the network's loop outputs, low-passed, pitch-shifted up and
// down by the interval, high-passed and softly saturated, returned at a level
// set by bloom and normalised by how much the loop itself sustains.

#include "engine/Params.h"
#include "engine/PitchShifter.h"
#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"
#include "engine/dsp/SvfLanes.h"
#include "engine/dsp/SvfTPT.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace kelvo {

class ShimmerReturn {
public:
    static constexpr std::uint32_t kSeedUpLeft = 0x5348494Du; // "SHIM"
    static constexpr std::uint32_t kSeedUpRight = 0x4D4D4552u; // "MMER"
    static constexpr std::uint32_t kSeedDownLeft = 0x444F574Eu; // "DOWN"
    static constexpr std::uint32_t kSeedDownRight = 0x4E494748u; // "NIGH"

    double sampleRate = 48000.0;
    std::int32_t controlPeriod = 32;
    SvfTPT lowPassL;
    SvfTPT lowPassR;
    SvfTPT highPassL;
    SvfTPT highPassR;
    PitchShifter upLeft;
    PitchShifter upRight;
    PitchShifter downLeft;
    PitchShifter downRight;
    LinearRamp bloom;
    float shineGlide = 0.0f;
    float shine = 0.0f;
    float targetShine = 0.0f;
    LinearRamp upLevel;
    LinearRamp downLevel;
    LinearRamp brightLaw;
    float highPassGlide = 0.0f;
    float highPassHz = 0.0f;
    float targetHighPassHz = 0.0f;
    Interval lastInterval = Interval::octave;
    float lastGrainSec = 0.0f;
    ControlGlide gain;
    float upNow = 1.0f;
    float upNowStep = 0.0f;
    float downNow = 0.0f;
    float downNowStep = 0.0f;
    float designedLowPassHz = 0.0f;
    float designedHighPassHz = 0.0f;

    void prepare(double sampleRate, int controlPeriod);
    void reset();
    void setParams(float bloom, Interval interval, float shine, Mode mode, const mapping::Voicing& voicing, bool snap);
    void control(double loopDecaySeconds, double meanDelaySeconds);
    void flushState();

    void process(float loopL, float loopR, float gate, float& outL, float& outR);

    // Longest run processRun takes.
    static constexpr int kMaxRun = 64;

    // n samples of process, each shifter through the whole run in turn. Between control
    // ticks the up and down levels either move or stay put, so whether a pair is heard is
    // the same for every sample of a run; a pair not heard skips its samples (skipRun).
    void processRun(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR, int n);

    // processRun in two parts, for a caller that steps the input low-pass and the output
    // high-pass beside other work: the low-pass's two sections in lanes 0 and 1 (taken,
    // stepped once per sample in order, put back), then the rest of the run from the
    // low-passed samples, handing its outputs on as they are written: then(i, m) follows the
    // writes of outL and outR at i .. i + m - 1, in order, in groups of four and a last group
    // of fewer. Inlined into the caller, in the caller's encoding.
    SvfLanes inputLowPass() const { return SvfLanes(lowPassL, lowPassR); }
    void keepInputLowPass(const SvfLanes& lanes) { lanes.storeTo(lowPassL, lowPassR); }
    template <typename Then>
    KELVO_KERNEL void processLowPassedRunThen(const float* xL, const float* xR, const float* gate, float* outL,
                                              float* outR, int n, Then&& then)
    {
        runLowPassed(xL, xR, outL, outR, n, then, ArrayGate{gate});
    }

    // processLowPassedRunThen with another pair of high-pass sections in the output
    // high-pass's idle lanes 2 and 3, and the gate made as the run goes, so that their
    // recursions overlap the high-pass's. beside.left() and beside.right() are the two sections;
    // for the group of samples i .. i + 3, beside.input(i, p, q) gives their inputs as
    // (left i, right i, left i + 1, right i + 1) in p and the next two samples likewise in q,
    // beside.gates(i) the four gates, and beside.output(p, q) takes their outputs, paired
    // alike; for a last sample on its own, beside.inputOne(i) gives (left, right) in lanes 0
    // and 1, beside.gateOne(i) its gate and beside.outputOne(y) takes lanes 2 and 3 of y.
    // Samples go through beside in order.
    template <typename Beside, typename Then>
    KELVO_KERNEL void processLowPassedRunBeside(const float* xL, const float* xR, float* outL, float* outR, int n,
                                                Beside&& beside, Then&& then)
    {
        runLowPassed(xL, xR, outL, outR, n, then, beside);
    }

    // Whether runs take AVX's encoding of their four-lane operations (the same bits),
    // where this CPU has it.
    bool wideKernels = cpuHasWideKernels();

    // Rational soft clipper: slope 2 at zero, flat at +-2 from |y| = 3.
    static float softClip(float y);

    // The same clipper on four lanes: the input held to +-3 gives exactly +-2 there, and
    // a not-a-number stays one.
    static simd::F4 softClip(simd::F4 y);

private:
    void processRunWide(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR, int n);
    KELVO_KERNEL void runPieces(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR,
                                int n);
    // Nothing after the run.
    struct NoThen {
        void operator()(int, int) const {}
    };
    // The gains' gates read from an array, and the output high-pass's idle lanes holding
    // nothing of anyone's.
    struct ArrayGate {
        static constexpr bool kSections = false;
        explicit ArrayGate(const float* g) : gate(g) {}
        const float* gate;
        SvfTPT idle2, idle3;
        SvfTPT& left() { return idle2; }
        SvfTPT& right() { return idle3; }
        simd::F4 gates(int i) const { return simd::load(gate + i); }
        float gateOne(int i) const { return gate[i]; }
        void input(int, simd::F4&, simd::F4&) const {}
        simd::F4 inputOne(int) const { return simd::splat(0.0f); }
        void output(simd::F4, simd::F4) const {}
        void outputOne(simd::F4) const {}
    };
    template <typename Then = NoThen, typename Beside = ArrayGate>
    KELVO_KERNEL void runLowPassed(const float* xL, const float* xR, float* outL, float* outR, int n,
                                   Then&& then = NoThen{}, Beside&& beside = ArrayGate{nullptr});

    // sL = (Up ? yL x up : 0) + (Down ? dL x down : nothing), likewise sR; the sums replace
    // yL and yR.
    template <bool Up, bool Down>
    KELVO_KERNEL static void voiceSums(float* yL, float* yR, const float* up, const float* dL, const float* dR,
                                       const float* down, int n);

    // The return gain and the shine limit of the input low-pass, recomputed when their
    // inputs move.
    Memo<4> levelLaw;
    Memo<1> shineLaw;
};

// ---- Inline bodies ----

inline void ShimmerReturn::process(float loopL, float loopR, float gate, float& outL, float& outR)
{
    gain.current += gain.step;
    upNow += upNowStep;
    downNow += downNowStep;
    const float xL = lowPassL.lowPass(loopL);
    const float xR = lowPassR.lowPass(loopR);
    float sL = 0.0f;
    float sR = 0.0f;
    if (upNowStep != 0.0f || upNow != 0.0f) {
        sL = upLeft.step<true>(xL) * upNow;
        sR = upRight.step<true>(xR) * upNow;
    } else {
        upLeft.step<false>(xL);
        upRight.step<false>(xR);
    }
    if (downNow != 0.0f || downNowStep != 0.0f) {
        sL += downLeft.step<true>(xL) * downNow;
        sR += downRight.step<true>(xR) * downNow;
    } else {
        downLeft.step<false>(xL);
        downRight.step<false>(xR);
    }
    const float g = gain.current * gate;
    outL = g * softClip(0.5f * highPassL.highPass(sL));
    outR = g * softClip(0.5f * highPassR.highPass(sR));
}

KELVO_KERNEL inline void ShimmerReturn::runPieces(const float* loopL, const float* loopR, const float* gate,
                                                  float* outL, float* outR, int n)
{
    if (n < 1)
        return;
    alignas(16) float xL[kMaxRun], xR[kMaxRun];
    SvfLanes lp = inputLowPass();
    simd::stereoRun(loopL, loopR, xL, xR, n, [&](simd::F4 x) { return lp.lowPass(x); });
    keepInputLowPass(lp);
    runLowPassed(xL, xR, outL, outR, n, NoThen{}, ArrayGate{gate});
}

template <typename Then, typename Beside>
KELVO_KERNEL inline void ShimmerReturn::runLowPassed(const float* xL, const float* xR, float* outL, float* outR, int n,
                                                     Then&& then, Beside&& beside)
{
    constexpr bool kSections = std::decay_t<Beside>::kSections;
    if (n < 1)
        return;
    alignas(16) float up[kMaxRun], down[kMaxRun], level[kMaxRun + 3];
    alignas(16) float yL[kMaxRun + 3], yR[kMaxRun + 3], dL[kMaxRun], dR[kMaxRun];
    if (gain.step == 0.0f && upNowStep == 0.0f && downNowStep == 0.0f) {
        // Adding a zero step once gives what adding it n times does.
        gain.current += gain.step;
        upNow += upNowStep;
        downNow += downNowStep;
        std::fill(level, level + n, gain.current);
        std::fill(up, up + n, upNow);
        std::fill(down, down + n, downNow);
    } else {
        float g = gain.current;
        float u = upNow;
        float d = downNow;
        for (int i = 0; i < n; ++i) {
            g += gain.step;
            u += upNowStep;
            d += downNowStep;
            level[i] = g;
            up[i] = u;
            down[i] = d;
        }
        gain.current = g;
        upNow = u;
        downNow = d;
    }
    const bool upHeard = upNowStep != 0.0f || up[0] != 0.0f;
    const bool downHeard = down[0] != 0.0f || downNowStep != 0.0f;
    if (upHeard) {
        PitchShifter::stepRunPair(upLeft, upRight, xL, xR, yL, yR, n);
    } else {
        upLeft.skipRun(xL, n);
        upRight.skipRun(xR, n);
    }
    if (downHeard) {
        PitchShifter::stepRunPair(downLeft, downRight, xL, xR, dL, dR, n);
    } else {
        downLeft.skipRun(xL, n);
        downRight.skipRun(xR, n);
    }
    // The heard voices' sum, back into yL and yR.
    if (upHeard && downHeard)
        voiceSums<true, true>(yL, yR, up, dL, dR, down, n);
    else if (upHeard)
        voiceSums<true, false>(yL, yR, up, dL, dR, down, n);
    else if (downHeard)
        voiceSums<false, true>(yL, yR, up, dL, dR, down, n);
    else
        voiceSums<false, false>(yL, yR, up, dL, dR, down, n);

    // The high-pass, the gains and the clipper four samples at a time; the last samples
    // through the high-pass one by one, then as a group whose extra lanes are computed and
    // dropped. Each group is handed on after the high-pass of the next, so that the caller's
    // work on it overlaps that recursion.
    using namespace simd;
    SvfLanes hp(highPassL, highPassR, beside.left(), beside.right());
    const F4 half = splat(0.5f);
    const int whole = n / 4 * 4;
    for (int i = 0; i < whole; i += 4) {
        F4 lo, hi;
        interleave(load(yL + i), load(yR + i), lo, hi);
        F4 x0 = lo, x1 = highHalves(lo), x2 = hi, x3 = highHalves(hi);
        if constexpr (kSections) {
            F4 p, q;
            beside.input(i, p, q);
            x0 = joinLowHalves(lo, p);
            x1 = pick<2, 3, 2, 3>(lo, p);
            x2 = joinLowHalves(hi, q);
            x3 = pick<2, 3, 2, 3>(hi, q);
        }
        const F4 y0 = hp.highPass(x0);
        const F4 y1 = hp.highPass(x1);
        const F4 y2 = hp.highPass(x2);
        const F4 y3 = hp.highPass(x3);
        if constexpr (kSections)
            beside.output(pick<2, 3, 2, 3>(y0, y1), pick<2, 3, 2, 3>(y2, y3));
        F4 l, r;
        deinterleave(joinLowHalves(y0, y1), joinLowHalves(y2, y3), l, r);
        const F4 gains = load(level + i) * beside.gates(i);
        store(outL + i, gains * softClip(half * l));
        store(outR + i, gains * softClip(half * r));
        if (i > 0)
            then(i - 4, 4);
    }
    if (whole > 0)
        then(whole - 4, 4);
    if (whole < n) {
        alignas(16) float y[4];
        for (int i = whole; i < n; ++i) {
            const F4 x = set(yL[i], yR[i], 0.0f, 0.0f);
            const F4 h = hp.highPass(kSections ? joinLowHalves(x, beside.inputOne(i)) : x);
            if constexpr (kSections)
                beside.outputOne(h);
            store(y, h);
            yL[i] = y[0];
            yR[i] = y[1];
            level[i] *= beside.gateOne(i);
        }
        for (int i = n; i < whole + 4; ++i)
            yL[i] = yR[i] = level[i] = 0.0f;
        const F4 gains = load(level + whole);
        alignas(16) float tl[4], tr[4];
        store(tl, gains * softClip(half * load(yL + whole)));
        store(tr, gains * softClip(half * load(yR + whole)));
        for (int j = 0; whole + j < n; ++j) {
            outL[whole + j] = tl[j];
            outR[whole + j] = tr[j];
        }
        then(whole, n - whole);
    }
    hp.storeTo(highPassL, highPassR, beside.left(), beside.right());
}

inline float ShimmerReturn::softClip(float y)
{
    if (y <= -3.0f)
        return -2.0f;
    if (y >= 3.0f)
        return 2.0f;
    const float y2 = y * y;
    return 2.0f * y * (y2 + 27.0f) / (9.0f * y2 + 27.0f);
}

inline simd::F4 ShimmerReturn::softClip(simd::F4 y)
{
    using namespace simd;
    const F4 c = min(splat(3.0f), max(splat(-3.0f), y));
    const F4 c2 = c * c;
    return splat(2.0f) * c * (c2 + splat(27.0f)) / (splat(9.0f) * c2 + splat(27.0f));
}

template <bool Up, bool Down>
KELVO_KERNEL inline void ShimmerReturn::voiceSums(float* yL, float* yR, const float* up, const float* dL,
                                                  const float* dR, const float* down, int n)
{
    using namespace simd;
    // The sums first, four samples at a time, then the rest one by one.
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 sumL = splat(0.0f);
        F4 sumR = splat(0.0f);
        if constexpr (Up) {
            const F4 u = load(up + i);
            sumL = load(yL + i) * u;
            sumR = load(yR + i) * u;
        }
        if constexpr (Down) {
            const F4 d = load(down + i);
            sumL = sumL + load(dL + i) * d;
            sumR = sumR + load(dR + i) * d;
        }
        store(yL + i, sumL);
        store(yR + i, sumR);
    }
    for (; i < n; ++i) {
        float sumL = 0.0f;
        float sumR = 0.0f;
        if constexpr (Up) {
            sumL = yL[i] * up[i];
            sumR = yR[i] * up[i];
        }
        if constexpr (Down) {
            sumL = sumL + dL[i] * down[i];
            sumR = sumR + dR[i] * down[i];
        }
        yL[i] = sumL;
        yR[i] = sumR;
    }
}

} // namespace kelvo
