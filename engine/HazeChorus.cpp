#include "engine/HazeChorus.h"

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/Denormal.h"
#include "engine/dsp/XorShift32.h"

#include <algorithm>
#include <cmath>

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace kelvo {

namespace {

// x - floor(x) for the non-negative phases here (truncation is the floor of x >= 0).
double fractional(double x)
{
    return x - static_cast<double>(static_cast<long long>(x));
}

// Four reads of a line for samples i .. i + 3 whose whole parts differ (a tap crossing a
// sample), by catmullRom4: lane j reads from buffer index at + j - whole[j] on, unmasked
// (the caller has checked that the reads do not wrap). Rare, so kept out of the reading loop.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
simd::F4
spanAcross(const float* buffer, std::int32_t at, const std::int32_t* whole, simd::F4 t)
{
    using namespace simd;
    F4 y[4];
    for (int j = 0; j < 4; ++j)
        y[j] = load(buffer + (at + j - whole[j]));
    transpose(y[0], y[1], y[2], y[3]);
    return catmullRom4(y[0], y[1], y[2], y[3], t);
}

// The float parts of a tap's delay at four samples: ramp + count x slope, as process
// steps them, lane j at count counts[j].
KELVO_KERNEL inline simd::F4 rampAt(simd::F4 ramp, simd::F4 slope, simd::F4 counts)
{
    return ramp + counts * slope;
}

// Four samples of one line whose reads do not wrap: lane j reads from buffer index
// base + j - (the whole part of f) on.
KELVO_KERNEL inline simd::F4 flatRead(const float* buffer, std::int32_t base, simd::F4 f)
{
    using namespace simd;
    const I4 whole = truncate(f);
    const F4 t = f - toFloat(whole);
    if (lanesEqual(whole)) {
        const float* p = buffer + (base - firstLane(whole));
        return catmullRom4(load(p), load(p + 1), load(p + 2), load(p + 3), t);
    }
    alignas(16) std::int32_t w[4];
    store(w, whole);
    return spanAcross(buffer, base, w, t);
}

// Four samples of one line through its mask, lane j with its newest sample at newest + j.
KELVO_KERNEL inline simd::F4 wrappingRead(const DelayLine& line, std::int32_t anchor, std::uint32_t newest, simd::F4 f)
{
    using namespace simd;
    const I4 whole = truncate(f);
    alignas(16) std::int32_t back[4];
    store(back, whole + splat(static_cast<std::uint32_t>(anchor)));
    F4 y[4];
    detail::gatherWindows4(line, back, newest, 1u, y);
    return catmullRom4(y[0], y[1], y[2], y[3], f - toFloat(whole));
}

#if KELVO_WIDE_KERNELS
constexpr int kLongestChunk = 32; // HazeChorus::kChunk, checked there

KELVO_AVX_KERNEL inline __m256 bothHalves(__m128 low, __m128 high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// catmullRom4 on both halves, lane for lane.
KELVO_AVX_KERNEL inline __m256 catmullRom8(__m256 p0, __m256 p1, __m256 p2, __m256 p3, __m256 t)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 c1 = _mm256_mul_ps(half, _mm256_sub_ps(p1, p3));
    const __m256 c3 = _mm256_add_ps(_mm256_mul_ps(half, _mm256_sub_ps(p0, p3)),
                                    _mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(p2, p1)));
    const __m256 c2 = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(p3, p2), c1), c3);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c3, t), c2), t), c1), t),
                         p2);
}

// Four neighbouring samples of each line from pL and pR on, the left's in lanes 0..3.
KELVO_AVX_KERNEL inline __m256 neighbours(const float* pL, const float* pR)
{
    return bothHalves(_mm_loadu_ps(pL), _mm_loadu_ps(pR));
}

// One tap's reads through a chunk, four samples at a time with the left channel's in lanes
// 0..3 and the right's in 4..7. A steady tap keeps one whole part per channel all chunk and
// reads from pL and pR on; any other has its reads in y, eight floats a group.
struct WideTap {
    __m256 ramp, slope, lead; // lead: the steady whole parts
    const float* pL;
    const float* pR;
    const float* y;
    const float* gain; // four a group from gain + (i & gainMask) on: a mask of 0 holds them
    int gainMask;
};

// HazeChorus::tapSpan of one channel for all five taps, and whole parts of their ramps at
// the counts of a chunk's first and last reads: the whole part at the first (lead) and
// whether the last has the same (steady), flat and steady as all-ones masks.
struct SpanLanes {
    alignas(16) std::int32_t base[8], lead[8], flat[8], steady[8];
};

KELVO_AVX_KERNEL inline void spanLanes4(const float* ramp, const float* slope, const std::int32_t* anchor,
                                        std::uint32_t newest, std::uint32_t mask, float first, float last, int n,
                                        SpanLanes& s, int k)
{
    const __m128 r = _mm_loadu_ps(ramp + k), m = _mm_loadu_ps(slope + k);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(anchor + k));
    const auto whole = [r, m](float c)
                           KELVO_AVX_KERNEL { return _mm_cvttps_epi32(_mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(c), m))); };
    const __m128i now = _mm_add_epi32(a, whole(first));
    const __m128i masks = _mm_set1_epi32(static_cast<std::int32_t>(mask));
    const __m128i from =
        _mm_and_si128(_mm_sub_epi32(_mm_set1_epi32(static_cast<std::int32_t>(newest - 4u)), now), masks);
    const __m128i lead = whole(first + 1.0f);
    // from is at most the mask, far below 2^31, so the signed compare is the unsigned one.
    const __m128i beyond = _mm_cmpgt_epi32(_mm_add_epi32(from, _mm_set1_epi32(n + 9)), masks);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.base + k),
                     _mm_add_epi32(_mm_add_epi32(from, _mm_set1_epi32(2)), _mm_sub_epi32(now, a)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.lead + k), lead);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.flat + k), _mm_xor_si128(beyond, _mm_set1_epi32(-1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s.steady + k), _mm_cmpeq_epi32(lead, whole(last)));
}

// Taps 1..4, then 0..3 (the three in both get the same values twice).
KELVO_AVX_KERNEL inline void spanLanes(const float* ramp, const float* slope, const std::int32_t* anchor,
                                       std::uint32_t newest, std::uint32_t mask, float first, float last, int n,
                                       SpanLanes& s)
{
    spanLanes4(ramp, slope, anchor, newest, mask, first, last, n, s, 1);
    spanLanes4(ramp, slope, anchor, newest, mask, first, last, n, s, 0);
}

