#include "engine/Burn.h"

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/Denormal.h"
#include "engine/dsp/SvfLanes.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace kelvo {

namespace {

// One-pole TPT low-passes side by side, lane by lane OnePoleTPT::lowPass.
struct OnePoleLanes {
    simd::F4 G, s;

    simd::F4 lowPass(simd::F4 x) { return onePoleLowPass(G, s, x); }
};

} // namespace

bool Burn::wideClipsAvailable()
{
    return cpuHasWideKernels();
}

void Burn::clipRun(const float* gain, const float* in, const float* scale, float* out, int count)
{
    using namespace simd;
    for (int i = 0; i < count; i += 4) {
        const F4 g = load(gain + i);
        const F4 y = clipLanes(g * load(in + i + 1), g * load(in + i));
        store(out + i, scale != nullptr ? y * load(scale + i) : y);
    }
}

std::int64_t Burn::levelRun(const LevelInputs& in, float cap, float* gains, float* levels, int count)
{
    using namespace simd;
    const F4 capLanes = splat(cap), zero = splat(0.0f), one = splat(1.0f), floor = splat(0.001f);
    F4 clippedLanes = zero; // whole counts, exact in float
    // max(x, c) is std::max(c, x) lane by lane, a NaN x included.
    for (int i = 0; i < count; i += 4) {
        const F4 norm = max(load(in.fasts + i), floor);
        const F4 g = load(in.drives + i) / norm;
        store(gains + i, g);
        const F4 e = load(in.exponents + i);
        const F4 ratio = max(load(in.slows + i) / norm, one);
        store(levels + i,
              load(in.makeups + i) * norm * selectGreater(e, zero, cappedPowerLanes(ratio, e, capLanes), one));
        // The padding's gains are 0: it counts nothing.
        clippedLanes = clippedLanes
            + max(selectGreater(absolute(g * load(in.heardL + i)), one, one, zero),
                  selectGreater(absolute(g * load(in.heardR + i)), one, one, zero));
    }
    alignas(16) float counts[4];
    store(counts, clippedLanes);
    return static_cast<std::int64_t>(counts[0]) + static_cast<std::int64_t>(counts[1])
        + static_cast<std::int64_t>(counts[2]) + static_cast<std::int64_t>(counts[3]);
}

#if KELVO_WIDE_KERNELS
namespace {

// Lanes whose mask is set take x, the others y (masks and-ed, not blended: the compiler
// keeps them in vectors).
KELVO_AVX_KERNEL inline __m256 selectWhere(__m256 mask, __m256 x, __m256 y)
{
    return _mm256_or_ps(_mm256_and_ps(mask, x), _mm256_andnot_ps(mask, y));
}

// Lanes where a <= b take x, the others y (y also where either is not a number).
KELVO_AVX_KERNEL inline __m256 selectAtMost(__m256 a, __m256 b, __m256 x, __m256 y)
{
    return selectWhere(_mm256_cmp_ps(a, b, _CMP_LE_OQ), x, y);
}

// Burn::softClipIntegral in eight lanes.
KELVO_AVX_KERNEL inline __m256 clipIntegralEight(__m256 v)
{
    const __m256 v2 = _mm256_mul_ps(v, v);
    const __m256 ax = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    const __m256 outer = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f / 3.0f), ax), _mm256_set1_ps(0.25f));
    const __m256 inner = _mm256_sub_ps(_mm256_mul_ps(v2, _mm256_set1_ps(0.5f)),
                                       _mm256_div_ps(_mm256_mul_ps(v2, v2), _mm256_set1_ps(12.0f)));
    return selectAtMost(_mm256_set1_ps(1.0f), ax, outer, inner);
}

