#include "engine/Burn.h"

#include "engine/dsp/Denormal.h"
#include "engine/dsp/SvfLanes.h"

#include <cstring>

namespace kelvo {

namespace {

// One-pole TPT low-passes side by side, lane by lane OnePoleTPT::lowPass.
struct OnePoleLanes {
    simd::F4 G, s;

    simd::F4 lowPass(simd::F4 x) { return onePoleLowPass(G, s, x); }
};

} // namespace

void Burn::processRun(float* left, float* right, int n)
{
    using namespace simd;
    if (n <= 0)
        return;
    // Three passes over stretches of up to 64 samples: the input high-pass, the envelopes
    // and the drive; then the restoration powers, four at a time; then the two clipper
    // stages, the tone filters and the mix.
    constexpr int kStretch = 64;
    static_assert(kStretch % 4 == 0);
    alignas(16) float heard[kStretch][4];
    float gains[kStretch], norms[kStretch], ratios[kStretch], exponents[kStretch], restores[kStretch];
    float driveNow = drive.current, drive2Now = drive2.current, restoreNow = restoreExp.current;
    float makeupNow = makeup.current, mixNow = wetMix.current;
    const float driveStep = drive.step, drive2Step = drive2.step, restoreStep = restoreExp.step;
    const float makeupStep = makeup.step, mixStep = wetMix.step;
    float fast = fastEnv, slow = slowEnv;
    float inL = prevInL, inR = prevInR, midL = prevMidL, midR = prevMidR;
    const float fDecay = fastDecay, sDecay = slowDecay;
    const F4 cap = splat(maxRestore);
    SvfLanes inHp(inHpL, inHpR), toneLp(toneLpL, toneLpR), outHp(outHpL, outHpR);
    OnePoleLanes smooth{simd::set(smoothL.G, smoothR.G, 0.0f, 0.0f), simd::set(smoothL.s, smoothR.s, 0.0f, 0.0f)};
    // Lanes: the 1800 Hz pair, then the 550 Hz pair.
    OnePoleLanes bands{simd::set(midBandL.G, midBandR.G, lowBandL.G, lowBandR.G),
                       simd::set(midBandL.s, midBandR.s, lowBandL.s, lowBandR.s)};
    std::int64_t clipped = 0;

    for (int done = 0; done < n; done += kStretch) {
        const int m = std::min(kStretch, n - done);
        float* l = left + done;
        float* r = right + done;

        for (int i = 0; i < m; ++i) {
            driveNow += driveStep;
            restoreNow += restoreStep;
            const F4 h = inHp.highPass(simd::set(l[i], r[i], 0.0f, 0.0f));
            store(heard[i], h);
            const float hL = heard[i][0], hR = heard[i][1];
            fast = std::max(std::max(0.0001f, fast * fDecay), std::max(std::fabs(hL), std::fabs(hR)));
            slow = std::max(slow * sDecay, fast);
            const float norm = std::max(0.001f, fast);
            const float g = driveNow / norm;
            norms[i] = norm;
            gains[i] = g;
            ratios[i] = std::max(slow / norm, 1.0f);
            exponents[i] = restoreNow;
            if (std::fabs(g * hL) > 1.0f || std::fabs(g * hR) > 1.0f)
                ++clipped;
        }

        // The padding up to a whole group takes no power (its gains go unused).
        const int groups = (m + 3) / 4 * 4;
        for (int i = m; i < groups; ++i) {
            ratios[i] = 1.0f;
            exponents[i] = 0.0f;
        }
        const F4 one = splat(1.0f);
        for (int i = 0; i < groups; i += 4) {
            const F4 e = load(exponents + i);
            store(restores + i, selectGreater(e, splat(0.0f), cappedPowerLanes(load(ratios + i), e, cap), one));
        }

        for (int i = 0; i < m; ++i) {
            drive2Now += drive2Step;
            makeupNow += makeupStep;
            mixNow += mixStep;
            const float hL = heard[i][0], hR = heard[i][1];
            const float g = gains[i];
            const float sL = clip(g * hL, g * inL);
            const float sR = clip(g * hR, g * inR);
            inL = hL;
            inR = hR;
            alignas(16) float ms[4];
            store(ms, smooth.lowPass(simd::set(sL, sR, 0.0f, 0.0f)));
            const float mL = ms[0], mR = ms[1];

            const float uL = clip(drive2Now * mL, drive2Now * midL);
            const float uR = clip(drive2Now * mR, drive2Now * midR);
            midL = mL;
            midR = mR;

            const float level = makeupNow * norms[i] * restores[i];
            const float yL = uL * level;
            const float yR = uR * level;
            const F4 y = simd::set(yL, yR, yL, yR);
            const F4 b = bands.lowPass(y);
            const F4 z = (y - b) + highHalves(b);
            const F4 w = outHp.highPass(toneLp.lowPass(z));
            alignas(16) float out[4];
            store(out, simd::set(l[i], r[i], 0.0f, 0.0f) + splat(mixNow) * (w - load(heard[i])));
            l[i] = out[0];
            r[i] = out[1];
        }
    }

    drive.current = driveNow;
    drive2.current = drive2Now;
    restoreExp.current = restoreNow;
    makeup.current = makeupNow;
    wetMix.current = mixNow;
    fastEnv = fast;
    slowEnv = slow;
    prevInL = inL;
    prevInR = inR;
    prevMidL = midL;
    prevMidR = midR;
    inHp.storeTo(inHpL, inHpR);
    toneLp.storeTo(toneLpL, toneLpR);
    outHp.storeTo(outHpL, outHpR);
    alignas(16) float st[4];
    store(st, smooth.s);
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
