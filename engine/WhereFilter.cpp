#include "engine/WhereFilter.h"

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/Denormal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace kelvo {

void WhereFilter::prepare(double rate, int period)
{
    sampleRate = rate;
    controlPeriod = std::max(1, period);
    smoothCoef = static_cast<float>(1.0 - std::exp(-static_cast<double>(controlPeriod) / (0.03 * sampleRate)));
    mixStep = static_cast<float>(1.0 / static_cast<double>(std::max(1L, std::lround(0.03 * sampleRate))));
    reset();
}

void WhereFilter::reset()
{
    for (SvfTPT* s : {&hp1L, &hp2L, &hp1R, &hp2R, &lp1L, &lp2L, &lp1R, &lp2R})
        s->reset();
    currentLog2Low = targetLog2Low;
    currentLog2High = targetLog2High;
    applyDesign();
    rampRemaining = 0;
    mix = 0.0f;
    enabled = !isFullRange();
}

void WhereFilter::designInto(SvfTPT (&sections)[4]) const
{
    const double cap = 0.49 * sampleRate;
    const double low = std::min(std::max(std::exp2(static_cast<double>(currentLog2Low)), 1.0), cap);
    const double high = std::min(std::max(std::exp2(static_cast<double>(currentLog2High)), 1.0), cap);
    sections[0].design(low, SvfTPT::kButterworth4a, sampleRate);
    sections[1].design(low, SvfTPT::kButterworth4b, sampleRate);
    sections[2].design(high, SvfTPT::kButterworth4a, sampleRate);
    sections[3].design(high, SvfTPT::kButterworth4b, sampleRate);
}

// Puts the current edges' coefficients on all eight sections at once (states untouched).
void WhereFilter::applyDesign()
{
    SvfTPT d[4];
    designInto(d);
    SvfTPT* left[4] = {&hp1L, &hp2L, &lp1L, &lp2L};
    for (int s = 0; s < 4; ++s) {
        left[s]->a1 = d[s].a1;
        left[s]->a2 = d[s].a2;
        left[s]->a3 = d[s].a3;
        left[s]->k = d[s].k;
    }
    copyLeftToRight();
}

void WhereFilter::setRange(float lowHz, float highHz, bool snap)
{
    float low = std::isnan(lowHz) ? 20.0f : std::clamp(lowHz, 20.0f, 20000.0f);
    float high = std::isnan(highHz) ? 20000.0f : std::clamp(highHz, 20.0f, 20000.0f);
    if (2.0f * low > high) {
        // Keep at least one octave around the geometric centre (also for crossed edges).
        const float c = std::clamp(std::sqrt(low * high), 28.284271f, 14142.136f);
        high = c * 1.41421356f;
        low = c / 1.41421356f;
    }
    targetLog2Low = std::log2(low);
    targetLog2High = std::log2(high);
    if (!isFullRange())
        enabled = true;
    if (snap) {
        currentLog2Low = targetLog2Low;
        currentLog2High = targetLog2High;
        applyDesign();
        rampRemaining = 0;
        mix = isFullRange() ? 0.0f : 1.0f;
    }
}

void WhereFilter::control()
{
    if (!enabled || (currentLog2Low == targetLog2Low && currentLog2High == targetLog2High))
        return;
    currentLog2Low += (targetLog2Low - currentLog2Low) * smoothCoef;
    currentLog2High += (targetLog2High - currentLog2High) * smoothCoef;
    if (std::fabs(targetLog2Low - currentLog2Low) <= 1e-4f)
        currentLog2Low = targetLog2Low;
    if (std::fabs(targetLog2High - currentLog2High) <= 1e-4f)
        currentLog2High = targetLog2High;

    SvfTPT d[4];
    designInto(d);
    const SvfTPT* left[4] = {&hp1L, &hp2L, &lp1L, &lp2L};
    const float period = static_cast<float>(controlPeriod);
    for (int s = 0; s < 4; ++s) {
        const float now[3] = {left[s]->a1, left[s]->a2, left[s]->a3};
        const float next[3] = {d[s].a1, d[s].a2, d[s].a3};
        for (int j = 0; j < 3; ++j) {
            rampTarget[3 * s + j] = next[j];
            rampDelta[3 * s + j] = (next[j] - now[j]) / period;
        }
    }
    rampRemaining = controlPeriod;
}

void WhereFilter::idle()
{
    if (!enabled)
        return;
    if (currentLog2Low != targetLog2Low || currentLog2High != targetLog2High || rampRemaining > 0) {
        currentLog2Low = targetLog2Low;
        currentLog2High = targetLog2High;
        applyDesign();
        rampRemaining = 0;
    }
    if (isFullRange()) {
        enabled = false;
        reset();
    } else {
        mix = 1.0f;
    }
}

namespace {

// SvfTPT::tickDoubled, highPass and lowPass, written out so that they inline into the run loops.
KELVO_KERNEL inline SvfTPT::Doubled tickOf(SvfTPT& f, float x)
{
    const float e = x - f.ic2eq;
    const float band2 = f.a1 * f.ic1eq + f.a2 * e;
    const float low2 = (f.ic2eq + f.ic2eq) + f.a2 * f.ic1eq + f.a3 * e;
    f.ic1eq = band2 - f.ic1eq;
    f.ic2eq = low2 - f.ic2eq;
    return {low2, band2};
}

KELVO_KERNEL inline float highPassOf(SvfTPT& f, float x)
{
    const SvfTPT::Doubled d = tickOf(f, x);
    return x - (0.5f * f.k) * d.band2 - 0.5f * d.low2;
}

KELVO_KERNEL inline float lowPassOf(SvfTPT& f, float x)
{
    return 0.5f * tickOf(f, x).low2;
}

} // namespace

void WhereFilter::processRun(float* left, float* right, int n)
{
    if (!steady()) {
        for (int i = 0; i < n && enabled; ++i)
            process(left[i], right[i]);
        return;
    }
    if (!enabled)
        return;
    for (int done = 0; done < n;) {
        const int m = n - done < kPiece ? n - done : kPiece;
        if (wideCascade && m >= 4) {
            cascadeRunWide(left + done, right + done, m);
        } else {
            alignas(16) float zL[kPiece], zR[kPiece];
            cascadeRun(left + done, right + done, zL, zR, m);
            mixIn(left + done, right + done, zL, zR, m);
        }
        done += m;
    }
}

void WhereFilter::mixIn(float* left, float* right, const float* zL, const float* zR, int n)
{
    int i = 0;
    if (mix >= 1.0f) { // it stays at 1, where x + (z - x) * mix is x + (z - x)
        for (; i + 4 <= n; i += 4) {
            const simd::F4 l = simd::load(left + i), r = simd::load(right + i);
            simd::store(left + i, l + (simd::load(zL + i) - l));
            simd::store(right + i, r + (simd::load(zR + i) - r));
        }
    }
    for (; i < n; ++i) {
        mix = mix + mixStep < 1.0f ? mix + mixStep : 1.0f;
        if (!(mix > 0.0f))
            continue;
        left[i] += (zL[i] - left[i]) * mix;
        right[i] += (zR[i] - right[i]) * mix;
    }
}

void WhereFilter::mixInPair(WhereFilter& a, WhereFilter& b, float* const (&io)[4], const float (*zs)[4], int m)
{
    alignas(16) float z[4][kPiece]; // aL, aR, bL, bR
    // At a whole mix, mixIn gives x + (z - x) throughout: done here, back in the signals' order.
    const bool whole = a.mix >= 1.0f && b.mix >= 1.0f;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        simd::F4 s[4] = {simd::load(zs[i]), simd::load(zs[i + 1]), simd::load(zs[i + 2]), simd::load(zs[i + 3])};
        simd::transpose(s[0], s[1], s[2], s[3]);
        for (int c = 0; c < 4; ++c) {
            if (whole) {
                const simd::F4 x = simd::load(io[c] + i);
                simd::store(io[c] + i, x + (s[c] - x));
            } else {
                simd::store(z[c] + i, s[c]);
            }
        }
    }
    for (; i < m; ++i)
        for (int c = 0; c < 4; ++c) {
            if (whole)
                io[c][i] += zs[i][c] - io[c][i];
            else
                z[c][i] = zs[i][c];
        }
    if (!whole) {
        a.mixIn(io[0], io[1], z[0], z[1], m);
        b.mixIn(io[2], io[3], z[2], z[3], m);
    }
}

