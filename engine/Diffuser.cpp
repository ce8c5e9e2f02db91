/*
 * Runs eight lanes through four stages of delay lines, where each stage's delays come from a base
 * table moved toward a stretched "bell" table by bell and multiplied by scale. setScale and
 * setBell only store clamped targets unless snapping; control() later adopts them and, if any
 * delay changes by whole samples, starts a crossfade from the previous delays, with fade rising to
 * 1. processRun chooses among three paths: one sample at a time while fading, a direct path that
 * writes straight into the delay buffers while every direct budget covers the run, and otherwise a
 * staged path through scratch lanes. applyLayout always calls catchUp first and zeroes the direct
 * budgets, so the direct path stops after any layout change until the budgets are raised again.
 */
#include "engine/Diffuser.h"

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

constexpr double kBaseMs[Diffuser::kStages][Diffuser::kLanes] = {
    {4.54051644, 12.3595405, 15.6314828, 22.9162946, 25.7564269, 35.216276, 39.6902785, 49.2851786},
    {1.93651747, 4.31090202, 7.47108366, 11.8210394, 12.6195274, 17.4506992, 18.9538056, 22.9414595},
    {0.177087728, 2.35512722, 3.99886016, 6.00917898, 7.0250418, 8.05226536, 10.1769127, 11.2949317},
    {0.484065572, 1.21344985, 2.22511231, 2.53266348, 3.37134372, 4.37937798, 4.94668074, 5.69789209},
};

// At 48 kHz, prepare turns this into a fadeStep of 1/4800 per sample.
constexpr double kCrossfadeSec = 0.1;

} // namespace

Diffuser::Diffuser()
{
    for (int s = 0; s < kStages; ++s) {
        // At full bell stage s is stretched 2^(s+1) times, so every stage averages about 50 ms.
        const double stretch = static_cast<double>(2 << s);
        for (int k = 0; k < kLanes; ++k) {
            // Bell times are the base times stretched, so the bell amount can interpolate linearly
            // between the two tables.
            stages[s].baseMs[k] = kBaseMs[s][k];
            stages[s].bellMs[k] = stretch * kBaseMs[s][k];
            stages[s].permutation[k] = Diffuser::kPermutation[s][k];
            stages[s].sign[k] = Diffuser::kSign[s][k];
        }
    }
    // The tables never change: their sums for the mean path are taken once.
    for (const Stage& st : stages) {
        for (int k = 0; k < kLanes; ++k) {
            sumBase += st.baseMs[k];
            // meanPathSecondsLong relies on the bell part of the mean path being linear in bell,
            // so only the difference is summed.
            sumDiff += st.bellMs[k] - st.baseMs[k];
        }
    }
}

std::int32_t Diffuser::delayFor(int stage, int line, double layoutScale, double layoutBell) const
{
    const Stage& st = stages[stage];
    // Bell 0 takes the base time exactly; for example, base 4.54 ms and bell 9.08 ms at bell 0.5
    // give 6.81 ms.
    const double m =
        layoutBell == 0.0 ? st.baseMs[line] : st.baseMs[line] + (st.bellMs[line] - st.baseMs[line]) * layoutBell;
    // That 6.81 ms at scale 1 and 48 kHz is 326.9 samples, which rounds to 327.
    return static_cast<std::int32_t>(std::lround(m * layoutScale * 0.001 * sampleRate));
}

void Diffuser::prepare(double rate)
{
    sampleRate = rate;
    catchUp();
    for (Stage& st : stages) {
        for (int k = 0; k < kLanes; ++k) {
            // Room for every layout the clamps allow (scale up to 2), and at least enough that
            // runs seldom meet the buffer end.
            long need = std::lround(std::max(st.baseMs[k], st.bellMs[k]) * 2.0 * 0.001 * rate);
            need = std::max(need + 8, 4096L);
            st.lines[k].allocate(static_cast<std::size_t>(need));
        }
    }
    // max(1, ...) keeps the step finite even if the crossfade rounds to zero samples.
    fadeStep = 1.0f / static_cast<float>(std::max(1L, std::lround(kCrossfadeSec * rate)));
    // Delays are stored in samples, so the current layout is recomputed at the new rate, and no
    // crossfade runs.
    applyLayout(scale, bell);
    fade = 1.0f;
}

void Diffuser::reset()
{
    catchUp();
    for (Stage& st : stages) {
        for (DelayLine& line : st.lines) {
            line.clear();
            // With the write index back at 0, the direct-path cursors are rebuilt from a known
            // position.
            line.writeIdx = 0;
        }
    }
    // Reset jumps straight to the target layout and skips any crossfade.
    applyLayout(targetScale, targetBell);
    fade = 1.0f;
}

