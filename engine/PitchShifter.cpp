#include "engine/PitchShifter.h"

#include "engine/dsp/XorShift32.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

constexpr std::uint32_t kDefaultSeed = 0x2545F491u;
constexpr double kOctaveGrainAbove = 1.5422108254079407; // 2^(7.5/12)

// Largest start or end delay per grain length for detunes up to 12 cents.
constexpr double kSpanUpOctave = 1.1639111001134377; // 2 * 2^(12/1200) - 1 + 0.15
constexpr double kSpanDownOctave = 0.6534537522814822; // 1 - 0.5 * 2^(-12/1200) + 0.15
constexpr double kSpanFifthLong = 0.7029377500020795; // 2^(7.5/12) * 2^(12/1200) - 1 + 0.15

} // namespace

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
