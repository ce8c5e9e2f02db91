/*
 * Runs the choir over blocks of samples. The input is ducked and low-passed twice for the upward
 * voices, and the six pitch-shifted voices run in stretches where whether each is heard stays the
 * same. The swept doubler reads two taps of its own history, and a presence stage filters both
 * channels afterwards. processRun (or processRunAntiAliased) must come before presenceRun for the
 * same n, since presenceRun reads the per-sample doubler outputs and presence gains that
 * processVoices leaves in runDoublerL, runDoublerR and runPresenceGain. prepare sets rates, filter
 * designs, envelope coefficients and doubler sizes and then resets; setParams and
 * followAudibleRatios retarget the voices and redesign the anti-alias filters.
 */
#include "engine/Harmony.h"

#include "engine/dsp/Denormal.h"
#include "engine/dsp/SvfLanes.h"
#include "engine/dsp/XorShift32.h"

#include <algorithm>

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace kelvo {

namespace {

// Per-voice constants for PitchShifter::prepare: the seed, and the grain length in seconds.
struct VoiceSetup {
    std::uint32_t seed;
    double grainSec;
};

// Upward voices on the ducked, low-passed input; downward ones on the raw input.
constexpr VoiceSetup kVoiceSetups[6] = {
    {fourCC("CHOI"), 0.12}, {fourCC("CHOJ"), 0.12}, {fourCC("CHOK"), 0.12},
    {fourCC("RVOC"), 0.2},  {fourCC("RVOD"), 0.2},  {fourCC("RVOE"), 0.2},
};

// Two times the 9-cent pitch offset of the doubler's straight sweep segments.
constexpr double kDoublerSpan = 0.010424280082951931;

// Longest start delay of an upward voice: ratio 2, 5 cents of detune, 0.12 s grain.
constexpr double kUpVoiceTail = 0.1386941490886481;

// One-pole coefficient for a time constant, the share of the old value kept per sample. For
// example 0.015 s at 48000 Hz gives exp(-1/720) ≈ 0.99861.
float envelopeCoef(double seconds, double rate)
{
    return static_cast<float>(std::exp(-1.0 / (seconds * rate)));
}

} // namespace

// The AVX copy runs only when the caller asks for it and the CPU reports it; both paths run the
// same runTaps body.
void Doubler::processRun(const float* x, float* outA, float* outB, int n, bool wide)
{
#if KELVO_WIDE_KERNELS
    if (wide && cpuHasWideKernels()) {
        processRunWide(x, outA, outB, n);
        return;
    }
#else
    (void)wide;
#endif
    runTaps(x, outA, outB, n);
}

#if KELVO_WIDE_KERNELS
// Same body as runTaps, compiled under the AVX attribute so its four-lane operations take that
// encoding.
KELVO_AVX_KERNEL void Doubler::processRunWide(const float* x, float* outA, float* outB, int n)
{
    runTaps(x, outA, outB, n);
}
#endif

KELVO_KERNEL inline void Doubler::runTaps(const float* x, float* outA, float* outB, int n)
{
    using namespace simd;
    // A read reaches at most maxDelay - 4 back; pushes that run ahead of it by fewer than
    // the spare slots of the buffer never overwrite what it needs.
    const int room = static_cast<int>(buffer.mask) + 3 - maxDelay;
    // With too little spare room even a four-sample stretch could overwrite history a read still
    // needs, so each sample goes through process one at a time.
    if (room < 4) {
        for (int i = 0; i < n; ++i)
            process(x[i], outA[i], outB[i]);
        return;
    }
    // The same upper clamp for a delay that process uses.
    const double maxRead = static_cast<double>(buffer.mask) - 3.0;
    // Padding m up to a multiple of four never passes kMaxRun, and the extra four slots leave room
    // beyond that.
    alignas(16) double phases[kMaxRun + 4];
    alignas(16) float delays[2][kMaxRun + 4];
    for (int done = 0; done < n;) {
        // Each stretch is bounded by what is left of n, by the spare room and by the scratch size.
        const int m = std::min({n - done, room, kMaxRun});
        // Rounds up to a whole number of four-lane groups; m = 13 gives padded = 16.
        const int padded = (m + 3) & ~3;
        // Same margin test as advancePhaseRun. At 48000 Hz phaseStep is 1/96000, so a phase of
        // 0.9999 with m = 64 reaches about 1.00058 and takes the wrapping path. Either way phase
        // ends m steps on.
        if (phase + static_cast<double>(m + 1) * phaseStep < 1.0 - 1e-9) { // no wrap within the stretch
            double p = phase;
            for (int i = 0; i < m; ++i) {
                phases[i] = p;
                p += phaseStep;
            }
            phase = p;
        } else {
            for (int i = 0; i < m; ++i) {
                phases[i] = phase;
                advancePhase();
            }
        }
        // Padding lanes repeat the last phase so their delays stay in range; their outputs are
        // never stored.
        for (int i = m; i < padded; ++i)
            phases[i] = phases[m - 1];
        // Well inside a straight part of the sweep (and without a wrap) every sample takes
        // sweep's last branch: 1 - 4 |p - 0.5|, where |p - 0.5| is 0.5 - p on the rising
        // part and p - 0.5 on the falling one (rounding is symmetric in sign).
        const double first = phases[0], last = phases[m - 1];
        // The 0.03 and 0.47 margins keep every phase clear of the parabolic corners, which sweep
        // uses within 0.025 of 0, 0.5 and 1. first <= last rules out a stretch that wrapped.
        const bool rising = first >= 0.03 && last <= 0.47 && first <= last;
        const bool falling = first >= 0.53 && last <= 0.97 && first <= last;
        const bool straight = rising || falling;
        if (straight) {
            // lowest matches the lower bound of std::clamp in the scalar branch.
            const D2 half = splat(0.5), one = splat(1.0), four = splat(4.0), lowest = splat(1.0);
            const D2 highest = splat(maxRead), baseA = splat(delayA), baseB = splat(delayB), span = splat(depth);
            D2 a[2], b[2];
            for (int i = 0; i < padded; i += 4) {
                for (int h = 0; h < 2; ++h) {
                    const D2 p = load(phases + i + 2 * h);
                    // This equals sweep(p) on a straight part. For example p = 0.4 on the rising
                    // part gives 1 - 4 * 0.1 = 0.6, so tap A sits at delayA - 0.6 depth and tap B
                    // at delayB + 0.6 depth.
                    const D2 shift = span * (one - four * (rising ? half - p : p - half));
                    // The clamp is applied in double before narrowing to float, as in the scalar
                    // branch, so both branches give the same delays.
                    a[h] = simd::min(simd::max(baseA - shift, lowest), highest);
                    b[h] = simd::min(simd::max(baseB + shift, lowest), highest);
                }
                store(delays[0] + i, toFloats(a[0], a[1]));
                store(delays[1] + i, toFloats(b[0], b[1]));
            }
        } else {
            // Near a corner or across a wrap each sample goes through sweep and std::clamp,
            // exactly as process does.
            for (int i = 0; i < padded; ++i) {
                const double f = sweep(phases[i]);
                delays[0][i] = static_cast<float>(std::clamp(delayA - depth * f, 1.0, maxRead));
                delays[1][i] = static_cast<float>(std::clamp(delayB + depth * f, 1.0, maxRead));
            }
        }
        // Padding lanes read what lies one push ahead: within the buffer, never kept.
        const std::uint32_t newestFirst = buffer.writeIdx + 1u;
        pushRun(buffer, x + done, m);
        float* outs[2] = {outA + done, outB + done};
        const float* b = buffer.buffer.data();
        for (int tap = 0; tap < 2; ++tap) {
            const float* d = delays[tap];
            // On a straight part the delays move one way, so equal whole parts at both ends
            // hold for the whole stretch: its reads are one run of the buffer.
            const auto whole = static_cast<std::int32_t>(d[0]);
            // First of the four interpolation points for sample 0: whole + 2 slots behind
            // newestFirst, masked into the buffer.
            const std::uint32_t start = (newestFirst - static_cast<std::uint32_t>(whole) - 2u) & buffer.mask;
            // The window's last point, start + padded + 2, must not pass the mask, so plain
            // indexing from start never needs to wrap.
            const bool oneRun = straight && whole == static_cast<std::int32_t>(d[padded - 1])
                && start + static_cast<std::uint32_t>(padded) + 2u <= buffer.mask;
            const F4 wholeF = splat(static_cast<float>(whole));
            for (int i = 0; i < padded; i += 4) {
                F4 y;
                if (oneRun) {
                    const float* w = b + start + i;
                    // Each lane's fraction is its delay less the whole part shared by the stretch.
                    y = catmullRomWeights4(load(w), load(w + 1), load(w + 2), load(w + 3), load(d + i) - wholeF);
                } else {
                    // Otherwise each lane's four points are found and masked on their own.
                    y = tapSpan4(buffer, load(d + i), newestFirst + static_cast<std::uint32_t>(i), catmullRomWeights4);
                }
                // Full groups are stored directly; the last partial group goes through a scratch
                // so only m - i outputs are written.
                if (i + 4 <= m) {
                    store(outs[tap] + i, y);
                } else {
                    alignas(16) float rest[4];
                    store(rest, y);
                    std::copy(rest, rest + (m - i), outs[tap] + i);
                }
            }
        }
        done += m;
    }
}

// Voices 0-1 need a non-zero up level and wet gain, and voice 2 also needs a non-zero otherWeight;
// the same holds for 3-4 and 5 with the down level. For example u = 0.5, dn = 0, wetGain = 0.3 and
// otherWeight = 0 give 1.
unsigned Harmony::heardBits(float u, float dn) const
{
    const bool upHeard = u != 0.0f && wetGain != 0.0f;
    const bool downHeard = dn != 0.0f && wetGain != 0.0f;
    return (upHeard ? 1u : 0u) | (upHeard && otherWeight != 0.0f ? 2u : 0u) | (downHeard ? 4u : 0u)
        | (downHeard && otherWeight != 0.0f ? 8u : 0u);
}

// The duck, then both filters side by side.
KELVO_KERNEL inline void Harmony::runAntiAlias(const float* x, float* pA, float* pB, int n)
{
    // The duck's and filters' states are copied into registers here. keep and storeTo write them
    // back after the loop; without those calls the run's state changes would be lost.
    DuckLanes ducked(*this);
    SvfLanes lanes(upLowPass, otherLowPass);
    // Sample i's two filter outputs sit interleaved at 2i and 2i + 1. The extra two floats take
    // the upper half of the last sample's four-lane store.
    alignas(16) float both[2 * kMaxRun + 2];
    for (int i = 0; i < n; ++i)
        simd::store(both + 2 * i, lanes.lowPass(simd::splat(ducked.step(x[i]))));
    ducked.keep(*this);
    lanes.storeTo(upLowPass, otherLowPass);
    for (int i = 0; i < n; ++i) {
        pA[i] = both[2 * i];
        pB[i] = both[2 * i + 1];
    }
}

void Harmony::antiAliasRun(const float* x, float* pA, float* pB, int n)
{
#if KELVO_WIDE_KERNELS
    if (wideKernels) {
        antiAliasRunWide(x, pA, pB, n);
        return;
    }
#endif
    runAntiAlias(x, pA, pB, n);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void Harmony::antiAliasRunWide(const float* x, float* pA, float* pB, int n)
{
    runAntiAlias(x, pA, pB, n);
}
#endif

// n must not exceed kMaxRun, the size of pA and pB.
void Harmony::advanceRun(const float* x, int n)
{
    float pA[kMaxRun], pB[kMaxRun];
    antiAliasRun(x, pA, pB, n);
    advanceVoices(x, pA, pB, n);
}

// both holds the interleaved filter outputs, split here into the two inputs advanceVoices takes.
void Harmony::advanceRunAntiAliased(const float* x, const float* both, int n)
{
    float pA[kMaxRun], pB[kMaxRun];
    for (int i = 0; i < n; ++i) {
        pA[i] = both[2 * i];
        pB[i] = both[2 * i + 1];
    }
    advanceVoices(x, pA, pB, n);
}

void Harmony::advanceVoices(const float* x, const float* pA, const float* pB, int n)
{
    // A ramp at rest is not stepped, so each ramp moves min(n, remaining) steps.
    for (LinearRamp* r : {&amount, &upLevel, &downLevel})
        for (int i = 0; i < n && r->remaining > 0; ++i)
            r->next();
    // The doubler's history and phase move on without reads; its outputs are zeroed for presence.
    doubler.advanceRun(x, n);
    doublerOutL = doublerOutR = 0.0f;
    PitchShifter* const fedA[2] = {&voices[0], &voices[1]};
    PitchShifter* const fedX[3] = {&voices[3], &voices[4], &voices[5]};
    // Each voice skips on the same input processVoices would give it: 0 and 1 the up low-pass, 2
    // the other low-pass, and 3 to 5 the raw input.
    PitchShifter::skipRunTogether(fedA, 2, pA, n);
    voices[2].skipRun(pB, n);
    PitchShifter::skipRunTogether(fedX, 3, x, n);
}

void Harmony::processRun(const float* x, float* outL, float* outR, float* dryGains, int n)
{
    // An empty run returns at once; processVoices reads index n - 1 of the doubler runs.
    if (n <= 0)
        return;
    float pA[kMaxRun], pB[kMaxRun];
    antiAliasRun(x, pA, pB, n);
    processVoices(x, pA, pB, outL, outR, dryGains, n);
}

void Harmony::processRunAntiAliased(const float* x, const float* both, float* outL, float* outR, float* dryGains, int n)
{
    if (n <= 0)
        return;
    float pA[kMaxRun], pB[kMaxRun];
    for (int i = 0; i < n; ++i) {
        pA[i] = both[2 * i];
        pB[i] = both[2 * i + 1];
    }
    processVoices(x, pA, pB, outL, outR, dryGains, n);
}

void Harmony::processVoices(const float* x, const float* pA, const float* pB, float* outL, float* outR, float* dryGains,
                            int n)
{
    float up[kMaxRun], down[kMaxRun], weight[kMaxRun], gain[kMaxRun];
    float level[kMaxRun];
    unsigned heard[kMaxRun];
    // When steady, no ramp moves and the mix already matches the amount target, so every
    // per-sample value is a constant.
    const bool steady =
        amount.remaining <= 0 && upLevel.remaining <= 0 && downLevel.remaining <= 0 && amount.target == mixedAmount;
    if (steady) {
        // next() of a ramp at rest returns its target and changes nothing.
        const float u = upLevel.target;
        const float dn = downLevel.target;
        // The same wet gain that process computes per sample.
        const float g = wetGain * kVoiceNorm * otherNorm;
        const unsigned bits = heardBits(u, dn);
        for (int i = 0; i < n; ++i) {
            level[i] = doublerLevel;
            runPresenceGain[i] = presenceGain;
            up[i] = u;
            down[i] = dn;
            weight[i] = otherWeight;
            gain[i] = g;
            dryGains[i] = dryGain;
            heard[i] = bits;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float a = amount.next();
            // The negated comparison also fires for NaN. reset's -1 lies outside the clamped
            // amount range, so the first processed sample always updates the mix.
            if (!(a == mixedAmount))
                updateMix(a);
            level[i] = doublerLevel;
            runPresenceGain[i] = presenceGain;
            up[i] = upLevel.next();
            down[i] = downLevel.next();
            weight[i] = otherWeight;
            gain[i] = wetGain * kVoiceNorm * otherNorm;
            dryGains[i] = dryGain;
            heard[i] = heardBits(up[i], down[i]);
        }
    }

    // The doubler reads every sample; where its level is 0 nothing of the read is kept,
    // as when it only advances.
    float dA[kMaxRun], dB[kMaxRun];
    doubler.processRun(x, dA, dB, n, wideKernels);
    // Steady with a non-zero level, the outputs are scaled four at a time. Otherwise a sample
    // whose level is 0 gets exact zeros, matching process, which does not read the doubler then.
    if (steady && doublerLevel != 0.0f) {
        const simd::F4 lv = simd::splat(doublerLevel);
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            simd::store(runDoublerL + i, simd::load(dA + i) * lv);
            simd::store(runDoublerR + i, simd::load(dB + i) * lv);
        }
        for (; i < n; ++i) {
            runDoublerL[i] = dA[i] * doublerLevel;
            runDoublerR[i] = dB[i] * doublerLevel;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            runDoublerL[i] = level[i] != 0.0f ? dA[i] * level[i] : 0.0f;
            runDoublerR[i] = level[i] != 0.0f ? dB[i] * level[i] : 0.0f;
        }
    }
    // The last sample's outputs stay in doublerOutL and doublerOutR for a following per-sample
    // presence call.
    doublerOutL = runDoublerL[n - 1];
    doublerOutR = runDoublerR[n - 1];

    float y[6][kMaxRun];
    // The same inputs as in process: voices 0 and 1 on the up low-pass, 2 on the other one, 3 to 5
    // on the raw input.
    const float* inputs[6] = {pA, pA, pB, x, x, x};
    // The bit each voice needs; the voices of a pair share one.
    constexpr unsigned kHeardBit[6] = {1u, 1u, 2u, 4u, 4u, 8u};
    // Voices 0 and 1, and 3 and 4, are heard together and share their grain clock; with the
    // second interval heard as well, its voice (2, 5) shares it too (a fixed grain, reset
    // together), as long as its clock agrees.
    for (int v = 0; v < 6; ++v) {
        const bool paired = v == 0 || v == 3;
        // For v = 0 this is 1 | 2 = 3; for v = 3 it is 4 | 8 = 12.
        const unsigned trioBits = kHeardBit[v] | (paired ? kHeardBit[v + 2] : 0u);
        // The trio runs only when the run is steady, so heard[0] stands for every sample. v += 2
        // and the loop's ++v then pass over the voices it ran.
        if (paired && steady && (heard[0] & trioBits) == trioBits) {
            PitchShifter* const trio[3] = {&voices[v], &voices[v + 1], &voices[v + 2]};
            const float* const in[3] = {inputs[v], inputs[v + 1], inputs[v + 2]};
            float* const out[3] = {y[v], y[v + 1], y[v + 2]};
            PitchShifter::stepRunGroup(trio, 3, in, out, n);
            v += 2;
            continue;
        }
        for (int i = 0; i < n;) {
            const bool on = (heard[i] & kHeardBit[v]) != 0;
            // Outside a steady run a stretch grows from one sample while the bit stays the same.
            // For voice 0, heard bits 1, 1, 0, 1 give stretches [0,2), [2,3) and [3,4).
            int end = steady ? n : i + 1; // steady: one stretch
            while (end < n && ((heard[end] & kHeardBit[v]) != 0) == on)
                ++end;
            // A heard pair runs together here only when the trio could not.
            if (on && paired) {
                PitchShifter::stepRunPair(voices[v], voices[v + 1], inputs[v] + i, inputs[v + 1] + i, y[v] + i,
                                          y[v + 1] + i, end - i);
            } else if (on) {
                voices[v].stepRun<true>(inputs[v] + i, y[v] + i, end - i);
            } else {
                // An unheard stretch skips its samples and writes zeros for the voice, or for both
                // voices of a pair.
                for (int u = v; u <= (paired ? v + 1 : v); ++u) {
                    voices[u].skipRun(inputs[u] + i, end - i);
                    std::fill(y[u] + i, y[u] + end, 0.0f);
                }
            }
            i = end;
        }
        // The pair's second voice has been handled too.
        if (paired)
            ++v;
    }

    for (int i = 0; i < n; ++i) {
        const float w = weight[i];
        // The same mix as process: voices 0 and 3 go left, 1 and 4 right, and the second interval
        // joins both sides at otherWeight.
        outL[i] = ((w * y[2][i] + y[0][i]) * up[i] + (w * y[5][i] + y[3][i]) * down[i]) * gain[i];
        outR[i] = ((w * y[2][i] + y[1][i]) * up[i] + (w * y[5][i] + y[4][i]) * down[i]) * gain[i];
    }
}

// Four samples at a time are transposed so each vector holds one sample's left, right, doubler
// left and doubler right. They pass through the three sections and are transposed back.
KELVO_KERNEL inline void Harmony::runPresence(float* l, float* r, int n)
{
    using namespace simd;
    SvfLanes low(presenceLowPassL, presenceLowPassR);
    SvfLanes high0(presenceHighPassL[0], presenceHighPassR[0]);
    SvfLanes high1(presenceHighPassL[1], presenceHighPassR[1]);
    // Lanes 0, 1 the channels; 2, 3 carry the doubler outputs through the sections' idle
    // lanes (zero coefficients: they stay out of the channels' lanes).
    auto sample = [&](F4 row, float gain) {
        // The order of presence: low-pass, presence gain and doubler, then both high-passes.
        return high1.highPass(high0.highPass(low.lowPass(row) * splat(gain) + highHalves(row)));
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 rows[4] = {load(l + i), load(r + i), load(runDoublerL + i), load(runDoublerR + i)};
        transpose(rows[0], rows[1], rows[2], rows[3]);
        for (int k = 0; k < 4; ++k)
            rows[k] = sample(rows[k], runPresenceGain[i + k]);
        transpose(rows[0], rows[1], rows[2], rows[3]);
        store(l + i, rows[0]);
        store(r + i, rows[1]);
    }
    for (; i < n; ++i) {
        alignas(16) float out[4];
        store(out, sample(simd::set(l[i], r[i], runDoublerL[i], runDoublerR[i]), runPresenceGain[i]));
        l[i] = out[0];
        r[i] = out[1];
    }
    // The states go back to the choir, so presence and presenceRun continue one filter history.
    low.storeTo(presenceLowPassL, presenceLowPassR);
    high0.storeTo(presenceHighPassL[0], presenceHighPassR[0]);
    high1.storeTo(presenceHighPassL[1], presenceHighPassR[1]);
}

void Harmony::presenceRun(float* l, float* r, int n)
{
#if KELVO_WIDE_KERNELS
    if (wideKernels) {
        presenceRunWide(l, r, n);
        return;
    }
#endif
    runPresence(l, r, n);
}

#if KELVO_WIDE_KERNELS
namespace {

// Gathers one field of the eight sections into eight lanes, in the order of s.
KELVO_AVX_KERNEL inline __m256 sectionLanes(SvfTPT* const (&s)[8], float SvfTPT::*field)
{
    return _mm256_setr_ps(s[0]->*field, s[1]->*field, s[2]->*field, s[3]->*field, s[4]->*field, s[5]->*field,
                          s[6]->*field, s[7]->*field);
}

} // namespace

// The presence filter's three sections (the low-pass, then the two high-passes) of both
// channels in the lanes of one vector: low L, low R, first high L, first high R, second high
// L, second high R, and a copy of the second pair that nobody hears. Each section takes the
// output of the one before it from kLag steps back, so that a step waits only on the
// sections' own recursions; step t gives the output of sample t - 2 kLag.
KELVO_AVX_KERNEL void Harmony::presenceRunWide(float* l, float* r, int n)
{
    constexpr int kLag = 3;
    // Lanes 6 and 7 repeat the second high-pass pair; only the first six lanes are written back.
    SvfTPT* const s[8] = {&presenceLowPassL,     &presenceLowPassR,     &presenceHighPassL[0], &presenceHighPassR[0],
                          &presenceHighPassL[1], &presenceHighPassR[1], &presenceHighPassL[1], &presenceHighPassR[1]};
    const __m256 a1 = sectionLanes(s, &SvfTPT::a1), a2 = sectionLanes(s, &SvfTPT::a2);
    const __m256 a3 = sectionLanes(s, &SvfTPT::a3);
    const __m256 half = _mm256_set1_ps(0.5f);
    // band2 holds twice the band-pass output, so the high-pass takes half of k times it.
    const __m256 halfK = _mm256_mul_ps(half, sectionLanes(s, &SvfTPT::k));
    const __m256 startIc1 = sectionLanes(s, &SvfTPT::ic1eq), startIc2 = sectionLanes(s, &SvfTPT::ic2eq);
    // endIc starts at the states from before the run and collects each lane pair's states just
    // after its last real sample.
    __m256 ic1 = startIc1, ic2 = startIc2, endIc1 = startIc1, endIc2 = startIc2;

    // Each sample's row: its doubler outputs in lanes 0 and 1, its signal in lanes 2 and 3.
    alignas(16) float rows[kMaxRun + 2 * kLag][4];
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // Rows hold one sample each. Their 2 kLag extra rows let the later sections finish the
        // last sample.
        __m128 v[4] = {_mm_loadu_ps(runDoublerL + i), _mm_loadu_ps(runDoublerR + i), _mm_loadu_ps(l + i),
                       _mm_loadu_ps(r + i)};
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        for (int k = 0; k < 4; ++k)
            _mm_store_ps(rows[i + k], v[k]);
    }
    for (; i < n; ++i)
        _mm_store_ps(rows[i], _mm_setr_ps(runDoublerL[i], runDoublerR[i], l[i], r[i]));
    for (; i < n + 2 * kLag; ++i) // the steps after the last sample feed the sections a copy of it
        _mm_store_ps(rows[i], _mm_load_ps(rows[n - 1]));
    const float* gains = runPresenceGain;

    // Each step reads the output of kLag steps back and leaves its own in its place: the
    // steps go kLag at a time, each with its own register.
    const __m256 unheard = _mm256_setr_ps(l[0], r[0], l[0], r[0], l[0], r[0], l[0], r[0]); // copies
    // Until a section has real input its lanes compute on these placeholders; the state resets at
    // t = kLag - 1 and 2 kLag - 1 undo that.
    __m256 history[kLag] = {unheard, unheard, unheard};
    alignas(16) float outs[kMaxRun][4];
    // The last real sample reaches the second high-pass 2 kLag steps after the low-pass takes it.
    const int steps = n + 2 * kLag;
    const auto step = [&](int t, __m256& slot) KELVO_AVX_KERNEL {
        const __m256 old = slot;
        const __m256 row = _mm256_castps128_ps256(_mm_load_ps(rows[t]));
        // Lanes 0-3: the sample and the low-pass output from kLag steps back; 4-7: the first
        // and second high-pass outputs from kLag steps back.
        const __m256 in = _mm256_shuffle_ps(_mm256_blend_ps(row, _mm256_permute2f128_ps(old, old, 0x00), 0xF0), old,
                                            _MM_SHUFFLE(1, 0, 3, 2));
        // band2 and low2 hold twice the band- and low-pass outputs, which is why lowPass halves
        // low2.
        const __m256 e = _mm256_sub_ps(in, ic2);
        const __m256 band2 = _mm256_add_ps(_mm256_mul_ps(a1, ic1), _mm256_mul_ps(a2, e));
        const __m256 low2 =
            _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(ic2, ic2), _mm256_mul_ps(a2, ic1)), _mm256_mul_ps(a3, e));
        ic1 = _mm256_sub_ps(band2, ic1);
        ic2 = _mm256_sub_ps(low2, ic2);
        const __m256 lowPass = _mm256_mul_ps(half, low2);
        const __m256 highPass = _mm256_sub_ps(_mm256_sub_ps(in, _mm256_mul_ps(halfK, band2)), lowPass);
        // The low-pass output times the sample's presence gain, plus its doubler output.
        const __m256 toHigh =
            _mm256_add_ps(_mm256_mul_ps(lowPass, _mm256_broadcast_ss(gains + std::min(t, n - 1))), row);
        // Lanes 0 and 1 keep what feeds the first high-pass; lanes 2 to 7 keep their high-pass
        // outputs. The next section reads them kLag steps later.
        slot = _mm256_blend_ps(highPass, toHigh, 0x03);
        // Lane fixes are needed only in the first 2 kLag steps and from the last sample on.
        if (t < 2 * kLag || t >= n - 1) {
            // A section that has had no sample yet gets its states from before the run back
            // just before its first one; each keeps its states after its last one.
            if (t == kLag - 1) {
                ic1 = _mm256_blend_ps(ic1, startIc1, 0x0C);
                ic2 = _mm256_blend_ps(ic2, startIc2, 0x0C);
            } else if (t == 2 * kLag - 1) {
                ic1 = _mm256_blend_ps(ic1, startIc1, 0xF0);
                ic2 = _mm256_blend_ps(ic2, startIc2, 0xF0);
            }
            // Lanes 0-1 finish at t = n - 1, lanes 2-3 kLag later and lanes 4-7 2 kLag later. With
            // n = 10 that is t = 9, 12 and 15, the last of the 16 steps.
            if (t == n - 1) {
                endIc1 = _mm256_blend_ps(endIc1, ic1, 0x03);
                endIc2 = _mm256_blend_ps(endIc2, ic2, 0x03);
            } else if (t == n - 1 + kLag) {
                endIc1 = _mm256_blend_ps(endIc1, ic1, 0x0C);
                endIc2 = _mm256_blend_ps(endIc2, ic2, 0x0C);
            } else if (t == n - 1 + 2 * kLag) {
                endIc1 = _mm256_blend_ps(endIc1, ic1, 0xF0);
                endIc2 = _mm256_blend_ps(endIc2, ic2, 0xF0);
            }
        }
        // Lanes 4 and 5 are the second high-pass of left and right for sample t - 2 kLag.
        if (t >= 2 * kLag)
            _mm_store_ps(outs[t - 2 * kLag], _mm256_extractf128_ps(highPass, 1));
    };
    static_assert(kLag == 3);
    int t = 0;
    // Consecutive steps use different registers. Step t writes the slot that step t + kLag reads,
    // so a step waits only on its sections' own states.
    for (; t + kLag <= steps; t += kLag) {
        step(t, history[0]);
        step(t + 1, history[1]);
        step(t + 2, history[2]);
    }
    // t is a multiple of kLag here, so k equals t mod kLag and the slot pattern continues.
    for (int k = 0; t < steps; ++t, ++k)
        step(t, history[k]);
    alignas(32) float k1[8], k2[8];
    _mm256_store_ps(k1, endIc1);
    _mm256_store_ps(k2, endIc2);
    // The copies in lanes 6 and 7 are dropped.
    for (int j = 0; j < 6; ++j) {
        s[j]->ic1eq = k1[j];
        s[j]->ic2eq = k2[j];
    }
    for (i = 0; i + 4 <= n; i += 4) {
        __m128 v[4] = {_mm_load_ps(outs[i]), _mm_load_ps(outs[i + 1]), _mm_load_ps(outs[i + 2]),
                       _mm_load_ps(outs[i + 3])};
        _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
        _mm_storeu_ps(l + i, v[0]);
        _mm_storeu_ps(r + i, v[1]);
    }
    for (; i < n; ++i) {
        l[i] = outs[i][0];
        r[i] = outs[i][1];
    }
}
#endif