// The flat reads of one tap whose whole parts change within the chunk into y (eight floats
// a group, as WideTap keeps them), with the four-lane reads' arithmetic in each half.
KELVO_AVX_KERNEL void readAcrossWide(__m256 ramp, __m256 slope, __m256 counts, int n, const float* bufferL,
                                     const float* bufferR, std::int32_t baseL, std::int32_t baseR, float* y)
{
    for (int i = 0; i < n; i += 4) {
        const __m256 f = _mm256_add_ps(ramp, _mm256_mul_ps(counts, slope));
        counts = _mm256_add_ps(counts, _mm256_set1_ps(4.0f));
        const __m256i whole = _mm256_cvttps_epi32(f);
        const __m256 wholeF = _mm256_cvtepi32_ps(whole);
        const __m256 t = _mm256_sub_ps(f, wholeF);
        __m256 v;
        // Lane 0 of each half against all four: one whole part per channel and group.
        if (_mm256_movemask_ps(_mm256_cmp_ps(wholeF, _mm256_permute_ps(wholeF, 0), _CMP_EQ_OQ)) == 0xFF) {
            const float* pL = bufferL + (baseL + i - _mm_cvtsi128_si32(_mm256_castsi256_si128(whole)));
            const float* pR = bufferR + (baseR + i - _mm_cvtsi128_si32(_mm256_extractf128_si256(whole, 1)));
            v = catmullRom8(neighbours(pL, pR), neighbours(pL + 1, pR + 1), neighbours(pL + 2, pR + 2),
                            neighbours(pL + 3, pR + 3), t);
        } else {
            alignas(32) std::int32_t w[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(w), whole);
            v = bothHalves(spanAcross(bufferL, baseL + i, w, simd::F4{_mm256_castps256_ps128(t)}).v,
                           spanAcross(bufferR, baseR + i, w + 4, simd::F4{_mm256_extractf128_ps(t, 1)}).v);
        }
        _mm256_store_ps(y + 2 * i, v);
    }
}

// The output filters in one eight-lane vector: the first high-pass section of both channels
// in lanes 0-1, the second two samples behind in lanes 2-3, the low-pass two more behind in
// lanes 4-5 (6-7 idle), each lane with SvfTPT's arithmetic. An iteration
// takes a sample into lanes 0-1 and the outputs of two iterations before into the lanes
// after, so that consecutive iterations meet only in the filters' own recursions.
struct FilterLanes {
    __m256 a1, a2, a3, halfK, ic1, ic2; // halfK: k / 2, the damping on twice the band output
    __m128 outLow, outLowBefore, outHigh; // outputs of lanes 0-3 of the last two iterations, of 4-7 of the last
};

KELVO_AVX_KERNEL inline void filterStep(FilterLanes& f, __m128 x)
{
    const __m128 from = f.outLowBefore;
    const __m256 in = bothHalves(_mm_movelh_ps(x, from), _mm_movehl_ps(from, from));
    const __m256 e = _mm256_sub_ps(in, f.ic2);
    const __m256 band2 = _mm256_add_ps(_mm256_mul_ps(f.a1, f.ic1), _mm256_mul_ps(f.a2, e));
    const __m256 low2 =
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(f.ic2, f.ic2), _mm256_mul_ps(f.a2, f.ic1)), _mm256_mul_ps(f.a3, e));
    f.ic1 = _mm256_sub_ps(band2, f.ic1);
    f.ic2 = _mm256_sub_ps(low2, f.ic2);
    const __m256 low = _mm256_mul_ps(_mm256_set1_ps(0.5f), low2);
    const __m256 high = _mm256_sub_ps(_mm256_sub_ps(in, _mm256_mul_ps(f.halfK, band2)), low);
    const __m256 out = _mm256_blend_ps(high, low, 0x30); // lanes 4-5 give the low-pass
    f.outLowBefore = f.outLow;
    f.outLow = _mm256_castps256_ps128(out);
    f.outHigh = _mm256_extractf128_ps(out, 1);
}

// A step at a run's first or last four samples: the lanes set in active move, the others
// keep their states.
template <int active>
KELVO_AVX_KERNEL inline void filterEdge(FilterLanes& f, __m128 x)
{
    const __m256 keep1 = f.ic1, keep2 = f.ic2;
    filterStep(f, x);
    f.ic1 = _mm256_blend_ps(keep1, f.ic1, active);
    f.ic2 = _mm256_blend_ps(keep2, f.ic2, active);
}

KELVO_AVX_KERNEL inline __m256 lanesOf(const SvfTPT* const* s, float SvfTPT::*field)
{
    return _mm256_setr_ps(s[0]->*field, s[1]->*field, s[2]->*field, s[3]->*field, s[4]->*field, s[5]->*field, 0.0f,
                          0.0f);
}

// The taps' sums of a chunk and the output filters in one pass: each group of four samples
// takes its kCount taps in process's order, while the filters step through the group before
// it, one sample after each tap, so that their recursions overlap the reads. counts holds
// the ramps' counts of the first group; n is at least 4. Filter step j takes sample j and
// gives sample j - 4 into y + 2 (j - 4), so y has room for eight floats before it.
template <int kCount>
KELVO_AVX_KERNEL void sumAndFilterWide(const WideTap* taps, __m256 counts, int n, FilterLanes& f, float* y)
{
    const auto step = [&f, y](int j, __m128 x) KELVO_AVX_KERNEL {
        filterStep(f, x);
        _mm_storel_pi(reinterpret_cast<__m64*>(y + 2 * (j - 4)), f.outHigh);
    };
    // The first four steps move the lanes that have no sample yet as well; those lanes get
    // their states from before the run back before their first sample.
    const __m256 start1 = f.ic1, start2 = f.ic2;
    const auto restart = [&f, start1, start2](int j) KELVO_AVX_KERNEL {
        if (j == 1) {
            f.ic1 = _mm256_blend_ps(f.ic1, start1, 0x3C);
            f.ic2 = _mm256_blend_ps(f.ic2, start2, 0x3C);
        } else if (j == 3) {
            f.ic1 = _mm256_blend_ps(f.ic1, start1, 0x30);
            f.ic2 = _mm256_blend_ps(f.ic2, start2, 0x30);
        }
    };
    __m128 pending[4] = {}; // the last group's (left, right) pairs, each in its low half
    int i = 0;
    for (; i < n; i += 4) {
        __m256 sum = _mm256_setzero_ps();
        for (int c = 0; c < kCount; ++c) {
            const WideTap& w = taps[c];
            __m256 v;
            if (w.y) {
                v = _mm256_load_ps(w.y + 2 * i);
            } else {
                const __m256 t = _mm256_sub_ps(_mm256_add_ps(w.ramp, _mm256_mul_ps(counts, w.slope)), w.lead);
                const float* pL = w.pL + i;
                const float* pR = w.pR + i;
                v = catmullRom8(neighbours(pL, pR), neighbours(pL + 1, pR + 1), neighbours(pL + 2, pR + 2),
                                neighbours(pL + 3, pR + 3), t);
            }
            const __m256 gain = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(w.gain + (i & w.gainMask)));
            sum = _mm256_add_ps(sum, _mm256_mul_ps(gain, v));
            if (c < 4 && i > 0) {
                step(i - 4 + c, pending[c]);
                if (i == 4)
                    restart(c);
            }
        }
        for (int c = kCount; c < 4 && i > 0; ++c) {
            step(i - 4 + c, pending[c]);
            if (i == 4)
                restart(c);
        }
        counts = _mm256_add_ps(counts, _mm256_set1_ps(4.0f));
        const __m128 left = _mm256_castps256_ps128(sum), right = _mm256_extractf128_ps(sum, 1);
        const __m128 low = _mm_unpacklo_ps(left, right), high = _mm_unpackhi_ps(left, right);
        pending[0] = low;
        pending[1] = _mm_movehl_ps(low, low);
        pending[2] = high;
        pending[3] = _mm_movehl_ps(high, high);
    }
    // The last group, perhaps short; with a single group its steps are the first four.
    const int last = i - 4;
    for (int c = 0; c < n - last; ++c) {
        step(last + c, pending[c]);
        if (last == 0)
            restart(c);
    }
    const __m128 none = _mm_setzero_ps();
    const auto tail = [&](int j)
                          KELVO_AVX_KERNEL { _mm_storel_pi(reinterpret_cast<__m64*>(y + 2 * (j - 4)), f.outHigh); };
    filterEdge<0xFC>(f, none);
    tail(n);
    filterEdge<0xFC>(f, none);
    tail(n + 1);
    filterEdge<0xF0>(f, none);
    tail(n + 2);
    filterEdge<0xF0>(f, none);
    tail(n + 3);
}

