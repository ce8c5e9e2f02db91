/*
 * Follows the held input level at control rate and turns it into ducking gains for the verb and
 * haze buses. control() steps the amount ramp, updates the follower and retargets both gain glides
 * over one control period; advance() then moves the glides sample by sample. setAmount raises
 * active. control() clears it once the amount is zero and both gains rest at unity.
 */
#include "engine/Breathe.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

void Breathe::prepare(double rate, int period)
{
    sampleRate = rate;
    controlPeriod = std::max(1, period);
    controlRate = sampleRate / controlPeriod;
    attackCoef = static_cast<float>(std::exp(-1.0 / (0.01 * controlRate)));
    lastAmount = -1.0f;
    // At 1500 ticks per second the hold is 120 ticks. Setting lastAmount to -1 makes the first
    // control() compute releaseCoef for any amount except -1.
    holdTicks = static_cast<int>(std::lround(0.08 * controlRate));
    amount.setLength(LinearRamp::stepsFor(0.05, controlRate));
    reset();
}

void Breathe::reset()
{
    amount.setTarget(amount.target, true);
    holdCount = 0;
    envelope = depthDb = 0.0f;
    verbGain = {1.0f, 0.0f, 1.0f};
    hazeGain = {1.0f, 0.0f, 1.0f};
    active = amount.target > 0.0f;
}

void Breathe::setAmount(float breathe, bool snap)
{
    amount.setTarget(breathe, snap);
    if (breathe > 0.0f)
        active = true;
}

void Breathe::control(float levelDb)
{
    const float a = amount.next();
    if (!(a == lastAmount)) {
        lastAmount = a;
        const double b = std::isnan(a) ? 0.0 : std::clamp(2.0 * (static_cast<double>(a) - 0.5), 0.0, 1.0);
        // Amounts up to 0.5 let the envelope fall tenfold in 0.4 s; 0.75 takes about 0.69 s and 1
        // takes 1.2 s.
        const double tau = 0.4 * std::pow(3.0, b) / std::log(10.0);
        releaseCoef = tau > 0.0 ? static_cast<float>(std::exp(-1.0 / (tau * controlRate))) : 0.0f;
    }

    // A level of -55 dB maps to 0 and -35 dB maps to 1; -45 dB gives 0.5.
    const float x = std::isnan(levelDb) ? 0.0f : std::clamp((levelDb + 55.0f) / 20.0f, 0.0f, 1.0f);
    if (envelope <= x) {
        envelope = x + (envelope - x) * attackCoef;
        // A rising or steady level refills the hold, so release starts only after holdTicks
        // falling ticks.
        holdCount = holdTicks;
    } else if (holdCount <= 0) {
        envelope = x + (envelope - x) * releaseCoef;
    } else {
        --holdCount;
    }

    const auto depthScale =
        static_cast<float>(depthLaw.get({a}, [&] { return -30.0f * std::pow(std::clamp(a, 0.0f, 1.0f), 1.5f); }));
    // At full amount the verb is ducked by up to 30 dB (a gain of about 0.032) and the haze by 10
    // dB (about 0.32); an amount of 0.25 limits the depth to -3.75 dB.
    depthDb = std::isnan(a) ? 0.0f : envelope * depthScale;
    verbGain.retarget(static_cast<float>(verbLaw.get({depthDb}, [&] { return std::pow(10.0f, depthDb / 20.0f); })),
                      controlPeriod);
    hazeGain.retarget(
        static_cast<float>(hazeLaw.get({depthDb}, [&] { return std::pow(10.0f, depthDb / 3.0f / 20.0f); })),
        controlPeriod);

    if (a == 0.0f && hazeGain.target == 1.0f && amount.target == 0.0f && verbGain.current == 1.0f
        && verbGain.target == 1.0f && hazeGain.current == 1.0f)
        active = false;
}

} // namespace kelvo