// Burn::clipLanes in eight lanes, lane for lane the same operations.
KELVO_AVX_KERNEL inline __m256 clipEight(__m256 x, __m256 p)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 minusOne = _mm256_set1_ps(-1.0f);
    const __m256 twoThirds = _mm256_set1_ps(2.0f / 3.0f);
    const __m256 minusTwoThirds = _mm256_set1_ps(-2.0f / 3.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 above = _mm256_and_ps(_mm256_cmp_ps(one, x, _CMP_LE_OQ), _mm256_cmp_ps(one, p, _CMP_LE_OQ));
    const __m256 below = _mm256_and_ps(_mm256_cmp_ps(x, minusOne, _CMP_LE_OQ), _mm256_cmp_ps(p, minusOne, _CMP_LE_OQ));
    const __m256 saturated = _mm256_or_ps(above, below);
    // Where both inputs of every lane lie past the same knee, the result is +-2/3 and the
    // divisions go unused.
    if (_mm256_movemask_ps(saturated) == 0xFF)
        return selectWhere(above, twoThirds, minusTwoThirds);
    const __m256 d = _mm256_sub_ps(x, p);
    const __m256 wide = _mm256_cmp_ps(_mm256_set1_ps(1e-4f), _mm256_andnot_ps(_mm256_set1_ps(-0.0f), d), _CMP_LE_OQ);
    __m256 soft = _mm256_setzero_ps(); // taken by no lane unless one needs the cubic
    if (_mm256_movemask_ps(_mm256_or_ps(wide, saturated)) != 0xFF) {
        const __m256 mean = _mm256_mul_ps(_mm256_add_ps(x, p), half);
        const __m256 cubic =
            _mm256_sub_ps(mean, _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(mean, mean), mean), _mm256_set1_ps(3.0f)));
        soft = selectAtMost(one, mean, twoThirds, selectAtMost(mean, minusOne, minusTwoThirds, cubic));
    }
    const __m256 smooth =
        selectWhere(wide, _mm256_div_ps(_mm256_sub_ps(clipIntegralEight(x), clipIntegralEight(p)), d), soft);
    return selectWhere(above, twoThirds, selectWhere(below, minusTwoThirds, smooth));
}

// Eight integer lanes, as two halves (AVX's integer operations are four lanes wide).
struct IntHalves {
    __m128i low, high;
};

KELVO_AVX_KERNEL inline IntHalves halvesOf(__m256 v)
{
    return {_mm_castps_si128(_mm256_castps256_ps128(v)), _mm_castps_si128(_mm256_extractf128_ps(v, 1))};
}

KELVO_AVX_KERNEL inline __m256 floatsOf(IntHalves h)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_castsi128_ps(h.low)), _mm_castsi128_ps(h.high), 1);
}

template <typename Op>
KELVO_AVX_KERNEL inline IntHalves eachHalf(IntHalves h, Op op)
{
    return {op(h.low), op(h.high)};
}

KELVO_AVX_KERNEL inline __m256 mulAdd(__m256 a, __m256 b, float c)
{
    return _mm256_add_ps(_mm256_mul_ps(a, b), _mm256_set1_ps(c));
}

