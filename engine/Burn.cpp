#include "engine/Burn.h"

#include "engine/dsp/Denormal.h"

#include <cstring>

namespace kelvo {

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