void Harmony::designAntiAlias(SvfTPT& filter, double ratio) const
{
    // At 48000 Hz, ratio 2 gives 9600 Hz and ratio 1.5 gives 12800 Hz; ratios below 19200/18000
    // hit the 18 kHz cap.
    const double cutoff = std::max(1.0, std::min(0.4 * sampleRate / ratio, 18000.0));
    filter.design(cutoff, SvfTPT::kButterworth2, sampleRate);
}

void Harmony::prepare(double rate)
{
    sampleRate = rate;
    for (int v = 0; v < 6; ++v)
        voices[v].prepare(sampleRate, kVoiceSetups[v].seed, kVoiceSetups[v].grainSec);

    // Ratio 2 is the highest upward ratio setParams gives voices 0 and 1.
    upFilterRatio = otherFilterRatio = 2.0;
    designAntiAlias(upLowPass, upFilterRatio);
    designAntiAlias(otherLowPass, otherFilterRatio);

    // The presence band runs from 120 Hz to 6 kHz, each edge pulled below Nyquist at low rates.
    const double presenceHigh = std::min(0.49 * sampleRate, 120.0);
    const double presenceLow = std::max(1.0, std::min(0.45 * sampleRate, 6000.0));
    for (SvfTPT* hp : {presenceHighPassL, presenceHighPassR}) {
        // The two high-pass sections run in series with the kButterworth4a and kButterworth4b
        // designs.
        hp[0].design(presenceHigh, SvfTPT::kButterworth4a, sampleRate);
        hp[1].design(presenceHigh, SvfTPT::kButterworth4b, sampleRate);
    }
    presenceLowPassL.design(presenceLow, SvfTPT::kButterworth2, sampleRate);
    presenceLowPassR.design(presenceLow, SvfTPT::kButterworth2, sampleRate);

    fastAttack = envelopeCoef(0.0005, sampleRate);
    slowAttack = envelopeCoef(0.015, sampleRate);
    fastRelease = envelopeCoef(0.06, sampleRate);
    slowRelease = envelopeCoef(0.3, sampleRate);
    duckGlide = envelopeCoef(0.002, sampleRate);

    // At 48000 Hz, depth is about 125.09 samples, the taps sit at 576 and 1008 samples, and
    // phaseStep 1/96000 gives one sweep cycle every 2 s.
    doubler.depth = kDoublerSpan * sampleRate * 0.25;
    doubler.delayA = 0.012 * sampleRate;
    doubler.delayB = 0.021 * sampleRate;
    doubler.phaseStep = 1.0 / (2.0 * sampleRate);
    // At 48000 Hz this is ceil(1008 + 125.09) = 1134, so the buffer is allocated for 1150 samples
    // and maxDelay is 1138.
    const double span = std::ceil(std::max(doubler.delayA, doubler.delayB) + doubler.depth);
    doubler.buffer.allocate(static_cast<std::size_t>(span) + 16u);
    doubler.maxDelay = static_cast<std::int32_t>(span) + 4;
    doubler.phase = 0.0;

    // At 48000 Hz, ceil(6657.32 + 2) + 4 = 6664, well above the doubler's 1138.
    tailSamples = std::max(static_cast<std::int32_t>(std::ceil(kUpVoiceTail * sampleRate + 2.0)) + 4, doubler.maxDelay);

    // The ramps glide over 50 ms.
    const int rampLength = LinearRamp::stepsFor(0.05, sampleRate);
    for (LinearRamp* r : {&amount, &upLevel, &downLevel})
        r->setLength(rampLength);
    // reset clears the buffer just sized and the voices just prepared.
    reset();
}