// cappedPowerLanes in eight lanes: its constants, and lane for lane the same operations.
KELVO_AVX_KERNEL inline __m256 cappedPowerEight(__m256 x, __m256 e, __m256 cap)
{
    const IntHalves bits = eachHalf(halvesOf(x), [](__m128i v) KELVO_AVX_KERNEL {
        return _mm_add_epi32(v, _mm_set1_epi32(static_cast<int>(powerLanes::kShift)));
    });
    const IntHalves k = eachHalf(
        bits, [](__m128i v) KELVO_AVX_KERNEL { return _mm_sub_epi32(_mm_srli_epi32(v, 23), _mm_set1_epi32(127)); });
    const __m256 m = floatsOf(eachHalf(bits, [](__m128i v) KELVO_AVX_KERNEL {
        return _mm_add_epi32(_mm_and_si128(v, _mm_set1_epi32(0x007FFFFF)),
                             _mm_set1_epi32(static_cast<int>(powerLanes::kMantissaBase)));
    }));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 t = _mm256_div_ps(_mm256_sub_ps(m, one), _mm256_add_ps(m, one));
    const __m256 t2 = _mm256_mul_ps(t, t);
    __m256 series = _mm256_set1_ps(powerLanes::kLog2Series[0]);
    for (std::size_t i = 1; i < std::size(powerLanes::kLog2Series); ++i)
        series = mulAdd(series, t2, powerLanes::kLog2Series[i]);
    const __m256 log2x = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(floatsOf(k))), _mm256_mul_ps(t, series));
    const __m256 y = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(e, log2x), _mm256_setzero_ps()), _mm256_set1_ps(4.0f));
    const __m256i n = _mm256_cvttps_epi32(_mm256_add_ps(y, _mm256_set1_ps(0.5f)));
    const __m256 f = _mm256_sub_ps(y, _mm256_cvtepi32_ps(n));
    __m256 p = _mm256_set1_ps(powerLanes::kExp2Series[0]);
    for (std::size_t i = 1; i < std::size(powerLanes::kExp2Series); ++i)
        p = mulAdd(p, f, powerLanes::kExp2Series[i]);
    const __m256 scale = floatsOf(eachHalf(halvesOf(_mm256_castsi256_ps(n)), [](__m128i v) KELVO_AVX_KERNEL {
        return _mm_slli_epi32(_mm_add_epi32(v, _mm_set1_epi32(127)), 23);
    }));
    return _mm256_min_ps(_mm256_mul_ps(p, scale), cap);
}

} // namespace

KELVO_AVX_KERNEL void Burn::clipRunWide(const float* gain, const float* in, const float* scale, float* out, int count)
{
    for (int i = 0; i < count; i += 8) {
        const __m256 g = _mm256_loadu_ps(gain + i);
        const __m256 y =
            clipEight(_mm256_mul_ps(g, _mm256_loadu_ps(in + i + 1)), _mm256_mul_ps(g, _mm256_loadu_ps(in + i)));
        _mm256_storeu_ps(out + i, scale != nullptr ? _mm256_mul_ps(y, _mm256_loadu_ps(scale + i)) : y);
    }
}

KELVO_AVX_KERNEL std::int64_t Burn::levelRunWide(const LevelInputs& in, float cap, float* gains, float* levels,
                                                 int count)
{
    const __m256 capLanes = _mm256_set1_ps(cap), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 floor = _mm256_set1_ps(0.001f), noSign = _mm256_set1_ps(-0.0f);
    __m256 clippedLanes = zero; // whole counts, exact in float
    for (int i = 0; i < count; i += 8) {
        const __m256 norm = _mm256_max_ps(_mm256_loadu_ps(in.fasts + i), floor);
        const __m256 g = _mm256_div_ps(_mm256_loadu_ps(in.drives + i), norm);
        _mm256_storeu_ps(gains + i, g);
        const __m256 e = _mm256_loadu_ps(in.exponents + i);
        const __m256 ratio = _mm256_max_ps(_mm256_div_ps(_mm256_loadu_ps(in.slows + i), norm), one);
        const __m256 raised = _mm256_cmp_ps(e, zero, _CMP_GT_OQ);
        const __m256 restore = selectWhere(raised, cappedPowerEight(ratio, e, capLanes), one);
        _mm256_storeu_ps(levels + i, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(in.makeups + i), norm), restore));
        const __m256 overL =
            _mm256_cmp_ps(_mm256_andnot_ps(noSign, _mm256_mul_ps(g, _mm256_loadu_ps(in.heardL + i))), one, _CMP_GT_OQ);
        const __m256 overR =
            _mm256_cmp_ps(_mm256_andnot_ps(noSign, _mm256_mul_ps(g, _mm256_loadu_ps(in.heardR + i))), one, _CMP_GT_OQ);
        clippedLanes = _mm256_add_ps(clippedLanes, _mm256_and_ps(_mm256_or_ps(overL, overR), one));
    }
    alignas(32) float counts[8];
    _mm256_store_ps(counts, clippedLanes);
    std::int64_t total = 0;
    for (const float c : counts)
        total += static_cast<std::int64_t>(c);
    return total;
}
#else
void Burn::clipRunWide(const float*, const float*, const float*, float*, int) {} // never chosen here
std::int64_t Burn::levelRunWide(const LevelInputs&, float, float*, float*, int)
{
    return 0; // never chosen here
}
#endif