void Diffuser::setScale(double value, bool snap)
{
    // The upper limit of 2 matches the headroom prepare allocates.
    targetScale = std::min(2.0, std::max(0.5, value));
    if (snap) {
        applyLayout(targetScale, targetBell);
        fade = 1.0f;
    }
}

void Diffuser::setBell(double value, bool snap)
{
    // NaN is caught first, because std::clamp would pass it through unchanged.
    targetBell = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    if (snap) {
        applyLayout(targetScale, targetBell);
        fade = 1.0f;
    }
}

void Diffuser::applyLayout(double layoutScale, double layoutBell)
{
    catchUp(); // the cursors read at the old delays
    scale = layoutScale;
    bell = layoutBell;
    for (int s = 0; s < kStages; ++s)
        for (int k = 0; k < kLanes; ++k)
            stages[s].delay[k] = delayFor(s, k, layoutScale, layoutBell);
    // A zero budget fails the direct-path test for any run of one or more samples.
    std::fill(std::begin(directBudget), std::end(directBudget), 0);
}

void Diffuser::control()
{
    if (fade < 1.0f)
        return; // a running crossfade always completes first
    if (scale == targetScale && bell == targetBell)
        return;
    previousScale = scale;
    previousBell = bell;
    // If the new layout rounds to the same sample delays everywhere, it is adopted without a
    // crossfade.
    bool moved = false;
    for (int s = 0; s < kStages; ++s) {
        Stage& st = stages[s];
        for (int k = 0; k < kLanes; ++k) {
            // Saved before applyLayout overwrites delay; the crossfade reads from these older
            // delays.
            st.previousDelay[k] = st.delay[k];
            moved = moved || delayFor(s, k, targetScale, targetBell) != st.delay[k];
        }
    }
    applyLayout(targetScale, targetBell);
    if (moved)
        fade = 0.0f;
}

void Diffuser::resync()
{
    // Drops a running crossfade and lands on the target layout at once.
    if (fade >= 1.0f && scale == targetScale && bell == targetBell)
        return;
    applyLayout(targetScale, targetBell);
    fade = 1.0f;
}

#if KELVO_WIDE_KERNELS
// mixFour eight samples at a time: the same butterflies, lane for lane.
template <int S>
KELVO_AVX_KERNEL void Diffuser::mixRunWide(const float* const* ordered, int r, float* const* dst, int d, int n)
{
    constexpr SignTable t = signsThrough(S);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 y[kLanes];
        for (int k = 0; k < kLanes; ++k)
            y[k] = _mm256_loadu_ps(ordered[k] + r + i);
        signedHadamard<S>(y);
        for (int k = 0; k < kLanes; ++k)
            _mm256_storeu_ps(dst[k] + d + i,
                             _mm256_mul_ps(y[k], _mm256_set1_ps(t.s[3][k] > 0 ? 0.35355338f : -0.35355338f)));
    }
    // Leftover samples, fewer than eight, go through the generic mixer from index i.
    if (i < n)
        mixRunFrom<S>(ordered, r, dst, d, i, n);
}

// One call for the four stages, each inlined.
__attribute__((flatten)) KELVO_AVX_KERNEL void Diffuser::mixStagesWide(int at, float* const* out, int n)
{
    // Each stage reads its own cursors at offset at and writes into the next stage's buffers; the
    // last stage writes to out from offset 0.
    mixRunWide<0>(readAt[0], at, writeAt[1], at, n);
    mixRunWide<1>(readAt[1], at, writeAt[2], at, n);
    mixRunWide<2>(readAt[2], at, writeAt[3], at, n);
    mixRunWide<3>(readAt[3], at, out, 0, n);
}
#endif

