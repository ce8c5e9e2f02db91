#pragma once
// Grain pitch shifter: four Hann-windowed grain voices, a quarter grain apart,
// read the input history at moving delays. Ratio or grain changes crossfade
// from the audible voice set to a second one over one grain of the new set.

#include "engine/dsp/DelayBlock.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvo {

class PitchShifter {
public:
    struct Voice {
        double ratio = 2.0;
        double grainLength = 3840.0;
        double startDelay[4] = {};
        double slope[4] = {}; // per-sample decrease of the read delay: detuned ratio - 1
    };

    struct WindowClock {
        double grainLength = 3840.0;
        double phase = 0.0;
        double cosPhase = 1.0;
        double sinPhase = 0.0;
        double cosStep = 1.0;
        double sinStep = 0.0;
        std::int32_t quarter = 0;
        // Below this phase the quarter cannot change, so the clock skips the division
        // that finds it; 0 = always look (a safe value for any clock).
        double quarterCheck = 0.0;
        // The rotation pair has not followed the phase (skipped samples); it is recomputed
        // from the phase before it is next used.
        bool rotationStale = false;
        // Each rotation pair after the first three since the last exact one is the pair of
        // four samples back rotated by four steps, so that four samples' rotations do not
        // wait on one another. The last four pairs, sample j (counted from the exact one)
        // at j & 3.
        double cosStep4 = 1.0;
        double sinStep4 = 0.0;
        std::int32_t sinceExact = 0;
        double recent[4][2] = {{1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}};
    };

    static constexpr double kMinDownRatio = 0.5;
    static constexpr double kMaxDownRatio = 0.9438743126816934; // 2^(-1/12)
    static constexpr double kMinRatio = 1.0594630943592953; // 2^(1/12)
    static constexpr double kMaxRatio = 2.0;

    DelayLine buffer;
    double sampleRate = 48000.0;
    double fixedGrainSec = 0.0;
    WindowClock clock;
    WindowClock pendingClock;
    bool pendingClockActive = false;
    std::int32_t maxDelay = 0;
    Voice sets[2];
    std::int32_t activeSet = 0;
    float fadePos = 0.0f;
    float fadeStep = 0.0f;
    bool fading = false;
    double targetRatio = 2.0;
    double requestedGrainSec = 0.0;
    double detuneCents = 5.0; // written directly by the owner
    std::uint32_t seed = 1u;
    std::uint32_t rngState = 1u;

    // Allocates the history; grainSec > 0 fixes the grain time (0..0.25 s).
    void prepare(double sampleRate, unsigned seed, double grainSec);
    void reset();
    // grainSec <= 0: no request. Deferred while a crossfade runs.
    void setTarget(double ratio, double grainSec);
    void setRatioImmediately(double ratio, double grainSec);

    // Audible = false keeps every state change but skips the reads (silent output).
    template <bool Audible>
    float step(float x);

    // n samples of step<Audible>, y[i] the outputs (unused when not audible).
    template <bool Audible>
    void stepRun(const float* x, float* y, int n);

    // n silent samples: the history, the grain clock and the random grain sequence move on
    // exactly as under step<false>, but the clock's rotation pair is not stepped; it is
    // recomputed from the phase when next needed (the same value up to the rounding that
    // the rotation would have collected). x = nullptr pushes zeros.
    void skipRun(const float* x, int n);

    // Most shifters skipRunTogether takes in one pass.
    static constexpr int kMaxTogether = 4;

    // skipRun of count shifters fed the same n samples of x (not nullptr): histories that
    // stand at the same place take the samples in one pass.
    static void skipRunTogether(PitchShifter* const* shifters, int count, const float* x, int n);

    // Longest stretch steadyRun takes at once.
    static constexpr int kMaxRun = 64;

    // Outside a crossfade, the samples before the clock's next quarter check run in two
    // passes: first every sample's push and clock step, then all their reads, which no
    // longer wait on one another. Returns how many samples it took (0: the next one is a
    // boundary sample, to go through step). The pushes run ahead of the reads, so the
    // stretch also ends before a write could reach what a read of it still needs.
    int steadyRun(const float* x, float* y, int n);

    // stepRun<true> of two shifters whose grain clocks agree (the left and right voices of
    // a pair): the clock is stepped once for both.
    static void stepRunPair(PitchShifter& a, PitchShifter& b, const float* xa, const float* xb, float* ya, float* yb,
                            int n);

    // Most shifters stepRunGroup takes.
    static constexpr int kMaxGroup = 4;

    // stepRun<true> of count shifters (x[j] into y[j]) whose grain clocks agree: the clock is
    // stepped once for all of them.
    static void stepRunGroup(PitchShifter* const* group, int count, const float* const* x, float* const* y, int n);

