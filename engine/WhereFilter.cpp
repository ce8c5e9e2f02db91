#include "engine/WhereFilter.h"

#include "engine/dsp/Denormal.h"

#include <algorithm>
#include <cmath>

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

// SvfTPT::tick, highPass and lowPass, written out so that they inline into the run loops.
KELVO_KERNEL inline SvfTPT::Outputs tickOf(SvfTPT& f, float x)
{
    const float e = x - f.ic2eq;
    const float band = f.a1 * f.ic1eq + f.a2 * e;
    const float low = f.ic2eq + f.a2 * f.ic1eq + f.a3 * e;
    f.ic1eq = 2.0f * band - f.ic1eq;
    f.ic2eq = 2.0f * low - f.ic2eq;
    return {low, band};
}

KELVO_KERNEL inline float highPassOf(SvfTPT& f, float x)
{
    const SvfTPT::Outputs o = tickOf(f, x);
    return x - f.k * o.band - o.low;
}

KELVO_KERNEL inline float lowPassOf(SvfTPT& f, float x)
{
    return tickOf(f, x).low;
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

void WhereFilter::flushState()
{
    for (SvfTPT* s : {&hp1L, &hp2L, &hp1R, &hp2R, &lp1L, &lp2L, &lp1R, &lp2R})
        flushDenormals(s->ic1eq, s->ic2eq);
}

} // namespace kelvo
