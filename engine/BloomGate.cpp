/*
 * Turns dry-input peaks into a bloom envelope once per control tick. The per-sample detectors
 * collect broadband peaks and 2750 Hz high-passed peaks between ticks. control() turns those peaks
 * into held and smoothed levels in decibels, finds onsets against the lowest held level of the
 * last 15 ms, and sets a gate threshold from the onset level. While the gate is open it grows a
 * sustain timer, and the envelope follows that timer's smoothstep. prepare() must run first,
 * because every coefficient, including those set by setParams and setLoopDecay, depends on its
 * control rate.
 */
#include "engine/BloomGate.h"

#include "engine/dsp/Denormal.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kelvo {

namespace {

constexpr double kHighPassHz = 2750.0;
constexpr float kQuietDb = -120.0f;
constexpr float kGateFloorDb = -55.0f;
constexpr float kOnsetRiseDb = 8.0f;
constexpr float kHardOnsetRiseDb = 14.0f; // above this an onset cuts the sustain entirely
constexpr float kOnsetCooldownSec = 0.06f;
constexpr float kFloorFallDbPerSec = 6.0f;
constexpr float kGateRangeDb = 24.0f;
constexpr float kHysteresisDb = 6.0f;
constexpr float kCloseHoldSec = 0.15f;
constexpr float kSustainHoldDb = 4.5f;
constexpr double kDefaultReleaseSec = 0.3;

float levelToDb(float peak)
{
    return peak > 1e-6f ? 20.0f * std::log10(peak) : kQuietDb;
}

} // namespace

void BloomGate::prepare(double rate, int controlPeriod)
{
    sampleRate = rate;
    controlRate = rate / std::max(1, controlPeriod);
    tickSeconds = static_cast<float>(1.0 / controlRate);
    peakDecayDb = static_cast<float>(217.14724095162586 / controlRate);
    levelFallCoef = static_cast<float>(std::exp(-1.0 / (0.09 * controlRate)));
    levelRiseCoef = static_cast<float>(std::exp(-1.0 / (0.025 * controlRate)));
    openReleaseCoef = static_cast<float>(std::exp(-1.0 / (0.3 * controlRate)));
    releaseCoef = openReleaseCoef;
    releaseSec = kDefaultReleaseSec;
    smoothCoef = static_cast<float>(std::exp(-1.0 / (0.015 * rate)));
    // At 1500 ticks per second these come to 225 and 23 ticks (22.5 rounds away from zero); the
    // clamp keeps the 15 ms window inside the 64-entry history.
    smoothLookback = static_cast<int>(std::clamp(std::lround(0.15 * controlRate), 1L, 511L));
    historyLookback = static_cast<int>(std::clamp(std::lround(0.015 * controlRate), 1L, 63L));
    hpL.design(kHighPassHz, SvfTPT::kButterworth2, rate);
    hpR.design(kHighPassHz, SvfTPT::kButterworth2, rate);
    bloomTime = 0.6871708f;
    const double attackTime = 0.15 * bloomTime;
    attackCoef = attackTime > 0.0 ? static_cast<float>(std::exp(-1.0 / (attackTime * controlRate))) : 0.0f;
    sustainCap = bloomTime / 0.3f;
    // prepare ends in reset() and puts the release back to its default, so it drops all detector
    // state and any earlier loop decay.
    reset();
}

void BloomGate::reset()
{
    hpL.reset();
    hpR.reset();
    peakBroad = peakHigh = 0.0f;
    sustain = closeTimer = cooldown = 0.0f;
    envelope = smoothedEnvelope = 0.0f;
    levelDb = levelHighDb = smoothedDb = floorDb = kQuietDb;
    // Because the histories start at -120 dB, the first tick whose held level tops -55 dB sees a
    // rise above 65 dB and counts as an onset.
    std::fill(std::begin(historyBroad), std::end(historyBroad), kQuietDb);
    std::fill(std::begin(historyHigh), std::end(historyHigh), kQuietDb);
    std::fill(std::begin(smoothHistory), std::end(smoothHistory), kQuietDb);
    smoothHistoryIdx = 0;
    historyIdx = 0;
    gateOpen = false;
    std::fill(std::begin(broadTwice), std::end(broadTwice), kQuietDb);
    std::fill(std::begin(highTwice), std::end(highTwice), kQuietDb);
    highestSmooth.reset(kQuietDb);
}

