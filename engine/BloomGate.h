#pragma once
// Bloom envelope from the dry input: rises while a sound is sustained, is
// pushed back by fresh onsets and falls when the input stops. A cheap per-sample
// detector collects peaks; the control tick turns them into levels, onsets and
// a gate with hysteresis and hold, and steps the envelope.

#include "dsp/SvfTPT.h"

#include <cmath>

namespace kelvo {

class BloomGate {
public:
    static constexpr int kHistorySize = 64;
    static constexpr int kSmoothHistorySize = 512;

    double sampleRate = 48000.0;
    float tickSeconds = 0.0f;
    double controlRate = 1500.0;
    float peakDecayDb = 0.0f;
    float levelFallCoef = 0.0f;
    float levelRiseCoef = 0.0f;
    float attackCoef = 0.0f;
    float openReleaseCoef = 0.0f;
    float sustainCap = 0.0f;
    float releaseCoef = 0.0f;
    double releaseSec = 0.3;
    double releaseScale = 0.1;
    double releaseMax = 0.3;
    float smoothCoef = 0.0f;
    float bloomTime = 0.0f;
    SvfTPT hpL;
    SvfTPT hpR;
    float peakBroad = 0.0f;
    float peakHigh = 0.0f;
    float levelDb = -120.0f;
    float levelHighDb = -120.0f;
    float smoothedDb = -120.0f;
    float historyBroad[kHistorySize] = {};
    float historyHigh[kHistorySize] = {};
    float smoothHistory[kSmoothHistorySize] = {};
    int smoothHistoryIdx = 0;
    int smoothLookback = 1;
    int historyIdx = 0;
    int historyLookback = 1;
    float cooldown = 0.0f;
    float floorDb = -120.0f;
    bool gateOpen = false;
    float closeTimer = 0.0f;
    float sustain = 0.0f;
    float envelope = 0.0f;
    float smoothedEnvelope = 0.0f;

    void prepare(double sampleRate, int controlPeriod);
    void reset();
    void setParams(float bloom, float bloomScale);
    void setRelease(double releaseScale, double releaseMax);
    void setLoopDecay(double loopT60);
    void control();

    // Per input sample, also while the engine sleeps; returns max(|xL|, |xR|).
    float detect(float xL, float xR)
    {
        const float hL = hpL.highPass(xL);
        const float hR = hpR.highPass(xR);
        // Magnitudes are never -0 and the engine's inputs are finite, so a plain larger-of
        // picks what fmax would.
        const float broad = larger(std::fabs(xL), std::fabs(xR));
        peakBroad = larger(peakBroad, broad);
        peakHigh = larger(peakHigh, larger(std::fabs(hL), std::fabs(hR)));
        smoothedEnvelope = envelope + (smoothedEnvelope - envelope) * smoothCoef;
        return broad;
    }

    // n samples of detect(0, 0). Once the high-pass states have rung out to zero the
    // peaks cannot move, and only the smoothed envelope may still be on its way.
    void detectSilence(int n)
    {
        if (hpL.ic1eq != 0.0f || hpL.ic2eq != 0.0f || hpR.ic1eq != 0.0f || hpR.ic2eq != 0.0f) {
            for (int i = 0; i < n; ++i)
                detect(0.0f, 0.0f);
            return;
        }
        for (int i = 0; i < n && smoothedEnvelope != envelope; ++i)
            smoothedEnvelope = envelope + (smoothedEnvelope - envelope) * smoothCoef;
    }

    void flushState();

private:
    // fmax for operands that are not not-a-number.
    static float larger(float a, float b) { return a < b ? b : a; }

    // The extreme of a history ring's newest `span` entries, kept between ticks: it is
    // looked for again only once the entry holding it has left the span.
    struct Extreme {
        float value = -120.0f;
        int age = 0; // entries written after the one holding it

        template <int Size>
        float lowest(const float (&ring)[Size], int next, int span)
        {
            if (age >= span)
                rescan<false>(ring, next, span);
            return value;
        }
        template <int Size>
        float highest(const float (&ring)[Size], int next, int span)
        {
            if (age >= span)
                rescan<true>(ring, next, span);
            return value;
        }
        // After each write; for a minimum (the default) or a maximum.
        void pushed(float v, bool highestKind = false)
        {
            if (highestKind ? v >= value : v <= value) {
                value = v;
                age = 0;
            } else {
                ++age;
            }
        }
        template <bool Highest, int Size>
        void rescan(const float (&ring)[Size], int next, int span)
        {
            value = ring[(next - 1) & (Size - 1)];
            age = 0;
            for (int i = 1; i < span; ++i) {
                const float v = ring[(next - 1 - i) & (Size - 1)];
                if (Highest ? v > value : v < value) {
                    value = v;
                    age = i;
                }
            }
        }
    };
    Extreme lowestBroad, lowestHigh, highestSmooth;
};

} // namespace kelvo