    // The windowed sum of the set's four voices; voice k's time and window as given.
    float read(const Voice& set, const float* windows, const double* times) const;

    // The same sum with the times and windows of a clock, the four voices side by side,
    // reading as if the newest sample were at newest.
    float read(const Voice& voices, const WindowClock& c) const { return read(voices, c, buffer.writeIdx); }
    float read(const Voice& voices, const WindowClock& c, std::uint32_t newest) const;

    void advanceFade();

    double maxAudibleRatio() const;

    // Whether this CPU runs the eight-lane forms of the windows and the voices' sums, and
    // whether this shifter uses them (the same bits as the four-lane forms).
    static bool wideSumsAvailable();
    bool wideSums = wideSumsAvailable();

private:
    static double clampRatio(double ratio);
    // Grain length in samples for a ratio under the fixed / requested / default grain rules.
    double grainLengthFor(double ratio) const;
    void setRequestedGrain(double grainSec);
    void randomiseVoice(Voice& set, int k);
    void randomiseSet(Voice& set);
    static WindowClock startClock(double grainLength);

    // The phase and quarter part of a clock step: true when it crossed a quarter (and
    // crossQuarter has set the rotation pair anew).
    bool stepPhase(WindowClock& c, bool mainClock);

    // advanceClock for the main clock without a pending one; the rotation is left stale.
    void advancePhase(WindowClock& c);

    // n samples of advancePhase. Adding 1 to the phase is exact until it passes a power of
    // two, so stretches that stay below the next one, the next quarter check and the grain
    // end are added at once; the steps between them go one by one.
    void advancePhase(WindowClock& c, int n);

    static std::uint64_t exponentBits(double v);

    // The smallest power of two above a phase in [2^-1022, 2^62); 1 for a phase of 0, whose
    // next step is taken on its own anyway.
    static double nextPowerOfTwoAbove(double phase);

    // The rotation pair as a quarter crossing computes it.
    static void resyncRotation(WindowClock& c);

    // One sample's rotation of a clock's pair (see WindowClock::recent).
    static void rotate(WindowClock& c);

    // One sample of a grain clock. At a quarter boundary the rotation pair is
    // recomputed exactly (no drift) and the voice whose window is at zero restarts.
    void advanceClock(WindowClock& c, bool mainClock);

    void crossQuarter(WindowClock& c, int q, bool mainClock);

    // What the voices of a steady stretch share, sample by sample (after each clock step):
    // the clock and every voice's window. The arrays run on to a whole number of
    // four-sample groups, the extra samples repeating the last clock state.
    struct Stretch {
        static constexpr int kLength = (kMaxRun + 3) / 4 * 4;
        alignas(16) double phase[kLength];
        alignas(16) double rotation[2 * kLength]; // cos, sin of each sample
        alignas(16) float window[4][kLength];
    };

    // Where the voices read during a stretch: each sample's first interpolation point and
    // the fraction of its delay.
    struct Reads {
        alignas(16) std::int32_t from[4][Stretch::kLength];
        alignas(16) float fraction[4][Stretch::kLength];
    };

    // How far pushes may run ahead of the reads: the set's longest possible read must stay
    // clear of the newest writes. A voice's delay moves monotonically between its grain's
    // start and end values, so with both ends within 1 .. mask - 3 no read of a stretch
    // needs the clamp (0 when one lies outside: those samples go through step).
    int steadyLimit();

    // steadyLimit's value and each audible voice's longest delay over its grain, kept until
    // the audible voices, their grain or the history change (forgetReach).
    int steadyMemo = 0;
    bool reachKnown = false;
    double reachPlus5[4] = {};

    void forgetReach() { reachKnown = false; }

    void findReach();

    int computeSteadyLimit() const;

    // Steps the clock through up to limit samples before its next quarter check (rotation
    // only, as advanceClock does there), keeping each step and the voices' windows at it
    // in s; returns the count. The windows take the same operations as the per-sample
    // read, a run of samples at a time.
    int advanceStretch(int limit, Stretch& s);

    // advanceStretch's four chains of rotations (chains: their pairs, oldest first, in and
    // out) over groups groups of four samples into rotation, for the CPUs that run the wide
    // sums: two chains a vector, with the same operations.
    static void rotationsWide(double* chains, double cosStep4, double sinStep4, int groups, double* rotation);

    // advanceStretch's windows of the first count samples of s (a multiple of four) from their
    // rotation pairs, for the CPUs that run the wide sums: eight samples at a time with the
    // same operations.
    static void windowsWide(Stretch& s, int count);

    // The pushes and reads of m samples of a stretch (on this shifter's clock), four samples
    // side by side: first every voice's time and delays, with the operations of the
    // per-sample read, then the Catmull-Rom reads and the windowed sum in the per-sample
    // order.
    void readStretch(const float* x, float* y, int m, const Stretch& s);

