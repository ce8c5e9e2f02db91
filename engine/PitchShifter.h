#pragma once
// Grain pitch shifter: four Hann-windowed grain voices, a quarter grain apart,
// read the input history at moving delays. Ratio or grain changes crossfade
// from the audible voice set to a second one over one grain of the new set.

#include "dsp/DelayBlock.h"
#include "dsp/DelayLine.h"
#include "dsp/Simd.h"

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
    };

    static constexpr double kMinDownRatio = 0.5;
    static constexpr double kMaxDownRatio = 0.9438743126816934; // 2^(-1/12)
    static constexpr double kMinRatio = 1.0594630943592953;     // 2^(1/12)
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
    float step(float x)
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

    // n samples of step<Audible>, y[i] the outputs (unused when not audible).
    template <bool Audible>
    void stepRun(const float* x, float* y, int n)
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

    // n silent samples: the history, the grain clock and the random grain sequence move on
    // exactly as under step<false>, but the clock's rotation pair is not stepped; it is
    // recomputed from the phase when next needed (the same value up to the rounding that
    // the rotation would have collected). x = nullptr pushes zeros.
    void skipRun(const float* x, int n)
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

    // Longest stretch steadyRun takes at once.
    static constexpr int kMaxRun = 64;

    // Outside a crossfade, the samples before the clock's next quarter check run in two
    // passes: first every sample's push and clock step, then all their reads, which no
    // longer wait on one another. Returns how many samples it took (0: the next one is a
    // boundary sample, to go through step). The pushes run ahead of the reads, so the
    // stretch also ends before a write could reach what a read of it still needs.
    int steadyRun(const float* x, float* y, int n)
    {
        if (clock.rotationStale)
            resyncRotation(clock);
        const int m = advanceTrack(std::min(n, steadyLimit()));
        readTrack(x, y, m, track);
        return m;
    }

    // stepRun<true> of two shifters whose grain clocks agree (the left and right voices of
    // a pair): the clock is stepped once for both.
    static void stepRunPair(PitchShifter& a, PitchShifter& b, const float* xa, const float* xb, float* ya, float* yb,
                            int n)
    {
        int i = 0;
        while (i < n) {
            if (a.fading || b.fading || !a.sameClock(b)) {
                a.stepRun<true>(xa + i, ya + i, n - i);
                b.stepRun<true>(xb + i, yb + i, n - i);
                return;
            }
            const int m = a.advanceTrack(std::min({n - i, a.steadyLimit(), b.steadyLimit()}));
            b.clock = a.clock;
            a.readTrack(xa + i, ya + i, m, a.track);
            b.readTrack(xb + i, yb + i, m, a.track);
            i += m;
            if (m == 0 && i < n) { // a sample at a quarter boundary
                ya[i] = a.step<true>(xa[i]);
                yb[i] = b.step<true>(xb[i]);
                ++i;
            }
        }
    }

    // The windowed sum of the set's four voices; voice k's time and window as given.
    float read(const Voice& set, const float* windows, const double* times) const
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

    // The same sum with the times and windows of a clock, the four voices side by side,
    // reading as if the newest sample were at newest.
    float read(const Voice& voices, const WindowClock& c) const { return read(voices, c, buffer.writeIdx); }
    float read(const Voice& voices, const WindowClock& c, std::uint32_t newest) const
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

        const F4 sample = tapCubic4(buffer, delay, newest);

        // Hann windows from the clock's rotation pair: they always sum to 2.
        const auto cp = static_cast<float>(c.cosPhase);
        const auto sp = static_cast<float>(c.sinPhase);
        const F4 windows = splat(0.5f) + simd::set(cp, sp, cp, sp) * simd::set(-0.5f, 0.5f, 0.5f, -0.5f);
        return runningSum(windows * sample);
    }

    void advanceFade()
    {
        if (!fading)
            return;
        fadePos += fadeStep;
        if (fadePos >= 1.0f) {
            activeSet = 1 - activeSet;
            fadePos = 0.0f;
            fading = false;
            if (pendingClockActive) {
                clock = pendingClock;
                pendingClockActive = false;
            }
            setTarget(targetRatio, requestedGrainSec); // a request made during the fade
        }
    }

    double maxAudibleRatio() const
    {
        if (!fading)
            return sets[activeSet].ratio;
        return sets[0].ratio > sets[1].ratio ? sets[0].ratio : sets[1].ratio;
    }