void WhereFilter::processRunPair(WhereFilter& a, float* aL, float* aR, WhereFilter& b, float* bL, float* bR, int n)
{
    if (!a.enabled || !b.enabled || !a.steady() || !b.steady()) {
        if (a.enabled)
            a.processRun(aL, aR, n);
        if (b.enabled)
            b.processRun(bL, bR, n);
        return;
    }
    if (a.wideCascade && b.wideCascade) {
        for (int done = 0; done < n;) {
            const int m = n - done < kPiece ? n - done : kPiece;
            alignas(16) float zs[kPiece][4]; // aL, aR, bL, bR per sample
            float* const io[4] = {aL + done, aR + done, bL + done, bR + done};
            pairCascadeWide(a, b, io, zs, m);
            mixInPair(a, b, io, zs, m);
            done += m;
        }
        return;
    }
    SvfLanes hp1(a.hp1L, a.hp1R, b.hp1L, b.hp1R), hp2(a.hp2L, a.hp2R, b.hp2L, b.hp2R);
    SvfLanes lp1(a.lp1L, a.lp1R, b.lp1L, b.lp1R), lp2(a.lp2L, a.lp2R, b.lp2L, b.lp2R);
    const auto cascade = [&](simd::F4 x)
                             KELVO_KERNEL { return lp2.lowPass(lp1.lowPass(hp2.highPass(hp1.highPass(x)))); };
    for (int done = 0; done < n;) {
        const int m = n - done < kPiece ? n - done : kPiece;
        alignas(16) float z[4][kPiece]; // aL, aR, bL, bR
        int i = 0;
        for (; i + 4 <= m; i += 4) {
            // Four samples of the four signals, turned into one vector per sample and back.
            const int at = done + i;
            simd::F4 s0 = simd::load(aL + at), s1 = simd::load(aR + at), s2 = simd::load(bL + at),
                     s3 = simd::load(bR + at);
            simd::transpose(s0, s1, s2, s3);
            s0 = cascade(s0);
            s1 = cascade(s1);
            s2 = cascade(s2);
            s3 = cascade(s3);
            simd::transpose(s0, s1, s2, s3);
            simd::store(z[0] + i, s0);
            simd::store(z[1] + i, s1);
            simd::store(z[2] + i, s2);
            simd::store(z[3] + i, s3);
        }
        for (; i < m; ++i) {
            const int at = done + i;
            alignas(16) float y[4];
            simd::store(y, cascade(simd::set(aL[at], aR[at], bL[at], bR[at])));
            for (int c = 0; c < 4; ++c)
                z[c][i] = y[c];
        }
        a.mixIn(aL + done, aR + done, z[0], z[1], m);
        b.mixIn(bL + done, bR + done, z[2], z[3], m);
        done += m;
    }
    hp1.storeTo(a.hp1L, a.hp1R, b.hp1L, b.hp1R);
    hp2.storeTo(a.hp2L, a.hp2R, b.hp2L, b.hp2R);
    lp1.storeTo(a.lp1L, a.lp1R, b.lp1L, b.lp1R);
    lp2.storeTo(a.lp2L, a.lp2R, b.lp2L, b.lp2R);
}

