#include "engine/Engine.h"

#include "engine/ParamTable.h"
#include "engine/dsp/Denormal.h"
#include "engine/dsp/FloatMode.h"
#include "engine/dsp/Simd.h"

#include <cstring>
#include <limits>

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace kelvo {

namespace {

constexpr float kInvSqrt8 = 0.35355338f;
constexpr double kVerbDcBlockHz = 5.0;
// How long the engine keeps reporting itself awake after a parameter change: five times
// the 50 ms ramps a change starts. Slower smoothers go on from where they stood once
// calls resume; nothing of them is heard while the engine sleeps.
constexpr double kSettleSeconds = 0.25;
// A meter below this shows nothing.
constexpr float kMeterRest = 1e-4f;

// Signs of the early-reflection taps of network line j: (-1)^popcount(j & 3) and (-1)^popcount(j & 5).
constexpr float kErSignL[8] = {1, -1, -1, 1, 1, -1, -1, 1};
constexpr float kErSignR[8] = {1, -1, 1, -1, -1, 1, -1, 1};

// |x| <= 10000 ? x : 0 per sample (not-a-number becomes 0), four samples at a time.
KELVO_KERNEL inline void sanitiseRun(const float* inL, const float* inR, float* xL, float* xR, int n)
{
    const simd::F4 limit = simd::splat(10000.0f);
    const simd::F4 zero = simd::splat(0.0f);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const simd::F4 l = simd::load(inL + k);
        const simd::F4 r = simd::load(inR + k);
        simd::store(xL + k, simd::selectAtMost(simd::absolute(l), limit, l, zero));
        simd::store(xR + k, simd::selectAtMost(simd::absolute(r), limit, r, zero));
    }
    for (; k < n; ++k) {
        xL[k] = std::fabs(inL[k]) <= 10000.0f ? inL[k] : 0.0f;
        xR[k] = std::fabs(inR[k]) <= 10000.0f ? inR[k] : 0.0f;
    }
}

// n per-sample steps of a control glide; one without a step stays where it is.
void advanceGlide(ControlGlide& g, int n)
{
    if (g.step == 0.0f)
        return;
    for (int k = 0; k < n; ++k)
        g.advance();
}

// The verb's two DC blockers side by side (the mid in lane 0, the side in lane 1), each lane
// OnePoleTPT::highPass: groups of four samples or single ones, in order.
struct DcBlockLanes {
    simd::F4 coef, state;

    DcBlockLanes(const OnePoleTPT& mid, const OnePoleTPT& side)
        : coef(simd::set(mid.G, side.G, 0.0f, 0.0f)), state(simd::set(mid.s, side.s, 0.0f, 0.0f))
    {}

    KELVO_KERNEL void group(float* midOut, float* sideOut, simd::F4 mid, simd::F4 side)
    {
        simd::F4 lowMid, lowSide;
        onePoleLowPassPair4(coef, state, mid, side, lowMid, lowSide);
        simd::store(midOut, mid - lowMid);
        simd::store(sideOut, side - lowSide);
    }

    // group with a settled tint of four other samples (l, r in place) in the idle lanes: the
    // same steps of both filters, one vector operation for the two.
    KELVO_KERNEL void groupBeside(float* midOut, float* sideOut, simd::F4 mid, simd::F4 side, simd::F4 coefBoth,
                                  Tint::SettledLanes& tint, float* l, float* r)
    {
        using namespace simd;
        const F4 xL = load(l), xR = load(r);
        F4 p, q, tp, tq;
        interleave(mid, side, p, q); // (mid0, side0, mid1, side1), ...
        interleave(xL, xR, tp, tq); // (l0, r0, l1, r1), ...
        F4 st = joinLowHalves(state, tint.state);
        const F4 low0 = onePoleLowPass(coefBoth, st, joinLowHalves(p, tp));
        const F4 low1 = onePoleLowPass(coefBoth, st, pick<2, 3, 2, 3>(p, tp));
        const F4 low2 = onePoleLowPass(coefBoth, st, joinLowHalves(q, tq));
        const F4 low3 = onePoleLowPass(coefBoth, st, pick<2, 3, 2, 3>(q, tq));
        state = st;
        tint.state = highHalves(st);
        F4 lowMid, lowSide, lowL, lowR;
        deinterleave(joinLowHalves(low0, low1), joinLowHalves(low2, low3), lowMid, lowSide);
        deinterleave(pick<2, 3, 2, 3>(low0, low1), pick<2, 3, 2, 3>(low2, low3), lowL, lowR);
        store(midOut, mid - lowMid);
        store(sideOut, side - lowSide);
        const F4 yL = lowL * tint.lo + (xL - lowL) * tint.hi;
        const F4 yR = lowR * tint.lo + (xR - lowR) * tint.hi;
        store(l, yL);
        store(r, yR);
        tint.largest = simd::max(absolute(yL), tint.largest);
        tint.largest = simd::max(absolute(yR), tint.largest);
    }

    KELVO_KERNEL void single(float* midOut, float* sideOut, float mid, float side)
    {
        const simd::F4 x = simd::set(mid, side, 0.0f, 0.0f);
        alignas(16) float y[4];
        simd::store(y, x - onePoleLowPass(coef, state, x));
        *midOut = y[0];
        *sideOut = y[1];
    }

    void storeTo(OnePoleTPT& mid, OnePoleTPT& side) const
    {
        alignas(16) float st[4];
        simd::store(st, state);
        mid.s = st[0];
        side.s = st[1];
    }
};

#if KELVO_WIDE_KERNELS
// The early reflections eight samples at a time in AVX while no amount of the stretch is
// zero, from sample k on (lane j of sample k at lanes[j * stride + k], tap j of it at
// tap[j][k - first]): the sums of the four-wide loop, lane for lane. Returns the first sample
// left to it.
KELVO_AVX_KERNEL int reflectEight(const float* lanes, int stride, const float* const* tap, const float* er,
                                  float* verbL, float* verbR, int k, int first, int end)
{
    const __m256 norm = _mm256_set1_ps(kInvSqrt8), scale = _mm256_set1_ps(0.7f);
    for (; k + 8 <= end; k += 8) {
        __m256 l[8], t[8];
        for (int j = 0; j < 8; ++j) {
            l[j] = _mm256_loadu_ps(lanes + j * stride + k);
            t[j] = _mm256_loadu_ps(tap[j] + (k - first));
        }
        const __m256 erL = (l[0] - l[1] + l[2] - l[3] + l[4] - l[5] + l[6] - l[7]) * norm;
        const __m256 erR = (l[0] + l[1] - l[2] - l[3] + l[4] + l[5] - l[6] - l[7]) * norm;
        __m256 accL = _mm256_setzero_ps(), accR = _mm256_setzero_ps();
        for (int j = 0; j < 8; ++j) {
            accL = kErSignL[j] > 0.0f ? accL + t[j] : accL - t[j];
            accR = kErSignR[j] > 0.0f ? accR + t[j] : accR - t[j];
        }
        const __m256 e = _mm256_loadu_ps(er + k);
        _mm256_storeu_ps(verbL + k, _mm256_loadu_ps(verbL + k) + e * (accL * norm * scale + erL));
        _mm256_storeu_ps(verbR + k, _mm256_loadu_ps(verbR + k) + e * (accR * norm * scale + erR));
    }
    return k;
}

// The settled gains of the wet bus's last mix.
struct WetGains {
    float hazeSide, verbSide, verbBlend, verbDuck, hazeGain;
};

// The settled wet mix eight samples at a time in AVX from sample k on: the four-wide loop's
// arithmetic, lane for lane. Returns the first sample left to it.
KELVO_AVX_KERNEL int wetMixEight(const float* chorusL, const float* chorusR, const float* harmonyL,
                                 const float* harmonyR, const float* verbL, const float* verbR, const float* side,
                                 WetGains gains, float* outL, float* outR, int k, int end)
{
    const __m256 hs = _mm256_set1_ps(gains.hazeSide), vs = _mm256_set1_ps(gains.verbSide);
    const __m256 vb = _mm256_set1_ps(gains.verbBlend), vd = _mm256_set1_ps(gains.verbDuck);
    const __m256 hg = _mm256_set1_ps(gains.hazeGain);
    const __m256 half = _mm256_set1_ps(0.5f), level = _mm256_set1_ps(1.78f);
    for (; k + 8 <= end; k += 8) {
        const __m256 pL = _mm256_loadu_ps(chorusL + k) + _mm256_loadu_ps(harmonyL + k);
        const __m256 pR = _mm256_loadu_ps(chorusR + k) + _mm256_loadu_ps(harmonyR + k);
        const __m256 hazeMid = (pL + pR) * half;
        const __m256 hazeSide = (pL - pR) * hs;
        const __m256 mid = (_mm256_loadu_ps(verbL + k) + _mm256_loadu_ps(verbR + k)) * half;
        const __m256 sd = _mm256_loadu_ps(side + k) * vs;
        const __m256 vL = (mid + sd) * vb * level * vd;
        const __m256 vR = (mid - sd) * vb * level * vd;
        _mm256_storeu_ps(outL + k, (hazeMid + hazeSide) * hg + vL);
        _mm256_storeu_ps(outR + k, (hazeMid - hazeSide) * hg + vR);
    }
    return k;
}
#endif

// One sample of the choir's share of the haze bus: its presence filter while it rings, then
// its band cut; silence when neither runs.
void harmonyShare(Harmony& harmony, WhereFilter& cut, bool ringing, float& hL, float& hR)
{
    if (ringing)
        harmony.presence(hL, hR);
    if (cut.enabled)
        cut.process(hL, hR);
    else if (!ringing)
        hL = hR = 0.0f;
}

// Bit for bit: -0 and +0, and not-a-number payloads, count as different values.
template <typename T>
bool sameBits(T a, T b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every field of two records, bit for bit (their padding aside).
bool sameRecord(const Params& a, const Params& b)
{
    bool same = true;
    forEachParam([&](auto row) {
        constexpr const ParamSpec& spec = kParamTable[decltype(row)::value];
        if constexpr (spec.kind == ParamKind::continuous)
            same = same && sameBits(a.*spec.real, b.*spec.real);
        else if constexpr (spec.kind == ParamKind::choice)
            same = same && a.*spec.index == b.*spec.index;
        else
            same = same && a.*spec.flag == b.*spec.flag;
    });
    return same;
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

    const int ms50 = LinearRamp::stepsFor(0.05, sampleRate);
    for (LinearRamp* r : {&hazeBlend, &verbBlend, &chorusTapGain, &width})
        r->setLength(ms50);
    erAmount.setLength(ms50);
    output.prepare(sampleRate);
    tint.prepare(sampleRate);
    verbBus.prepare(sampleRate);
    verbDcBlockMid.design(kVerbDcBlockHz, sampleRate);
    verbDcBlockSide.design(kVerbDcBlockHz, sampleRate);

    controlPeriod = std::max(1, static_cast<int>(std::lround(sampleRate / 1500.0)));
    settleSamples = static_cast<int>(std::lround(kSettleSeconds * sampleRate));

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

    segmentLimit = std::clamp(fdn.shortestReadDelay() - 4, 1, kSegment);

    tailSamples = static_cast<int>(chorus.lineL.mask) + diffuser.maxDelaySamples() + fdn.longestLoop()
        + shimmer.upLeft.maxDelay + controlPeriod - 3;

    reset();
}

void Engine::reset()
{
    for (auto* b : {&inL, &inR, &wetL, &wetR})
        std::fill(b->begin(), b->end(), 0.0f);
    tint.reset();

    chorus.reset();
    harmony.reset();
    diffuser.reset();
    fdn.reset();
    shimmer.reset();

    loopFeedbackL = loopFeedbackR = 0.0f;
    widthCache = -1.0f;
    verbDcBlockMid.reset();
    verbDcBlockSide.reset();
    verbBus.reset();

    bloomGate.reset();
    feedLoop.reset();
    burn.reset();
    breathe.reset();
    verbCut.reset();
    chorusCut.reset();
    harmonyCut.reset();
    dryCut.reset();
    output.reset();

    countdown = 0;
    idle = true;
    silentSamples = 0;
    inputPeakSinceTick = 0.0f;
    sleptThrough = false;
    settling = settleSamples;
    for (auto* m : {&meterGate, &meterInput, &meterWet, &meterBurn, &meterBreathe})
        m->store(0.0f, std::memory_order_relaxed);
    inputHold = wetHold = burnHold = PeakHold{};
    snapNext = true;
}

void Engine::setParams(const Params& raw)
{
    const bool snap = snapNext;
    snapNext = false;
    // The same record as last time changes nothing: every setter below only sets targets
    // that are already set. The choir's anti-alias filters follow the ratios its voices
    // let be heard, which move on their own as crossfades end.
    if (!snap && sameRecord(raw, lastRecord)) {
        harmony.followAudibleRatios(false);
        return;
    }
    lastRecord = raw;
    settling = settleSamples;
    const Params p = validateParams(raw);
    const mapping::Voicing voicing = mapping::voicingFor(p.mode);
    // Each stage hears of the values it depends on only when one of them moved.
    const auto moved = [&](auto field) { return snap || !sameBits(p.*field, applied.*field); };
    const bool modeMoved = moved(&Params::mode);
    const bool intervalMoved = moved(&Params::interval);

    if (moved(&Params::mix) || moved(&Params::bypass))
        output.setParams(p.mix, p.bypass, snap);
    if (moved(&Params::blend)) {
        hazeBlend.setTarget(std::min(1.0f, 2.0f * (1.0f - p.blend)), snap);
        verbBlend.setTarget(std::min(1.0f, 2.0f * p.blend), snap);
    }
    if (moved(&Params::haze))
        chorusTapGain.setTarget(mapping::chorusTapGain(p.haze), snap);
    if (moved(&Params::width))
        width.setTarget(p.width, snap);

    const bool spaceMoved = moved(&Params::space);
    const bool decayMoved = moved(&Params::decay);
    if (spaceMoved || decayMoved) {
        const double spaceTerm = std::pow(1.0 - p.space, 1.5);
        const double decayTerm = 0.5 * std::clamp(std::log(3.0 / p.decay) / 1.791759469228055, 0.0, 1.0);
        erAmount.setTarget(static_cast<float>(std::max(decayTerm, spaceTerm)), snap);
    }

    if (moved(&Params::tint))
        tint.setParams(p.tint, snap);

    if (moved(&Params::haze) || moved(&Params::rateHz))
        chorus.setParams(p.haze, p.rateHz, snap);
    if (modeMoved)
        chorus.setVibrato(voicing.vibrato, snap);
    if (moved(&Params::choir) || intervalMoved || modeMoved)
        harmony.setParams(p.choir, static_cast<Interval>(p.interval), voicing, snap);
    else
        harmony.followAudibleRatios(false);
    if (spaceMoved) {
        const double s = std::pow(2.0, 2.0 * (std::min(p.space, 1.0f) - 0.5));
        fdn.setSpace(100.0 * s, snap);
        diffuser.setScale(s, snap);
    }
    if (modeMoved)
        diffuser.setBell(voicing.bell, snap);
    if (decayMoved || moved(&Params::shine))
        fdn.setParams(p.decay, p.shine, snap);
    if (modeMoved)
        fdn.setModulation(voicing.modCents, snap);
    if (moved(&Params::bloom) || intervalMoved || moved(&Params::shine) || modeMoved)
        shimmer.setParams(p.bloom, static_cast<Interval>(p.interval), p.shine, static_cast<Mode>(p.mode), voicing,
                          snap);
    if (moved(&Params::bloom) || modeMoved)
        bloomGate.setParams(p.bloom, voicing.bloomScale);
    if (modeMoved)
        bloomGate.setRelease(voicing.releaseScale, voicing.releaseMax);
    if (moved(&Params::feed))
        feedLoop.setParams(p.feed, snap);

    if (moved(&Params::burn))
        burn.setAmount(p.burn, snap);
    if (moved(&Params::breathe))
        breathe.setAmount(p.breathe, snap);

    if (moved(&Params::lowCutHz) || moved(&Params::highCutHz))
        verbCut.setRange(p.lowCutHz, p.highCutHz, snap);
    if (moved(&Params::hazeLowCutHz) || moved(&Params::hazeHighCutHz)) {
        chorusCut.setRange(p.hazeLowCutHz, p.hazeHighCutHz, snap);
        harmonyCut.setRange(p.hazeLowCutHz, p.hazeHighCutHz, snap);
        dryCut.setRange(p.hazeLowCutHz, p.hazeHighCutHz, snap);
    }
    applied = p;
}

void Engine::process(float* left, float* right, int numSamples)
{
    if (left == nullptr || right == nullptr || numSamples < 1 || inL.empty())
        return;

    const ScopedFlushToZero ftz;

    sleptThrough = idle;
    settling = std::max(0, settling - numSamples);
    for (int offset = 0; offset < numSamples;) {
        const int n = std::min(numSamples - offset, maxBlock);
        processChunk(left + offset, right + offset, n);
        offset += n;
    }

    tint.flushState();
    flushDenormals(verbDcBlockMid.s, verbDcBlockSide.s);
    verbBus.flushState();
    chorus.flushState();
    harmony.flushState();
    fdn.flushState();
    shimmer.flushState();
    bloomGate.flushState();
    feedLoop.flushState();
    // An idle burn's states are cleared before it runs again, and a band cut that is off
    // holds zeros: neither has anything to flush.
    if (burn.isActive())
        burn.flushState();
    breathe.flushState();
    for (WhereFilter* cut : {&verbCut, &chorusCut, &harmonyCut, &dryCut})
        if (cut->enabled)
            cut->flushState();
    output.flushState();

    meterGate.store(bloomGate.smoothedEnvelope, std::memory_order_relaxed);
    meterBreathe.store(breathe.depthDb / -30.0f, std::memory_order_relaxed);
}

bool Engine::isAsleep() const
{
    if (!sleptThrough || !idle || settling > 0)
        return false;
    for (const auto* m : {&meterGate, &meterInput, &meterWet, &meterBurn, &meterBreathe})
        if (!(m->load(std::memory_order_relaxed) < kMeterRest))
            return false;
    return true;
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
    // Asleep with exact zeros in: the whole chunk sleeps, so its wet signal is zeros from
    // the start, written in one go rather than segment by segment.
    wetZeroed = idle && inputSilent;
    if (wetZeroed) {
        std::fill(wetL.begin(), wetL.begin() + n, 0.0f);
        std::fill(wetR.begin(), wetR.begin() + n, 0.0f);
    }

    tintSettled = tint.settled();
    tintDone = 0;
    tintPeak = 0.0f;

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

    const float wetPeak = mixToOutput(left, right, n);

    meterInput.store(holdPeak(inputHold, peak, n), std::memory_order_relaxed);
    meterWet.store(holdPeak(wetHold, wetPeak, n), std::memory_order_relaxed);

    const float clipRatio = burn.takeClipRatio();
    meterBurn.store(holdPeak(burnHold, clipRatio * burn.activityLevel(), n), std::memory_order_relaxed);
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

    const double loopDecay = fdn.loopDecay();
    shimmer.control(loopDecay, fdn.smoothedMeanDelay());
    bloomGate.setLoopDecay(loopDecay);

    const double pathSeconds = chorus.centreShift + 0.016 + diffuser.meanPathSecondsLong() + fdn.meanDelay();
    const float gateLevel = std::min(1.0f, std::max(bloomGate.envelope, bloomGate.smoothedEnvelope) + 0.02f);
    const auto rateHz = static_cast<float>(rateLaw.get({chorus.log2Rate}, [&] { return std::exp2(chorus.log2Rate); }));
    feedLoop.control(bloomGate.levelDb, loopDecay, fdn.smoothedMeanDelay(), pathSeconds, 0.8f, chorus.haze.value(),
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
            level =
                10.0 * std::log10(e + (0.35397289219206896 + 0.2944286828704066 * (b - 0.5) - e) * std::min(q, 1.0));
        }
        return level;
    }));
}