// The output filters' states in lanes, sumAndFilterWide for the taps that sound, and the
// states and outputs back.
KELVO_AVX_KERNEL void readAndFilterWide(const WideTap* taps, int count, __m256 counts, int n, SvfTPT (&highPass)[2][2],
                                        SvfTPT (&lowPass)[2], float* outL, float* outR)
{
    SvfTPT* const s[6] = {&highPass[0][0], &highPass[1][0], &highPass[0][1], &highPass[1][1], &lowPass[0], &lowPass[1]};
    FilterLanes f{lanesOf(s, &SvfTPT::a1),
                  lanesOf(s, &SvfTPT::a2),
                  lanesOf(s, &SvfTPT::a3),
                  _mm256_mul_ps(_mm256_set1_ps(0.5f), lanesOf(s, &SvfTPT::k)),
                  lanesOf(s, &SvfTPT::ic1eq),
                  lanesOf(s, &SvfTPT::ic2eq),
                  {},
                  {},
                  {}};
    // What the lanes without a sample take in the first steps does not matter (they start
    // again); any copy does, where zeros would let the compiler zero lanes in ways that
    // valgrind cannot run.
    f.outLow = f.outLowBefore = f.outHigh = _mm256_castps256_ps128(f.ic1);
    // Sample i's outputs at y + 2 i, after room for the first four steps' outputs.
    alignas(16) float pairs[8 + 2 * kLongestChunk + 8];
    float* const y = pairs + 8;
    static_assert(HazeChorus::kTaps == 5);
    switch (count) {
    case 0: // no tap sounds before the first tick
        sumAndFilterWide<0>(taps, counts, n, f, y);
        break;
    case 1:
        sumAndFilterWide<1>(taps, counts, n, f, y);
        break;
    case 2:
        sumAndFilterWide<2>(taps, counts, n, f, y);
        break;
    case 3:
        sumAndFilterWide<3>(taps, counts, n, f, y);
        break;
    case 4:
        sumAndFilterWide<4>(taps, counts, n, f, y);
        break;
    default:
        sumAndFilterWide<5>(taps, counts, n, f, y);
        break;
    }
    alignas(32) float states[2][8];
    _mm256_store_ps(states[0], f.ic1);
    _mm256_store_ps(states[1], f.ic2);
    for (int m = 0; m < 6; ++m) {
        s[m]->ic1eq = states[0][m];
        s[m]->ic2eq = states[1][m];
    }
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 lo = _mm_load_ps(y + 2 * i), hi = _mm_load_ps(y + 2 * i + 4);
        _mm_storeu_ps(outL + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(outR + i, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; i < n; ++i) {
        outL[i] = y[2 * i];
        outR[i] = y[2 * i + 1];
    }
}
#endif

} // namespace

bool HazeChorus::wideReadsAvailable()
{
    return cpuHasWideKernels();
}

void HazeChorus::prepare(double rate, int period)
{
    sampleRate = rate;
    controlPeriod = std::max(1, period);
    periodInverse = exactInverse(controlPeriod);
    const double controlRate = sampleRate / controlPeriod;

    const std::size_t minSize = static_cast<std::size_t>(std::max(std::ceil(0.032 * sampleRate) + 12.0, 8.0));
    lineL.allocate(minSize);
    lineR.allocate(minSize);

    for (int ch = 0; ch < 2; ++ch) {
        highPass[ch][0].design(120.0, SvfTPT::kButterworth4a, sampleRate);
        highPass[ch][1].design(120.0, SvfTPT::kButterworth4b, sampleRate);
        lowPass[ch].design(7500.0, SvfTPT::kButterworth2, sampleRate);
        for (int k = 0; k < kTaps; ++k) {
            NoiseLfo& lfo = noise[ch][k];
            lfo.seed = fourCC("HAZE") + 101u * static_cast<std::uint32_t>(ch) + 7919u * static_cast<std::uint32_t>(k);
            lfo.reseed();
            const double hz = kNoiseRateHz[k] * (ch == 0 ? 1.0 : kRightNoiseRatio);
            lfo.phaseStep = hz / controlRate;
        }
    }
    for (int k = 0; k < kTaps; ++k)
        noiseCap[k] = kNoiseCapSec[k];

    depthCoef = static_cast<float>(std::exp(-1.0 / (0.08 * controlRate)));
    rateCoef = static_cast<float>(std::exp(-1.0 / (0.1 * controlRate)));
    vibratoCoef = static_cast<float>(std::exp(-1.0 / (0.2 * controlRate)));
    haze.setLength(LinearRamp::stepsFor(0.05, controlRate));
    anchorMargin = static_cast<int>(0.035 * controlPeriod) + 1;
    reset();
}

