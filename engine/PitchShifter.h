#pragma once
// Grain pitch shifter: four Hann-windowed grain voices, a quarter grain apart,
// read the input history at moving delays. Ratio or grain changes crossfade
// from the audible voice set to a second one over one grain of the new set.

#include "dsp/DelayLine.h"

#include <cstdint>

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
        buffer.push(x);
        advanceClock(clock, true);
        if (pendingClockActive)
            advanceClock(pendingClock, false);
        float out = 0.0f;
        if constexpr (Audible) {
            float windows[4];
            double times[4];
            if (fadePos < 1.0f) {
                clockTaps(clock, windows, times);
                out += (1.0f - fadePos) * read(sets[activeSet], windows, times);
            }
            if (fadePos > 0.0f) {
                clockTaps(pendingClockActive ? pendingClock : clock, windows, times);
                out += fadePos * read(sets[1 - activeSet], windows, times);
            }
        }
        advanceFade();
        return Audible ? 0.5f * out : 0.0f;
    }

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

    // Voice k's time since its grain start and its Hann window, from the clock's rotation pair.
    static void clockTaps(const WindowClock& c, float* windows, double* times)
    {
        const float cp = static_cast<float>(c.cosPhase);
        const float sp = static_cast<float>(c.sinPhase);
        windows[0] = 0.5f - 0.5f * cp;
        windows[1] = 0.5f + 0.5f * sp;
        windows[2] = 0.5f + 0.5f * cp;
        windows[3] = 0.5f - 0.5f * sp;
        const double n = c.grainLength;
        for (int k = 0; k < 4; ++k) {
            double t = c.phase + k * n / 4.0;
            if (t >= n)
                t -= n;
            times[k] = t;
        }
    }

    // One sample of a grain clock. At a quarter boundary the rotation pair is
    // recomputed exactly (no drift) and the voice whose window is at zero restarts.
    void advanceClock(WindowClock& c, bool mainClock)
    {
        c.phase += 1.0;
        if (c.phase >= c.grainLength)
            c.phase -= c.grainLength;
        const int q = static_cast<int>(4.0 * c.phase / c.grainLength);
        if ((q & 3) == c.quarter) {
            const double cp = c.cosPhase;
            const double sp = c.sinPhase;
            c.cosPhase = cp * c.cosStep - sp * c.sinStep;
            c.sinPhase = cp * c.sinStep + sp * c.cosStep;
            return;
        }
        crossQuarter(c, q, mainClock);
    }

    void crossQuarter(WindowClock& c, int q, bool mainClock);
};

} // namespace kelvo