    // Each voice's first interpolation point and fraction for the samples of a stretch;
    // returns a non-zero value when some read may run past the buffer end.
    int fillReads(const Voice& voices, std::uint32_t before, int length, const Stretch& s, Reads& reads) const;

    // readStretch for the CPUs that run the wide sums, in one call: fillReads of the four
    // voices in one pass with the operations of fillVoiceAs<Check, TimeKind::tested>, which
    // give every kind's bits (adding a zero offset or subtracting a zero grain is exact, and
    // wrapping an index that stays inside the buffer leaves it as it is), then sumVoices,
    // eight samples at a time with the same operations.
    void readStretchWide(const float* x, float* y, int m, const Stretch& s);

    // One voice of fillReads; Check = return a non-zero value when some read may run past
    // the buffer end (without it the reads are known to stay clear of it, so the indices
    // need no wrapping either).
    template <bool Check>
    int fillVoice(const Voice& voices, int k, double offset, std::uint32_t before, int length, const Stretch& s,
                  Reads& reads) const;

    // How a voice's time follows from the phase over a stretch: the phase itself (no offset,
    // no wrap: adding a zero offset is exact), phase + offset, that less the grain, or
    // tested sample by sample.
    enum class TimeKind { phase, offset, wrapped, tested };

    template <bool Check, TimeKind Kind>
    int fillVoiceAs(const Voice& voices, int k, double offset, std::uint32_t before, int length, const Stretch& s,
                    Reads& reads) const;

    // The windowed sum of the four voices' reads of samples first.. m (first a multiple of
    // four), four samples at a time; Wrap = some read may run past the buffer end.
    template <bool Wrap>
    void sumVoices(float* y, int first, int m, const std::int32_t (*from)[Stretch::kLength],
                   const float (*fraction)[Stretch::kLength], const float (*window)[Stretch::kLength]) const;

    // The four points of a read starting at index from, wrapping around the buffer end.
    static simd::F4 points(const float* b, std::uint32_t mask, std::uint32_t from);

    bool sameClock(PitchShifter& other);
};

// ---- Inline bodies ----

template <bool Audible>
inline float PitchShifter::step(float x)
{
    if (clock.rotationStale)
        resyncRotation(clock);
    buffer.push(x);
    advanceClock(clock, true);
    if (pendingClockActive)
        advanceClock(pendingClock, false);
    float out = 0.0f;
    if constexpr (Audible) {
        if (fadePos < 1.0f)
            out += (1.0f - fadePos) * read(sets[activeSet], clock);
        if (fadePos > 0.0f)
            out += fadePos * read(sets[1 - activeSet], pendingClockActive ? pendingClock : clock);
    }
    advanceFade();
    return Audible ? 0.5f * out : 0.0f;
}

template <bool Audible>
inline void PitchShifter::stepRun(const float* x, float* y, int n)
{
    if constexpr (!Audible) {
        for (int i = 0; i < n; ++i)
            y[i] = step<false>(x[i]);
    } else {
        int i = 0;
        while (i < n) {
            const int m = fading ? 0 : steadyRun(x + i, y + i, n - i);
            i += m;
            if (m == 0 && i < n) { // a sample at a quarter boundary, or a crossfade
                y[i] = step<true>(x[i]);
                ++i;
            }
        }
    }
}

inline void PitchShifter::skipRun(const float* x, int n)
{
    if (fading) { // the crossfade and its clock hand-over go sample by sample
        for (int i = 0; i < n; ++i)
            step<false>(x != nullptr ? x[i] : 0.0f);
        return;
    }
    if (x != nullptr)
        pushRun(buffer, x, n);
    else
        pushZeros(buffer, n);
    advancePhase(clock, n);
}

inline void PitchShifter::skipRunTogether(PitchShifter* const* shifters, int count, const float* x, int n)
{
    const DelayLine& line = shifters[0]->buffer;
    bool together = count <= kMaxTogether;
    for (int j = 0; j < count; ++j) {
        const PitchShifter& p = *shifters[j];
        together = together && !p.fading && p.buffer.mask == line.mask && p.buffer.writeIdx == line.writeIdx;
    }
    if (!together) {
        for (int j = 0; j < count; ++j)
            shifters[j]->skipRun(x, n);
        return;
    }
    const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
    const int first = std::min(n, static_cast<int>(line.mask - start + 1u));
    const std::uint32_t next = (line.writeIdx + static_cast<std::uint32_t>(n)) & line.mask;
    // Each history takes the pushes pushRun would make, each input load serving them all.
    float* to[kMaxTogether];
    for (int j = 0; j < count; ++j)
        to[j] = shifters[j]->buffer.buffer.data();
    const auto copy = [&](std::uint32_t at, const float* from, int m) {
        int i = 0;
        for (; i + 4 <= m; i += 4) {
            const simd::F4 v = simd::load(from + i);
            for (int j = 0; j < count; ++j)
                simd::store(to[j] + at + i, v);
        }
        for (; i < m; ++i)
            for (int j = 0; j < count; ++j)
                to[j][at + static_cast<std::uint32_t>(i)] = from[i];
    };
    copy(start, x, first);
    if (n > first)
        copy(0u, x + first, n - first);
    for (int j = 0; j < count; ++j)
        shifters[j]->buffer.writeIdx = next;
    for (int j = 0; j < count; ++j)
        shifters[j]->advancePhase(shifters[j]->clock, n);
}