void HazeChorus::reset()
{
    lineL.clear();
    lineR.clear();
    lineL.writeIdx = lineR.writeIdx = 0;
    for (int ch = 0; ch < 2; ++ch) {
        highPass[ch][0].reset();
        highPass[ch][1].reset();
        lowPass[ch].reset();
        for (NoiseLfo& lfo : noise[ch])
            lfo.reseed();
    }
    static constexpr double kSineStart[kTaps] = {0.0, 0.2, 0.4, 0.6, 0.8};
    static constexpr double kVibStart[kTaps] = {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0 / 6.0, 0.5};
    for (int k = 0; k < kTaps; ++k) {
        sinePhase[k] = kSineStart[k];
        vibPhase[k] = kVibStart[k];
        delayL[k] = delayR[k] = incL[k] = incR[k] = 0.0;
        tapGain[k] = tapStep[k] = 0.0f;
    }
    anchorRamps();
    centreShift = 0.0;
    glideArmed = false;
    tapsPending = false;
    motion = Motion{};
    depthCents = depthTarget;
    log2Rate = log2RateTarget;
    haze.setTarget(haze.target, true);
    vibrato = vibratoTarget;
}

void HazeChorus::setParams(float hazeAmount, float rateHz, bool snap)
{
    const float h = std::clamp(hazeAmount, 0.0f, 1.0f);
    const float over = h - 0.45f;
    const float depth = h <= 0.45f ? 22.0f * h : 22.0f * h + 52.89256f * over * over;
    depthTarget = depth;
    log2RateTarget = std::log2(std::clamp(rateHz, 0.01f, 20.0f));
    if (snap) {
        depthCents = depth;
        log2Rate = log2RateTarget;
        haze.setTarget(h, true);
        glideArmed = false;
    } else {
        haze.setTarget(h, false);
    }
}

void HazeChorus::setVibrato(float amount, bool snap)
{
    vibratoTarget = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 1.0f);
    if (snap)
        vibrato = vibratoTarget;
}

void HazeChorus::updateMotion(double rate, float hz)
{
    constexpr double kTwoPi = 2.0 * M_PI;
    const double r = std::isnan(rate) ? 0.4 : std::clamp(rate, 0.05, 2.05);
    double d = depthCents * std::sqrt(r / 0.4);
    if (d > 25.0)
        d = 25.0 + 20.0 * std::tanh((d - 25.0) / 20.0);

    motion.vibRate = std::clamp(6.0 * std::pow(std::max(rate, 0.0) / 0.4, 0.25), 3.5, 9.0);
    motion.vibDepth = 0.0;
    if (vibrato > 0.0f) {
        const double hv = std::clamp(static_cast<double>(hz), 0.0, 1.0);
        const double vibCents = hv <= 0.45 ? 6.0 * hv / 0.45 : 6.0 + (hv - 0.45) * 4.0 / 0.55;
        motion.vibDepth = (std::exp2(vibCents / 1200.0) - 1.0) * vibrato / (kTwoPi * motion.vibRate);
    }
    const double vibDepth = motion.vibDepth;

    const double dev = std::exp2(d / 1200.0) - 1.0;
    const double m = 0.2 * hz + 0.1;
    const double hz4 = std::min(4.0 * hz, 1.0);
    motion.centreShift = 0.0;
    for (int k = 0; k < kTaps; ++k) {
        const double rk = kRateRatio[k] * rate;
        double A = dev / (kTwoPi * rk);
        double noiseAmp = std::min(noiseCap[k], m * A + std::max((0.0015 - (1.0 - m) * A) * hz4, 0.0003));
        double c = kCentreMs[k] / 1000.0;
        double room = std::min(c - 0.007, 0.032 - c);
        const double total = (1.0 - m) * A + noiseAmp + vibDepth;
        if (room < total) {
            // Re-centre the tap so that its whole excursion stays inside the 7..32 ms window.
            const double e = std::min(total, 0.0125);
            const double moved = std::min(std::max(e + 0.007, c), 0.032 - e);
            if (motion.audible[k])
                motion.centreShift = std::max(motion.centreShift, moved - c);
            c = moved;
            room = std::min(c - 0.007, 0.032 - c);
        }
        noiseAmp = std::min(std::max(room - vibDepth, 0.0), noiseAmp);
        if (room < (1.0 - m) * A + noiseAmp + vibDepth)
            A = std::max(0.0, (room - noiseAmp - vibDepth) / (1.0 - m));
        motion.noiseAmp[k] = noiseAmp;
        motion.sineAmp[k] = A * (1.0 - m);
        motion.centre[k] = c;
    }
}

void HazeChorus::placeTaps(bool glide)
{
#if KELVO_WIDE_KERNELS
    if (wideReads)
        moveTapsWide(glide);
    else
#endif
        moveTaps(glide);
    anchorRamps();
    tapsPending = false;
}

void HazeChorus::moveTaps(bool glide)
{
    using namespace simd;
    const D2 offset = simd::set(0.0, 0.25); // the right channel a quarter cycle on
    const bool vibrate = motion.vibDepth > 0.0;
    const D2 period = splat(static_cast<double>(controlPeriod));
    const double inverse = periodInverse;
    // Both channels side by side in the lanes, each with the scalar arithmetic; the taps'
    // sines all at once, so that their series overlap.
    D2 sine[kTaps], vib[kTaps];
    for (int k = 0; k < kTaps; ++k) {
        sine[k] = splat(sinePhase[k]) + offset;
        vib[k] = splat(vibPhase[k]) + offset;
    }
    sinesOfCycles(sine);
    if (vibrate)
        sinesOfCycles(vib);
    for (int k = 0; k < kTaps; ++k) {
        const D2 n = CubicNoise::preciseValues(noise[0][k], noise[1][k]);
        const D2 rate = splat(sampleRate);
        D2 target =
            (splat(0.8) * n * splat(motion.noiseAmp[k]) + sine[k] * splat(motion.sineAmp[k]) + splat(motion.centre[k]))
            * rate;
        if (vibrate)
            target = target + vib[k] * splat(motion.vibDepth) * rate;
        alignas(16) double lr[2];
        if (glide) {
            // The delay never moves faster than 3.5 % (about 60 cents) per sample; the
            // clamp's bound comes first so that a not-a-number passes as std::clamp's does.
            const D2 distance = target - simd::set(delayL[k], delayR[k]);
            const D2 step = inverse != 0.0 ? distance * splat(inverse) : distance / period;
            store(lr, min(splat(0.035), max(splat(-0.035), step)));
            incL[k] = lr[0];
            incR[k] = lr[1];
        } else {
            store(lr, target);
            delayL[k] = lr[0];
            delayR[k] = lr[1];
            incL[k] = incR[k] = 0.0;
        }
    }
}