void BloomGate::setParams(float bloom, float bloomScale)
{
    // A negative or NaN bloom counts as 0, a bloom above 1 as 1, and a non-positive scale as 1.
    // Bloom 0 gives 1.2 s and bloom 1 gives 0.525 s; scale 0.5 halves the latter to 0.2625, which
    // is then raised to 0.4.
    const float b = bloom >= 0.0f ? bloom : 0.0f;
    const float s = bloomScale > 0.0f ? bloomScale : 1.0f;
    double t = 0.45 + 0.75 * std::pow(0.1, std::min(b, 1.0f));
    if (s != 1.0f)
        t = std::max(s * t, 0.4);
    bloomTime = static_cast<float>(t);
    const double attackTime = 0.15 * t;
    attackCoef = attackTime > 0.0 ? static_cast<float>(std::exp(-1.0 / (attackTime * controlRate))) : 0.0f;
    // The cap is t / 0.3, so a soft onset, which keeps 30% of the sustain, brings a capped sustain
    // down to exactly bloomTime and the bloom stays full.
    sustainCap = static_cast<float>(t / 0.3);
}

void BloomGate::setRelease(double scale, double maxSec)
{
    // The new values reach releaseCoef only through the next setLoopDecay call whose release time
    // differs from the current one.
    releaseScale = scale > 0.0 ? scale : 0.1;
    releaseMax = maxSec >= 0.05 ? maxSec : 0.3;
}

void BloomGate::setLoopDecay(double loopT60)
{
    if (!(loopT60 > 0.0)) {
        if (releaseSec != kDefaultReleaseSec) {
            releaseSec = kDefaultReleaseSec;
            releaseCoef = openReleaseCoef;
        }
        return;
    }
    // With loopT60 4 s, scale 0.1 and max 0.3, the release is 0.4 clamped to 0.3; that equals the
    // default, so openReleaseCoef is reused. An unchanged time returns before exp is called.
    const double r = std::min(std::max(loopT60 * releaseScale, 0.05), releaseMax);
    if (r == releaseSec)
        return;
    releaseSec = r;
    releaseCoef = r == kDefaultReleaseSec ? openReleaseCoef : static_cast<float>(std::exp(-1.0 / (r * controlRate)));
}