void WhereFilter::cascadeRun(const float* xL, const float* xR, float* zL, float* zR, int n)
{
    if (n < 4) {
        for (int i = 0; i < n; ++i) {
            zL[i] = lowPassOf(lp2L, lowPassOf(lp1L, highPassOf(hp2L, highPassOf(hp1L, xL[i]))));
            zR[i] = lowPassOf(lp2R, lowPassOf(lp1R, highPassOf(hp2R, highPassOf(hp1R, xR[i]))));
        }
        return;
    }
    // y1, y2, y3: outputs of hp1, hp2 and lp1, as far as the ends need them.
    float y1L[3], y1R[3], y2L[2], y2R[2];
    for (int i = 0; i < 3; ++i) {
        y1L[i] = highPassOf(hp1L, xL[i]);
        y1R[i] = highPassOf(hp1R, xR[i]);
    }
    for (int i = 0; i < 2; ++i) {
        y2L[i] = highPassOf(hp2L, y1L[i]);
        y2R[i] = highPassOf(hp2R, y1R[i]);
    }
    const float y3L0 = lowPassOf(lp1L, y2L[0]), y3R0 = lowPassOf(lp1R, y2R[0]);

    // Step t: hp1 on x[t], hp2 on y1[t-1], lp1 on y2[t-2], lp2 on y3[t-3] (z[t-3]).
    SvfLanes hp(hp1L, hp1R, hp2L, hp2R), lp(lp1L, lp1R, lp2L, lp2R);
    simd::F4 a = simd::set(y1L[2], y1R[2], y2L[1], y2R[1]); // (y1[t-1], y2[t-2])
    simd::F4 b = simd::set(y3L0, y3R0, 0.0f, 0.0f); // (y3[t-3], z[t-4])
    for (int t = 3; t < n; ++t) {
        const simd::F4 inA = simd::joinLowHalves(simd::set(xL[t], xR[t], 0.0f, 0.0f), a);
        const simd::F4 inB = simd::joinHighLow(a, b);
        a = hp.highPass(inA);
        b = lp.lowPass(inB);
        alignas(16) float o[4];
        simd::store(o, b);
        zL[t - 3] = o[2];
        zR[t - 3] = o[3];
    }
    hp.storeTo(hp1L, hp1R, hp2L, hp2R);
    lp.storeTo(lp1L, lp1R, lp2L, lp2R);

    alignas(16) float oa[4], ob[4];
    simd::store(oa, a); // y1[n-1], y2[n-2]
    simd::store(ob, b); // y3[n-3], z[n-4]
    const float y2nL = highPassOf(hp2L, oa[0]), y2nR = highPassOf(hp2R, oa[1]); // y2[n-1]
    const float y3aL = lowPassOf(lp1L, oa[2]), y3aR = lowPassOf(lp1R, oa[3]); // y3[n-2]
    const float y3bL = lowPassOf(lp1L, y2nL), y3bR = lowPassOf(lp1R, y2nR); // y3[n-1]
    zL[n - 3] = lowPassOf(lp2L, ob[0]);
    zR[n - 3] = lowPassOf(lp2R, ob[1]);
    zL[n - 2] = lowPassOf(lp2L, y3aL);
    zR[n - 2] = lowPassOf(lp2R, y3aR);
    zL[n - 1] = lowPassOf(lp2L, y3bL);
    zR[n - 1] = lowPassOf(lp2R, y3bR);
}

