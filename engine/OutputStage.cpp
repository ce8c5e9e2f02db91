#include "engine/OutputStage.h"

#include "engine/dsp/Simd.h"

namespace kelvo {

void LimiterDetector::prepare(double sampleRate)
{
    holdCoef = static_cast<float>(std::exp(-1.0 / (0.05 * sampleRate)));
    attack = static_cast<float>(1.0 - std::exp(-1.0 / (0.4 * sampleRate)));
    release = static_cast<float>(1.0 - std::exp(-1.0 / (0.15 * sampleRate)));
    samplePeriod = static_cast<float>(1.0 / sampleRate);
    releaseCoef = 1.0f - samplePeriod / 0.05f;
    releaseFor = std::numeric_limits<float>::quiet_NaN();
}

void OutputStage::prepare(double sampleRate)
{
    dry.setLength(LinearRamp::stepsFor(0.05, sampleRate));
    wet.setLength(LinearRamp::stepsFor(0.05, sampleRate));
    bypass.setLength(LinearRamp::stepsFor(0.03, sampleRate));
    wetLimiter.prepare(sampleRate);
    sumLimiter.prepare(sampleRate);
}

void OutputStage::reset()
{
    wetLimiter.reset();
    sumLimiter.reset();
}

namespace {

// The chunk's wet signal as it stands.
struct StoredWet {
    const float* l;
    const float* r;

    void group(int at, simd::F4& wL, simd::F4& wR) const
    {
        wL = simd::load(l + at);
        wR = simd::load(r + at);
    }
    void finish() const {}
};

// The wet signal tilted by a settled tint from sample `from` on: group by group as the
// quiet pass takes them, then, before the samples are read one by one, all the rest.
struct TintedWet {
    float* l;
    float* r;
    int from, n;
    Tint& tint;
    Tint::SettledGroups groups;
    int done; // the samples before it are tilted
    float peak = 0.0f; // after finish

    TintedWet(float* wetL, float* wetR, int first, int count, Tint& t)
        : l(wetL), r(wetR), from(first), n(count), tint(t), groups(t), done(first)
    {}

    void group(int at, simd::F4& wL, simd::F4& wR)
    {
        if (at < from) {
            wL = simd::load(l + at);
            wR = simd::load(r + at);
            return;
        }
        groups.tilt(l + at, r + at, wL, wR);
        done = at + 4;
    }
    void finish()
    {
        groups.keep(tint);
        peak = groups.peak();
        if (done < n)
            peak = std::max(peak, tint.process(l + done, r + done, n - done, false));
    }
};

} // namespace

void OutputStage::process(const float* inL, const float* inR, const float* wetL, const float* wetR, float* left,
                          float* right, int n, bool silent)
{
    if (silent && wetLimiter.atRest() && sumLimiter.atRest()) {
        // Zero dry and zero wet give zeros whatever the gains; the limiters stay at rest.
        dry.advance(n);
        wet.advance(n);
        bypass.advance(n);
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return;
    }
    StoredWet stored{wetL, wetR};
    mix(inL, inR, stored, wetL, wetR, left, right, n);
}

float OutputStage::processTinted(const float* inL, const float* inR, float* wetL, float* wetR, float* left,
                                 float* right, int n, Tint& tint, int from)
{
    TintedWet tinted(wetL, wetR, from, n, tint);
    mix(inL, inR, tinted, wetL, wetR, left, right, n);
    return tinted.peak;
}

template <typename WetSource>
void OutputStage::mix(const float* inL, const float* inR, WetSource& source, const float* wetL, const float* wetR,
                      float* left, float* right, int n)
{
    int j = 0;
    if (dry.remaining <= 0 && wet.remaining <= 0 && bypass.remaining <= 0) {
        // Settled gains: blocks of four samples that drive neither limiter run side by side.
        const simd::F4 d = simd::splat(dry.target), w = simd::splat(wet.target);
        const simd::F4 zero = simd::splat(0.0f);
        const simd::F4 threshold = simd::splat(wetLimiter.threshold), ceiling = simd::splat(sumLimiter.ceiling);
        const bool bypassed = bypass.target == 1.0f;
        const bool mixed = bypass.target == 0.0f;
        // Quiet limiters stay quiet through such blocks, so the test holds for the whole run.
        // The wet limiter's envelope follows block by block, its steps beside whatever else the
        // blocks wait for; the sum limiter's after the run.
        if ((mixed || bypassed) && wetLimiter.quiet() && sumLimiter.quiet()) {
            const float releaseCoef = wetLimiter.releaseCoef;
            float envelope = wetLimiter.envelope;
            for (; j + 4 <= n; j += 4) {
                const simd::F4 inl = simd::load(inL + j), inr = simd::load(inR + j);
                simd::F4 sourceL, sourceR;
                source.group(j, sourceL, sourceR);
                const simd::F4 wL = sourceL * w;
                const simd::F4 wR = sourceR * w;
                const simd::F4 magL = simd::absolute(wL), magR = simd::absolute(wR);
                const simd::F4 peak = simd::max(magL, magR);
                const simd::F4 dL = inl * d, dR = inr * d;
                // Room to the ceiling in each wet sample's polarity (a wet sample of 0 always
                // fits). The limiter counts a dry sample that is not finite as 0: here it gives
                // either room without bound, where the threshold test alone keeps the wet
                // sample under the ceiling, or no room, which leaves it to the sample by sample path.
                const simd::F4 roomL = ceiling - simd::flipSignsWhereNegative(dL, wL);
                const simd::F4 roomR = ceiling - simd::flipSignsWhereNegative(dR, wR);
                if (!simd::allAtLeastThree(threshold, peak, simd::max(roomL, zero), magL, simd::max(roomR, zero), magR))
                    break;
                alignas(16) float peaks[4];
                simd::store(peaks, peak);
                envelope = WetLimiter::quietSteps(envelope, releaseCoef, peaks, 4);
                simd::store(left + j, mixed ? dL + wL : inl);
                simd::store(right + j, mixed ? dR + wR : inr);
            }
            wetLimiter.envelope = envelope;
            sumLimiter.quietRun(j);
        }
    }
    source.finish();
    for (; j < n; ++j) {
        const float d = dry.next();
        const float w = wet.next();
        const float b = bypass.next();

        float wL = wetL[j] * w;
        float wR = wetR[j] * w;
        wetLimiter.process(wL, wR);

        const float dL = inL[j] * d;
        const float dR = inR[j] * d;
        sumLimiter.process(dL, dR, wL, wR);

        const float oL = dL + wL;
        const float oR = dR + wR;
        if (b == 0.0f) {
            left[j] = oL;
            right[j] = oR;
        } else if (b == 1.0f) {
            left[j] = inL[j];
            right[j] = inR[j];
        } else {
            left[j] = oL + (inL[j] - oL) * b;
            right[j] = oR + (inR[j] - oR) * b;
        }
    }
}

} // namespace kelvo