void Engine::useWideKernels(bool wide)
{
    const bool can = wide && cpuHasWideKernels();
    wideKernels = can;
    chorus.wideReads = can;
    harmony.wideKernels = can;
    diffuser.wideKernels = can;
    fdn.wideReads = can;
    shimmer.wideKernels = can;
    feedLoop.wideKernels = can;
    verbBus.wideKernels = can;
}

void Engine::processSegment(int start, int n)
{
    if (idle && inputSilent) {
        // Silence keeps it asleep: the detector and the slow parts move on in one piece.
        bloomGate.detectSilence(n);
        if (!wetZeroed) {
            std::fill(wetL.begin() + start, wetL.begin() + start + n, 0.0f);
            std::fill(wetR.begin() + start, wetR.begin() + start + n, 0.0f);
        }
        idleSamples(0, n);
        return;
    }
#if KELVO_WIDE_KERNELS
    if (wideKernels) {
        runSegmentWide(start, n);
        return;
    }
#endif
    runSegment(start, n);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void Engine::runSegmentWide(int start, int n)
{
    runSegment(start, n);
}
#endif

// A segment with input or awake: the loops and the wet bus, inlined here so that each
// encoding of the segment has its own.
KELVO_KERNEL inline void Engine::runSegment(int start, int n)
{
    Segment& g = seg;
    sanitiseRun(inL.data() + start, inR.data() + start, g.xL, g.xR, n);
    // The detector's peaks first; its high-pass and envelope smoother step beside the
    // shimmer's output high-pass, where the wet path runs.
    inputPeakSinceTick = std::max(inputPeakSinceTick, bloomGate.peakRun(g.xL, g.xR, g.peak, n));

    int first = 0;
    if (idle) {
        while (first < n && g.peak[first] < 1e-9f)
            ++first;
        bloomGate.detectRun(g.xL, g.xR, g.peak, g.gate, first);
        for (int k = 0; k < first; ++k) {
            const std::size_t i = static_cast<std::size_t>(start + k);
            wetL[i] = wetR[i] = 0.0f;
        }
        idleSamples(0, first);
        if (first == n)
            return;
        idle = false; // the first sample of 1e-9 or more wakes the wet path at once
        silentSamples = 0;
        sleptThrough = false;
    }
    wetSilent = false;
    runLoops(start, first, n - first);
    wetBus(start, first, n - first);
}

void Engine::idleSamples(int first, int count)
{
    if (count < 1)
        return;
    for (LinearRamp* r : {&hazeBlend, &verbBlend, &chorusTapGain, &width})
        r->advance(count);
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

KELVO_KERNEL inline void Engine::runLoops(int start, int first, int count)
{
    Segment& g = seg;
    const int end = first + count;

    // The network's reads first: they reach further back than any write of the segment.
    g.loopL[first] = loopFeedbackL;
    g.loopR[first] = loopFeedbackR;
    fdn.readRun(count, g.loopL + first + 1, g.loopR + first + 1, g.verbL + first, g.verbR + first,
                &g.feedback[0][first], g.erFade + first);
    loopFeedbackL = g.loopL[end];
    loopFeedbackR = g.loopR[end];

    // The choir can only stop within a run (its amount ramp reaching 0), never start.
    const bool choirSilent = !harmony.isActive();
    const bool choirHeld = !choirSilent && harmony.amount.target != 0.0f; // active for the whole run

    // Shimmer and feed loop take the loop outputs of the sample before; the shimmer's input
    // low-pass steps beside the feed loop's filters. With the choir silent or held for the
    // whole run its duck steps there too, and its anti-alias low-passes take the idle lanes of
    // the shimmer's.
    alignas(16) float lowL[kSegment], lowR[kSegment];
    float mono[kSegment]; // its first count samples, all the choir takes
    alignas(16) float antiAliased[2 * kSegment + 2];
    if (choirSilent || choirHeld) {
        for (int k = first; k < end; ++k)
            mono[k - first] = (g.xL[k] + g.xR[k]) * 0.5f;
        SvfLanes lowPasses(shimmer.lowPassL, shimmer.lowPassR, harmony.upLowPass, harmony.otherLowPass);
        Harmony::DuckLanes duck(harmony);
        int next = 0;
        feedLoop.processRunBeside(g.loopL + first, g.loopR + first, g.feedL + first, g.feedR + first, lowL, lowR, count,
                                  [&](simd::F4 x) KELVO_KERNEL {
                                      const simd::F4 y =
                                          lowPasses.lowPass(simd::joinLowHalves(x, simd::splat(duck.step(mono[next]))));
                                      simd::store(antiAliased + 2 * next, simd::highHalves(y));
                                      ++next;
                                      return y;
                                  });
        lowPasses.storeTo(shimmer.lowPassL, shimmer.lowPassR, harmony.upLowPass, harmony.otherLowPass);
        duck.keep(harmony);
    } else {
        SvfLanes shimmerLowPass = shimmer.inputLowPass();
        feedLoop.processRunBeside(g.loopL + first, g.loopR + first, g.feedL + first, g.feedR + first, lowL, lowR, count,
                                  [&shimmerLowPass](simd::F4 x) KELVO_KERNEL { return shimmerLowPass.lowPass(x); });
        shimmer.keepInputLowPass(shimmerLowPass);
    }

    if (choirSilent) {
        for (int k = first; k < end; ++k) {
            g.chorusL[k] = g.feedL[k] + g.xL[k];
            g.chorusR[k] = g.feedR[k] + g.xR[k];
        }
        harmony.advanceRunAntiAliased(mono, antiAliased, count);
        if (!harmony.presenceRinging() && !harmonyCut.enabled) { // nothing of it can be heard
            std::fill(g.harmonyL + first, g.harmonyL + end, 0.0f);
            std::fill(g.harmonyR + first, g.harmonyR + end, 0.0f);
        } else {
            for (int k = first; k < end; ++k) {
                float hL = 0.0f, hR = 0.0f;
                harmonyShare(harmony, harmonyCut, harmony.presenceRinging(), hL, hR);
                g.harmonyL[k] = hL;
                g.harmonyR[k] = hR;
            }
        }
    } else if (choirHeld) {
        float dryGain[kSegment] = {};
        float* hL = g.harmonyL + first;
        float* hR = g.harmonyR + first;
        harmony.processRunAntiAliased(mono, antiAliased, hL, hR, dryGain, count);
        for (int k = first; k < end; ++k) {
            const float gain = dryGain[k - first];
            g.chorusL[k] = g.feedL[k] + (g.xL[k] * gain + g.harmonyL[k]);
            g.chorusR[k] = g.feedR[k] + (g.xR[k] * gain + g.harmonyR[k]);
        }
        // Its own share of the haze bus: the presence filter (with each sample's doubler
        // output) and its band cut, which runs beside the verb's in the wet bus.
        harmony.presenceRun(hL, hR, count);
        g.harmonyCutDue = true;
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
            harmonyShare(harmony, harmonyCut, active || harmony.presenceRinging(), hL, hR);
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

    // The diffuser's even lanes take the mid, its odd lanes the side of the mix, both through
    // the DC blocker, which steps beside the shimmer's output high-pass as its samples come.
    // A settled tint takes the wet signal of the chunk's earlier segments, final by now, four
    // samples at a time into the DC blocker's idle lanes.
    alignas(16) float mid[kSegment], side[kSegment];
    DcBlockLanes dcBlock(verbDcBlockMid, verbDcBlockSide);
    const bool tintBeside = tintSettled && tintDone + 4 <= start;
    Tint::SettledLanes tintLanes(tint);
    const simd::F4 coefBoth = dcBlock.coef + tintLanes.coef; // each lane one of them plus +0
    int tinted = tintDone;
    const auto mixAndBlock = [&](int i, int m) KELVO_KERNEL {
        using namespace simd;
        const int k = first + i;
        if (m == 4) {
            const F4 a = load(g.shimmerL + k) + splat(0.6f) * load(g.dryL + k) + splat(0.8f) * load(g.chorusL + k);
            const F4 b = load(g.shimmerR + k) + splat(0.6f) * load(g.dryR + k) + splat(0.8f) * load(g.chorusR + k);
            const F4 midIn = (a + b) * splat(kInvSqrt8), sideIn = (a - b) * splat(kInvSqrt8);
            if (tintBeside && tinted + 4 <= start) {
                dcBlock.groupBeside(mid + i, side + i, midIn, sideIn, coefBoth, tintLanes, wetL.data() + tinted,
                                    wetR.data() + tinted);
                tinted += 4;
            } else {
                dcBlock.group(mid + i, side + i, midIn, sideIn);
            }
            return;
        }
        for (int j = k; j < k + m; ++j) {
            const float a = g.shimmerL[j] + 0.6f * g.dryL[j] + 0.8f * g.chorusL[j];
            const float b = g.shimmerR[j] + 0.6f * g.dryR[j] + 0.8f * g.chorusR[j];
            dcBlock.single(mid + (j - first), side + (j - first), (a + b) * kInvSqrt8, (a - b) * kInvSqrt8);
        }
    };
    BloomGate::Beside detector(bloomGate, g.xL + first, g.xR + first);
    shimmer.processLowPassedRunBeside(lowL, lowR, g.shimmerL + first, g.shimmerR + first, count, detector, mixAndBlock);
    detector.keep();
    dcBlock.storeTo(verbDcBlockMid, verbDcBlockSide);
    if (tintBeside) {
        tintLanes.keep(tint);
        tintDone = tinted;
        tintPeak = std::max(tintPeak, tintLanes.peak());
    }

    // Diffuser, network writes and the early reflections, each over the whole stretch;
    // lane j of the stretch lives at g.lanes[j] + first.
    const float* const diffuserIn[Diffuser::kLanes] = {mid, side, mid, side, mid, side, mid, side};
    diffuser.processRun(diffuserIn, &g.lanes[0][first], kSegment, count);
    fdn.writeRun(&g.feedback[0][first], Fdn::kMaxRun, &g.lanes[0][first], kSegment, count);

    bool reflections = false;
    bool noneZero = false; // every amount of the stretch nonzero
    if (erAmount.remaining < 1) { // a settled fade gives its target without moving
        std::fill(g.er + first, g.er + end, erAmount.to);
        reflections = noneZero = erAmount.to != 0.0f;
    } else {
        for (int k = first; k < end; ++k) {
            g.er[k] = erAmount.next();
            reflections = reflections || g.er[k] != 0.0f;
        }
    }
    if (!reflections)
        return;
    // Each network line tapped at half its delay: tap[j][k - first] for sample k.
    const float* tap[Fdn::kLines];
    fdn.halfDelayTaps(count, g.erFade + first, &g.tap[0][first], kSegment, tap);
    const auto reflect = [&g, &tap, first](int k) {
        const float e = g.er[k];
        if (e == 0.0f)
            return;
        const float* l = &g.lanes[0][k];
        const float erL = (l[0] - l[kSegment] + l[2 * kSegment] - l[3 * kSegment] + l[4 * kSegment] - l[5 * kSegment]
                           + l[6 * kSegment] - l[7 * kSegment])
            * kInvSqrt8;
        const float erR = (l[0] + l[kSegment] - l[2 * kSegment] - l[3 * kSegment] + l[4 * kSegment] + l[5 * kSegment]
                           - l[6 * kSegment] - l[7 * kSegment])
            * kInvSqrt8;
        float accL = 0.0f, accR = 0.0f;
        for (int j = 0; j < 8; ++j) {
            accL += kErSignL[j] * tap[j][k - first];
            accR += kErSignR[j] * tap[j][k - first];
        }
        g.verbL[k] += e * (accL * kInvSqrt8 * 0.7f + erL);
        g.verbR[k] += e * (accR * kInvSqrt8 * 0.7f + erR);
    };
    // Four samples at a time where none of the four has a zero amount: the same sums in
    // the same order, a sign of +-1 applied as an add or a subtract.
    using namespace simd;
    int k = first;
#if KELVO_WIDE_KERNELS
    if (wideKernels && noneZero)
        k = reflectEight(&g.lanes[0][0], kSegment, tap, g.er, g.verbL, g.verbR, k, first, end);
#endif
    for (; k + 4 <= end; k += 4) {
        if (!noneZero && (g.er[k] == 0.0f || g.er[k + 1] == 0.0f || g.er[k + 2] == 0.0f || g.er[k + 3] == 0.0f)) {
            for (int m = k; m < k + 4; ++m)
                reflect(m);
            continue;
        }
        F4 l[8], t[8];
        for (int j = 0; j < 8; ++j) {
            l[j] = load(&g.lanes[j][k]);
            t[j] = load(tap[j] + (k - first));
        }
        const F4 norm = splat(kInvSqrt8);
        const F4 erL = (l[0] - l[1] + l[2] - l[3] + l[4] - l[5] + l[6] - l[7]) * norm;
        const F4 erR = (l[0] + l[1] - l[2] - l[3] + l[4] + l[5] - l[6] - l[7]) * norm;
        F4 accL = splat(0.0f), accR = splat(0.0f);
        for (int j = 0; j < 8; ++j) {
            accL = kErSignL[j] > 0.0f ? accL + t[j] : accL - t[j];
            accR = kErSignR[j] > 0.0f ? accR + t[j] : accR - t[j];
        }
        const F4 e = load(g.er + k);
        const F4 scale = splat(0.7f);
        store(g.verbL + k, load(g.verbL + k) + e * (accL * norm * scale + erL));
        store(g.verbR + k, load(g.verbR + k) + e * (accR * norm * scale + erR));
    }
    for (; k < end; ++k)
        reflect(k);
}

KELVO_KERNEL inline void Engine::wetBus(int start, int first, int count)
{
    Segment& g = seg;
    const int end = first + count;

    alignas(16) float side[kSegment];
    const CutBeside harmonyCutBeside =
        g.harmonyCutDue ? CutBeside{&harmonyCut, g.harmonyL + first, g.harmonyR + first} : CutBeside{};
    g.harmonyCutDue = false;
    verbBus.process(fdn.tone(), verbCut, g.verbL + first, g.verbR + first, side + first, count, harmonyCutBeside);

    // Per-sample gains: constants once every ramp and glide has settled, otherwise stepped
    // sample by sample into the arrays below.
    const bool breatheMoves = breathe.active && (breathe.verbGain.step != 0.0f || breathe.hazeGain.step != 0.0f);
    const bool settled = width.remaining <= 0 && widthCache == width.target && chorusTapGain.remaining <= 0
        && hazeBlend.remaining <= 0 && verbBlend.remaining <= 0 && !breatheMoves;
    alignas(16) float hazeSideA[kSegment], verbSideA[kSegment], vbA[kSegment], verbDuckA[kSegment], hazeGainA[kSegment];
    if (!settled) {
        for (int k = first; k < end; ++k) {
            const float w = width.next();
            if (!(w == widthCache)) {
                widthCache = w;
                const float wp = std::max(w, 0.0f);
                verbSideGain = 0.5f
                    * (wp <= 0.7f ? 1.4f * std::pow(wp, 0.8f)
                                  : 1.0524621f + 0.74753785f * std::min(1.0f, (wp - 0.7f) / 0.3f));
                hazeSideGain = 0.5f
                    * (std::isnan(w)   ? 0.0f
                           : w <= 0.7f ? std::clamp(w / 0.7f, 0.0f, 1.0f)
                                       : 1.0f + 0.79999995f * std::min(1.0f, (w - 0.7f) / 0.3f));
            }
            const float tap = chorusTapGain.next();
            const float hb = hazeBlend.next();
            vbA[k] = verbBlend.next();
            float hd = 1.0f, vd = 1.0f; // a gain of 1 leaves a sample exactly as it is
            if (breathe.active) {
                breathe.advance();
                vd = breathe.verbGain.current;
                hd = breathe.hazeGain.current;
            }
            hazeSideA[k] = hazeSideGain;
            verbSideA[k] = verbSideGain;
            verbDuckA[k] = vd;
            hazeGainA[k] = tap * 1.78f * hb * hd;
        }
    }
    // Settled: the ramps return their targets and breathe's glides stand still.
    const float vd = breathe.active ? breathe.verbGain.current : 1.0f;
    const float hd = breathe.active ? breathe.hazeGain.current : 1.0f;
    const simd::F4 hazeSideC = simd::splat(hazeSideGain), verbSideC = simd::splat(verbSideGain);
    const simd::F4 vbC = simd::splat(verbBlend.target), verbDuckC = simd::splat(vd);
    const simd::F4 hazeGainC = simd::splat(chorusTapGain.target * 1.78f * hazeBlend.target * hd);
    const simd::F4 half = simd::splat(0.5f), level = simd::splat(1.78f);

    float* outL = wetL.data() + start;
    float* outR = wetR.data() + start;
    int k = first;
#if KELVO_WIDE_KERNELS
    if (wideKernels && settled)
        k = wetMixEight(
            g.chorusL, g.chorusR, g.harmonyL, g.harmonyR, g.verbL, g.verbR, side,
            {hazeSideGain, verbSideGain, verbBlend.target, vd, chorusTapGain.target * 1.78f * hazeBlend.target * hd},
            outL, outR, k, end);
#endif
    for (; k + 4 <= end; k += 4) {
        const simd::F4 hs = settled ? hazeSideC : simd::load(hazeSideA + k);
        const simd::F4 vs = settled ? verbSideC : simd::load(verbSideA + k);
        const simd::F4 vb = settled ? vbC : simd::load(vbA + k);
        const simd::F4 vd4 = settled ? verbDuckC : simd::load(verbDuckA + k);
        const simd::F4 hg = settled ? hazeGainC : simd::load(hazeGainA + k);

        const simd::F4 pL = simd::load(g.chorusL + k) + simd::load(g.harmonyL + k);
        const simd::F4 pR = simd::load(g.chorusR + k) + simd::load(g.harmonyR + k);
        const simd::F4 hazeMid = (pL + pR) * half;
        const simd::F4 hazeSide = (pL - pR) * hs;

        const simd::F4 vL0 = simd::load(g.verbL + k);
        const simd::F4 vR0 = simd::load(g.verbR + k);
        const simd::F4 mid = (vL0 + vR0) * half;
        const simd::F4 sd = simd::load(side + k) * vs;
        const simd::F4 vL = (mid + sd) * vb * level * vd4;
        const simd::F4 vR = (mid - sd) * vb * level * vd4;
        simd::store(outL + k, (hazeMid + hazeSide) * hg + vL);
        simd::store(outR + k, (hazeMid - hazeSide) * hg + vR);
    }
    for (; k < end; ++k) {
        const float hs = settled ? hazeSideGain : hazeSideA[k];
        const float vs = settled ? verbSideGain : verbSideA[k];
        const float vb = settled ? verbBlend.target : vbA[k];
        const float vd1 = settled ? vd : verbDuckA[k];
        const float hg = settled ? chorusTapGain.target * 1.78f * hazeBlend.target * hd : hazeGainA[k];

        const float pL = g.chorusL[k] + g.harmonyL[k];
        const float pR = g.chorusR[k] + g.harmonyR[k];
        const float hazeMid = (pL + pR) * 0.5f;
        const float hazeSide = (pL - pR) * hs;
        const float mid = (g.verbL[k] + g.verbR[k]) * 0.5f;
        const float sd = side[k] * vs;
        const float vL = (mid + sd) * vb * 1.78f * vd1;
        const float vR = (mid - sd) * vb * 1.78f * vd1;
        outL[k] = (hazeMid + hazeSide) * hg + vL;
        outR[k] = (hazeMid - hazeSide) * hg + vR;
    }

    if (burn.isActive())
        burn.processRun(wetL.data() + start + first, wetR.data() + start + first, count);
}

// The tint and the output stage; returns the chunk's wet peak after the tilt. A settled tint
// takes what the segments left of it in the output stage's pass.
float Engine::mixToOutput(float* left, float* right, int n)
{
    if (tintSettled && !wetSilent)
        return std::max(
            tintPeak,
            output.processTinted(inL.data(), inR.data(), wetL.data(), wetR.data(), left, right, n, tint, tintDone));
    const float wetPeak = tint.process(wetL.data(), wetR.data(), n, wetSilent);
    output.process(inL.data(), inR.data(), wetL.data(), wetR.data(), left, right, n, inputSilent && wetSilent);
    return wetPeak;
}

} // namespace kelvo