#if KELVO_WIDE_KERNELS
namespace {
// Four doubles in one AVX vector, with the D2 operations moveTaps uses.
struct D4 {
    __m256d v;
};
KELVO_AVX_KERNEL inline D4 operator+(D4 a, D4 b)
{
    return {_mm256_add_pd(a.v, b.v)};
}
KELVO_AVX_KERNEL inline D4 operator-(D4 a, D4 b)
{
    return {_mm256_sub_pd(a.v, b.v)};
}
KELVO_AVX_KERNEL inline D4 operator*(D4 a, D4 b)
{
    return {_mm256_mul_pd(a.v, b.v)};
}
KELVO_AVX_KERNEL inline D4 operator/(D4 a, D4 b)
{
    return {_mm256_div_pd(a.v, b.v)};
}
KELVO_AVX_KERNEL inline D4 splat4(double x)
{
    return {_mm256_set1_pd(x)};
}
KELVO_AVX_KERNEL inline D4 set4(double a, double b, double c, double d)
{
    return {_mm256_setr_pd(a, b, c, d)};
}

// simd::foldQuarterCycle and simd::sinesOfCycles four lanes at a time, lane for lane.
KELVO_AVX_KERNEL inline D4 foldQuarterCycle(D4 u)
{
    const __m256d w =
        _mm256_sub_pd(u.v, _mm256_and_pd(_mm256_cmp_pd(u.v, _mm256_set1_pd(0.5), _CMP_GE_OS), _mm256_set1_pd(1.0)));
    const __m256d above = _mm256_cmp_pd(w, _mm256_set1_pd(0.25), _CMP_GT_OS);
    const __m256d below = _mm256_cmp_pd(w, _mm256_set1_pd(-0.25), _CMP_LT_OS);
    const __m256d up = _mm256_and_pd(above, _mm256_sub_pd(_mm256_set1_pd(0.5), w));
    const __m256d down = _mm256_and_pd(below, _mm256_sub_pd(_mm256_set1_pd(-0.5), w));
    return {_mm256_or_pd(_mm256_andnot_pd(_mm256_or_pd(above, below), w), _mm256_or_pd(up, down))};
}

template <int N>
KELVO_AVX_KERNEL inline void sinesOfCycles(D4 (&u)[N])
{
    D4 a2[N], p[N];
    for (int j = 0; j < N; ++j) {
        u[j] = foldQuarterCycle(u[j]) * splat4(2.0 * M_PI);
        a2[j] = u[j] * u[j];
        p[j] = splat4(simd::kSineSeries[9]);
    }
    for (int i = 8; i >= 0; --i)
        for (int j = 0; j < N; ++j)
            p[j] = p[j] * a2[j] + splat4(simd::kSineSeries[i]);
    for (int j = 0; j < N; ++j)
        u[j] = u[j] + u[j] * (a2[j] * p[j]);
}

// CubicNoise::preciseValues of four noises.
KELVO_AVX_KERNEL inline D4 preciseValues(const CubicNoise* const (&n)[4])
{
    const auto points = [&n](int i) KELVO_AVX_KERNEL {
        return set4(n[0]->points[i], n[1]->points[i], n[2]->points[i], n[3]->points[i]);
    };
    const D4 t = set4(n[0]->phase, n[1]->phase, n[2]->phase, n[3]->phase);
    return points(0) * (((splat4(-0.5) * t + splat4(1.0)) * t - splat4(0.5)) * t)
        + points(1) * ((splat4(1.5) * t - splat4(2.5)) * t * t + splat4(1.0))
        + points(2) * (((splat4(-1.5) * t + splat4(2.0)) * t + splat4(0.5)) * t)
        + points(3) * ((splat4(0.5) * t - splat4(0.5)) * t * t);
}
} // namespace

KELVO_AVX_KERNEL void HazeChorus::advancePhasesWide(double rate, double phaseScale)
{
    // Taps 0..3 and 1..4, all read before any is written (the three in both get the same
    // values twice); the fractional part with the truncation rounded in the vector.
    static_assert(kTaps == 5);
    const auto fractional = [](D4 x) KELVO_AVX_KERNEL { return x - D4{_mm256_round_pd(x.v, _MM_FROUND_TO_ZERO)}; };
    const D4 vibStep = splat4(motion.vibRate * phaseScale);
    D4 sine[2], vib[2];
    for (int k = 0; k < 2; ++k) {
        const D4 rk = D4{_mm256_loadu_pd(kRateRatio + k)} * splat4(rate);
        sine[k] = fractional(D4{_mm256_loadu_pd(sinePhase + k)} + rk * splat4(phaseScale));
        vib[k] = fractional(D4{_mm256_loadu_pd(vibPhase + k)} + vibStep);
    }
    for (int k = 0; k < 2; ++k) {
        _mm256_storeu_pd(sinePhase + k, sine[k].v);
        _mm256_storeu_pd(vibPhase + k, vib[k].v);
    }
}

KELVO_AVX_KERNEL void HazeChorus::moveTapsWide(bool glide)
{
    // Vector g holds (left, right) of tap 2g in its low half and of tap 2g + 1 in its high
    // half; the last one carries tap 4 in both.
    constexpr int kGroups = (kTaps + 1) / 2;
    int tap[kGroups][2];
    for (int g = 0; g < kGroups; ++g) {
        tap[g][0] = 2 * g;
        tap[g][1] = std::min(2 * g + 1, kTaps - 1);
    }
    const auto pairs = [&tap](const double* x, int g)
                           KELVO_AVX_KERNEL { return set4(x[tap[g][0]], x[tap[g][0]], x[tap[g][1]], x[tap[g][1]]); };
    const bool vibrate = motion.vibDepth > 0.0;
    const D4 offset = set4(0.0, 0.25, 0.0, 0.25); // the right channel a quarter cycle on
    const D4 period = splat4(static_cast<double>(controlPeriod));
    const double inverse = periodInverse;
    D4 sine[kGroups], vib[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        sine[g] = pairs(sinePhase, g) + offset;
        vib[g] = pairs(vibPhase, g) + offset;
    }
    sinesOfCycles(sine);
    if (vibrate)
        sinesOfCycles(vib);
    for (int g = 0; g < kGroups; ++g) {
        const int a = tap[g][0], b = tap[g][1];
        const D4 n = preciseValues({&noise[0][a], &noise[1][a], &noise[0][b], &noise[1][b]});
        const D4 rate = splat4(sampleRate);
        D4 target =
            (splat4(0.8) * n * pairs(motion.noiseAmp, g) + sine[g] * pairs(motion.sineAmp, g) + pairs(motion.centre, g))
            * rate;
        if (vibrate)
            target = target + vib[g] * splat4(motion.vibDepth) * rate;
        alignas(32) double lr[4];
        if (glide) {
            // moveTaps' clamp, its bound first.
            const D4 distance = target - set4(delayL[a], delayR[a], delayL[b], delayR[b]);
            const D4 step = inverse != 0.0 ? distance * splat4(inverse) : distance / period;
            _mm256_store_pd(lr, _mm256_min_pd(_mm256_set1_pd(0.035), _mm256_max_pd(_mm256_set1_pd(-0.035), step.v)));
            incL[a] = lr[0];
            incR[a] = lr[1];
            incL[b] = lr[2];
            incR[b] = lr[3];
        } else {
            _mm256_store_pd(lr, target.v);
            delayL[a] = lr[0];
            delayR[a] = lr[1];
            delayL[b] = lr[2];
            delayR[b] = lr[3];
            incL[a] = incR[a] = incL[b] = incR[b] = 0.0;
        }
    }
}
#endif

