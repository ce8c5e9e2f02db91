#include "engine/PitchShifter.h"

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/XorShift32.h"

#include <algorithm>
#include <cmath>

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace kelvo {

namespace {

constexpr std::uint32_t kDefaultSeed = 0x2545F491u;
constexpr double kOctaveGrainAbove = 1.5422108254079407; // 2^(7.5/12)

// Largest start or end delay per grain length for detunes up to 12 cents.
constexpr double kSpanUpOctave = 1.1639111001134377; // 2 * 2^(12/1200) - 1 + 0.15
constexpr double kSpanDownOctave = 0.6534537522814822; // 1 - 0.5 * 2^(-12/1200) + 0.15
constexpr double kSpanFifthLong = 0.7029377500020795; // 2^(7.5/12) * 2^(12/1200) - 1 + 0.15

} // namespace

bool PitchShifter::wideSumsAvailable()
{
    return cpuHasWideKernels();
}

#if KELVO_WIDE_KERNELS
namespace {
// The four points of the reads of samples u (low half) and u + 4 (high half).
KELVO_AVX_KERNEL inline __m256 pointsOf(const float* b, const std::int32_t* at, int u)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(b + at[u])), _mm_loadu_ps(b + at[u + 4]), 1);
}

// sumVoices<false> of the eight samples from i, with its operations lane for lane: lanes
// 0..3 are its group of samples i.., lanes 4..7 its group i + 4.. (shuffles stay within
// halves).
KELVO_AVX_KERNEL inline __m256 sumEight(const float* b, const std::int32_t (*from)[PitchShifter::kMaxRun],
                                        const float (*fraction)[PitchShifter::kMaxRun],
                                        const float (*window)[PitchShifter::kMaxRun], int i, __m256 gain)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 oneAndHalf = _mm256_set1_ps(1.5f);
    __m256 sum = zero;
    for (int k = 0; k < 4; ++k) {
        const std::int32_t* at = from[k] + i;
        // Each sample's four points in one load, turned into p0 = y(n-2), ..., p3 = y(n+1)
        // of every sample.
        const __m256 r0 = pointsOf(b, at, 0), r1 = pointsOf(b, at, 1);
        const __m256 r2 = pointsOf(b, at, 2), r3 = pointsOf(b, at, 3);
        const __m256d low01 = _mm256_castps_pd(_mm256_unpacklo_ps(r0, r1));
        const __m256d high01 = _mm256_castps_pd(_mm256_unpackhi_ps(r0, r1));
        const __m256d low23 = _mm256_castps_pd(_mm256_unpacklo_ps(r2, r3));
        const __m256d high23 = _mm256_castps_pd(_mm256_unpackhi_ps(r2, r3));
        const __m256 p0 = _mm256_castpd_ps(_mm256_unpacklo_pd(low01, low23));
        const __m256 p1 = _mm256_castpd_ps(_mm256_unpackhi_pd(low01, low23));
        const __m256 p2 = _mm256_castpd_ps(_mm256_unpacklo_pd(high01, high23));
        const __m256 p3 = _mm256_castpd_ps(_mm256_unpackhi_pd(high01, high23));
        // catmullRom4, lane for lane.
        const __m256 t = _mm256_loadu_ps(fraction[k] + i);
        const __m256 c1 = _mm256_mul_ps(half, _mm256_sub_ps(p1, p3));
        const __m256 c3 =
            _mm256_add_ps(_mm256_mul_ps(half, _mm256_sub_ps(p0, p3)), _mm256_mul_ps(oneAndHalf, _mm256_sub_ps(p2, p1)));
        const __m256 c2 = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(p3, p2), c1), c3);
        const __m256 read = _mm256_add_ps(
            _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c3, t), c2), t), c1), t), p2);
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(window[k] + i), read));
    }
    return _mm256_mul_ps(half, _mm256_add_ps(zero, _mm256_mul_ps(gain, sum)));
}