bool WhereFilter::wideCascadeAvailable()
{
    return cpuHasWideKernels();
}

#if KELVO_WIDE_KERNELS
namespace {
KELVO_AVX_KERNEL inline __m256 joinHalves(__m128 low, __m128 high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// The sections (first, second, third, fourth of the cascade) in the eight lanes of one
// vector or two, one step of SvfLanes::tickDoubled per sample: the first takes sample t at
// step t, each later one the output of the one before it from step t - 2, so that
// consecutive steps meet only in the sections' own recursions. Step t gives output t - 6.
struct SkewedSections {
    __m256 a1, a2, a3, halfK, ic1, ic2;

    KELVO_AVX_KERNEL inline void tick(__m256 in, __m256& low2, __m256& band2)
    {
        const __m256 e = _mm256_sub_ps(in, ic2);
        band2 = _mm256_add_ps(_mm256_mul_ps(a1, ic1), _mm256_mul_ps(a2, e));
        low2 = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(ic2, ic2), _mm256_mul_ps(a2, ic1)), _mm256_mul_ps(a3, e));
        ic1 = _mm256_sub_ps(band2, ic1);
        ic2 = _mm256_sub_ps(low2, ic2);
    }

    // The states of the lanes of mask taken from s1 and s2.
    template <int mask>
    KELVO_AVX_KERNEL inline void take(__m256 s1, __m256 s2)
    {
        ic1 = _mm256_blend_ps(ic1, s1, mask);
        ic2 = _mm256_blend_ps(ic2, s2, mask);
    }
};