namespace {
void anchorRamp(double delay, double inc, int margin, std::int32_t& anchor, float& ramp, float& slope)
{
    // A delay that is not a number (or out of all reason) keeps no anchor: its reads clamp.
    std::int32_t whole = delay >= -1e9 && delay <= 1e9 ? static_cast<std::int32_t>(delay) : 0;
    if (whole > delay)
        --whole; // the floor below zero
    anchor = whole - margin;
    ramp = static_cast<float>(delay - anchor);
    slope = static_cast<float>(inc);
}
} // namespace

#if KELVO_WIDE_KERNELS
namespace {
// anchorRamp for four taps at once, lane for lane.
KELVO_AVX_KERNEL inline void anchorRamps4(const double* delay, const double* inc, int margin, std::int32_t* anchor,
                                          float* ramp, float* slope)
{
    const __m256d d = _mm256_loadu_pd(delay);
    const __m256d inRange = _mm256_and_pd(_mm256_cmp_pd(d, _mm256_set1_pd(-1e9), _CMP_GE_OQ),
                                          _mm256_cmp_pd(d, _mm256_set1_pd(1e9), _CMP_LE_OQ));
    const __m256d whole = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(_mm256_and_pd(inRange, d)));
    const __m256d below = _mm256_and_pd(_mm256_cmp_pd(whole, d, _CMP_GT_OQ), _mm256_set1_pd(1.0));
    const __m256d at = _mm256_sub_pd(_mm256_sub_pd(whole, below), _mm256_set1_pd(static_cast<double>(margin)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(anchor), _mm256_cvttpd_epi32(at));
    _mm_storeu_ps(ramp, _mm256_cvtpd_ps(_mm256_sub_pd(d, at)));
    _mm_storeu_ps(slope, _mm256_cvtpd_ps(_mm256_loadu_pd(inc)));
}
} // namespace
#endif