// The rotation pairs of samples i and i + 1, as floats.
KELVO_AVX_KERNEL inline __m128 pairsAt(const double* rotation, int i)
{
    return _mm256_cvtpd_ps(_mm256_loadu_pd(rotation + 2 * i));
}

// The reads of PitchShifter::readStretchWide for a grain of n samples and a history of
// mask + 1, then, when none runs past the buffer end, the eight-lane sums of the first
// samples (summed = how many). Check = wrap the indices and report reads that may run past
// the buffer end. Settled = no voice's time wraps into the grain within the stretch
// (wraps[k] says whether it has wrapped): each voice then takes away its fixed grain, or
// zero, which are the tested form's bits, and voice 0 (no offset, never wrapped) reads the
// phase itself. Inlined whole: the arguments cost more than the call is worth.
template <bool Check, bool Settled>
KELVO_AVX_KERNEL __attribute__((always_inline)) inline int
fillAndSumLanes(const PitchShifter::Voice& voices, double n, const float* b, std::uint32_t mask, float gainValue,
                std::uint32_t before, int m, int length, const double* phases, const bool* wraps,
                const float (*window)[PitchShifter::kMaxRun], std::int32_t (*from)[PitchShifter::kMaxRun],
                float (*fraction)[PitchShifter::kMaxRun], float* y, int& summed)
{
    const double offset[4] = {0.0 * 0.25, n * 0.25, (2.0 * n) * 0.25, (3.0 * n) * 0.25};
    const __m256d grain = _mm256_set1_pd(n);
    __m256d o[4], start[4], slope[4], wrapBy[4];
    for (int k = 0; k < 4; ++k) {
        o[k] = _mm256_set1_pd(offset[k]);
        start[k] = _mm256_set1_pd(voices.startDelay[k]);
        slope[k] = _mm256_set1_pd(voices.slope[k]);
        wrapBy[k] = _mm256_set1_pd(wraps[k] ? n : 0.0);
    }
    const __m128i maskLanes = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i lastWhole = _mm_set1_epi32(static_cast<int>(mask - 3u));
    const __m128i four = _mm_set1_epi32(4);
    __m128i beyond = _mm_setzero_si128();
    __m128i first = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(before - 1u)), _mm_setr_epi32(0, 1, 2, 3));
    for (int i = 0; i < length; i += 4) {
        const __m256d phase = _mm256_loadu_pd(phases + i);
        for (int k = 0; k < 4; ++k) {
            __m256d t;
            if constexpr (Settled) {
                t = k == 0 ? phase : _mm256_sub_pd(_mm256_add_pd(phase, o[k]), wrapBy[k]);
            } else {
                const __m256d u = _mm256_add_pd(phase, o[k]);
                t = _mm256_sub_pd(u, _mm256_and_pd(_mm256_cmp_pd(u, grain, _CMP_GE_OQ), grain));
            }
            const __m128 delay = _mm256_cvtpd_ps(_mm256_sub_pd(start[k], _mm256_mul_pd(t, slope[k])));
            const __m128i whole = _mm_cvttps_epi32(delay);
            _mm_storeu_ps(fraction[k] + i, _mm_sub_ps(delay, _mm_cvtepi32_ps(whole)));
            if constexpr (Check) {
                const __m128i at = _mm_and_si128(_mm_sub_epi32(first, whole), maskLanes);
                beyond = _mm_or_si128(beyond, _mm_cmpgt_epi32(at, lastWhole));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(from[k] + i), at);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(from[k] + i), _mm_sub_epi32(first, whole));
            }
        }
        first = _mm_add_epi32(first, four);
    }
    const int wrapping = _mm_movemask_ps(_mm_castsi128_ps(beyond));
    int i = 0;
    if (wrapping == 0) {
        const __m256 gain = _mm256_set1_ps(gainValue);
        for (; i + 8 <= m; i += 8)
            _mm256_storeu_ps(y + i, sumEight(b, from, fraction, window, i, gain));
    }
    summed = i;
    return wrapping;
}
} // namespace