template <bool Wide>
KELVO_KERNEL inline void Burn::clipStage(const float* gain, const float* in, const float* scale, float* out, int count)
{
    if constexpr (Wide)
        clipRunWide(gain, in, scale, out, count);
    else
        clipRun(gain, in, scale, out, count);
}

template <bool Wide>
KELVO_KERNEL inline void Burn::processRunAs(float* left, float* right, int n)
{
    using namespace simd;
    // Passes over stretches of up to 64 samples: the input high-pass, the envelopes and the
    // glides; the restoration powers and the first clipper, groups of samples at a time; the
    // 3400 Hz smoothing; the second clipper and the level, groups at a time; then the tone
    // filters (beside the smoothing of the stretch's second half) and the mix. The padding up
    // to a whole group of eight takes zeros (its results go unused).
    constexpr int kStretch = 64;
    static_assert(kStretch % 8 == 0);
    // Each channel's high-passed input and smoothed first-stage output, entry 0 the sample
    // before the stretch.
    alignas(16) float heardL[kStretch + 4], heardR[kStretch + 4], midL[kStretch + 4], midR[kStretch + 4];
    alignas(16) float fasts[kStretch], slows[kStretch], drives[kStretch], gains[kStretch], exponents[kStretch];
    alignas(16) float drives2[kStretch], makeups[kStretch], mixes[kStretch], levels[kStretch];
    alignas(16) float shapedL[kStretch], shapedR[kStretch]; // first stage, then the levelled second stage
    float driveNow = drive.current, drive2Now = drive2.current, restoreNow = restoreExp.current;
    float makeupNow = makeup.current, mixNow = wetMix.current;
    const float driveStep = drive.step, drive2Step = drive2.step, restoreStep = restoreExp.step;
    const float makeupStep = makeup.step, mixStep = wetMix.step;
    // A glide at rest keeps its value through the run (adding a zero step changes nothing but a
    // -0, which it makes +0): its value is laid out whole, not stepped sample by sample.
    const auto atRest = [](const ControlGlide& g) { return g.step == 0.0f && !std::signbit(g.current); };
    const bool driveRests = atRest(drive), drive2Rests = atRest(drive2), restoreRests = atRest(restoreExp);
    const bool makeupRests = atRest(makeup), mixRests = atRest(wetMix);
    float fast = fastEnv, slow = slowEnv;
    heardL[0] = prevInL;
    heardR[0] = prevInR;
    midL[0] = prevMidL;
    midR[0] = prevMidR;
    const float fDecay = fastDecay, sDecay = slowDecay;
    const F4 zero = splat(0.0f);
    std::int64_t clipped = 0;
    // Lanes 2 and 3 of the input high-pass and the smoothing repeat lanes 0 and 1 (no zeroed
    // lanes: their moves are an encoding that valgrind cannot run in the eight-lane build).
    SvfLanes inHp(inHpL, inHpR, inHpL, inHpR), toneOut(toneLpL, toneLpR, outHpL, outHpR);
    F4 smoothState = simd::set(smoothL.s, smoothR.s, smoothL.s, smoothR.s);
    const F4 smoothCoef = simd::set(smoothL.G, smoothR.G, smoothL.G, smoothR.G);
    // Lanes: the 1800 Hz pair, then the 550 Hz pair.
    OnePoleLanes bands{simd::set(midBandL.G, midBandR.G, lowBandL.G, lowBandR.G),
                       simd::set(midBandL.s, midBandR.s, lowBandL.s, lowBandR.s)};

    for (int done = 0; done < n; done += kStretch) {
        const int m = std::min(kStretch, n - done);
        const int groups = (m + 7) / 8 * 8;
        float* l = left + done;
        float* r = right + done;

        // Each glide's values over the stretch, apart from the input's recursions.
        const auto layOut = [&](float& now, float step, bool rests, float* to) KELVO_KERNEL {
            if (rests) {
                for (int i = 0; i < groups; i += 4)
                    store(to + i, splat(now));
            } else {
                for (int i = 0; i < m; ++i) {
                    now += step;
                    to[i] = now;
                }
            }
        };
        layOut(driveNow, driveStep, driveRests, drives);
        layOut(restoreNow, restoreStep, restoreRests, exponents);
        layOut(drive2Now, drive2Step, drive2Rests, drives2);
        layOut(makeupNow, makeupStep, makeupRests, makeups);
        layOut(mixNow, mixStep, mixRests, mixes);
        for (int i = m; i < groups; ++i) {
            heardL[i + 1] = heardR[i + 1] = 0.0f;
            fasts[i] = slows[i] = drives[i] = exponents[i] = drives2[i] = makeups[i] = 0.0f;
        }
        // The input high-pass and the envelopes of sample i.
        const auto hear = [&](int i) KELVO_KERNEL {
            alignas(16) float h[4];
            store(h, inHp.highPass(simd::set(l[i], r[i], l[i], r[i])));
            const float hL = h[0], hR = h[1];
            heardL[i + 1] = hL;
            heardR[i + 1] = hR;
            fast = std::max(std::max(0.0001f, fast * fDecay), std::max(std::fabs(hL), std::fabs(hR)));
            slow = std::max(slow * sDecay, fast);
            fasts[i] = fast;
            slows[i] = slow;
        };
        // The gains, levels and first clipper of the samples from `from` to `to` (whole groups).
        const LevelInputs levelIn{fasts, slows, drives, exponents, makeups, heardL + 1, heardR + 1};
        const auto levelAndClip = [&](int from, int to) KELVO_KERNEL {
            const LevelInputs at{levelIn.fasts + from,     levelIn.slows + from,   levelIn.drives + from,
                                 levelIn.exponents + from, levelIn.makeups + from, levelIn.heardL + from,
                                 levelIn.heardR + from};
            clipped += Wide ? levelRunWide(at, maxRestore, gains + from, levels + from, to - from)
                            : levelRun(at, maxRestore, gains + from, levels + from, to - from);
            clipStage<Wide>(gains + from, heardL + from, nullptr, shapedL + from, to - from);
            clipStage<Wide>(gains + from, heardR + from, nullptr, shapedR + from, to - from);
        };

        // The smoothing, a sample at a time; its state must not run into the padding, which
        // takes zeros.
        const auto smooth = [&](int i) KELVO_KERNEL {
            alignas(16) float smoothed[4];
            store(smoothed,
                  onePoleLowPass(smoothCoef, smoothState, simd::set(shapedL[i], shapedR[i], shapedL[i], shapedR[i])));
            midL[i + 1] = smoothed[0];
            midR[i + 1] = smoothed[1];
        };
        const auto smoothFour = [&](int i) KELVO_KERNEL {
            F4 smoothedL, smoothedR;
            onePoleLowPassPair4(smoothCoef, smoothState, load(shapedL + i), load(shapedR + i), smoothedL, smoothedR);
            store(midL + i + 1, smoothedL);
            store(midR + i + 1, smoothedR);
        };
        const auto padSmoothed = [&] {
            for (int i = m; i < groups; ++i)
                midL[i + 1] = midR[i + 1] = 0.0f;
        };
        // The stretch in two halves (the first a whole number of groups): the second half's input
        // high-pass runs beside the first half's smoothing, and its smoothing beside the first
        // half's tone filters, so that no recursion waits on another.
        const int split = m > 8 ? (m / 2 + 7) / 8 * 8 : m;
        const int splitGroups = split < m ? split : groups;
        for (int i = 0; i < split; ++i)
            hear(i);
        levelAndClip(0, splitGroups);
        {
            const int both = std::min(m - split, split);
            int i = 0;
            for (; i + 4 <= both; i += 4) {
                smoothFour(i);
                for (int j = i; j < i + 4; ++j)
                    hear(split + j);
            }
            for (; i < both; ++i) {
                smooth(i);
                hear(split + i);
            }
            for (int j = both; j < m - split; ++j)
                hear(split + j);
            for (; i + 4 <= split; i += 4)
                smoothFour(i);
            for (; i < split; ++i)
                smooth(i);
        }
        if (split < m)
            levelAndClip(split, groups);
        else
            padSmoothed();
        clipStage<Wide>(drives2, midL, levels, shapedL, splitGroups);
        clipStage<Wide>(drives2, midR, levels, shapedR, splitGroups);

        // The 5 kHz low-pass and the 110 Hz high-pass after it run two samples apart in the four
        // lanes of one filter set: lanes 0 and 1 take sample i's low-pass, lanes 2 and 3 sample
        // i - 2's high-pass, so that a step does not wait on the one before it (the first two and
        // the last two steps keep the other pair's states).
        const auto tone = [&](int i) {
            const float yL = shapedL[i], yR = shapedR[i];
            const F4 y = simd::set(yL, yR, yL, yR);
            const F4 b = bands.lowPass(y);
            return (y - b) + highHalves(b);
        };
        alignas(16) float toned[kStretch][4]; // lanes 2 and 3 of each sample: its high-pass output
        const F4 half = splat(0.5f);
        F4 low, band2;
        const auto step = [&](F4 x) KELVO_KERNEL {
            toneOut.tickDoubled(x, low, band2);
            low = half * low;
            return x - toneOut.halfK * band2 - low;
        };
        F4 lows[2] = {zero, zero}; // the low-pass outputs of the last two samples, sample i's at i & 1
        const auto toneStep = [&](int i) KELVO_KERNEL {
            store(toned[i - 2], step(joinLowHalves(tone(i), lows[i & 1])));
            lows[i & 1] = low;
        };
        for (int i = 0; i < std::min(m, 2); ++i) {
            const F4 keep1 = toneOut.ic1eq, keep2 = toneOut.ic2eq;
            step(tone(i));
            lows[i & 1] = low;
            toneOut.ic1eq = joinLowHalves(toneOut.ic1eq, highHalves(keep1));
            toneOut.ic2eq = joinLowHalves(toneOut.ic2eq, highHalves(keep2));
        }
        if (split < m) {
            const int both = std::min(m - split, split - 2);
            for (int j = 0; j < both; ++j) {
                smooth(split + j);
                toneStep(2 + j);
            }
            for (int j = both; j < m - split; ++j)
                smooth(split + j);
            for (int i = 2 + both; i < split; ++i)
                toneStep(i);
            padSmoothed();
            clipStage<Wide>(drives2 + split, midL + split, levels + split, shapedL + split, groups - split);
            clipStage<Wide>(drives2 + split, midR + split, levels + split, shapedR + split, groups - split);
        }
        for (int i = split < m ? split : 2; i < m; ++i)
            toneStep(i);
        for (int i = std::max(0, m - 2); i < m; ++i) {
            const F4 keep1 = toneOut.ic1eq, keep2 = toneOut.ic2eq;
            store(toned[i], step(joinLowHalves(zero, lows[i & 1])));
            toneOut.ic1eq = joinLowHalves(keep1, highHalves(toneOut.ic1eq));
            toneOut.ic2eq = joinLowHalves(keep2, highHalves(toneOut.ic2eq));
        }
        int i = 0;
        for (; i + 4 <= m; i += 4) {
            F4 lowL = load(toned[i]), lowR = load(toned[i + 1]), highL = load(toned[i + 2]), highR = load(toned[i + 3]);
            transpose(lowL, lowR, highL, highR);
            const F4 mix = load(mixes + i);
            store(l + i, load(l + i) + mix * (highL - load(heardL + i + 1)));
            store(r + i, load(r + i) + mix * (highR - load(heardR + i + 1)));
        }
        for (; i < m; ++i) {
            l[i] = l[i] + mixes[i] * (toned[i][2] - heardL[i + 1]);
            r[i] = r[i] + mixes[i] * (toned[i][3] - heardR[i + 1]);
        }
        heardL[0] = heardL[m];
        heardR[0] = heardR[m];
        midL[0] = midL[m];
        midR[0] = midR[m];
    }

    drive.current = driveNow;
    drive2.current = drive2Now;
    restoreExp.current = restoreNow;
    makeup.current = makeupNow;
    wetMix.current = mixNow;
    fastEnv = fast;
    slowEnv = slow;
    prevInL = heardL[0];
    prevInR = heardR[0];
    prevMidL = midL[0];
    prevMidR = midR[0];
    inHp.storeTo(inHpL, inHpR);
    toneOut.storeTo(toneLpL, toneLpR, outHpL, outHpR);
    alignas(16) float st[4];
    store(st, smoothState);
    smoothL.s = st[0];
    smoothR.s = st[1];
    store(st, bands.s);
    midBandL.s = st[0];
    midBandR.s = st[1];
    lowBandL.s = st[2];
    lowBandR.s = st[3];
    statesCleared = false;
    processedCount += n;
    clippedCount += clipped;
}