void HazeChorus::anchorRamps()
{
    rampCount = 0;
#if KELVO_WIDE_KERNELS
    if (wideReads) {
        anchorRampsWide();
        return;
    }
#endif
    for (int k = 0; k < kTaps; ++k) {
        anchorRamp(delayL[k], incL[k], anchorMargin, anchorL[k], rampL[k], slopeL[k]);
        anchorRamp(delayR[k], incR[k], anchorMargin, anchorR[k], rampR[k], slopeR[k]);
    }
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void HazeChorus::anchorRampsWide()
{
    // Taps 0..3, then 1..4 (the three in both get the same values twice).
    static_assert(kTaps == 5);
    for (int k = 0; k < 2; ++k) {
        anchorRamps4(delayL + k, incL + k, anchorMargin, anchorL + k, rampL + k, slopeL + k);
        anchorRamps4(delayR + k, incR + k, anchorMargin, anchorR + k, rampR + k, slopeR + k);
    }
}
#endif

void HazeChorus::control()
{
    // A snapped placement from the last tick goes in first when this tick glides from it;
    // another snapped tick replaces it.
    if (tapsPending && glideArmed)
        placeTaps(false);

    log2Rate = log2RateTarget + (log2Rate - log2RateTarget) * rateCoef;
    const double rate = rateLaw.get({log2Rate}, [&] { return std::exp2(static_cast<double>(log2Rate)); });
    depthCents = depthTarget + (depthCents - depthTarget) * depthCoef;

    const float hz = haze.next();

    // The gain targets follow the haze alone.
    if (!(hz == gainHaze)) {
        gainHaze = hz;
        const float w1 = 0.5f * std::clamp(3.0f * hz, 0.0f, 1.0f);
        const float w2 = 0.5f * std::clamp(3.0f * hz - 1.0f, 0.0f, 1.0f);
        const float w3 = 0.5f * std::clamp(3.0f * hz - 2.0f, 0.0f, 1.0f);
        const float sum = 2.0f + w1 + w2 + w3;
        const float targets[kTaps] = {1.0f / sum, 1.0f / sum, w1 / sum, w2 / sum, w3 / sum};
        std::copy(targets, targets + kTaps, gainTarget);
    }
    const auto inverse = static_cast<float>(periodInverse);
    for (int k = 0; k < kTaps; ++k) {
        if (glideArmed) {
            const float distance = gainTarget[k] - tapGain[k];
            tapStep[k] = distance == 0.0f ? distance // a settled gain
                : inverse != 0.0f         ? distance * inverse
                                          : distance / static_cast<float>(controlPeriod);
        } else {
            tapGain[k] = gainTarget[k];
            tapStep[k] = 0.0f;
        }
    }

    vibrato = vibratoTarget + (vibrato - vibratoTarget) * vibratoCoef;
    if (std::fabs(vibrato - vibratoTarget) <= 1e-4f)
        vibrato = vibratoTarget;

    // The excursions depend only on these; they are worked out again when one moves.
    bool audible[kTaps];
    for (int k = 0; k < kTaps; ++k)
        audible[k] = gainTarget[k] > 0.0f;
    if (!(log2Rate == motion.log2Rate && depthCents == motion.depthCents && hz == motion.haze
          && vibrato == motion.vibrato && std::equal(audible, audible + kTaps, motion.audible))) {
        motion.log2Rate = log2Rate;
        motion.depthCents = depthCents;
        motion.haze = hz;
        motion.vibrato = vibrato;
        std::copy(audible, audible + kTaps, motion.audible);
        updateMotion(rate, hz);
    }
    centreShift = motion.centreShift;

    const double phaseScale = controlPeriod / sampleRate;
#if KELVO_WIDE_KERNELS
    if (wideReads)
        advancePhasesWide(rate, phaseScale);
    else
#endif
        for (int k = 0; k < kTaps; ++k) {
            const double rk = kRateRatio[k] * rate;
            sinePhase[k] = fractional(sinePhase[k] + rk * phaseScale);
            vibPhase[k] = fractional(vibPhase[k] + motion.vibRate * phaseScale);
        }
    // Each noise LFO has its own generator, so their order does not matter.
    for (NoiseLfo(&channel)[kTaps] : noise)
        for (NoiseLfo& lfo : channel)
            lfo.advance();

    // A glide needs the targets now; a snapped placement waits until the taps are read.
    if (glideArmed) {
        placeTaps(true);
    } else {
        for (int k = 0; k < kTaps; ++k)
            incL[k] = incR[k] = 0.0;
        tapsPending = true;
    }
    glideArmed = true;
}

void HazeChorus::processRun(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    if (tapsPending)
        placeTaps(false);
    for (int done = 0; done < n;) {
        // Chunks end where process would set the anchors again.
        if (rampCount >= controlPeriod)
            anchorRamps();
        const int m = std::min({n - done, kChunk, controlPeriod - rampCount});
        processChunk(inL + done, inR + done, outL + done, outR + done, m);
        done += m;
    }
}

// A chunk's start: when every tap that sounds stays where the chunk's reads need no clamp
// and touch none of its own pushes, the taps' gains through the chunk, the input pushed into
// the lines and the ramps' count moved on; otherwise the chunk runs sample by sample and
// there is nothing more to do.
KELVO_KERNEL inline bool HazeChorus::startChunk(const float* inL, const float* inR, float* outL, float* outR, int n,
                                                ChunkStart& start)
{
    using namespace simd;
#if KELVO_WIDE_KERNELS
    static_assert(kChunk <= kLongestChunk);
#endif

    // A tap moves at most 0.035 samples per sample. Kept this far from the buffer's end, no
    // read of the chunk reaches a sample that the chunk's own pushes overwrite; kept this far
    // from both ends, no read needs process's clamp. Silent taps are never read.
    const double reach = static_cast<double>(std::min(lineL.size(), lineR.size())) - 8.0 - n;
    const double nearest = 1.0 + 0.04 * n;
    bool inside = true;
    for (int k = 0; k < kTaps; ++k) {
        // A tap with neither gain nor step keeps both at zero for the whole chunk: process skips it.
        start.active[k] = tapGain[k] != 0.0f || tapStep[k] != 0.0f;
        if (start.active[k])
            inside = inside && delayL[k] <= reach && delayR[k] <= reach && delayL[k] >= nearest && delayR[k] >= nearest
                && std::fabs(slopeL[k]) <= 0.035f && std::fabs(slopeR[k]) <= 0.035f; // not a number: not inside
    }
    if (!inside) {
        for (int i = 0; i < n; ++i)
            process(inL[i], inR[i], outL[i], outR[i]);
        return false;
    }

    const int padded = (n + 3) & ~3;
    for (int k = 0; k < kTaps; ++k) {
        if (!start.active[k])
            continue;
        if (tapStep[k] == 0.0f) {
            store(start.gains[k], splat(tapGain[k]));
            continue;
        }
        float g = tapGain[k];
        for (int i = 0; i < n; ++i) {
            g += tapStep[k];
            start.gains[k][i] = g;
        }
        for (int i = n; i < padded; ++i)
            start.gains[k][i] = g;
        tapGain[k] = g;
    }

    start.newestL = lineL.writeIdx + 1u; // where sample 0 goes
    start.newestR = lineR.writeIdx + 1u;
    pushRun(lineL, inL, n);
    pushRun(lineR, inR, n);
    start.first = static_cast<float>(rampCount);
    rampCount += n;
    return true;
}

// Over a chunk a whole part moves by at most two from where it stands, so every read lies in
// the n + 10 samples from (newest - whole - 4): where those do not wrap round the buffer's
// end (flat), lane j of samples i.. reads from index base + i + j - (the whole part of its
// ramp) on, unmasked.
KELVO_KERNEL inline HazeChorus::TapSpan HazeChorus::tapSpan(int k, const ChunkStart& start, int n) const
{
    const std::int32_t nowL = anchorL[k] + static_cast<std::int32_t>(rampL[k] + start.first * slopeL[k]);
    const std::int32_t nowR = anchorR[k] + static_cast<std::int32_t>(rampR[k] + start.first * slopeR[k]);
    const std::uint32_t fromL = (start.newestL - static_cast<std::uint32_t>(nowL) - 4u) & lineL.mask;
    const std::uint32_t fromR = (start.newestR - static_cast<std::uint32_t>(nowR) - 4u) & lineR.mask;
    TapSpan span;
    span.flat = fromL + static_cast<std::uint32_t>(n) + 9u <= lineL.mask
        && fromR + static_cast<std::uint32_t>(n) + 9u <= lineR.mask;
    span.baseL = static_cast<std::int32_t>(fromL) + 2 + nowL - anchorL[k];
    span.baseR = static_cast<std::int32_t>(fromR) + 2 + nowR - anchorR[k];
    return span;
}

// The delays where process leaves them at the chunk's end.
KELVO_KERNEL inline void HazeChorus::endChunk()
{
    const auto end = static_cast<float>(rampCount);
    for (int k = 0; k < kTaps; ++k) {
        delayL[k] = anchorL[k] + static_cast<double>(rampL[k] + end * slopeL[k]);
        delayR[k] = anchorR[k] + static_cast<double>(rampR[k] + end * slopeR[k]);
    }
}

// The chunk's input goes into the lines first; then each tap is read for four samples at
// a time (lane j is sample i + j), which finds the four neighbours of a slowly moving tap
// in one place. The delays step as process steps them, along their float ramps, and each
// channel's taps are summed in the order process adds them, so every lane has process's
// arithmetic.
KELVO_KERNEL inline void HazeChorus::runChunk(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    using namespace simd;
    ChunkStart start;
    if (!startChunk(inL, inR, outL, outR, n, start))
        return;

    const int padded = (n + 3) & ~3;
    alignas(16) float sumL[kChunk], sumR[kChunk];
    for (int i = 0; i < padded; i += 4) {
        store(sumL + i, splat(0.0f));
        store(sumR + i, splat(0.0f));
    }
    // Tap by tap, each sample's sum still takes its taps in process's order. Lane j of the
    // group at sample i has the ramps' count first + i + j + 1, as process counts it.
    const F4 firstCounts = splat(start.first) + simd::set(1.0f, 2.0f, 3.0f, 4.0f);
    for (int k = 0; k < kTaps; ++k) {
        if (!start.active[k])
            continue;
        const F4 rampLeft = splat(rampL[k]), rampRight = splat(rampR[k]);
        const F4 slopeLeft = splat(slopeL[k]), slopeRight = splat(slopeR[k]);
        const TapSpan span = tapSpan(k, start, n);
        // Gains that do not ramp are the same four values for every group of samples.
        const float* g = start.gains[k];
        const int gainStep = tapStep[k] == 0.0f ? 0 : 4;
        F4 counts = firstCounts;
        for (int i = 0; i < n; i += 4) {
            const F4 fL = rampAt(rampLeft, slopeLeft, counts);
            const F4 fR = rampAt(rampRight, slopeRight, counts);
            counts = counts + splat(4.0f);
            F4 yL, yR;
            if (span.flat) {
                yL = flatRead(lineL.buffer.data(), span.baseL + i, fL);
                yR = flatRead(lineR.buffer.data(), span.baseR + i, fR);
            } else {
                yL = wrappingRead(lineL, anchorL[k], start.newestL + static_cast<std::uint32_t>(i), fL);
                yR = wrappingRead(lineR, anchorR[k], start.newestR + static_cast<std::uint32_t>(i), fR);
            }
            const F4 gain = loadAligned(g);
            g += gainStep;
            store(sumL + i, loadAligned(sumL + i) + gain * yL);
            store(sumR + i, loadAligned(sumR + i) + gain * yR);
        }
    }
    endChunk();

    // The filters: the two high-pass sections of both channels tick in one vector, the
    // second two samples behind the first, so that consecutive iterations meet only in the
    // sections' own recursions; the low-pass takes the second section's outputs as they come.
    // Iteration j takes sample j into lanes 0-1 and the first section's output of sample
    // j - 2 into lanes 2-3; at the first two and the last two iterations the lanes without a
    // sample keep their states.
    alignas(16) float pairs[2 * kChunk + 4];
    for (int i = 0; i < padded; i += 4) {
        F4 lo, hi;
        interleave(load(sumL + i), load(sumR + i), lo, hi);
        store(pairs + 2 * i, lo);
        store(pairs + 2 * i + 4, hi);
    }
    const F4 zero = splat(0.0f);
    store(pairs + 2 * padded, zero); // the last sample's load reads one pair past it
    SvfLanes high(highPass[0][0], highPass[1][0], highPass[0][1], highPass[1][1]);
    SvfLanes low(lowPass[0], lowPass[1]);
    alignas(16) float y[2 * kChunk + 4];
    F4 firstOut = zero, firstOutBefore = zero; // the last two iterations' outputs
    const auto iterate = [&](int j, bool edge) KELVO_KERNEL {
        const F4 in = joinLowHalves(j < n ? load(pairs + 2 * j) : zero, firstOutBefore);
        const F4 keep1 = high.ic1eq, keep2 = high.ic2eq;
        const F4 out = high.highPass(in);
        if (edge) {
            const float first = j < n ? 1.0f : 0.0f, second = j >= 2 ? 1.0f : 0.0f;
            const F4 active = simd::set(first, first, second, second);
            high.ic1eq = selectGreater(active, zero, high.ic1eq, keep1);
            high.ic2eq = selectGreater(active, zero, high.ic2eq, keep2);
        }
        firstOutBefore = firstOut;
        firstOut = out;
        if (j >= 2)
            store(y + 2 * (j - 2), low.lowPass(highHalves(out)));
    };
    int j = 0;
    for (; j < 2; ++j)
        iterate(j, true);
    for (; j < n; ++j)
        iterate(j, false);
    for (; j < n + 2; ++j)
        iterate(j, true);
    high.storeTo(highPass[0][0], highPass[1][0], highPass[0][1], highPass[1][1]);
    low.storeTo(lowPass[0], lowPass[1]);

    int i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 l, r;
        deinterleave(load(y + 2 * i), load(y + 2 * i + 4), l, r);
        store(outL + i, l);
        store(outR + i, r);
    }
    for (; i < n; ++i) {
        outL[i] = y[2 * i];
        outR[i] = y[2 * i + 1];
    }
}