void Harmony::reset()
{
    for (PitchShifter& v : voices)
        v.reset();
    for (SvfTPT* s : {&upLowPass, &otherLowPass, &presenceHighPassL[0], &presenceHighPassL[1], &presenceHighPassR[0],
                      &presenceHighPassR[1], &presenceLowPassL, &presenceLowPassR})
        s->reset();
    doubler.buffer.clear();
    doubler.buffer.writeIdx = 0;
    doubler.phase = 0.0;
    envFast = envSlow = 0.0f;
    duck = 1.0f;
    // Each ramp is snapped to the target it already has, ending any glide.
    for (LinearRamp* r : {&amount, &upLevel, &downLevel})
        r->setTarget(r->target, true);
    wetGain = 0.0f;
    // This value makes the next processed sample call updateMix; until then wet is 0 and dry is 1.
    mixedAmount = -1.0f;
    otherWeight = 0.0f;
    otherNorm = 1.0f;
    doublerLevel = 0.0f;
    doublerOutL = doublerOutR = 0.0f;
    dryGain = 1.0f;
}

void Harmony::setParams(float choir, Interval interval, const mapping::Voicing& voicing, bool snap)
{
    // NaN counts as 0, and the amount is held to [0,1].
    const float a = std::isnan(choir) ? 0.0f : std::clamp(choir, 0.0f, 1.0f);

    // c is the first interval. A fourth or a fifth has the octave as its second interval d; the
    // octave has the fifth.
    const double c = interval == Interval::fourth ? kFourth : interval == Interval::fifth ? kFifth : 2.0;
    const double d = interval == Interval::fourth || interval == Interval::fifth ? 2.0 : kFifth;
    const double detune = std::isnan(voicing.choirDetuneCents)
        ? 7.0
        : std::clamp(static_cast<double>(voicing.choirDetuneCents), 0.0, 25.0);
    // Detune ratio: the default 7 cents gives h ≈ 1.004052.
    const double h = std::exp2(detune / 1200.0);
    // Voices 0 and 1 are c detuned up and down, capped at the octave, and 2 is d. Voices 3 to 5
    // mirror them below, with 3 floored at the octave down. For a fifth with 7 cents: 1.50438,
    // 1.49226, 2, 0.66473, 0.67013, 0.5.
    const double ratios[6] = {std::min(c * h, 2.0), c / h, d, std::max(1.0 / (c * h), 0.5), h / c, 1.0 / d};

    if (snap) {
        for (int v = 0; v < 6; ++v)
            voices[v].setRatioImmediately(ratios[v], 0.0);
    } else {
        for (int v = 0; v < 6; ++v)
            voices[v].setTarget(ratios[v], voices[v].requestedGrainSec);
    }
    amount.setTarget(a, snap);
    upLevel.setTarget(voicing.upLevel, snap);
    downLevel.setTarget(voicing.downLevel, snap);

    // Kept so followAudibleRatios also counts ratios voices 0 and 1 are heading to.
    requestedUpRatios[0] = ratios[0];
    requestedUpRatios[1] = ratios[1];
    followAudibleRatios(snap);
}