// The coefficients and states of eight sections, one per lane.
KELVO_AVX_KERNEL inline SkewedSections sectionLanes(SvfTPT* const (&s)[8])
{
    const auto lanes = [&](float SvfTPT::*field) KELVO_AVX_KERNEL {
        return _mm256_setr_ps(s[0]->*field, s[1]->*field, s[2]->*field, s[3]->*field, s[4]->*field, s[5]->*field,
                              s[6]->*field, s[7]->*field);
    };
    return {lanes(&SvfTPT::a1),    lanes(&SvfTPT::a2),
            lanes(&SvfTPT::a3),    _mm256_mul_ps(_mm256_set1_ps(0.5f), lanes(&SvfTPT::k)),
            lanes(&SvfTPT::ic1eq), lanes(&SvfTPT::ic2eq)};
}

KELVO_AVX_KERNEL inline void keepStates(const SkewedSections& f, SvfTPT* const (&s)[8])
{
    alignas(32) float ic1[8], ic2[8];
    _mm256_store_ps(ic1, f.ic1);
    _mm256_store_ps(ic2, f.ic2);
    for (int j = 0; j < 8; ++j) {
        s[j]->ic1eq = ic1[j];
        s[j]->ic2eq = ic2[j];
    }
}

// Two signals, one channel per half: lanes (hp1, hp2, lp1, lp2) of the left channel, then
// the same of the right, so that handing each section's output on stays within the halves.
struct ChannelHalves {
    SkewedSections f;
    __m256 last, before; // the outputs of the last two steps

    // x: the samples of step t in lanes 0 and 4. Gives the sections' outputs, z in lanes 3 and 7.
    KELVO_AVX_KERNEL inline __m256 step(__m256 x)
    {
        const __m256 in = _mm256_blend_ps(_mm256_permute_ps(before, _MM_SHUFFLE(2, 1, 0, 3)), x, 0x11);
        __m256 low2, band2;
        f.tick(in, low2, band2);
        const __m256 lowPass = _mm256_mul_ps(_mm256_set1_ps(0.5f), low2);
        const __m256 highPass = _mm256_sub_ps(_mm256_sub_ps(in, _mm256_mul_ps(f.halfK, band2)), lowPass);
        before = last;
        last = _mm256_blend_ps(highPass, lowPass, 0xCC);
        return last;
    }
};

// Four signals: the high-pass pair's lanes (hp1 of aL, aR, bL, bR, then hp2 of them) in one
// vector, the low-pass pair's in another.
struct PairSections {
    SkewedSections high, low;
    __m256 highLast, highBefore, lowLast, lowBefore; // the outputs of the last two steps

    // x: the four signals' samples of step t. Gives their outputs of step t - 6.
    KELVO_AVX_KERNEL inline __m128 step(__m128 x)
    {
        const __m256 highIn = joinHalves(x, _mm256_castps256_ps128(highBefore));
        const __m256 lowIn = _mm256_permute2f128_ps(highBefore, lowBefore, 0x21);
        const __m256 half = _mm256_set1_ps(0.5f);
        __m256 low2, band2;
        high.tick(highIn, low2, band2);
        const __m256 highOut =
            _mm256_sub_ps(_mm256_sub_ps(highIn, _mm256_mul_ps(high.halfK, band2)), _mm256_mul_ps(half, low2));
        low.tick(lowIn, low2, band2);
        highBefore = highLast;
        highLast = highOut;
        lowBefore = lowLast;
        lowLast = _mm256_mul_ps(half, low2);
        return _mm256_extractf128_ps(lowLast, 1);
    }
};
} // namespace