void Diffuser::processRun(const float* const* in, float* lanes, int stride, int n)
{
    // While fading, each sample goes through process, which handles the blend between old and new
    // delays.
    if (fade < 1.0f) {
        for (int i = 0; i < n; ++i) {
            float x[kLanes];
            for (int k = 0; k < kLanes; ++k)
                x[k] = in[k][i];
            process(x);
            for (int k = 0; k < kLanes; ++k)
                lanes[k * stride + i] = x[k];
        }
        return;
    }
    // Only when every stage's budget covers n samples can the run go straight into the buffers.
    if (directBudget[0] >= n && directBudget[1] >= n && directBudget[2] >= n && directBudget[3] >= n) {
        // Every line takes the run in place: each stage mixes straight into the next
        // stage's buffers and reads its own where they lie.
        if (!cursorsSet) {
            for (int s = 0; s < kStages; ++s) {
                Stage& st = stages[s];
                for (int k = 0; k < kLanes; ++k) {
                    DelayLine& line = st.lines[static_cast<std::size_t>(k)];
                    // Writing starts one slot past writeIdx; lane k reads the permuted line p,
                    // delay[p] samples behind that slot.
                    writeAt[s][k] = line.buffer.data() + ((line.writeIdx + 1u) & line.mask);
                    const int p = kPermutation[s][k];
                    const DelayLine& read = st.lines[static_cast<std::size_t>(p)];
                    const std::uint32_t start = (read.writeIdx + 1u) & read.mask;
                    readAt[s][k] = read.buffer.data() + ((start - static_cast<std::uint32_t>(st.delay[p])) & read.mask);
                }
            }
            cursorsSet = true;
        }
        for (std::int32_t& budget : directBudget)
            budget -= n;
        // lag is this run's offset from the cursors, so consecutive direct runs lie end to end.
        const int at = lag;
        lag += n;
        // Equal input pointers show the two-input layout: even lanes share in[0] and odd lanes
        // share in[1].
        if (in[2] == in[0] && in[4] == in[0] && in[6] == in[0] && in[3] == in[1] && in[5] == in[1] && in[7] == in[1]) {
            // Two inputs, each to four lines (the engine's mid and side): one pass for all.
            float* const* w = writeAt[0];
            int i = 0;
            for (; i + 4 <= n; i += 4) {
                const simd::F4 a = simd::load(in[0] + i);
                const simd::F4 b = simd::load(in[1] + i);
                simd::store(w[0] + at + i, a);
                simd::store(w[1] + at + i, b);
                simd::store(w[2] + at + i, a);
                simd::store(w[3] + at + i, b);
                simd::store(w[4] + at + i, a);
                simd::store(w[5] + at + i, b);
                simd::store(w[6] + at + i, a);
                simd::store(w[7] + at + i, b);
            }
            // The samples left over after the four-wide loop are written one at a time.
            for (; i < n; ++i)
                for (int k = 0; k < kLanes; ++k)
                    w[k][at + i] = in[k & 1][i];
        } else {
            for (int k = 0; k < kLanes; ++k)
                detail::copyFloats(writeAt[0][k] + at, in[k], n);
        }
        float* out[kLanes];
        for (int k = 0; k < kLanes; ++k)
            out[k] = lanes + k * stride;
        mixStages(at, out, n);
        return;
    }
    // catchUp is called first, so the lines are current before the staged path writes them
    // normally.
    catchUp();
    // Where the next stage's line can take a run straight into its buffer, a stage mixes
    // into it; otherwise into a scratch lane that the next stage then writes as usual.
    alignas(16) float scratch[kLanes][kMaxRun];
    const float* src[kLanes];
    float* dst[kLanes];
    for (int k = 0; k < kLanes; ++k)
        src[k] = in[k];
    // Each stage's destination is chosen before it runs, and takeRouted makes that output the next
    // stage's source.
    routeTo<1>(dst, scratch, n);
    stageRun<0>(src, dst, n);
    takeRouted(src, dst, scratch);
    routeTo<2>(dst, scratch, n);
    stageRun<1>(src, dst, n);
    takeRouted(src, dst, scratch);
    routeTo<3>(dst, scratch, n);
    stageRun<2>(src, dst, n);
    takeRouted(src, dst, scratch);
    for (int k = 0; k < kLanes; ++k)
        dst[k] = lanes + k * stride;
    stageRun<3>(src, dst, n);
}

double Diffuser::meanPathSecondsLong() const
{
    double b = bell;
    double c = scale;
    // The longer of the two layouts is used, so the reported path is not too short during a
    // crossfade.
    if (fade < 1.0f) { // the longer of the old and new layouts
        b = std::max(previousBell, bell);
        c = std::max(previousScale, scale);
    }
    // 0.125 averages over the eight lanes; at scale 1 and bell 0 this is the stage sums of the
    // base table divided by 8, in seconds.
    return (b == 0.0 ? sumBase : sumBase + sumDiff * b) * 0.125 * c * 0.001;
}

int Diffuser::maxDelaySamples() const
{
    double sum = 0.0;
    for (const Stage& st : stages) {
        double longest = 0.0;
        for (int k = 0; k < kLanes; ++k)
            longest = std::max({longest, st.baseMs[k], st.bellMs[k]});
        sum += longest;
    }
    // The worst case over every layout: the longest line in each stage, at the maximum scale of 2.
    return static_cast<int>(std::ceil(sum * 2.0 * 0.001 * sampleRate));
}

} // namespace kelvo