KELVO_AVX_KERNEL void PitchShifter::readStretchWide(const float* x, float* y, int m, const Stretch& s)
{
    static_assert(Stretch::kLength == kMaxRun);
    const std::uint32_t before = buffer.writeIdx;
    pushRun(buffer, x, m);
    const int length = (m + 3) / 4 * 4;
    if (!reachKnown)
        findReach();
    const Voice& voices = sets[activeSet];
    const std::uint32_t mask = buffer.mask;
    // See fillReads: with the points from before - reach - 3 to before + length inside the
    // buffer, no index needs wrapping.
    const double reach = std::max(std::max(reachPlus5[0], reachPlus5[1]), std::max(reachPlus5[2], reachPlus5[3]));
    const bool check = !(before + static_cast<std::uint32_t>(length) <= mask && static_cast<double>(before) >= reach);
    // The phases of a stretch only grow (its padding repeats the last): when the first and
    // the last agree on a voice's wrap into the grain, every sample does.
    // Voice 0 never wraps: the phase stays below the grain.
    const double n = clock.grainLength;
    const double firstPhase = s.phase[0], lastPhase = s.phase[length - 1];
    const double o1 = n * 0.25, o2 = (2.0 * n) * 0.25, o3 = (3.0 * n) * 0.25;
    const bool wraps[4] = {false, firstPhase + o1 >= n, firstPhase + o2 >= n, firstPhase + o3 >= n};
    const bool settled =
        (wraps[1] == (lastPhase + o1 >= n)) & (wraps[2] == (lastPhase + o2 >= n)) & (wraps[3] == (lastPhase + o3 >= n));
    const float* b = buffer.buffer.data();
    const float gain = 1.0f - fadePos;
    Reads reads;
    int summed = 0;
    int beyond;
    if (settled)
        beyond = check ? fillAndSumLanes<true, true>(voices, n, b, mask, gain, before, m, length, s.phase, wraps,
                                                     s.window, reads.from, reads.fraction, y, summed)
                       : fillAndSumLanes<false, true>(voices, n, b, mask, gain, before, m, length, s.phase, wraps,
                                                      s.window, reads.from, reads.fraction, y, summed);
    else
        beyond = check ? fillAndSumLanes<true, false>(voices, n, b, mask, gain, before, m, length, s.phase, wraps,
                                                      s.window, reads.from, reads.fraction, y, summed)
                       : fillAndSumLanes<false, false>(voices, n, b, mask, gain, before, m, length, s.phase, wraps,
                                                       s.window, reads.from, reads.fraction, y, summed);
    // What is left: a last group of four, or every sample when a read wraps around.
    if (beyond != 0)
        sumVoices<true>(y, summed, m, reads.from, reads.fraction, s.window);
    else
        sumVoices<false>(y, summed, m, reads.from, reads.fraction, s.window);
}
KELVO_AVX_KERNEL void PitchShifter::rotationsWide(double* chains, double cosStep4, double sinStep4, int groups,
                                                  double* rotation)
{
    // Each 128-bit half is one chain of the two-lane form: (cp cs + sp (-ss), sp cs + cp ss).
    const __m256d cs = _mm256_set1_pd(cosStep4);
    const __m256d ss = _mm256_setr_pd(-sinStep4, sinStep4, -sinStep4, sinStep4);
    __m256d r01 = _mm256_loadu_pd(chains);
    __m256d r23 = _mm256_loadu_pd(chains + 4);
    for (int g = 0; g < groups; ++g) {
        r01 = _mm256_add_pd(_mm256_mul_pd(r01, cs), _mm256_mul_pd(_mm256_permute_pd(r01, 0b0101), ss));
        r23 = _mm256_add_pd(_mm256_mul_pd(r23, cs), _mm256_mul_pd(_mm256_permute_pd(r23, 0b0101), ss));
        _mm256_storeu_pd(rotation + 8 * g, r01);
        _mm256_storeu_pd(rotation + 8 * g + 4, r23);
    }
    _mm256_storeu_pd(chains, r01);
    _mm256_storeu_pd(chains + 4, r23);
}