inline int PitchShifter::steadyRun(const float* x, float* y, int n)
{
    if (clock.rotationStale)
        resyncRotation(clock);
    Stretch s;
    const int m = advanceStretch(std::min(n, steadyLimit()), s);
    readStretch(x, y, m, s);
    return m;
}

inline void PitchShifter::stepRunPair(PitchShifter& a, PitchShifter& b, const float* xa, const float* xb, float* ya,
                                      float* yb, int n)
{
    PitchShifter* const group[2] = {&a, &b};
    const float* const x[2] = {xa, xb};
    float* const y[2] = {ya, yb};
    stepRunGroup(group, 2, x, y, n);
}

inline void PitchShifter::stepRunGroup(PitchShifter* const* group, int count, const float* const* x, float* const* y,
                                       int n)
{
    PitchShifter& a = *group[0];
    Stretch s;
    int i = 0;
    while (i < n) {
        bool together = !a.fading && count <= kMaxGroup;
        int limit = n - i;
        for (int j = 1; j < count && together; ++j)
            together = !group[j]->fading && a.sameClock(*group[j]);
        if (!together) {
            for (int j = 0; j < count; ++j)
                group[j]->stepRun<true>(x[j] + i, y[j] + i, n - i);
            return;
        }
        for (int j = 0; j < count; ++j)
            limit = std::min(limit, group[j]->steadyLimit());
        const int m = a.advanceStretch(limit, s);
        for (int j = 1; j < count; ++j)
            group[j]->clock = a.clock;
        for (int j = 0; j < count; ++j)
            group[j]->readStretch(x[j] + i, y[j] + i, m, s);
        i += m;
        if (m == 0 && i < n) { // a sample at a quarter boundary
            for (int j = 0; j < count; ++j)
                y[j][i] = group[j]->step<true>(x[j][i]);
            ++i;
        }
    }
}

inline float PitchShifter::read(const Voice& set, const float* windows, const double* times) const
{
    const double maxRead = static_cast<double>(buffer.mask) - 3.0;
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        double d = set.startDelay[k] - times[k] * set.slope[k];
        d = d > 1.0 ? d : 1.0;
        d = d < maxRead ? d : maxRead;
        sum += windows[k] * buffer.tapCubic(static_cast<float>(d));
    }
    return sum;
}

inline float PitchShifter::read(const Voice& voices, const WindowClock& c, std::uint32_t newest) const
{
    using namespace simd;
    // Voice k's time since its grain start: phase + k quarters, wrapped into the grain.
    const double n = c.grainLength;
    const D2 grain = splat(n);
    const D2 quarter = splat(0.25);
    const D2 t01 = subtractWhereAtLeast(splat(c.phase) + simd::set(0.0, n) * quarter, grain);
    const D2 t23 = subtractWhereAtLeast(splat(c.phase) + simd::set(2.0 * n, 3.0 * n) * quarter, grain);
    const D2 lowest = splat(1.0);
    const D2 highest = splat(static_cast<double>(buffer.mask) - 3.0);
    const D2 d01 = min(max(load(voices.startDelay) - t01 * load(voices.slope), lowest), highest);
    const D2 d23 = min(max(load(voices.startDelay + 2) - t23 * load(voices.slope + 2), lowest), highest);
    const F4 delay = toFloats(d01, d23);

    const F4 sample = tapCubic4Horner(buffer, delay, newest);

    // Hann windows from the clock's rotation pair: they always sum to 2.
    const auto cp = static_cast<float>(c.cosPhase);
    const auto sp = static_cast<float>(c.sinPhase);
    const F4 windows = splat(0.5f) + simd::set(cp, sp, cp, sp) * simd::set(-0.5f, 0.5f, 0.5f, -0.5f);
    return runningSum(windows * sample);
}

inline void PitchShifter::advanceFade()
{
    if (!fading)
        return;
    fadePos += fadeStep;
    if (fadePos >= 1.0f) {
        activeSet = 1 - activeSet;
        forgetReach();
        fadePos = 0.0f;
        fading = false;
        if (pendingClockActive) {
            clock = pendingClock;
            pendingClockActive = false;
        }
        setTarget(targetRatio, requestedGrainSec); // a request made during the fade
    }
}

