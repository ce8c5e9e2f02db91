#include "Engine.h"

#include "dsp/Denormal.h"
#include "dsp/FloatMode.h"

#include <cstring>
#include <limits>

#include "dsp/DelayBlock.h"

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

// n steps of a ramp; a settled ramp no longer changes.
void advanceRamp(LinearRamp& r, int n)
{
    for (int k = 0; k < n && r.remaining > 0; ++k)
        r.next();
}

// n per-sample steps of a control glide; one without a step stays where it is.
void advanceGlide(ControlGlide& g, int n)
{
    if (g.step == 0.0f)
        return;
    for (int k = 0; k < n; ++k)
        g.advance();
}

// A band cut over a run of samples. The engine runs a cut only while it is enabled; a cut
// that fades itself out switches off for the rest of the run.
void cutRun(WhereFilter& cut, float* left, float* right, int n)
{
    if (cut.enabled)
        cut.processRun(left, right, n);
}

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

    segmentLimit = std::clamp(fdn.shortestReadDelay() - 4, 1, kSegment);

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
    // The input peak (a not-a-number sample never wins) and whether the chunk is exact +0
    // everywhere, in which case a sleeping engine takes it in whole stretches.
    simd::F4 largest = simd::splat(0.0f);
    simd::F4 bits = simd::splat(0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const simd::F4 l = simd::load(left + i);
        const simd::F4 r = simd::load(right + i);
        simd::store(inL.data() + i, l);
        simd::store(inR.data() + i, r);
        largest = simd::max(simd::absolute(l), simd::max(simd::absolute(r), largest));
        bits = simd::bitOr(bits, simd::bitOr(l, r));
    }
    float peak = simd::largestLane(largest);
    bool silent = simd::allBitsZero(bits);
    for (; i < n; ++i) {
        inL[static_cast<std::size_t>(i)] = left[i];
        inR[static_cast<std::size_t>(i)] = right[i];
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        silent = silent && left[i] == 0.0f && right[i] == 0.0f && !std::signbit(left[i]) && !std::signbit(right[i]);
    }
    inputSilent = silent;
    wetSilent = true;

    // A tick falls on the first sample after reset and then on every controlPeriod-th
    // sample, across chunk and block borders; countdown counts the samples to the next one.
    for (int i = 0; i < n;) {
        if (countdown <= 0) {
            controlTick();
            countdown = controlPeriod;
        }
        const int m = std::min({countdown, n - i, segmentLimit});
        countdown -= m;
        processSegment(i, m);
        i += m;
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
    const double loopDecay = loopDecayLaw.get({fdn.log2DecayTarget, held}, [&] {
        return std::max(std::exp2(static_cast<double>(fdn.log2DecayTarget)), std::exp2(static_cast<double>(held)));
    });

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
    const auto rateHz = static_cast<float>(rateLaw.get({chorus.log2Rate}, [&] { return std::exp2(chorus.log2Rate); }));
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
float Engine::shimmerLevelDb()
{
    const double b = std::max(shimmer.bloom.target, shimmer.bloom.value());
    const double q = std::min(shimmer.brightLaw.target, shimmer.brightLaw.value());
    return static_cast<float>(shimmerLevelLaw.get({b, q}, [&] {
        if (b <= 0.0)
            return -std::numeric_limits<double>::infinity();
        double level = 10.0 * std::log10(b) - 1.5;
        if (b > 0.5 && q > 0.0) {
            const double e = std::pow(10.0, level / 10.0);
            level = 10.0 * std::log10(e + (0.35397289219206896 + 0.2944286828704066 * (b - 0.5) - e) * std::min(q, 1.0));
        }
        return level;
    }));
}

void Engine::processSegment(int start, int n)
{
    Segment& g = seg;
    if (idle && inputSilent) {
        // Silence keeps it asleep: the detector and the slow parts move on in one piece.
        bloomGate.detectSilence(n);
        std::fill(wetL.begin() + start, wetL.begin() + start + n, 0.0f);
        std::fill(wetR.begin() + start, wetR.begin() + start + n, 0.0f);
        idleSamples(0, n);
        return;
    }
    for (int k = 0; k < n; ++k) {
        const std::size_t i = static_cast<std::size_t>(start + k);
        g.xL[k] = sanitiseInput(inL[i]);
        g.xR[k] = sanitiseInput(inR[i]);
        g.peak[k] = bloomGate.detect(g.xL[k], g.xR[k]);
        g.gate[k] = bloomGate.smoothedEnvelope;
        inputPeakSinceTick = std::max(inputPeakSinceTick, g.peak[k]);
    }

    int first = 0;
    if (idle) {
        while (first < n && g.peak[first] < 1e-9f)
            ++first;
        for (int k = 0; k < first; ++k) {
            const std::size_t i = static_cast<std::size_t>(start + k);
            wetL[i] = wetR[i] = 0.0f;
        }
        idleSamples(0, first);
        if (first == n)
            return;
        idle = false; // the first sample of 1e-9 or more wakes the wet path at once
        silentSamples = 0;
    }
    wetSilent = false;
    runLoops(first, n - first);
    wetBus(start, first, n - first);
}

void Engine::idleSamples(int first, int count)
{
    if (count < 1)
        return;
    for (LinearRamp* r : {&hazeBlend, &verbBlend, &chorusTapGain, &width})
        advanceRamp(*r, count);
    for (int k = 0; k < count && erAmount.remaining >= 1; ++k)
        erAmount.next();
    if (inputSilent) {
        harmony.advanceSilence(count);
    } else {
        float mono[kSegment] = {};
        for (int k = 0; k < count; ++k)
            mono[k] = (seg.xL[first + k] + seg.xR[first + k]) * 0.5f;
        harmony.advanceRun(mono, count);
    }
    // Clearing burn's states and the cut filters' idle steps do all their work the first time.
    burn.idle();
    advanceGlide(breathe.verbGain, count);
    advanceGlide(breathe.hazeGain, count);
    verbCut.idle();
    chorusCut.idle();
    harmonyCut.idle();
    dryCut.idle();
}

void Engine::runLoops(int first, int count)
{
    Segment& g = seg;
    const int end = first + count;

    // The network's reads first: they reach further back than any write of the segment.
    g.loopL[first] = loopFeedbackL;
    g.loopR[first] = loopFeedbackR;
    for (int k = first; k < end; ++k) {
        fdn.read(g.loopL[k + 1], g.loopR[k + 1], g.verbL[k], g.verbR[k], g.feedback[k],
                 static_cast<std::uint32_t>(k - first));
        const float f = fdn.spaceFade;
        g.erFade[k] = f < 1.0f ? f * f * (3.0f - 2.0f * f) : 1.0f;
    }
    loopFeedbackL = g.loopL[end];
    loopFeedbackR = g.loopR[end];

    // Shimmer and feed loop take the loop outputs of the sample before.
    shimmer.processRun(g.loopL + first, g.loopR + first, g.gate + first, g.shimmerL + first, g.shimmerR + first, count);
    feedLoop.processRun(g.loopL + first, g.loopR + first, g.feedL + first, g.feedR + first, count);

    // The choir can only stop within a run (its amount ramp reaching 0), never start.
    const bool choirSilent = !harmony.isActive();
    const bool choirHeld = !choirSilent && harmony.amount.target != 0.0f; // active for the whole run
    if (choirSilent) {
        float mono[kSegment] = {};
        for (int k = first; k < end; ++k) {
            mono[k - first] = (g.xL[k] + g.xR[k]) * 0.5f;
            g.chorusL[k] = g.feedL[k] + g.xL[k];
            g.chorusR[k] = g.feedR[k] + g.xR[k];
        }
        harmony.advanceRun(mono, count);
        if (!harmony.presenceRinging() && !harmonyCut.enabled) { // nothing of it can be heard
            std::fill(g.harmonyL + first, g.harmonyL + end, 0.0f);
            std::fill(g.harmonyR + first, g.harmonyR + end, 0.0f);
        } else {
            for (int k = first; k < end; ++k) {
                float hL = 0.0f, hR = 0.0f;
                bool presenceRan = false;
                if (harmony.presenceRinging()) {
                    harmony.presence(hL, hR);
                    presenceRan = true;
                }
                if (harmonyCut.enabled)
                    harmonyCut.process(hL, hR);
                if (!presenceRan && !harmonyCut.enabled)
                    hL = hR = 0.0f;
                g.harmonyL[k] = hL;
                g.harmonyR[k] = hR;
            }
        }
    } else if (choirHeld) {
        float mono[kSegment] = {}, dryGain[kSegment] = {};
        for (int k = first; k < end; ++k)
            mono[k - first] = (g.xL[k] + g.xR[k]) * 0.5f;
        float* hL = g.harmonyL + first;
        float* hR = g.harmonyR + first;
        harmony.processRun(mono, hL, hR, dryGain, count);
        for (int k = first; k < end; ++k) {
            const float gain = dryGain[k - first];
            g.chorusL[k] = g.feedL[k] + (g.xL[k] * gain + g.harmonyL[k]);
            g.chorusR[k] = g.feedR[k] + (g.xR[k] * gain + g.harmonyR[k]);
        }
        // Its own share of the haze bus: the presence filter (with each sample's doubler
        // output) and its band cut.
        harmony.presenceRun(hL, hR, count);
        cutRun(harmonyCut, hL, hR, count);
    } else {
        for (int k = first; k < end; ++k) {
            const float xL = g.xL[k];
            const float xR = g.xR[k];
            const bool active = harmony.isActive();
            const float mono = (xL + xR) * 0.5f;
            float hL = 0.0f, hR = 0.0f;
            float cL = xL, cR = xR;
            if (active) {
                harmony.process(mono, hL, hR);
                const float gain = harmony.dryGain;
                cL = xL * gain + hL;
                cR = xR * gain + hR;
            } else {
                harmony.advance(mono);
            }
            g.chorusL[k] = g.feedL[k] + cL;
            g.chorusR[k] = g.feedR[k] + cR;
            bool presenceRan = false;
            if (active || harmony.presenceRinging()) {
                harmony.presence(hL, hR);
                presenceRan = true;
            }
            if (harmonyCut.enabled)
                harmonyCut.process(hL, hR);
            if (!presenceRan && !harmonyCut.enabled)
                hL = hR = 0.0f;
            g.harmonyL[k] = hL;
            g.harmonyR[k] = hR;
        }
    }

    chorus.processRun(g.chorusL + first, g.chorusR + first, g.chorusL + first, g.chorusR + first, count);
    float* dL = g.dryL + first;
    float* dR = g.dryR + first;
    std::copy(g.xL + first, g.xL + end, dL);
    std::copy(g.xR + first, g.xR + end, dR);
    // The chorus output's and the dry input's band cuts, side by side.
    WhereFilter::processRunPair(chorusCut, g.chorusL + first, g.chorusR + first, dryCut, dL, dR, count);

    for (int k = first; k < end; ++k) {
        const float a = g.shimmerL[k] + 0.6f * g.dryL[k] + 0.8f * g.chorusL[k];
        const float b = g.shimmerR[k] + 0.6f * g.dryR[k] + 0.8f * g.chorusR[k];
        const float mid = (a + b) * kInvSqrt8;
        const float side = (a - b) * kInvSqrt8;
        for (int j = 0; j < 8; j += 2) {
            g.lanes[j][k] = mid;
            g.lanes[j + 1][k] = side;
        }
    }

    // Diffuser, network writes and the early reflections, each over the whole stretch;
    // lane j of the stretch lives at g.lanes[j] + first.
    diffuser.processRun(&g.lanes[0][first], kSegment, count);
    fdn.writeRun(g.feedback + first, &g.lanes[0][first], kSegment, count);

    bool reflections = false;
    for (int k = first; k < end; ++k) {
        g.er[k] = erAmount.next();
        reflections = reflections || g.er[k] != 0.0f;
    }
    if (!reflections)
        return;
    // Each network line tapped at half its delay, counted from the write of each sample.
    for (int j = 0; j < 8; ++j) {
        const DelayLine& line = fdn.lines[static_cast<std::size_t>(j)];
        const std::uint32_t firstWrite = line.writeIdx - static_cast<std::uint32_t>(count - 1);
        readRun(line, firstWrite - static_cast<std::uint32_t>((fdn.lengthMinusOne[j] + 2) / 2), g.tap[j] + first, count);
        if (g.erFade[first] < 1.0f) { // a space crossfade: the fade only grows within the stretch
            float old[kSegment];
            readRun(line, firstWrite - static_cast<std::uint32_t>((fdn.previousLengthMinusOne[j] + 2) / 2), old, count);
            for (int k = first; k < end; ++k) {
                const float w = g.erFade[k];
                if (w < 1.0f)
                    g.tap[j][k] = old[k - first] + (g.tap[j][k] - old[k - first]) * w;
            }
        }
    }
    for (int k = first; k < end; ++k) {
        const float e = g.er[k];
        if (e == 0.0f)
            continue;
        const float* l = &g.lanes[0][k];
        const float erL = (l[0] - l[kSegment] + l[2 * kSegment] - l[3 * kSegment] + l[4 * kSegment] - l[5 * kSegment]
                           + l[6 * kSegment] - l[7 * kSegment]) * kInvSqrt8;
        const float erR = (l[0] + l[kSegment] - l[2 * kSegment] - l[3 * kSegment] + l[4 * kSegment] + l[5 * kSegment]
                           - l[6 * kSegment] - l[7 * kSegment]) * kInvSqrt8;
        float accL = 0.0f, accR = 0.0f;
        for (int j = 0; j < 8; ++j) {
            accL += kErSignL[j] * g.tap[j][k];
            accR += kErSignR[j] * g.tap[j][k];
        }
        g.verbL[k] += e * (accL * kInvSqrt8 * 0.7f + erL);
        g.verbR[k] += e * (accR * kInvSqrt8 * 0.7f + erR);
    }
}

void Engine::wetBus(int start, int first, int count)
{
    Segment& g = seg;
    const int end = first + count;

    // Network tone one-pole and the -3 dB bell, in place on the network output.
    float tp = fdn.tonePole;
    float toneL = fdn.toneStateL, toneR = fdn.toneStateR;
    SvfTPT bL = bellL, bR = bellR;
    for (int k = first; k < end; ++k) {
        tp += fdn.tonePoleStep;
        toneL = (1.0f + tp) * g.verbL[k] - tp * toneL;
        toneR = (1.0f + tp) * g.verbR[k] - tp * toneR;
        g.verbL[k] = toneL + bellGain * bL.tick(toneL).band;
        g.verbR[k] = toneR + bellGain * bR.tick(toneR).band;
    }
    fdn.tonePole = tp;
    fdn.toneStateL = toneL;
    fdn.toneStateR = toneR;
    bellL = bL;
    bellR = bR;
    cutRun(verbCut, g.verbL + first, g.verbR + first, count);

    SvfTPT side1 = sideHighPass1, side2 = sideHighPass2;
    for (int k = first; k < end; ++k) {
        const std::size_t i = static_cast<std::size_t>(start + k);
        const float verbL = g.verbL[k];
        const float verbR = g.verbR[k];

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

        const float pL = g.chorusL[k] + g.harmonyL[k];
        const float pR = g.chorusR[k] + g.harmonyR[k];
        const float hazeMid = (pL + pR) * 0.5f;
        const float hazeSide = (pL - pR) * hazeSideGain;

        const float mid = (verbL + verbR) * 0.5f;
        const float side = side2.highPass(side1.highPass(verbL - verbR)) * verbSideGain;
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
    }
    sideHighPass1 = side1;
    sideHighPass2 = side2;

    if (burn.active)
        burn.processRun(wetL.data() + start + first, wetR.data() + start + first, count);
}

float Engine::applyTint(int n)
{
    if (wetSilent && tintStateL == 0.0f && tintStateR == 0.0f) {
        // Zeros through a filter at rest stay zeros; only the gain ramps move.
        advanceRamp(tintLow, n);
        advanceRamp(tintHigh, n);
        return 0.0f;
    }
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
    if (inputSilent && wetSilent && wetLimiter.atRest() && sumLimiter.atRest()) {
        // Zero dry and zero wet give zeros whatever the gains; the limiters stay at rest.
        advanceRamp(dry, n);
        advanceRamp(wet, n);
        advanceRamp(bypass, n);
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return;
    }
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