void HazeChorus::processChunk(const float* inL, const float* inR, float* outL, float* outR, int n)
{
#if KELVO_WIDE_KERNELS
    if (wideReads) {
        processChunkWide(inL, inR, outL, outR, n);
        return;
    }
#endif
    runChunk(inL, inR, outL, outR, n);
}

#if KELVO_WIDE_KERNELS
// runChunk's reads with both channels of a tap in one vector, and its filters in the same
// pass as the sums.
KELVO_AVX_KERNEL void HazeChorus::processChunkWide(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    if (n < 4) {
        runChunk(inL, inR, outL, outR, n);
        return;
    }
    ChunkStart start;
    if (!startChunk(inL, inR, outL, outR, n, start))
        return;
    const __m128 first = _mm_add_ps(_mm_set1_ps(start.first), _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f));
    const __m256 counts = bothHalves(first, first);
    const float* const bufferL = lineL.buffer.data();
    const float* const bufferR = lineR.buffer.data();
    // Every tap's span and whole parts at once; a tap is steady when its whole parts at the
    // first and the last group agree in each channel (the ramps are monotonic).
    const float lastCount = start.first + 4.0f + static_cast<float>((n - 1) & ~3);
    SpanLanes left, right;
    spanLanes(rampL, slopeL, anchorL, start.newestL, lineL.mask, start.first, lastCount, n, left);
    spanLanes(rampR, slopeR, anchorR, start.newestR, lineR.mask, start.first, lastCount, n, right);
    WideTap taps[kTaps];
    alignas(32) float across[kTaps][2 * kChunk];
    int count = 0;
    for (int k = 0; k < kTaps; ++k) {
        if (!start.active[k])
            continue;
        WideTap& w = taps[count++];
        w.ramp = bothHalves(_mm_set1_ps(rampL[k]), _mm_set1_ps(rampR[k]));
        w.slope = bothHalves(_mm_set1_ps(slopeL[k]), _mm_set1_ps(slopeR[k]));
        w.gain = start.gains[k];
        w.gainMask = tapStep[k] == 0.0f ? 0 : -1;
        w.y = nullptr;
        const bool flat = (left.flat[k] & right.flat[k]) != 0;
        if (flat && (left.steady[k] & right.steady[k]) != 0) {
            w.lead = bothHalves(_mm_set1_ps(static_cast<float>(left.lead[k])),
                                _mm_set1_ps(static_cast<float>(right.lead[k])));
            w.pL = bufferL + (left.base[k] - left.lead[k]);
            w.pR = bufferR + (right.base[k] - right.lead[k]);
            continue;
        }
        if (flat) {
            readAcrossWide(w.ramp, w.slope, counts, n, bufferL, bufferR, left.base[k], right.base[k], across[k]);
        } else {
            simd::F4 c{first};
            for (int i = 0; i < n; i += 4) {
                const simd::F4 fL = rampAt(simd::splat(rampL[k]), simd::splat(slopeL[k]), c);
                const simd::F4 fR = rampAt(simd::splat(rampR[k]), simd::splat(slopeR[k]), c);
                c = c + simd::splat(4.0f);
                simd::store(across[k] + 2 * i,
                            wrappingRead(lineL, anchorL[k], start.newestL + static_cast<std::uint32_t>(i), fL));
                simd::store(across[k] + 2 * i + 4,
                            wrappingRead(lineR, anchorR[k], start.newestR + static_cast<std::uint32_t>(i), fR));
            }
        }
        w.y = across[k];
    }
    readAndFilterWide(taps, count, counts, n, highPass, lowPass, outL, outR);
    endChunk();
}
#endif

void HazeChorus::flushState()
{
    for (int ch = 0; ch < 2; ++ch) {
        flushDenormals(highPass[ch][0].ic1eq, highPass[ch][0].ic2eq, highPass[ch][1].ic1eq, highPass[ch][1].ic2eq,
                       lowPass[ch].ic1eq, lowPass[ch].ic2eq);
    }
}

} // namespace kelvo