inline double PitchShifter::maxAudibleRatio() const
{
    if (!fading)
        return sets[activeSet].ratio;
    return sets[0].ratio > sets[1].ratio ? sets[0].ratio : sets[1].ratio;
}

inline bool PitchShifter::stepPhase(WindowClock& c, bool mainClock)
{
    c.phase += 1.0;
    bool look = !(c.phase < c.quarterCheck);
    if (c.phase >= c.grainLength) {
        c.phase -= c.grainLength;
        look = true;
    }
    if (look) {
        const int q = static_cast<int>(4.0 * c.phase / c.grainLength);
        // The quarter only grows with the phase until the wrap; one sample short of the
        // next boundary lies far outside the rounding of the division.
        c.quarterCheck = (q + 1) * c.grainLength * 0.25 - 1.0;
        if ((q & 3) != c.quarter) {
            crossQuarter(c, q, mainClock);
            return true;
        }
    }
    return false;
}

inline void PitchShifter::advancePhase(WindowClock& c)
{
    if (!stepPhase(c, true))
        c.rotationStale = true;
}

inline void PitchShifter::advancePhase(WindowClock& c, int n)
{
    // The common case in one test: phase + n in the phase's own binade (so it and every
    // step before it are exact; the phase stays below the grain length, far under 2^52)
    // and below the quarter check and the grain end, where no step would look.
    const double end = c.phase + static_cast<double>(n);
    if (n > 0 && end < c.quarterCheck && end < c.grainLength && exponentBits(end) == exponentBits(c.phase)) {
        c.phase = end;
        c.rotationStale = true;
        return;
    }
    while (n > 0) {
        // Whole steps that keep the phase below the next power of two (exact difference)
        // and, with a sample to spare, below the next quarter check and the grain end.
        const double toTop = nextPowerOfTwoAbove(c.phase) - c.phase;
        const auto wholeToTop = static_cast<long long>(toTop);
        const long long inBinade = static_cast<double>(wholeToTop) == toTop ? wholeToTop - 1 : wholeToTop;
        const long long beforeLimit = static_cast<long long>(std::min(c.quarterCheck, c.grainLength) - c.phase) - 1;
        const long long room = std::min({inBinade, beforeLimit, static_cast<long long>(n)});
        const int steps = room > 0 ? static_cast<int>(room) : 0;
        if (steps > 0) {
            c.phase += static_cast<double>(steps);
            c.rotationStale = true;
            n -= steps;
        } else {
            advancePhase(c);
            --n;
        }
    }
}

inline std::uint64_t PitchShifter::exponentBits(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits >> 52;
}

inline double PitchShifter::nextPowerOfTwoAbove(double phase)
{
    std::uint64_t bits;
    std::memcpy(&bits, &phase, sizeof bits);
    std::uint64_t exponent = bits & 0x7FF0000000000000ull; // phase rounded down to a power of two
    if (exponent == 0)
        return 1.0;
    exponent += 0x0010000000000000ull;
    double top;
    std::memcpy(&top, &exponent, sizeof top);
    return top;
}

inline void PitchShifter::resyncRotation(WindowClock& c)
{
    const double angle = 2.0 * M_PI * c.phase / c.grainLength;
    c.cosPhase = std::cos(angle);
    c.sinPhase = std::sin(angle);
    c.rotationStale = false;
    c.sinceExact = 0;
    simd::store(c.recent[0], simd::set(c.cosPhase, c.sinPhase));
}

inline void PitchShifter::rotate(WindowClock& c)
{
    using namespace simd;
    // (cp cs + sp (-ss), sp cs + cp ss): the rotation's two products, summed as
    // cp cs - sp ss and cp ss + sp cs; kept whole so that no load waits on halves.
    const std::int32_t j = c.sinceExact;
    const bool single = j < 3;
    const D2 from = load(c.recent[(single ? j : j + 1) & 3]);
    const double ss = single ? c.sinStep : c.sinStep4;
    const D2 to = from * splat(single ? c.cosStep : c.cosStep4) + swapDoubles(from) * simd::set(-ss, ss);
    double* kept = c.recent[(j + 1) & 3];
    store(kept, to);
    c.cosPhase = kept[0];
    c.sinPhase = kept[1];
    c.sinceExact = j + 1; // an exact pair comes at least once a quarter grain
}

inline void PitchShifter::advanceClock(WindowClock& c, bool mainClock)
{
    if (stepPhase(c, mainClock))
        return;
    rotate(c);
}

inline int PitchShifter::steadyLimit()
{
    if (!reachKnown)
        findReach();
    return steadyMemo;
}