KELVO_AVX_KERNEL void PitchShifter::windowsWide(Stretch& s, int count)
{
    // Lanes 0..3 are the four-lane form's group of samples i.., lanes 4..7 its group i + 4..
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 minusHalf = _mm256_set1_ps(-0.5f);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 lo =
            _mm256_insertf128_ps(_mm256_castps128_ps256(pairsAt(s.rotation, i)), pairsAt(s.rotation, i + 4), 1);
        const __m256 hi =
            _mm256_insertf128_ps(_mm256_castps128_ps256(pairsAt(s.rotation, i + 2)), pairsAt(s.rotation, i + 6), 1);
        const __m256 c = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 sn = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(s.window[0] + i, _mm256_add_ps(half, _mm256_mul_ps(c, minusHalf)));
        _mm256_storeu_ps(s.window[1] + i, _mm256_add_ps(half, _mm256_mul_ps(sn, half)));
        _mm256_storeu_ps(s.window[2] + i, _mm256_add_ps(half, _mm256_mul_ps(c, half)));
        _mm256_storeu_ps(s.window[3] + i, _mm256_add_ps(half, _mm256_mul_ps(sn, minusHalf)));
    }
    if (i < count) {
        const __m128 lo = pairsAt(s.rotation, i), hi = pairsAt(s.rotation, i + 2);
        const __m128 c = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 sn = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 h = _mm256_castps256_ps128(half), mh = _mm256_castps256_ps128(minusHalf);
        _mm_storeu_ps(s.window[0] + i, _mm_add_ps(h, _mm_mul_ps(c, mh)));
        _mm_storeu_ps(s.window[1] + i, _mm_add_ps(h, _mm_mul_ps(sn, h)));
        _mm_storeu_ps(s.window[2] + i, _mm_add_ps(h, _mm_mul_ps(c, h)));
        _mm_storeu_ps(s.window[3] + i, _mm_add_ps(h, _mm_mul_ps(sn, mh)));
    }
}
#else
void PitchShifter::rotationsWide(double*, double, double, int, double*)
{
    // never chosen: no CPU runs the wide sums here
}

void PitchShifter::windowsWide(Stretch&, int)
{
    // never chosen: no CPU runs the wide sums here
}

void PitchShifter::readStretchWide(const float*, float*, int, const Stretch&)
{
    // never chosen: no CPU runs the wide sums here
}
#endif

double PitchShifter::clampRatio(double ratio)
{
    if (ratio < 1.0)
        return std::clamp(ratio, kMinDownRatio, kMaxDownRatio);
    if (ratio >= 1.0)
        return std::clamp(ratio, kMinRatio, kMaxRatio);
    return kMaxRatio; // not a number: the constructed default
}

void PitchShifter::setRequestedGrain(double grainSec)
{
    requestedGrainSec = grainSec > 0.0 ? std::clamp(grainSec, 0.08, 0.18) : 0.0;
}

double PitchShifter::grainLengthFor(double ratio) const
{
    double sec;
    if (fixedGrainSec > 0.0)
        sec = fixedGrainSec;
    else if (requestedGrainSec > 0.0)
        sec = requestedGrainSec;
    else
        sec = ratio > kOctaveGrainAbove ? 0.08 : 0.1;
    return sec * sampleRate;
}

PitchShifter::WindowClock PitchShifter::startClock(double grainLength)
{
    WindowClock c;
    c.grainLength = grainLength;
    c.phase = 0.0;
    c.cosPhase = 1.0;
    c.sinPhase = 0.0;
    c.cosStep = std::cos(2.0 * M_PI / grainLength);
    c.sinStep = std::sin(2.0 * M_PI / grainLength);
    c.cosStep4 = std::cos(8.0 * M_PI / grainLength);
    c.sinStep4 = std::sin(8.0 * M_PI / grainLength);
    c.quarter = 0;
    return c;
}

