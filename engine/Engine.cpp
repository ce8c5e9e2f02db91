#include "Engine.h"

#include "dsp/Denormal.h"
#include "dsp/FloatMode.h"

#include <cstring>
#include <limits>

namespace kelvo {

namespace {

constexpr float kInvSqrt8 = 0.35355338f;

// Tilt split frequency, side high-pass and bell of the verb bus.
constexpr double kTintSplitHz = 800.0;
constexpr double kSideHighPassHz = 120.0;
constexpr double kBellHz = 300.0;
constexpr double kBellK = 1.6978603249100264;
constexpr double kBellGainTerm = -0.29205421561586203; // 10^(-3/20) - 1: a -3 dB bell

// Signs of the early-reflection taps of network line j: (-1)^popcount(j & 3) and (-1)^popcount(j & 5).
constexpr float kErSignL[8] = {1, -1, -1, 1, 1, -1, -1, 1};
constexpr float kErSignR[8] = {1, -1, 1, -1, -1, 1, -1, 1};

float sanitiseInput(float x) { return std::fabs(x) <= 10000.0f ? x : 0.0f; }

} // namespace

Engine::Engine() = default;

void Engine::prepare(double newRate, int maxBlockSize)
{
    if (!(newRate > 0.0) || !std::isfinite(newRate))
        return;

    sampleRate = newRate;
    maxBlock = std::clamp(maxBlockSize, 1, kMaxBlockLimit);
    holdSamples = std::max(1, static_cast<int>(0.1 * sampleRate));

    inL.assign(static_cast<std::size_t>(maxBlock), 0.0f);
    inR.assign(static_cast<std::size_t>(maxBlock), 0.0f);
    wetL.assign(static_cast<std::size_t>(maxBlock), 0.0f);
    wetR.assign(static_cast<std::size_t>(maxBlock), 0.0f);

    const int ms50 = std::max(1, static_cast<int>(0.05 * sampleRate));
    const int ms30 = std::max(1, static_cast<int>(0.03 * sampleRate));
    for (LinearRamp* r : {&dry, &wet, &hazeBlend, &verbBlend, &chorusTapGain, &width})
        r->setLength(ms50);
    erAmount.setLength(ms50);
    for (LinearRamp* r : {&tintLow, &tintHigh, &bypass})
        r->setLength(ms30);

    tintCoefL = tintCoefR = OnePoleTPT::coefficient(kTintSplitHz, sampleRate);
    sideHighPass1.design(kSideHighPassHz, SvfTPT::kButterworth4a, sampleRate);
    sideHighPass2.design(kSideHighPassHz, SvfTPT::kButterworth4b, sampleRate);
    bellL.design(kBellHz, kBellK, sampleRate);
    bellR.design(kBellHz, kBellK, sampleRate);
    bellGain = static_cast<float>(kBellK * kBellGainTerm);

    controlPeriod = std::max(1, static_cast<int>(std::lround(sampleRate / 1500.0)));

    chorus.prepare(sampleRate, controlPeriod);
    harmony.prepare(sampleRate);
    diffuser.prepare(sampleRate);
    fdn.prepare(sampleRate, controlPeriod);
    shimmer.prepare(sampleRate, controlPeriod);
    bloomGate.prepare(sampleRate, controlPeriod);
    feedLoop.prepare(sampleRate, controlPeriod);
    burn.prepare(sampleRate, controlPeriod);
    breathe.prepare(sampleRate, controlPeriod);
    verbCut.prepare(sampleRate, controlPeriod);
    chorusCut.prepare(sampleRate, controlPeriod);
    harmonyCut.prepare(sampleRate, controlPeriod);
    dryCut.prepare(sampleRate, controlPeriod);
    wetLimiter.prepare(sampleRate);
    sumLimiter.prepare(sampleRate);

    tailSamples = static_cast<int>(chorus.lineL.mask) + diffuser.maxDelaySamples() + fdn.maxLength
        + fdn.maxModExcursion + shimmer.upLeft.maxDelay + controlPeriod - 3;

    reset();
}

void Engine::reset()
{
    for (auto* b : {&inL, &inR, &wetL, &wetR})
        std::fill(b->begin(), b->end(), 0.0f);
    tintStateL = tintStateR = 0.0f;

    chorus.reset();
    harmony.reset();
    diffuser.reset();
    fdn.reset();
    shimmer.reset();

    loopFeedbackL = loopFeedbackR = 0.0f;
    widthCache = -1.0f;
    sideHighPass1.reset();
    sideHighPass2.reset();
    bellL.reset();
    bellR.reset();

    bloomGate.reset();
    feedLoop.reset();
    burn.reset();
    breathe.reset();
    verbCut.reset();
    chorusCut.reset();
    harmonyCut.reset();
    dryCut.reset();
    wetLimiter.reset();
    sumLimiter.reset();

    countdown = 0;
    idle = true;
    silentSamples = 0;
    inputPeakSinceTick = 0.0f;
    for (auto* m : {&meterGate, &meterInput, &meterWet, &meterBurn, &meterBreathe})
        m->store(0.0f, std::memory_order_relaxed);
    inputHold = wetHold = burnHold = PeakHold{};
    snapNext = true;
}

void Engine::setParams(const Params& raw)
{
    const Params p = validateParams(raw);
    const mapping::Voicing voicing = mapping::voicingFor(p.mode);
    const bool snap = snapNext;
    snapNext = false;

    // Equal-power-ish dry/wet law: both 0.5946 at mix 0.5.
    float dryGain = 1.0f, wetGain = 0.0f;
    if (p.mix >= 1.0f) {
        dryGain = 0.0f;
        wetGain = 1.0f;
    } else if (p.mix > 0.0f) {
        const double theta = p.mix * M_PI / 2.0;
        dryGain = static_cast<float>(std::pow(std::cos(theta), 1.5));
        wetGain = static_cast<float>(std::pow(std::sin(theta), 1.5));
    }
    dry.setTarget(dryGain, snap);
    wet.setTarget(wetGain, snap);
    hazeBlend.setTarget(std::min(1.0f, 2.0f * (1.0f - p.blend)), snap);
    verbBlend.setTarget(std::min(1.0f, 2.0f * p.blend), snap);
    chorusTapGain.setTarget(mapping::chorusTapGain(p.haze), snap);
    width.setTarget(p.width, snap);

    const double spaceTerm = std::pow(1.0 - p.space, 1.5);
    const double decayTerm = 0.5 * std::clamp(std::log(3.0 / p.decay) / 1.791759469228055, 0.0, 1.0);
    erAmount.setTarget(static_cast<float>(std::max(decayTerm, spaceTerm)), snap);

    tintLow.setTarget(std::pow(10.0f, -0.3f * p.tint), snap);
    tintHigh.setTarget(std::pow(10.0f, 0.3f * p.tint), snap);
    bypass.setTarget(p.bypass ? 1.0f : 0.0f, snap);

    chorus.setParams(p.haze, p.rateHz, snap);
    chorus.setVibrato(voicing.vibrato, snap);
    harmony.setParams(p.choir, static_cast<Interval>(p.interval), voicing, snap);
    const double s = std::pow(2.0, 2.0 * (std::min(p.space, 1.0f) - 0.5));
    fdn.setSpace(100.0 * s, snap);
    diffuser.setScale(s, snap);
    diffuser.setBell(voicing.bell, snap);
    fdn.setParams(p.decay, p.shine, snap);
    fdn.setModulation(voicing.modCents, snap);
    shimmer.setParams(p.bloom, static_cast<Interval>(p.interval), p.shine, static_cast<Mode>(p.mode), voicing, snap);
    bloomGate.setParams(p.bloom, voicing.bloomScale);
    bloomGate.setRelease(voicing.releaseScale, voicing.releaseMax);
    feedLoop.setParams(p.feed, snap);

    burn.setAmount(p.burn, snap);
    breathe.setAmount(p.breathe, snap);

    verbCut.setRange(p.lowCutHz, p.highCutHz, snap);
    chorusCut.setRange(p.hazeLowCutHz, p.hazeHighCutHz, snap);
    harmonyCut.setRange(p.hazeLowCutHz, p.hazeHighCutHz, snap);
    dryCut.setRange(p.hazeLowCutHz, p.hazeHighCutHz, snap);
}

void Engine::process(float* left, float* right, int numSamples)
{
    if (left == nullptr || right == nullptr || numSamples < 1 || inL.empty())
        return;

    const ScopedFlushToZero ftz;

    for (int offset = 0; offset < numSamples;) {
        const int n = std::min(numSamples - offset, maxBlock);
        processChunk(left + offset, right + offset, n);
        offset += n;
    }

    flushDenormals(tintStateL, tintStateR, sideHighPass1.ic1eq, sideHighPass1.ic2eq, sideHighPass2.ic1eq,
                   sideHighPass2.ic2eq, bellL.ic1eq, bellL.ic2eq, bellR.ic1eq, bellR.ic2eq);
    chorus.flushState();
    harmony.flushState();
    fdn.flushState();
    shimmer.flushState();
    bloomGate.flushState();
    feedLoop.flushState();
    burn.flushState();
    flushDenormal(breathe.envelope);
    verbCut.flushState();
    chorusCut.flushState();
    harmonyCut.flushState();
    dryCut.flushState();
    wetLimiter.flushState();
    sumLimiter.flushState();

    meterGate.store(bloomGate.smoothedEnvelope, std::memory_order_relaxed);
    meterBreathe.store(breathe.depthDb / -30.0f, std::memory_order_relaxed);
}

void Engine::processChunk(float* left, float* right, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        inL[static_cast<std::size_t>(i)] = left[i];
        inR[static_cast<std::size_t>(i)] = right[i];
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }

    for (int i = 0; i < n; ++i) {
        if (countdown <= 0) {
            controlTick();
            countdown = controlPeriod - 1;
        } else {
            --countdown;
        }
        wetSample(static_cast<std::size_t>(i));
    }

    const float wetPeak = applyTint(n);
    mixToOutput(left, right, n);

    meterInput.store(holdPeak(inputHold, peak, n), std::memory_order_relaxed);
    meterWet.store(holdPeak(wetHold, wetPeak, n), std::memory_order_relaxed);

    const float ratio = burn.processedCount > 0
        ? static_cast<float>(static_cast<double>(burn.clippedCount) / static_cast<double>(burn.processedCount))
        : 0.0f;
    burn.clippedCount = 0;
    burn.processedCount = 0;
    meterBurn.store(holdPeak(burnHold, ratio * burn.wetMix.target, n), std::memory_order_relaxed);
}

void Engine::controlTick()
{
    bloomGate.control();
    if (idle) {
        chorus.glideArmed = false; // wake without a glide
        diffuser.resync();
        fdn.resyncSpace();
    }
    chorus.control();
    diffuser.control();
    fdn.control();

    const float held = (fdn.spaceFade < 1.0f && fdn.log2DecayApplied < fdn.fadeMaxLog2Decay)
        ? fdn.fadeMaxLog2Decay
        : fdn.log2DecayApplied;
    const double loopDecay = std::max(std::exp2(static_cast<double>(fdn.log2DecayTarget)),
                                      std::exp2(static_cast<double>(held)));

    shimmer.control(loopDecay, fdn.meanDelaySmoothed);
    bloomGate.setLoopDecay(loopDecay);

    double lengthSum = 0.0;
    for (int len : fdn.lengths)
        lengthSum += len;
    double networkMean = lengthSum / (8.0 * sampleRate);
    if (fdn.spaceFade < 1.0f)
        networkMean = std::max(networkMean, fdn.fadeStartMeanDelay);
    const double pathSeconds = chorus.centreShift + 0.016 + diffuser.meanPathSecondsLong() + networkMean;
    const float gateLevel = std::min(1.0f, std::max(bloomGate.envelope, bloomGate.smoothedEnvelope) + 0.02f);
    const float rateHz = std::exp2(chorus.log2Rate);
    feedLoop.control(bloomGate.levelDb, loopDecay, fdn.meanDelaySmoothed, pathSeconds, 0.8f, chorus.haze.value(),
                     shimmerLevelDb(), gateLevel, rateHz);

    burn.control();
    breathe.control(bloomGate.levelDb);

    verbCut.control();
    chorusCut.control();
    harmonyCut.control();
    dryCut.control();

    if (!idle) {
        if (inputPeakSinceTick < 1e-9f && fdn.level() < 1e-9f) {
            silentSamples += controlPeriod;
            int limit = tailSamples;
            if (harmony.isActive())
                limit += harmony.tailSamples;
            idle = silentSamples >= limit;
        } else {
            silentSamples = 0;
        }
    }
    inputPeakSinceTick = 0.0f;
}