inline void PitchShifter::findReach()
{
    const Voice& voices = sets[activeSet];
    const double n = clock.grainLength;
    for (int k = 0; k < 4; ++k)
        reachPlus5[k] = std::max(voices.startDelay[k], voices.startDelay[k] - n * voices.slope[k]) + 5.0;
    steadyMemo = computeSteadyLimit();
    reachKnown = true;
}

inline int PitchShifter::computeSteadyLimit() const
{
    const Voice& voices = sets[activeSet];
    double reach = 0.0;
    bool inside = true;
    for (int k = 0; k < 4; ++k) {
        const double atEnd = voices.startDelay[k] - clock.grainLength * voices.slope[k];
        reach = std::max({reach, voices.startDelay[k], atEnd});
        inside = inside && voices.startDelay[k] >= 1.0 && atEnd >= 1.0;
    }
    const double spare = static_cast<double>(buffer.mask) - 3.0 - reach;
    if (!inside)
        return 0;
    return spare >= kMaxRun ? kMaxRun : (spare > 0.0 ? static_cast<int>(spare) : 0);
}

inline int PitchShifter::advanceStretch(int limit, Stretch& s)
{
    // Steps that stay a sample clear of the quarter check and the grain end (the phase
    // moves by 1 up to a rounding far below that margin) need no test; the last few
    // are tested one by one.
    const long long clear = static_cast<long long>(std::min(clock.quarterCheck, clock.grainLength) - clock.phase) - 1;
    const int unchecked = static_cast<int>(std::max(0LL, std::min(clear, static_cast<long long>(limit))));
    using namespace simd;
    WindowClock& ck = clock;
    int m = 0;
    const auto single = [&] {
        ck.phase += 1.0;
        rotate(ck);
        s.phase[m] = ck.phase;
        store(s.rotation + 2 * m, load(ck.recent[ck.sinceExact & 3]));
        ++m;
    };
    while (m < unchecked && ck.sinceExact < 3)
        single();
    if (unchecked - m >= 4) {
        // Four chains of rotations, the oldest pair first: (cp cs + sp (-ss), sp cs + cp ss)
        // are the two products of rotate, summed as it sums them. A whole phase plus a
        // whole count is exact, as the ones added one at a time are.
        const std::int32_t j = ck.sinceExact;
        D2 r[4];
        for (int q = 0; q < 4; ++q)
            r[q] = load(ck.recent[(j + 1 + q) & 3]);
        const D2 cs = splat(ck.cosStep4);
        const D2 ss = simd::set(-ck.sinStep4, ck.sinStep4);
        const double start = ck.phase;
        // The phase lies in [0, grain): a round trip through an integer keeps exactly the
        // whole ones, in fewer steps than floor without SSE4.1.
        const bool whole = static_cast<double>(static_cast<long long>(start)) == start;
        const int groups = (unchecked - m) / 4;
        if (wideSums) {
            double chains[8];
            for (int q = 0; q < 4; ++q)
                store(chains + 2 * q, r[q]);
            rotationsWide(chains, ck.cosStep4, ck.sinStep4, groups, s.rotation + 2 * m);
            for (int q = 0; q < 4; ++q)
                r[q] = load(chains + 2 * q);
            m += 4 * groups;
        } else {
            for (int g = 0; g < groups; ++g, m += 4) {
                for (int q = 0; q < 4; ++q) {
                    r[q] = r[q] * cs + swapDoubles(r[q]) * ss;
                    store(s.rotation + 2 * (m + q), r[q]);
                }
            }
        }
        const int first = m - 4 * groups;
        if (whole) {
            for (int i = first; i < m; ++i)
                s.phase[i] = start + static_cast<double>(i - first + 1);
            ck.phase = s.phase[m - 1];
        } else {
            for (int i = first; i < m; ++i) {
                ck.phase += 1.0;
                s.phase[i] = ck.phase;
            }
        }
        const std::int32_t next = j + 4 * groups;
        for (int q = 0; q < 4; ++q)
            store(ck.recent[(next + 1 + q) & 3], r[q]);
        ck.sinceExact = next;
        ck.cosPhase = s.rotation[2 * (m - 1)];
        ck.sinPhase = s.rotation[2 * (m - 1) + 1];
    }
    while (m < unchecked)
        single();
    while (m < limit) {
        const double next = ck.phase + 1.0;
        if (!(next < ck.quarterCheck) || next >= ck.grainLength)
            break;
        single();
    }
    const D2 rot = load(clock.recent[clock.sinceExact & 3]);
    if (m == 0)
        return 0;
    const int groups = (m + 3) / 4;
    for (int i = m; i < 4 * groups; ++i) {
        s.phase[i] = s.phase[m - 1];
        store(s.rotation + 2 * i, rot);
    }

    if (wideSums) {
        windowsWide(s, 4 * groups);
        return m;
    }
    const F4 half = splat(0.5f);
    const F4 minusHalf = splat(-0.5f);
    for (int i = 0; i < 4 * groups; i += 4) {
        F4 c, sn;
        deinterleave(toFloats(load(s.rotation + 2 * i), load(s.rotation + 2 * i + 2)),
                     toFloats(load(s.rotation + 2 * i + 4), load(s.rotation + 2 * i + 6)), c, sn);
        store(s.window[0] + i, half + c * minusHalf);
        store(s.window[1] + i, half + sn * half);
        store(s.window[2] + i, half + c * half);
        store(s.window[3] + i, half + sn * minusHalf);
    }
    return m;
}