void BloomGate::control()
{
    // 1-2. Instant and held levels.
    const float broadDb = levelToDb(peakBroad);
    const float highDb = levelToDb(peakHigh);
    peakBroad = peakHigh = 0.0f;
    levelDb = std::max(levelDb - peakDecayDb, broadDb);
    levelHighDb = std::max(levelHighDb - peakDecayDb, highDb);

    // 3. Smoothed level: fast rise, slower fall.
    smoothedDb = broadDb + (smoothedDb - broadDb) * (broadDb > smoothedDb ? levelRiseCoef : levelFallCoef);

    // 4. Lowest held levels over the last 15 ms, before this tick is recorded.
    const int from = historyIdx + kHistorySize - historyLookback;
    // Each level is stored at j and at j + 64. With historyIdx 5 and a lookback of 23 the read
    // spans 46..68, which is entries 46..63 followed by 0..4: the newest 23 levels in one run.
    const float minBroad = lowestOf(broadTwice + from, historyLookback);
    const float minHigh = lowestOf(highTwice + from, historyLookback);
    historyBroad[historyIdx] = levelDb;
    historyHigh[historyIdx] = levelHighDb;
    broadTwice[historyIdx] = broadTwice[historyIdx + kHistorySize] = levelDb;
    highTwice[historyIdx] = highTwice[historyIdx + kHistorySize] = levelHighDb;
    historyIdx = (historyIdx + 1) & (kHistorySize - 1);

    // 5-8. Onset detection (the high band counts 3 dB less) and the gate threshold.
    const float rise =
        std::max(levelHighDb > kGateFloorDb ? levelHighDb - minHigh - 3.0f : -1000.0f, levelDb - minBroad);
    cooldown = std::max(0.0f, cooldown - tickSeconds);
    // An onset pins the floor to the held level; otherwise the floor sinks 6 dB per second but
    // never below the held level. The high band adds to the rise only while it is above -55 dB.
    const bool onset = rise > kOnsetRiseDb && cooldown <= 0.0f && levelDb > kGateFloorDb;
    if (onset) {
        cooldown = kOnsetCooldownSec;
        floorDb = levelDb;
    } else {
        floorDb = std::max(floorDb - kFloorFallDbPerSec * tickSeconds, levelDb);
    }
    // A floor at -10 dB gives a -34 dB threshold; closing then needs the smoothed level below -40
    // dB for more than 150 ms.
    const float threshold = std::max(floorDb - kGateRangeDb, kGateFloorDb);

    // 9. Gate with hysteresis and a hold before closing.
    const bool wasOpen = gateOpen;
    if (smoothedDb > threshold) {
        gateOpen = true;
        closeTimer = 0.0f;
    } else if (smoothedDb < threshold - kHysteresisDb) {
        closeTimer += tickSeconds;
        if (closeTimer > kCloseHoldSec)
            gateOpen = false;
    } else {
        closeTimer = 0.0f;
    }

    // 10. A fresh onset pushes the bloom back.
    if (onset) {
        // An onset into a closed gate, or one rising more than 14 dB, clears the sustain; a softer
        // onset while open keeps 30% of it.
        if (!wasOpen)
            sustain = 0.0f;
        else
            sustain = rise <= kHardOnsetRiseDb ? sustain * 0.3f : 0.0f;
    }

    // 11. Recent maximum of the smoothed level over 150 ms.
    smoothHistory[smoothHistoryIdx] = smoothedDb;
    smoothHistoryIdx = (smoothHistoryIdx + 1) & (kSmoothHistorySize - 1);
    highestSmooth.push(smoothedDb);
    const float recentMax = highestSmooth.extreme(smoothLookback + 1);

    // 12. Sustain timer: grows while the level holds up, drains when closed.
    if (gateOpen) {
        // Sustain grows only while the smoothed level stays within 4.5 dB of its 150 ms maximum,
        // and it drains at three times that speed while the gate is closed.
        if (!onset && smoothedDb > recentMax - kSustainHoldDb)
            sustain = std::min(sustain + tickSeconds, sustainCap);
    } else {
        sustain = std::max(0.0f, sustain - 3.0f * tickSeconds);
    }

    // 13-14. Smoothstep bloom target and the envelope step.
    float target = 0.0f;
    if (gateOpen) {
        const float x0 = std::max(0.3f, 0.35f * bloomTime);
        // With bloomTime 1.2 s, x0 is 0.42 s. The target stays 0 until 0.42 s of sustain, reaches
        // 0.5 at 0.81 s and reaches 1 from 1.2 s on.
        const float u = std::clamp((sustain - x0) / (bloomTime - x0), 0.0f, 1.0f);
        target = u * u * (3.0f - 2.0f * u);
    }
    // A falling envelope uses the fixed 0.3 s release while the gate is open and the loop-decay
    // release once it is closed.
    const float c = target > envelope ? attackCoef : (gateOpen ? openReleaseCoef : releaseCoef);
    envelope = target + (envelope - target) * c;
}

float lowestOf(const float* p, int n)
{
    // For n of 6 the groups are p[0..3] and p[2..5]; for n of 23 the loop stops after p[16..19]
    // and the last group is p[19..22].
    float lowest = p[0];
    if (n < 4) {
        for (int i = 1; i < n; ++i)
            lowest = std::min(lowest, p[i]);
        return lowest;
    }
    // Groups of four, the last one overlapping the one before where n is not a multiple of
    // four: a value seen twice does not change the smallest.
    using namespace simd;
    F4 m = load(p);
    for (int i = 4; i + 4 <= n; i += 4)
        m = min(m, load(p + i));
    m = min(m, load(p + n - 4));
    alignas(16) float lanes[4];
    store(lanes, m);
    return std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
}

void BloomGate::flushState()
{
    flushDenormals(hpL.ic1eq, hpL.ic2eq, hpR.ic1eq, hpR.ic2eq, envelope, smoothedEnvelope);
}

} // namespace kelvo