// The shimmer return's level law in dB, as the feed loop needs it to leave room for it.
float Engine::shimmerLevelDb() const
{
    const double b = std::max(shimmer.bloom.target, shimmer.bloom.value());
    const double q = std::min(shimmer.brightLaw.target, shimmer.brightLaw.value());
    if (b <= 0.0)
        return -std::numeric_limits<float>::infinity();
    double level = 10.0 * std::log10(b) - 1.5;
    if (b > 0.5 && q > 0.0) {
        const double e = std::pow(10.0, level / 10.0);
        level = 10.0 * std::log10(e + (0.35397289219206896 + 0.2944286828704066 * (b - 0.5) - e) * std::min(q, 1.0));
    }
    return static_cast<float>(level);
}

void Engine::wetSample(std::size_t i)
{
    const float xL = sanitiseInput(inL[i]);
    const float xR = sanitiseInput(inR[i]);
    const float peak = bloomGate.detect(xL, xR);
    const float gate = bloomGate.smoothedEnvelope;
    inputPeakSinceTick = std::max(inputPeakSinceTick, peak);

    if (idle) {
        if (peak < 1e-9f) {
            wetL[i] = wetR[i] = 0.0f;
            idleSample((xL + xR) * 0.5f);
            return;
        }
        idle = false;
        silentSamples = 0;
    }

    WetTaps taps;
    runLoops(xL, xR, gate, taps);
    wetBus(i, taps);
}