// Every step ticks all eight lanes: a section without a sample yet runs on whatever reaches
// it and gets its states from before the run back just before its first sample, and each
// section's states are kept after its last one, so that no step needs masks.
KELVO_AVX_KERNEL void WhereFilter::cascadeRunWide(float* left, float* right, int n)
{
    SvfTPT* const s[8] = {&hp1L, &hp2L, &lp1L, &lp2L, &hp1R, &hp2R, &lp1R, &lp2R};
    const __m256 zero = _mm256_setzero_ps();
    ChannelHalves c{sectionLanes(s), zero, zero};
    const SkewedSections start = c.f;
    SkewedSections end = c.f;
    alignas(16) float zL[kPiece], zR[kPiece];
    const auto input = [&](int t) KELVO_AVX_KERNEL {
        return _mm256_blend_ps(_mm256_broadcast_ss(left + t), _mm256_broadcast_ss(right + t), 0xF0);
    };
    const auto output = [&](int t, __m256 y) KELVO_AVX_KERNEL {
        const int l = _mm_extract_ps(_mm256_castps256_ps128(y), 3), r = _mm_extract_ps(_mm256_extractf128_ps(y, 1), 3);
        std::memcpy(zL + t - 6, &l, sizeof l);
        std::memcpy(zR + t - 6, &r, sizeof r);
    };
    // After step t, section (t + 1) / 2 has not had a sample yet.
    const auto restart = [&](int t) KELVO_AVX_KERNEL {
        if (t == 1)
            c.f.take<0x22>(start.ic1, start.ic2);
        else if (t == 3)
            c.f.take<0x44>(start.ic1, start.ic2);
        else if (t == 5)
            c.f.take<0x88>(start.ic1, start.ic2);
    };
    // m steps after the last sample's, section m / 2 has had its last sample.
    const auto finish = [&](int m) KELVO_AVX_KERNEL {
        if (m == 0)
            end.take<0x11>(c.f.ic1, c.f.ic2);
        else if (m == 2)
            end.take<0x22>(c.f.ic1, c.f.ic2);
        else if (m == 4)
            end.take<0x44>(c.f.ic1, c.f.ic2);
        else if (m == 6)
            end.take<0x88>(c.f.ic1, c.f.ic2);
    };
    // In the middle, four steps at a time: their samples in one vector and their outputs
    // (four samples on from the inputs' two steps back) gathered into one, crossfaded at once
    // at a whole mix. The outputs before `mixed` are in place, those from it on in zL, zR.
    const bool whole = mix >= 1.0f;
    int mixed = 0;
    int t = 0;
    for (; t < n && t < 6; ++t) {
        c.step(input(t));
        restart(t);
    }
    if (t == 6) {
        for (; t + 4 <= n; t += 4) {
            const __m256 x = joinHalves(_mm_loadu_ps(left + t), _mm_loadu_ps(right + t));
            const __m256 y0 = c.step(x), y1 = c.step(_mm256_permute_ps(x, 1)), y2 = c.step(_mm256_permute_ps(x, 2)),
                         y3 = c.step(_mm256_permute_ps(x, 3));
            __m256 z =
                _mm256_shuffle_ps(_mm256_unpackhi_ps(y0, y1), _mm256_unpackhi_ps(y2, y3), _MM_SHUFFLE(3, 2, 3, 2));
            float* outL = zL + t - 6;
            float* outR = zR + t - 6;
            if (whole) {
                outL = left + t - 6;
                outR = right + t - 6;
                const __m256 was = joinHalves(_mm_loadu_ps(outL), _mm_loadu_ps(outR));
                z = _mm256_add_ps(was, _mm256_sub_ps(z, was)); // mixIn at a whole mix
                mixed = t - 2;
            }
            _mm_storeu_ps(outL, _mm256_castps256_ps128(z));
            _mm_storeu_ps(outR, _mm256_extractf128_ps(z, 1));
        }
    }
    for (; t < n; ++t)
        output(t, c.step(input(t)));
    finish(0);
    for (int m = 1; m <= 6; ++m, ++t) {
        const __m256 y = c.step(zero);
        if (t < 6)
            restart(t);
        else
            output(t, y);
        finish(m);
    }
    keepStates(end, s);
    mixIn(left + mixed, right + mixed, zL + mixed, zR + mixed, n - mixed);
}