inline void PitchShifter::readStretch(const float* x, float* y, int m, const Stretch& s)
{
    if (m <= 0)
        return;
    if (wideSums) {
        readStretchWide(x, y, m, s);
        return;
    }
    const std::uint32_t before = buffer.writeIdx;
    pushRun(buffer, x, m);
    const Voice& voices = sets[activeSet];
    const int length = (m + 3) / 4 * 4;
    if (!reachKnown)
        findReach();
    Reads reads;
    if (fillReads(voices, before, length, s, reads) != 0) {
        sumVoices<true>(y, 0, m, reads.from, reads.fraction, s.window);
        return;
    }
    sumVoices<false>(y, 0, m, reads.from, reads.fraction, s.window);
}

inline int PitchShifter::fillReads(const Voice& voices, std::uint32_t before, int length, const Stretch& s,
                                   Reads& reads) const
{
    const bool endClear = before + static_cast<std::uint32_t>(length) <= buffer.mask;
    const double from = static_cast<double>(before);
    const double n = clock.grainLength;
    const double offset[4] = {0.0 * 0.25, n * 0.25, (2.0 * n) * 0.25, (3.0 * n) * 0.25};
    int beyond = 0;
    for (int k = 0; k < 4; ++k) {
        // Every delay of the voice over the stretch (the padding samples' too) lies within
        // 1 .. reach (see steadyLimit) and truncates to at most reach + 2 even after the
        // conversion to float; when the points from before - reach - 3 to before + length
        // all lie inside the buffer, none of its reads wraps and the test can go.
        const bool clear = endClear && from >= reachPlus5[k];
        beyond |= clear ? fillVoice<false>(voices, k, offset[k], before, length, s, reads)
                        : fillVoice<true>(voices, k, offset[k], before, length, s, reads);
    }
    return beyond;
}

template <bool Check>
inline int PitchShifter::fillVoice(const Voice& voices, int k, double offset, std::uint32_t before, int length,
                                   const Stretch& s, Reads& reads) const
{
    // The phases of a stretch only grow, and so do their sums with the offset: when the
    // first and the last agree on the wrap into the grain, every sample does.
    const double n = clock.grainLength;
    const bool wrapFirst = s.phase[0] + offset >= n;
    const bool wrapLast = s.phase[length - 1] + offset >= n;
    if (wrapFirst != wrapLast)
        return fillVoiceAs<Check, TimeKind::tested>(voices, k, offset, before, length, s, reads);
    if (wrapFirst)
        return fillVoiceAs<Check, TimeKind::wrapped>(voices, k, offset, before, length, s, reads);
    if (offset == 0.0)
        return fillVoiceAs<Check, TimeKind::phase>(voices, k, offset, before, length, s, reads);
    return fillVoiceAs<Check, TimeKind::offset>(voices, k, offset, before, length, s, reads);
}

template <bool Check, PitchShifter::TimeKind Kind>
inline int PitchShifter::fillVoiceAs(const Voice& voices, int k, double offset, std::uint32_t before, int length,
                                     const Stretch& s, Reads& reads) const
{
    using namespace simd;
    const D2 grain = splat(clock.grainLength);
    const D2 o = splat(offset);
    const D2 start = splat(voices.startDelay[k]);
    const D2 slope = splat(voices.slope[k]);
    const I4 maskLanes = splat(buffer.mask);
    const I4 lastWhole = splat(buffer.mask - 3u); // a read from further on wraps around the buffer end
    const I4 four = splat(4u);
    const auto timeOf = [&](D2 phase) {
        if constexpr (Kind == TimeKind::phase)
            return phase;
        else if constexpr (Kind == TimeKind::offset)
            return phase + o;
        else if constexpr (Kind == TimeKind::wrapped)
            return (phase + o) - grain;
        else
            return subtractWhereAtLeast(phase + o, grain);
    };
    int beyond = 0;
    // Sample i reads back from newest = before + 1 + i; its four points start two
    // before the whole delay.
    I4 first = splat(before - 1u) + setInts(0, 1, 2, 3);
    for (int i = 0; i < length; i += 4) {
        // Voice k's time since its grain start: phase + k quarters, wrapped into the grain.
        const D2 t01 = timeOf(load(s.phase + i));
        const D2 t23 = timeOf(load(s.phase + i + 2));
        // Within the read limits (see steadyLimit): the clamp would change nothing.
        const F4 delay = toFloats(start - t01 * slope, start - t23 * slope);
        const I4 whole = truncate(delay);
        store(reads.fraction[k] + i, delay - toFloat(whole));
        if constexpr (Check) {
            const I4 at = (first - whole) & maskLanes;
            beyond |= greaterMask(at, lastWhole);
            store(reads.from[k] + i, at);
        } else {
            store(reads.from[k] + i, first - whole);
        }
        first = first + four;
    }
    return beyond;
}