void Engine::idleSample(float mono)
{
    hazeBlend.next();
    verbBlend.next();
    chorusTapGain.next();
    width.next();
    erAmount.next();
    harmony.advance(mono);
    burn.idle();
    breathe.advance();
    verbCut.idle();
    chorusCut.idle();
    harmonyCut.idle();
    dryCut.idle();
}

void Engine::runLoops(float xL, float xR, float gate, WetTaps& taps)
{
    float sL, sR;
    shimmer.process(loopFeedbackL, loopFeedbackR, gate, sL, sR);
    float fL, fR;
    feedLoop.process(loopFeedbackL, loopFeedbackR, fL, fR);

    taps.harmonyActive = harmony.isActive();
    const float mono = (xL + xR) * 0.5f;
    float cL = xL, cR = xR;
    if (taps.harmonyActive) {
        harmony.process(mono, taps.harmonyL, taps.harmonyR);
        const float g = harmony.dryGain;
        cL = xL * g + taps.harmonyL;
        cR = xR * g + taps.harmonyR;
    } else {
        harmony.advance(mono);
    }

    chorus.process(fL + cL, fR + cR, taps.chorusL, taps.chorusR);
    if (chorusCut.enabled)
        chorusCut.process(taps.chorusL, taps.chorusR);

    float dL = xL, dR = xR;
    if (dryCut.enabled)
        dryCut.process(dL, dR);

    const float a = sL + 0.6f * dL + 0.8f * taps.chorusL;
    const float b = sR + 0.6f * dR + 0.8f * taps.chorusR;
    const float mid = (a + b) * kInvSqrt8;
    const float side = (a - b) * kInvSqrt8;
    float lanes[8] = {mid, side, mid, side, mid, side, mid, side};
    diffuser.process(lanes);

    const float e = erAmount.next();
    float erL = 0.0f, erR = 0.0f;
    if (e != 0.0f) {
        erL = (lanes[0] - lanes[1] + lanes[2] - lanes[3] + lanes[4] - lanes[5] + lanes[6] - lanes[7]) * kInvSqrt8;
        erR = (lanes[0] + lanes[1] - lanes[2] - lanes[3] + lanes[4] + lanes[5] - lanes[6] - lanes[7]) * kInvSqrt8;
    }

    float loopL, loopR;
    fdn.process(lanes, loopL, loopR, taps.verbL, taps.verbR);
    loopFeedbackL = loopL;
    loopFeedbackR = loopR;

    if (e != 0.0f) {
        // Early reflections: each network line tapped at half its delay.
        const float f = fdn.spaceFade;
        const float w = f < 1.0f ? f * f * (3.0f - 2.0f * f) : 1.0f;
        float accL = 0.0f, accR = 0.0f;
        for (int j = 0; j < 8; ++j) {
            const auto& line = fdn.lines[static_cast<std::size_t>(j)];
            float t = line.tap(static_cast<std::uint32_t>((fdn.lengthMinusOne[j] + 2) / 2));
            if (w < 1.0f) {
                const float o = line.tap(static_cast<std::uint32_t>((fdn.previousLengthMinusOne[j] + 2) / 2));
                t = o + (t - o) * w;
            }
            accL += kErSignL[j] * t;
            accR += kErSignR[j] * t;
        }
        taps.verbL += e * (accL * kInvSqrt8 * 0.7f + erL);
        taps.verbR += e * (accR * kInvSqrt8 * 0.7f + erR);
    }
}