void PitchShifter::randomiseVoice(Voice& set, int k)
{
    forgetReach();
    XorShift32 rng{rngState};
    const double u1 = rng.nextUnit();
    const double u2 = rng.nextUnit();
    rngState = rng.s;
    set.slope[k] = set.ratio * std::pow(2.0, (2.0 * u1 - 1.0) * detuneCents / 1200.0) - 1.0;
    set.startDelay[k] = std::max(0.0, set.slope[k]) * set.grainLength + 2.0 + u2 * 0.15 * set.grainLength;
}

void PitchShifter::randomiseSet(Voice& set)
{
    for (int k = 0; k < 4; ++k)
        randomiseVoice(set, k);
}

void PitchShifter::crossQuarter(WindowClock& c, int q, bool mainClock)
{
    c.quarter = q & 3;
    resyncRotation(c);
    const int k = (-q) & 3;
    if (!mainClock) {
        randomiseVoice(sets[1 - activeSet], k);
    } else if (pendingClockActive) {
        randomiseVoice(sets[activeSet], k);
    } else {
        randomiseVoice(sets[0], k);
        randomiseVoice(sets[1], k);
    }
}

void PitchShifter::prepare(double rate, unsigned seedValue, double grainSec)
{
    sampleRate = rate;
    fixedGrainSec = std::clamp(grainSec, 0.0, 0.25);
    if (!(fixedGrainSec >= 0.0))
        fixedGrainSec = 0.0;
    const double w = std::max({fixedGrainSec * rate * kSpanUpOctave + 2.0, 0.18 * rate * kSpanUpOctave + 2.0,
                               0.1 * rate * kSpanDownOctave + 2.0, 0.08 * rate * kSpanUpOctave + 2.0,
                               0.1 * rate * kSpanFifthLong + 2.0});
    maxDelay = static_cast<std::int32_t>(std::ceil(w)) + 4;
    buffer.allocate(static_cast<std::size_t>(maxDelay) + 8u);
    seed = seedValue != 0u ? seedValue : kDefaultSeed;
    reset();
}

void PitchShifter::reset()
{
    buffer.clear();
    buffer.writeIdx = 0;
    rngState = seed;
    const double n = grainLengthFor(targetRatio);
    clock = startClock(n);
    pendingClockActive = false;
    forgetReach();
    fading = false;
    activeSet = 0;
    fadePos = 0.0f;
    for (Voice& set : sets) {
        set.ratio = targetRatio;
        set.grainLength = n;
        randomiseSet(set);
    }
}

void PitchShifter::setTarget(double ratio, double grainSec)
{
    const double r = clampRatio(ratio);
    targetRatio = r;
    setRequestedGrain(grainSec);
    const double n = grainLengthFor(r);
    if (fading)
        return;
    const Voice& audible = sets[activeSet];
    if (r == audible.ratio && n == audible.grainLength)
        return;
    Voice& incoming = sets[1 - activeSet];
    incoming.ratio = r;
    incoming.grainLength = n;
    pendingClockActive = n != clock.grainLength;
    if (pendingClockActive)
        pendingClock = startClock(n);
    randomiseSet(incoming);
    fading = true;
    fadeStep = 1.0f / static_cast<float>(n);
}

void PitchShifter::setRatioImmediately(double ratio, double grainSec)
{
    fading = false;
    fadePos = 0.0f;
    pendingClockActive = false;
    const double r = clampRatio(ratio);
    targetRatio = r;
    setRequestedGrain(grainSec);
    const double n = grainLengthFor(r);
    if (n != clock.grainLength)
        clock = startClock(n);
    forgetReach();
    for (Voice& set : sets) {
        set.ratio = r;
        set.grainLength = n;
        randomiseSet(set);
    }
}

} // namespace kelvo