// Unmasked steps as in cascadeRunWide, each section a half of one of the two vectors.
KELVO_AVX_KERNEL void WhereFilter::pairCascadeWide(WhereFilter& a, WhereFilter& b, const float* const (&xs)[4],
                                                   float (*zs)[4], int n)
{
    SvfTPT* const high[8] = {&a.hp1L, &a.hp1R, &b.hp1L, &b.hp1R, &a.hp2L, &a.hp2R, &b.hp2L, &b.hp2R};
    SvfTPT* const low[8] = {&a.lp1L, &a.lp1R, &b.lp1L, &b.lp1R, &a.lp2L, &a.lp2R, &b.lp2L, &b.lp2R};
    const __m256 zero = _mm256_setzero_ps();
    PairSections c{sectionLanes(high), sectionLanes(low), zero, zero, zero, zero};
    const SkewedSections start[2] = {c.high, c.low};
    SkewedSections end[2] = {c.high, c.low};
    // After step t, section (t + 1) / 2 has not had a sample yet.
    const auto restart = [&](int t) KELVO_AVX_KERNEL {
        if (t == 1)
            c.high.take<0xF0>(start[0].ic1, start[0].ic2);
        else if (t == 3)
            c.low.take<0x0F>(start[1].ic1, start[1].ic2);
        else if (t == 5)
            c.low.take<0xF0>(start[1].ic1, start[1].ic2);
    };
    // m steps after the last sample's, section m / 2 has had its last sample.
    const auto finish = [&](int m) KELVO_AVX_KERNEL {
        if (m == 0)
            end[0].take<0x0F>(c.high.ic1, c.high.ic2);
        else if (m == 2)
            end[0].take<0xF0>(c.high.ic1, c.high.ic2);
        else if (m == 4)
            end[1].take<0x0F>(c.low.ic1, c.low.ic2);
        else if (m == 6)
            end[1].take<0xF0>(c.low.ic1, c.low.ic2);
    };
    // Step t of the run, on the samples of step t; the first six give no output yet.
    const auto run = [&](int t, __m128 x) KELVO_AVX_KERNEL {
        const __m128 y = c.step(x);
        if (t < 6)
            restart(t);
        else
            _mm_store_ps(zs[t - 6], y);
    };
    int t = 0;
    for (; t + 4 <= n; t += 4) {
        __m128 x[4] = {_mm_loadu_ps(xs[0] + t), _mm_loadu_ps(xs[1] + t), _mm_loadu_ps(xs[2] + t),
                       _mm_loadu_ps(xs[3] + t)};
        _MM_TRANSPOSE4_PS(x[0], x[1], x[2], x[3]);
        for (int k = 0; k < 4; ++k)
            run(t + k, x[k]);
    }
    for (; t < n; ++t)
        run(t, _mm_setr_ps(xs[0][t], xs[1][t], xs[2][t], xs[3][t]));
    finish(0);
    for (int m = 1; m <= 6; ++m, ++t) {
        const __m128 y = c.step(_mm256_castps256_ps128(zero));
        if (t < 6)
            restart(t);
        else
            _mm_store_ps(zs[t - 6], y);
        finish(m);
    }
    keepStates(end[0], high);
    keepStates(end[1], low);
}
#else
void WhereFilter::pairCascadeWide(WhereFilter&, WhereFilter&, const float* const (&)[4], float (*)[4], int)
{
    // never chosen: no CPU runs the wide cascade here
}

void WhereFilter::cascadeRunWide(float*, float*, int)
{
    // never chosen: no CPU runs the wide cascade here
}
#endif

void WhereFilter::flushState()
{
    for (SvfTPT* s : {&hp1L, &hp2L, &hp1R, &hp2R, &lp1L, &lp2L, &lp1R, &lp2R})
        flushDenormals(s->ic1eq, s->ic2eq);
}

} // namespace kelvo
