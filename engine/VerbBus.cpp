#include "engine/VerbBus.h"

#include "engine/dsp/Simd.h"
#include "engine/dsp/SvfLanes.h"

namespace kelvo {

namespace {

constexpr double kSideHighPassHz = 120.0;
constexpr double kBellHz = 300.0;
constexpr double kBellK = 1.6978603249100264;
constexpr double kBellGainTerm = -0.29205421561586203; // 10^(-3/20) - 1: a -3 dB bell

} // namespace

void VerbBus::prepare(double sampleRate)
{
    sideHighPass1.design(kSideHighPassHz, SvfTPT::kButterworth4a, sampleRate);
    sideHighPass2.design(kSideHighPassHz, SvfTPT::kButterworth4b, sampleRate);
    bellL.design(kBellHz, kBellK, sampleRate);
    bellR.design(kBellHz, kBellK, sampleRate);
    bellGain = static_cast<float>(kBellK * kBellGainTerm);
}

void VerbBus::reset()
{
    sideHighPass1.reset();
    sideHighPass2.reset();
    bellL.reset();
    bellR.reset();
}

namespace {

// The verb path's cut and, with it, beside's cut on its own signal.
void cutRuns(WhereFilter& cut, float* l, float* r, const CutBeside& beside, int n)
{
    if (beside.cut != nullptr)
        WhereFilter::processRunPair(cut, l, r, *beside.cut, beside.left, beside.right, n);
    else
        cut.processRun(l, r, n);
}

} // namespace

void VerbBus::process(Fdn::Tone tone, WhereFilter& cut, float* l, float* r, float* side, int n, CutBeside beside)
{
    if (cut.enabled) {
        toneBellCutSide(tone, cut, l, r, side, n, beside);
        return;
    }
    toneBellSideRun(tone.pole, tone.poleStep, tone.stateL, tone.stateR, bellL, bellR, bellGain, sideHighPass1,
                    sideHighPass2, l, r, side, n, wideKernels);
    if (beside.cut != nullptr && beside.cut->enabled)
        beside.cut->processRun(beside.left, beside.right, n);
}

// All in one pass of four lanes: the side high-pass's sections in lanes 0 and 1, two and
// four samples behind the tone and bell of the left and right channels in lanes 2 and 3.
// Iteration i takes sample i into lanes 2-3, the side of sample i - 2 into lane 0 and lane
// 0's output of iteration i - 2 into lane 1, so that consecutive iterations meet only in the
// filters' own recursions; the first four and the last four iterations hold the lanes that
// have no sample.
namespace {
KELVO_KERNEL inline void toneBellSide(float& pole, float poleStep, float& toneL, float& toneR, SvfTPT& bellL,
                                      SvfTPT& bellR, float bellGain, SvfTPT& sideHighPass1, SvfTPT& sideHighPass2,
                                      float* vL, float* vR, float* side, int count)
{
    using namespace simd;
    F4 tp = splat(pole); // stepped in every lane alike
    const F4 tpStep = splat(poleStep);
    F4 tone = set(toneL, toneR, 0.0f, 0.0f);
    SvfLanes f(sideHighPass1, sideHighPass2, bellL, bellR);
    const F4 one = splat(1.0f), zero = splat(0.0f);
    const F4 highPassLanes = set(1.0f, 1.0f, 0.0f, 0.0f);
    // Per lane: out = (in + c * 2 band) - low for the high-passes, in + c * 2 band for the bells,
    // c being half of -k or of bellGain.
    const F4 c = set(-0.5f * sideHighPass1.k, -0.5f * sideHighPass2.k, 0.5f * bellGain, 0.5f * bellGain);
    const F4 half = splat(0.5f);
    F4 last = zero, before = zero; // the outputs of the last two iterations

    // The outputs of one iteration feed the inputs of the next but one, so the path from
    // those outputs to the lane inputs is kept short: two shuffles and a subtract.
    const auto step = [&](F4 x) KELVO_KERNEL {
        tp = tp + tpStep;
        tone = (one + tp) * x - tp * tone;
        // (left - right, lane 0's output) two samples back: lane 1 less an exact +0.
        const F4 side = pick<2, 2, 0, 0>(before, before) - pick<3, 3, 0, 0>(before, zero);
        const F4 in = pick<0, 2, 0, 1>(side, tone);
        F4 low2, band2;
        f.tickDoubled(in, low2, band2);
        before = last;
        // The bells' lanes take their sum as it stands: less an exact +0.
        const F4 sum = in + c * band2;
        last = sum - selectGreater(highPassLanes, zero, half * low2, zero);
        return last;
    };
    // One iteration on its own; lanes without a sample keep their states.
    const auto single = [&](int i) {
        const bool stereo = i < count;
        const F4 x = stereo ? set(vL[i], vR[i], 0.0f, 0.0f) : zero;
        const F4 keepTone = tone, keep1 = f.ic1eq, keep2 = f.ic2eq;
        const F4 keepPole = tp;
        alignas(16) float o[4];
        store(o, step(x));
        // Lane 0 has a sample from iteration 2 to count + 1, lane 1 from 4 to count + 3.
        const F4 active = set(i >= 2 && i < count + 2 ? 1.0f : 0.0f, i >= 4 ? 1.0f : 0.0f, stereo ? 1.0f : 0.0f,
                              stereo ? 1.0f : 0.0f);
        f.ic1eq = selectGreater(active, zero, f.ic1eq, keep1);
        f.ic2eq = selectGreater(active, zero, f.ic2eq, keep2);
        if (!stereo) {
            tone = keepTone;
            tp = keepPole;
        }
        if (i >= 4) // lane 1's output of iteration i is side sample i - 4
            side[i - 4] = o[1];
        if (stereo) {
            vL[i] = o[2];
            vR[i] = o[3];
        }
    };

    // The same iterations four at a time at the edges of a run of four or more: the lanes
    // without a sample are fixed for each, so their states are kept by constant masks.
    // Iteration i steps with its lanes' states kept where active has a 0.
    const auto masked = [&](F4 x, F4 active) KELVO_KERNEL {
        const F4 keep1 = f.ic1eq, keep2 = f.ic2eq;
        const F4 y = step(x);
        f.ic1eq = selectGreater(active, zero, f.ic1eq, keep1);
        f.ic2eq = selectGreater(active, zero, f.ic2eq, keep2);
        return y;
    };
    int i = 0;
    if (count >= 4) {
        // Iterations 0-3: the bells' lanes only, and the side's first section from iteration 2.
        const F4 bells = set(0.0f, 0.0f, 1.0f, 1.0f), firstToo = set(1.0f, 0.0f, 1.0f, 1.0f);
        F4 lo, hi;
        interleave(load(vL), load(vR), lo, hi);
        F4 y0 = masked(lo, bells);
        F4 y1 = masked(highHalves(lo), bells);
        F4 y2 = masked(hi, firstToo);
        F4 y3 = masked(highHalves(hi), firstToo);
        transpose(y0, y1, y2, y3);
        store(vL, y2);
        store(vR, y3);
        i = 4;
    }
    for (; i < 4 && i < count; ++i)
        single(i);
    for (; i + 4 <= count; i += 4) {
        F4 lo, hi;
        interleave(load(vL + i), load(vR + i), lo, hi);
        F4 y0 = step(lo);
        F4 y1 = step(highHalves(lo));
        F4 y2 = step(hi);
        F4 y3 = step(highHalves(hi));
        transpose(y0, y1, y2, y3);
        store(side + i - 4, y1);
        store(vL + i, y2);
        store(vR + i, y3);
    }
    if (count >= 4 && i == count) {
        // Iterations count to count + 3: no new samples, the side's first section for two more.
        const F4 keepTone = tone, keepPole = tp;
        const F4 bothSections = set(1.0f, 1.0f, 0.0f, 0.0f), secondOnly = set(0.0f, 1.0f, 0.0f, 0.0f);
        F4 y0 = masked(zero, bothSections);
        F4 y1 = masked(zero, bothSections);
        F4 y2 = masked(zero, secondOnly);
        F4 y3 = masked(zero, secondOnly);
        tone = keepTone;
        tp = keepPole;
        transpose(y0, y1, y2, y3);
        store(side + count - 4, y1);
        i = count + 4;
    }
    for (; i < count + 4; ++i)
        single(i);

    alignas(16) float st[4];
    store(st, tp);
    pole = st[0];
    store(st, tone);
    toneL = st[0];
    toneR = st[1];
    f.storeTo(sideHighPass1, sideHighPass2, bellL, bellR);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void toneBellSideWide(float& pole, float poleStep, float& toneL, float& toneR, SvfTPT& bellL,
                                       SvfTPT& bellR, float bellGain, SvfTPT& sideHighPass1, SvfTPT& sideHighPass2,
                                       float* vL, float* vR, float* side, int count)
{
    toneBellSide(pole, poleStep, toneL, toneR, bellL, bellR, bellGain, sideHighPass1, sideHighPass2, vL, vR, side,
                 count);
}
#endif
} // namespace

void toneBellSideRun(float& pole, float poleStep, float& toneL, float& toneR, SvfTPT& bellL, SvfTPT& bellR,
                     float bellGain, SvfTPT& sideHighPass1, SvfTPT& sideHighPass2, float* vL, float* vR, float* side,
                     int count, bool wide)
{
#if KELVO_WIDE_KERNELS
    if (wide && cpuHasWideKernels()) {
        toneBellSideWide(pole, poleStep, toneL, toneR, bellL, bellR, bellGain, sideHighPass1, sideHighPass2, vL, vR,
                         side, count);
        return;
    }
#else
    (void)wide;
#endif
    toneBellSide(pole, poleStep, toneL, toneR, bellL, bellR, bellGain, sideHighPass1, sideHighPass2, vL, vR, side,
                 count);
}

// The tone one-pole and the bell of the two channels side by side, the band cut, then the
// side signal through the side high-pass (the two sections in lanes 0 and 1, the second one
// sample behind the first).
void VerbBus::toneBellCutSide(Fdn::Tone t, WhereFilter& cut, float* vL, float* vR, float* side, int count,
                              const CutBeside& beside)
{
#if KELVO_WIDE_KERNELS
    if (wideKernels && cpuHasWideKernels()) {
        toneBellWide(t, vL, vR, count);
        cutRuns(cut, vL, vR, beside, count);
        sideHighPassWide(vL, vR, side, count);
        return;
    }
#endif
    toneBell(t, vL, vR, count);
    cutRuns(cut, vL, vR, beside, count);
    sideHighPass(vL, vR, side, count);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void VerbBus::toneBellWide(Fdn::Tone t, float* vL, float* vR, int count)
{
    toneBell(t, vL, vR, count);
}

KELVO_AVX_KERNEL void VerbBus::sideHighPassWide(const float* vL, const float* vR, float* side, int count)
{
    sideHighPass(vL, vR, side, count);
}
#endif

KELVO_KERNEL inline void VerbBus::toneBell(Fdn::Tone t, float* vL, float* vR, int count)
{
    float tp = t.pole;
    const float tpStep = t.poleStep;
    simd::F4 tone = simd::set(t.stateL, t.stateR, 0.0f, 0.0f);
    SvfLanes bell(bellL, bellR);
    const simd::F4 one = simd::splat(1.0f);
    const simd::F4 halfGain = simd::splat(0.5f * bellGain); // on twice the band output
    simd::stereoRun(vL, vR, vL, vR, count, [&](simd::F4 x) KELVO_KERNEL {
        tp += tpStep;
        const simd::F4 c = simd::splat(tp);
        tone = (one + c) * x - c * tone;
        simd::F4 low2, band2;
        bell.tickDoubled(tone, low2, band2);
        return tone + halfGain * band2;
    });
    alignas(16) float st[4];
    simd::store(st, tone);
    t.pole = tp;
    t.stateL = st[0];
    t.stateR = st[1];
    bell.storeTo(bellL, bellR);
}

KELVO_KERNEL inline void VerbBus::sideHighPass(const float* vL, const float* vR, float* side, int count)
{
    // The side high-pass's sections in lanes 0 and 1, the second two samples behind the first:
    // iteration k takes side sample k into lane 0 and lane 0's output of iteration k - 2 into
    // lane 1, so that consecutive iterations meet only in the recursions.
    SvfLanes hp(sideHighPass1, sideHighPass2);
    const simd::F4 zero = simd::splat(0.0f);
    simd::F4 last = zero, before = zero; // the outputs of the last two iterations
    const auto step = [&](float x) KELVO_KERNEL {
        simd::F4 in, unused;
        simd::interleave(simd::set(x, 0.0f, 0.0f, 0.0f), before, in, unused);
        before = last;
        last = hp.highPass(simd::joinLowHalves(in, zero));
        alignas(16) float o[4];
        simd::store(o, last);
        return o[1];
    };
    // An iteration at an edge: a lane without a sample keeps its state.
    const auto single = [&](int k) {
        const simd::F4 keep1 = hp.ic1eq, keep2 = hp.ic2eq;
        const float y = step(k < count ? vL[k] - vR[k] : 0.0f);
        const simd::F4 active = simd::set(k < count ? 1.0f : 0.0f, k >= 2 ? 1.0f : 0.0f, 0.0f, 0.0f);
        hp.ic1eq = simd::selectGreater(active, zero, hp.ic1eq, keep1);
        hp.ic2eq = simd::selectGreater(active, zero, hp.ic2eq, keep2);
        if (k >= 2)
            side[k - 2] = y;
    };
    int k = 0;
    for (; k < 2 && k < count; ++k)
        single(k);
    for (; k < count; ++k)
        side[k - 2] = step(vL[k] - vR[k]);
    for (; k < count + 2; ++k)
        single(k);
    hp.storeTo(sideHighPass1, sideHighPass2);
}

} // namespace kelvo