void Burn::processRun(float* left, float* right, int n)
{
    if (n <= 0)
        return;
    if (wideClips)
        processRunWide(left, right, n);
    else
        processRunAs<false>(left, right, n);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void Burn::processRunWide(float* left, float* right, int n)
{
    processRunAs<true>(left, right, n);
}
#else
void Burn::processRunWide(float* left, float* right, int n)
{
    processRunAs<false>(left, right, n);
}
#endif

void Burn::prepare(double rate, int period)
{
    sampleRate = rate;
    controlPeriod = std::max(1, period);
    inHpL.design(110.0, SvfTPT::kButterworth2, sampleRate);
    inHpR.design(110.0, SvfTPT::kButterworth2, sampleRate);
    toneLpL.design(5000.0, 1.6666666666666667, sampleRate);
    toneLpR.design(5000.0, 1.6666666666666667, sampleRate);
    outHpL.design(110.0, SvfTPT::kButterworth2, sampleRate);
    outHpR.design(110.0, SvfTPT::kButterworth2, sampleRate);
    smoothL.design(3400.0, sampleRate);
    smoothR.design(3400.0, sampleRate);
    lowBandL.design(550.0, sampleRate);
    lowBandR.design(550.0, sampleRate);
    midBandL.design(1800.0, sampleRate);
    midBandR.design(1800.0, sampleRate);
    fastDecay = smootherCoefficient(0.15, sampleRate);
    slowDecay = smootherCoefficient(2.0, sampleRate);
    maxRestore = 15.848933f;
    amount.setLength(static_cast<int>(0.05 * sampleRate / controlPeriod));
    reset();
}

Burn::Targets Burn::targetsFor(float a, float restoreLevel, float gateLevel)
{
    const double c = std::isnan(a) ? 0.0 : std::clamp(static_cast<double>(a), 0.0, 1.0);
    const double r = 4.0 * c;
    const int i = std::min(static_cast<int>(r), 3);
    const double db = kMakeupDb[i] + (static_cast<double>(kMakeupDb[i + 1]) - kMakeupDb[i]) * (r - i);
    Targets t;
    t.drive = static_cast<float>(std::pow(10.0, (12.0 * c + 12.0) / 20.0));
    t.drive2 = static_cast<float>(std::pow(10.0, (6.0 * c + 6.0) / 20.0));
    t.restoreExp = static_cast<float>(0.5 * c * restoreLevel);
    t.makeup = static_cast<float>(std::pow(10.0, db / 20.0));
    t.wetMix = static_cast<float>(gateLevel * std::sqrt(c));
    return t;
}

void Burn::clearStates()
{
    fastEnv = slowEnv = 0.0f;
    for (SvfTPT* s : {&inHpL, &inHpR, &toneLpL, &toneLpR, &outHpL, &outHpR})
        s->reset();
    for (OnePoleTPT* p : {&smoothL, &smoothR, &lowBandL, &lowBandR, &midBandL, &midBandR})
        p->reset();
    prevInL = prevInR = prevMidL = prevMidR = 0.0f;
    statesCleared = true;
}

void Burn::reset()
{
    amount.setTarget(amount.target, true);
    glideInit = false;
    clearStates();
    const Targets t = targetsFor(amount.target, 0.0f, 0.0f);
    drive.snapTo(t.drive);
    drive2.snapTo(t.drive2);
    restoreExp.snapTo(t.restoreExp);
    makeup.snapTo(t.makeup);
    wetMix.snapTo(t.wetMix);
    active = amount.target > 0.0f;
    clippedCount = processedCount = 0;
}

void Burn::setAmount(float burn, bool snap)
{
    if (snap) {
        amount.setTarget(burn, true);
        glideInit = false;
    } else {
        amount.setTarget(burn, false);
    }
    if (burn > 0.0f && !active) {
        active = true;
        clearStates();
    }
}

void Burn::control()
{
    const float a = amount.next();
    const float levelDb = fastEnv > 0.0f ? std::max(20.0f * std::log10(fastEnv), -200.0f) : -200.0f;
    const float restoreLevel = std::clamp((levelDb + 66.0f) / 24.0f, 0.0f, 1.0f);
    const float gateLevel = std::clamp((levelDb + 72.0f) / 12.0f, 0.0f, 1.0f);
    // The targets only move with the amount and the two level factors (compared bit for bit).
    const float key[3] = {a, restoreLevel, gateLevel};
    if (!targetsKnown || std::memcmp(key, targetKey, sizeof key) != 0) {
        std::memcpy(targetKey, key, sizeof key);
        lastTargets = targetsFor(a, restoreLevel, gateLevel);
        targetsKnown = true;
    }
    const Targets t = lastTargets;
    if (!glideInit) {
        drive.snapTo(t.drive);
        drive2.snapTo(t.drive2);
        restoreExp.snapTo(t.restoreExp);
        makeup.snapTo(t.makeup);
        wetMix.snapTo(t.wetMix);
    } else {
        drive.retarget(t.drive, controlPeriod);
        drive2.retarget(t.drive2, controlPeriod);
        restoreExp.retarget(t.restoreExp, controlPeriod);
        makeup.retarget(t.makeup, controlPeriod);
        wetMix.retarget(t.wetMix, controlPeriod);
    }
    glideInit = true;
    if (a == 0.0f && amount.target == 0.0f && wetMix.current == 0.0f && wetMix.target == 0.0f)
        active = false;
}

void Burn::flushState()
{
    flushDenormals(fastEnv, slowEnv);
    for (SvfTPT* s : {&inHpL, &inHpR, &toneLpL, &toneLpR, &outHpL, &outHpR})
        flushDenormals(s->ic1eq, s->ic2eq);
    for (OnePoleTPT* p : {&smoothL, &smoothR, &lowBandL, &lowBandR, &midBandL, &midBandR})
        flushDenormal(p->s);
    flushDenormals(prevInL, prevInR, prevMidL, prevMidR);
}

} // namespace kelvo