void Harmony::followAudibleRatios(bool snap)
{
    // Keep the upward voices' input below their aliasing limit for every ratio that can be heard.
    const double u = std::max(
        {voices[0].maxAudibleRatio(), voices[1].maxAudibleRatio(), requestedUpRatios[0], requestedUpRatios[1]});
    // A redesign happens only on a snap or a change. u is the largest ratio voices 0 and 1 may
    // sound now or are heading to.
    if (snap || u != upFilterRatio) {
        upFilterRatio = u;
        designAntiAlias(upLowPass, u);
    }
    // The other filter feeds voice 2 only, so only its audible ratio counts.
    const double w = voices[2].maxAudibleRatio();
    if (snap || w != otherFilterRatio) {
        otherFilterRatio = w;
        designAntiAlias(otherLowPass, w);
    }
}

void Harmony::updateMix(float a)
{
    mixedAmount = a;
    // s spreads the upper half of the amount over 0 to 1 and is 0 below it.
    const float s = std::isnan(a) ? 0.0f : std::clamp(2.0f * (a - 0.5f), 0.0f, 1.0f);
    // v rises linearly to 0.5 at s = 0.25, then by 16 dB over the rest; s = 1 gives 0.5 * 10^0.6 ≈
    // 1.99, the two pieces meeting at 0.5.
    const float v = s <= 0.25f ? 2.0f * s : 0.5f * std::pow(10.0f, (s - 0.25f) * 16.0f / 20.0f);
    // Dry and wet share one power: dry² + wet² = 1, and v = 1 gives both 0.7071.
    const float root = std::sqrt(1.0f + v * v);
    dryGain = 1.0f / root;
    wetGain = v / root;
    // A smoothstep from s = 0.4 to 1, scaled so otherWeight tops out at 1/sqrt(2).
    const float t = std::clamp((s - 0.4f) / 0.6f, 0.0f, 1.0f);
    otherWeight = t * t * (3.0f - 2.0f * t) * 0.70710677f;
    // Keeps 1 + otherWeight² at unit power; at the top weight the norm is 0.8165.
    otherNorm = 1.0f / std::sqrt(1.0f + otherWeight * otherWeight);
    // The presence gain stays 0.5 up to s = 0.5 and reaches 0.75 at s = 1.
    presenceGain = 0.5f + 0.25f * std::clamp(2.0f * (s - 0.5f), 0.0f, 1.0f);
    // The doubler level reaches 0.5618 at amount 0.5 and holds there; NaN silences it.
    doublerLevel = std::isnan(a) ? 0.0f : 0.5618f * std::min(1.0f, 2.0f * std::clamp(a, 0.0f, 1.0f));
}

void Harmony::flushState()
{
    // The filter and envelope states go through flushDenormals.
    for (SvfTPT* s : {&upLowPass, &otherLowPass, &presenceHighPassL[0], &presenceHighPassL[1], &presenceHighPassR[0],
                      &presenceHighPassR[1], &presenceLowPassL, &presenceLowPassR})
        flushDenormals(s->ic1eq, s->ic2eq);
    flushDenormals(envFast, envSlow);
}

} // namespace kelvo