private:
    static double clampRatio(double ratio);
    // Grain length in samples for a ratio under the fixed / requested / default grain rules.
    double grainLengthFor(double ratio) const;
    void setRequestedGrain(double grainSec);
    void randomiseVoice(Voice& set, int k);
    void randomiseSet(Voice& set);
    static WindowClock startClock(double grainLength);

    // The phase and quarter part of advanceClock for the main clock without a pending one;
    // the rotation is left stale.
    void advancePhase(WindowClock& c)
    {
        c.phase += 1.0;
        bool look = !(c.phase < c.quarterCheck);
        if (c.phase >= c.grainLength) {
            c.phase -= c.grainLength;
            look = true;
        }
        if (look) {
            const int q = static_cast<int>(4.0 * c.phase / c.grainLength);
            c.quarterCheck = (q + 1) * c.grainLength * 0.25 - 1.0;
            if ((q & 3) != c.quarter) {
                crossQuarter(c, q, true);
                return;
            }
        }
        c.rotationStale = true;
    }

    // n samples of advancePhase. Adding 1 to the phase is exact until it passes a power of
    // two, so stretches that stay below the next one, the next quarter check and the grain
    // end are added at once; the steps between them go one by one.
    void advancePhase(WindowClock& c, int n)
    {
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

    // The smallest power of two above a phase in [2^-1022, 2^62); 1 for a phase of 0, whose
    // next step is taken on its own anyway.
    static double nextPowerOfTwoAbove(double phase)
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

    // The rotation pair as a quarter crossing computes it.
    static void resyncRotation(WindowClock& c)
    {
        const double angle = 2.0 * M_PI * c.phase / c.grainLength;
        c.cosPhase = std::cos(angle);
        c.sinPhase = std::sin(angle);
        c.rotationStale = false;
    }

    // One sample of a grain clock. At a quarter boundary the rotation pair is
    // recomputed exactly (no drift) and the voice whose window is at zero restarts.
    void advanceClock(WindowClock& c, bool mainClock)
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
                return;
            }
        }
        const double cp = c.cosPhase;
        const double sp = c.sinPhase;
        c.cosPhase = cp * c.cosStep - sp * c.sinStep;
        c.sinPhase = cp * c.sinStep + sp * c.cosStep;
    }

    void crossQuarter(WindowClock& c, int q, bool mainClock);

    // The clock at every sample of a steady stretch (after its step).
    struct Track {
        double phase[kMaxRun], cosPhase[kMaxRun], sinPhase[kMaxRun];
    };
    Track track;

    // How far pushes may run ahead of the reads: the set's longest possible read must stay
    // clear of the newest writes.
    int steadyLimit() const
    {
        const Voice& voices = sets[activeSet];
        double reach = 0.0;
        for (int k = 0; k < 4; ++k)
            reach = std::max({reach, voices.startDelay[k], voices.startDelay[k] - clock.grainLength * voices.slope[k]});
        const double spare = static_cast<double>(buffer.mask) - 3.0 - reach;
        return spare >= kMaxRun ? kMaxRun : (spare > 0.0 ? static_cast<int>(spare) : 0);
    }

    // Steps the clock through up to limit samples before its next quarter check (rotation
    // only, as advanceClock does there), keeping each step in track; returns the count.
    int advanceTrack(int limit)
    {
        int m = 0;
        for (; m < limit; ++m) {
            const double next = clock.phase + 1.0;
            if (!(next < clock.quarterCheck) || next >= clock.grainLength)
                break;
            clock.phase = next;
            const double cp = clock.cosPhase;
            const double sp = clock.sinPhase;
            clock.cosPhase = cp * clock.cosStep - sp * clock.sinStep;
            clock.sinPhase = cp * clock.sinStep + sp * clock.cosStep;
            track.phase[m] = next;
            track.cosPhase[m] = clock.cosPhase;
            track.sinPhase[m] = clock.sinPhase;
        }
        return m;
    }

    // The pushes and reads of m tracked samples (clock steps from steps).
    void readTrack(const float* x, float* y, int m, const Track& steps)
    {
        const std::uint32_t before = buffer.writeIdx;
        pushRun(buffer, x, m);
        const Voice& voices = sets[activeSet];
        WindowClock at = clock;
        for (int k = 0; k < m; ++k) {
            at.phase = steps.phase[k];
            at.cosPhase = steps.cosPhase[k];
            at.sinPhase = steps.sinPhase[k];
            float out = 0.0f;
            out += (1.0f - fadePos) * read(voices, at, (before + 1u + static_cast<std::uint32_t>(k)) & buffer.mask);
            y[k] = 0.5f * out;
        }
    }

    bool sameClock(PitchShifter& other)
    {
        if (clock.rotationStale)
            resyncRotation(clock);
        if (other.clock.rotationStale)
            resyncRotation(other.clock);
        const WindowClock& p = clock;
        const WindowClock& q = other.clock;
        const double mine[7] = {p.grainLength, p.phase, p.cosPhase, p.sinPhase, p.cosStep, p.sinStep, p.quarterCheck};
        const double theirs[7] = {q.grainLength, q.phase, q.cosPhase, q.sinPhase, q.cosStep, q.sinStep, q.quarterCheck};
        return p.quarter == q.quarter && std::memcmp(mine, theirs, sizeof mine) == 0;
    }
};

} // namespace kelvo
