#include "engine/WhereFilter.h"

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/Denormal.h"

#include <algorithm>
#include <cmath>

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
        alignas(16) float zL[kPiece], zR[kPiece];
        cascadeRun(left + done, right + done, zL, zR, m);
        mixIn(left + done, right + done, zL, zR, m);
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

void WhereFilter::processRunPair(WhereFilter& a, float* aL, float* aR, WhereFilter& b, float* bL, float* bR, int n)
{
    if (!a.enabled || !b.enabled || !a.steady() || !b.steady()) {
        if (a.enabled)
            a.processRun(aL, aR, n);
        if (b.enabled)
            b.processRun(bL, bR, n);
        return;
    }
    SvfLanes hp1(a.hp1L, a.hp1R, b.hp1L, b.hp1R), hp2(a.hp2L, a.hp2R, b.hp2L, b.hp2R);
    SvfLanes lp1(a.lp1L, a.lp1R, b.lp1L, b.lp1R), lp2(a.lp2L, a.lp2R, b.lp2L, b.lp2R);
    const auto cascade = [&](simd::F4 x)
                             KELVO_KERNEL { return lp2.lowPass(lp1.lowPass(hp2.highPass(hp1.highPass(x)))); };
    for (int done = 0; done < n;) {
        const int m = n - done < kPiece ? n - done : kPiece;
        alignas(16) float z[4][kPiece]; // aL, aR, bL, bR
        if (a.wideCascade && b.wideCascade && m >= 4) {
            // Turned into one vector per sample, through the skewed cascade and back.
            alignas(16) float xs[kPiece][4], zs[kPiece][4];
            int i = 0;
            for (; i + 4 <= m; i += 4) {
                const int at = done + i;
                simd::F4 s0 = simd::load(aL + at), s1 = simd::load(aR + at), s2 = simd::load(bL + at),
                         s3 = simd::load(bR + at);
                simd::transpose(s0, s1, s2, s3);
                simd::store(xs[i], s0);
                simd::store(xs[i + 1], s1);
                simd::store(xs[i + 2], s2);
                simd::store(xs[i + 3], s3);
            }
            for (; i < m; ++i) {
                const int at = done + i;
                simd::store(xs[i], simd::set(aL[at], aR[at], bL[at], bR[at]));
            }
            pairCascadeWide(hp1, hp2, lp1, lp2, xs, zs, m);
            for (i = 0; i + 4 <= m; i += 4) {
                simd::F4 s0 = simd::load(zs[i]), s1 = simd::load(zs[i + 1]), s2 = simd::load(zs[i + 2]),
                         s3 = simd::load(zs[i + 3]);
                simd::transpose(s0, s1, s2, s3);
                simd::store(z[0] + i, s0);
                simd::store(z[1] + i, s1);
                simd::store(z[2] + i, s2);
                simd::store(z[3] + i, s3);
            }
            for (; i < m; ++i)
                for (int c = 0; c < 4; ++c)
                    z[c][i] = zs[i][c];
            a.mixIn(aL + done, aR + done, z[0], z[1], m);
            b.mixIn(bL + done, bR + done, z[2], z[3], m);
            done += m;
            continue;
        }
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
    if (wideCascade) {
        cascadeStepsWide(hp, lp, a, b, xL, xR, zL, zR, n);
    } else {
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
} // namespace

KELVO_AVX_KERNEL void WhereFilter::cascadeStepsWide(SvfLanes& hp, SvfLanes& lp, simd::F4& a, simd::F4& b,
                                                    const float* xL, const float* xR, float* zL, float* zR, int n)
{
    // Lanes (hp1L, hp1R, hp2L, hp2R, lp1L, lp1R, lp2L, lp2R); each step is SvfLanes::tickDoubled of
    // both halves, the high-pass output kept in the low half and the low-pass one in the
    // high half.
    const __m256 a1 = joinHalves(hp.a1.v, lp.a1.v), a2 = joinHalves(hp.a2.v, lp.a2.v);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 a3 = joinHalves(hp.a3.v, lp.a3.v), halfK = _mm256_mul_ps(half, joinHalves(hp.k.v, lp.k.v));
    __m256 ic1 = joinHalves(hp.ic1eq.v, lp.ic1eq.v), ic2 = joinHalves(hp.ic2eq.v, lp.ic2eq.v);
    __m256 out = joinHalves(a.v, b.v);
    alignas(16) float z[2 * kPiece]; // z[t - 3] of both channels, side by side
    for (int t = 3; t < n; ++t) {
        // (x[t], y1[t-1]) into the high-pass pair, (y2[t-2], y3[t-3]) into the low-pass pair.
        const __m128 low = _mm256_castps256_ps128(out);
        const __m128 high = _mm256_extractf128_ps(out, 1);
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(xL + t), _mm_load_ss(xR + t));
        const __m256 in = joinHalves(_mm_movelh_ps(x, low), _mm_shuffle_ps(low, high, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m256 e = _mm256_sub_ps(in, ic2);
        const __m256 band2 = _mm256_add_ps(_mm256_mul_ps(a1, ic1), _mm256_mul_ps(a2, e));
        const __m256 low2 =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(ic2, ic2), _mm256_mul_ps(a2, ic1)), _mm256_mul_ps(a3, e));
        ic1 = _mm256_sub_ps(band2, ic1);
        ic2 = _mm256_sub_ps(low2, ic2);
        const __m256 lowPass = _mm256_mul_ps(half, low2);
        const __m256 highPass = _mm256_sub_ps(_mm256_sub_ps(in, _mm256_mul_ps(halfK, band2)), lowPass);
        out = _mm256_blend_ps(highPass, lowPass, 0xF0);
        _mm_storeh_pi(reinterpret_cast<__m64*>(z + 2 * (t - 3)), _mm256_extractf128_ps(out, 1));
    }
    for (int t = 0; t < n - 3; ++t) {
        zL[t] = z[2 * t];
        zR[t] = z[2 * t + 1];
    }
    hp.ic1eq.v = _mm256_castps256_ps128(ic1);
    lp.ic1eq.v = _mm256_extractf128_ps(ic1, 1);
    hp.ic2eq.v = _mm256_castps256_ps128(ic2);
    lp.ic2eq.v = _mm256_extractf128_ps(ic2, 1);
    a.v = _mm256_castps256_ps128(out);
    b.v = _mm256_extractf128_ps(out, 1);
}

KELVO_AVX_KERNEL void WhereFilter::pairCascadeWide(SvfLanes& hp1, SvfLanes& hp2, SvfLanes& lp1, SvfLanes& lp2,
                                                   const float (*xs)[4], float (*zs)[4], int n)
{
    using simd::F4;
    // y1, y2, y3: outputs of hp1, hp2 and lp1, as far as the skew needs them at the start.
    const F4 y1a = hp1.highPass(simd::load(xs[0]));
    const F4 y1b = hp1.highPass(simd::load(xs[1]));
    const F4 y1c = hp1.highPass(simd::load(xs[2]));
    const F4 y2a = hp2.highPass(y1a);
    const F4 y2b = hp2.highPass(y1b);
    const F4 y3a = lp1.lowPass(y2a);
    __m256 highOut = joinHalves(y1c.v, y2b.v); // y1[t-1], y2[t-2]
    __m256 lowOut = joinHalves(y3a.v, y3a.v); // y3[t-3], and z[t-4] (not needed)
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 ha1 = joinHalves(hp1.a1.v, hp2.a1.v), ha2 = joinHalves(hp1.a2.v, hp2.a2.v);
    const __m256 ha3 = joinHalves(hp1.a3.v, hp2.a3.v), halfK = _mm256_mul_ps(half, joinHalves(hp1.k.v, hp2.k.v));
    const __m256 la1 = joinHalves(lp1.a1.v, lp2.a1.v), la2 = joinHalves(lp1.a2.v, lp2.a2.v);
    const __m256 la3 = joinHalves(lp1.a3.v, lp2.a3.v);
    __m256 h1 = joinHalves(hp1.ic1eq.v, hp2.ic1eq.v), h2 = joinHalves(hp1.ic2eq.v, hp2.ic2eq.v);
    __m256 l1 = joinHalves(lp1.ic1eq.v, lp2.ic1eq.v), l2 = joinHalves(lp1.ic2eq.v, lp2.ic2eq.v);
    for (int t = 3; t < n; ++t) {
        // Step t: hp1 on x[t], hp2 on y1[t-1], lp1 on y2[t-2], lp2 on y3[t-3] (z[t-3]); each
        // half is SvfLanes::tickDoubled.
        const __m256 highIn = joinHalves(_mm_load_ps(xs[t]), _mm256_castps256_ps128(highOut));
        const __m256 lowIn = _mm256_permute2f128_ps(highOut, lowOut, 0x21);
        const __m256 he = _mm256_sub_ps(highIn, h2);
        const __m256 hBand2 = _mm256_add_ps(_mm256_mul_ps(ha1, h1), _mm256_mul_ps(ha2, he));
        const __m256 hLow2 =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(h2, h2), _mm256_mul_ps(ha2, h1)), _mm256_mul_ps(ha3, he));
        h1 = _mm256_sub_ps(hBand2, h1);
        h2 = _mm256_sub_ps(hLow2, h2);
        highOut = _mm256_sub_ps(_mm256_sub_ps(highIn, _mm256_mul_ps(halfK, hBand2)), _mm256_mul_ps(half, hLow2));
        const __m256 le = _mm256_sub_ps(lowIn, l2);
        const __m256 lBand2 = _mm256_add_ps(_mm256_mul_ps(la1, l1), _mm256_mul_ps(la2, le));
        const __m256 lLow2 =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(l2, l2), _mm256_mul_ps(la2, l1)), _mm256_mul_ps(la3, le));
        l1 = _mm256_sub_ps(lBand2, l1);
        l2 = _mm256_sub_ps(lLow2, l2);
        lowOut = _mm256_mul_ps(half, lLow2);
        _mm_store_ps(zs[t - 3], _mm256_extractf128_ps(lowOut, 1));
    }
    hp1.ic1eq.v = _mm256_castps256_ps128(h1);
    hp2.ic1eq.v = _mm256_extractf128_ps(h1, 1);
    hp1.ic2eq.v = _mm256_castps256_ps128(h2);
    hp2.ic2eq.v = _mm256_extractf128_ps(h2, 1);
    lp1.ic1eq.v = _mm256_castps256_ps128(l1);
    lp2.ic1eq.v = _mm256_extractf128_ps(l1, 1);
    lp1.ic2eq.v = _mm256_castps256_ps128(l2);
    lp2.ic2eq.v = _mm256_extractf128_ps(l2, 1);
    // The sections behind the last step finish the last samples.
    const F4 y1n{_mm256_castps256_ps128(highOut)}; // y1[n-1]
    const F4 y2m{_mm256_extractf128_ps(highOut, 1)}; // y2[n-2]
    const F4 y3k{_mm256_castps256_ps128(lowOut)}; // y3[n-3]
    const F4 y2n = hp2.highPass(y1n);
    const F4 y3m = lp1.lowPass(y2m);
    const F4 y3n = lp1.lowPass(y2n);
    simd::store(zs[n - 3], lp2.lowPass(y3k));
    simd::store(zs[n - 2], lp2.lowPass(y3m));
    simd::store(zs[n - 1], lp2.lowPass(y3n));
}
#else
void WhereFilter::pairCascadeWide(SvfLanes&, SvfLanes&, SvfLanes&, SvfLanes&, const float (*)[4], float (*)[4], int)
{
    // never chosen: no CPU runs the wide cascade here
}

void WhereFilter::cascadeStepsWide(SvfLanes&, SvfLanes&, simd::F4&, simd::F4&, const float*, const float*, float*,
                                   float*, int)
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