template <bool Wrap>
inline void PitchShifter::sumVoices(float* y, int first, int m, const std::int32_t (*from)[Stretch::kLength],
                                    const float (*fraction)[Stretch::kLength],
                                    const float (*window)[Stretch::kLength]) const
{
    using namespace simd;
    const float* b = buffer.buffer.data();
    const std::uint32_t mask = buffer.mask;
    const F4 gain = splat(1.0f - fadePos);
    const F4 zero = splat(0.0f);
    const F4 half = splat(0.5f);
    for (int i = first; i < m; i += 4) {
        F4 sum = zero;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 4
#endif
        for (int k = 0; k < 4; ++k) {
            const std::int32_t* at = from[k] + i;
            F4 p0, p1, p2, p3;
            if constexpr (!Wrap) {
                // Points 0, 1 and 2, 3 of two samples per load pair, split into
                // p0 = y(n-2), ..., p3 = y(n+1) of every sample.
                const float* r0 = b + at[0];
                const float* r1 = b + at[1];
                const float* r2 = b + at[2];
                const float* r3 = b + at[3];
                deinterleave(loadTwoPairs(r0, r1), loadTwoPairs(r2, r3), p0, p1);
                deinterleave(loadTwoPairs(r0 + 2, r1 + 2), loadTwoPairs(r2 + 2, r3 + 2), p2, p3);
            } else {
                p0 = points(b, mask, static_cast<std::uint32_t>(at[0]));
                p1 = points(b, mask, static_cast<std::uint32_t>(at[1]));
                p2 = points(b, mask, static_cast<std::uint32_t>(at[2]));
                p3 = points(b, mask, static_cast<std::uint32_t>(at[3]));
                transpose(p0, p1, p2, p3); // p0 = y(n-2), ..., p3 = y(n+1) of every sample
            }
            sum = sum + load(window[k] + i) * catmullRom4(p0, p1, p2, p3, load(fraction[k] + i));
        }
        const F4 out = half * (zero + gain * sum);
        if (i + 4 <= m) {
            store(y + i, out);
        } else {
            alignas(16) float tail[4];
            store(tail, out);
            y[i] = tail[0]; // at most three left (no library call for them)
            if (i + 1 < m)
                y[i + 1] = tail[1];
            if (i + 2 < m)
                y[i + 2] = tail[2];
        }
    }
}

inline simd::F4 PitchShifter::points(const float* b, std::uint32_t mask, std::uint32_t from)
{
    if (from <= mask - 3u)
        return simd::load(b + from);
    return simd::set(b[from], b[(from + 1u) & mask], b[(from + 2u) & mask], b[(from + 3u) & mask]);
}

inline bool PitchShifter::sameClock(PitchShifter& other)
{
    if (clock.rotationStale)
        resyncRotation(clock);
    if (other.clock.rotationStale)
        resyncRotation(other.clock);
    const WindowClock& p = clock;
    const WindowClock& q = other.clock;
    // Bit for bit, as the fields' bytes compare, with one test at the end.
    const auto bits = [](double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        return u;
    };
    const auto differ = [&](double u, double v) { return bits(u) ^ bits(v); };
    std::uint64_t any = differ(p.grainLength, q.grainLength) | differ(p.phase, q.phase) | differ(p.cosPhase, q.cosPhase)
        | differ(p.sinPhase, q.sinPhase) | differ(p.cosStep, q.cosStep) | differ(p.sinStep, q.sinStep)
        | differ(p.quarterCheck, q.quarterCheck) | differ(p.cosStep4, q.cosStep4) | differ(p.sinStep4, q.sinStep4);
    for (int r = 0; r < 4; ++r)
        any |= differ(p.recent[r][0], q.recent[r][0]) | differ(p.recent[r][1], q.recent[r][1]);
    return any == 0 && p.quarter == q.quarter && p.sinceExact == q.sinceExact;
}

} // namespace kelvo