void Engine::wetBus(std::size_t i, WetTaps& taps)
{
    // Network tone one-pole.
    fdn.tonePole += fdn.tonePoleStep;
    const float tp = fdn.tonePole;
    float verbL = (1.0f + tp) * taps.verbL - tp * fdn.toneStateL;
    fdn.toneStateL = verbL;
    float verbR = (1.0f + tp) * taps.verbR - tp * fdn.toneStateR;
    fdn.toneStateR = verbR;

    verbL += bellGain * bellL.tick(verbL).band;
    verbR += bellGain * bellR.tick(verbR).band;

    if (verbCut.enabled)
        verbCut.process(verbL, verbR);

    const float w = width.next();
    if (!(w == widthCache)) {
        widthCache = w;
        const float wp = std::max(w, 0.0f);
        verbSideGain = 0.5f
            * (wp <= 0.7f ? 1.4f * std::pow(wp, 0.8f)
                          : 1.0524621f + 0.74753785f * std::min(1.0f, (wp - 0.7f) / 0.3f));
        hazeSideGain = 0.5f
            * (std::isnan(w) ? 0.0f
                   : w <= 0.7f ? std::clamp(w / 0.7f, 0.0f, 1.0f)
                               : 1.0f + 0.79999995f * std::min(1.0f, (w - 0.7f) / 0.3f));
    }

    const float tap = chorusTapGain.next();
    const float hb = hazeBlend.next();
    const float vb = verbBlend.next();

    float hL = 0.0f, hR = 0.0f;
    bool presenceRan = false;
    if (taps.harmonyActive || harmony.presenceRinging()) {
        harmony.presence(taps.harmonyL, taps.harmonyR);
        presenceRan = true;
    }
    if (harmonyCut.enabled)
        harmonyCut.process(taps.harmonyL, taps.harmonyR);
    if (presenceRan || harmonyCut.enabled) {
        hL = taps.harmonyL;
        hR = taps.harmonyR;
    }

    const float pL = taps.chorusL + hL;
    const float pR = taps.chorusR + hR;
    const float hazeMid = (pL + pR) * 0.5f;
    const float hazeSide = (pL - pR) * hazeSideGain;

    const float mid = (verbL + verbR) * 0.5f;
    const float side = sideHighPass2.highPass(sideHighPass1.highPass(verbL - verbR)) * verbSideGain;
    float vL = (mid + side) * vb * 1.78f;
    float vR = (mid - side) * vb * 1.78f;

    float hd = 1.0f;
    if (breathe.active) {
        breathe.advance();
        vL *= breathe.verbGain.current;
        vR *= breathe.verbGain.current;
        hd = breathe.hazeGain.current;
    }

    const float hazeGain = tap * 1.78f * hb * hd;
    wetL[i] = (hazeMid + hazeSide) * hazeGain + vL;
    wetR[i] = (hazeMid - hazeSide) * hazeGain + vR;

    if (burn.active)
        burn.process(wetL[i], wetR[i]);
}

float Engine::applyTint(int n)
{
    float peak = 0.0f;
    for (int j = 0; j < n; ++j) {
        const std::size_t i = static_cast<std::size_t>(j);
        const float lo = tintLow.next();
        const float hi = tintHigh.next();

        float v = (wetL[i] - tintStateL) * tintCoefL;
        float low = tintStateL + v;
        tintStateL = low + v;
        wetL[i] = low * lo + (wetL[i] - low) * hi;

        v = (wetR[i] - tintStateR) * tintCoefR;
        low = tintStateR + v;
        tintStateR = low + v;
        wetR[i] = low * lo + (wetR[i] - low) * hi;

        peak = std::max({peak, std::fabs(wetL[i]), std::fabs(wetR[i])});
    }
    return peak;
}

void Engine::mixToOutput(float* left, float* right, int n)
{
    for (int j = 0; j < n; ++j) {
        const std::size_t i = static_cast<std::size_t>(j);
        const float d = dry.next();
        const float w = wet.next();
        const float b = bypass.next();

        float wL = wetL[i] * w;
        float wR = wetR[i] * w;
        wetLimiter.process(wL, wR);

        const float dL = inL[i] * d;
        const float dR = inR[i] * d;
        sumLimiter.process(dL, dR, wL, wR);

        const float oL = dL + wL;
        const float oR = dR + wR;
        if (b == 0.0f) {
            left[j] = oL;
            right[j] = oR;
        } else if (b == 1.0f) {
            left[j] = inL[i];
            right[j] = inR[i];
        } else {
            left[j] = oL + (inL[i] - oL) * b;
            right[j] = oR + (inR[i] - oR) * b;
        }
    }
}

} // namespace kelvo
