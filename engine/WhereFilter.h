#pragma once
// Stereo band cut: a fourth-order Butterworth high-pass at the low edge followed by a
// fourth-order Butterworth low-pass at the high edge. Edges glide in log2 frequency at
// control rate, coefficients ramp per sample, and the filter crossfades itself in and
// out over 30 ms so that at the full range it is switched off and colours nothing.

#include "engine/dsp/SvfLanes.h"
#include "engine/dsp/SvfTPT.h"

namespace kelvo {

struct WhereFilter {
    static constexpr float kLog2FullLow = 4.321928f; // log2(20)
    static constexpr float kLog2FullHigh = 14.287712f; // log2(20000)

    double sampleRate = 48000.0;
    SvfTPT hp1L, hp2L, hp1R, hp2R, lp1L, lp2L, lp1R, lp2R;
    float targetLog2Low = kLog2FullLow;
    float targetLog2High = kLog2FullHigh;
    float currentLog2Low = kLog2FullLow;
    float currentLog2High = kLog2FullHigh;
    float smoothCoef = 0.0f;
    float mix = 0.0f;
    float mixStep = 0.0f;
    float rampTarget[12] = {};
    float rampDelta[12] = {};
    int controlPeriod = 1;
    int rampRemaining = 0;
    bool enabled = false;

    // A disabled full-range filter: it passes audio unchanged until a narrower range is set.
    WhereFilter() { prepare(48000.0, 32); }

    void prepare(double rate, int period);
    void reset();
    void setRange(float lowHz, float highHz, bool snap);
    void control();
    void idle();
    void flushState();

    // Coefficients of the four left sections (hp1, hp2, lp1, lp2) for the current edges.
    void designInto(SvfTPT (&sections)[4]) const;

    bool isFullRange() const { return targetLog2Low <= kLog2FullLow && targetLog2High >= kLog2FullHigh; }

    // One step of the per-sample coefficient ramp; the right sections follow the left ones.
    void rampStep();

    // One sample in place; the engine calls it only while `enabled`.
    void process(float& left, float& right);

    // n samples of process while enabled (the engine's check before every sample): outside
    // a coefficient ramp and a fade-out the two channels run side by side.
    void processRun(float* left, float* right, int n);

    // processRun of two filters at once, a on aL/aR in lanes 0 and 1 and b on bL/bR in
    // lanes 2 and 3, when both are enabled and steady; otherwise one after the other.
    static void processRunPair(WhereFilter& a, float* aL, float* aR, WhereFilter& b, float* bL, float* bR, int n);

    // Whether this CPU runs the cascade's eight sections in one eight-lane vector, and whether
    // this filter does (the same bits as the two four-lane vectors).
    static bool wideCascadeAvailable();
    bool wideCascade = wideCascadeAvailable();

private:
    static constexpr int kPiece = 64;

    // The four sections of both channels over n samples, x into z. The high-pass pair runs
    // in one vector (hp1L, hp1R, hp2L, hp2R) and the low-pass pair in another, each section
    // one sample behind the one before it, so that one step ticks all eight; the samples
    // the skew leaves over at either end go through the sections one by one.
    void cascadeRun(const float* xL, const float* xR, float* zL, float* zR, int n);
    // cascadeRun and mixIn of n <= kPiece samples in place, the cascade in one eight-lane
    // vector, each section two samples behind the one before it.
    void cascadeRunWide(float* left, float* right, int n);
    // The four sections of a and b (lanes: aL, aR, bL, bR) over n >= 1 samples, xs into zs
    // (one row per sample): the high-pass pair and the low-pass pair each in one eight-lane
    // vector, each section two samples behind the one before it, as cascadeRunWide does.
    static void pairCascadeWide(WhereFilter& a, WhereFilter& b, const float* const (&xs)[4], float (*zs)[4], int n);
    // The crossfades of a (on io[0], io[1]) and b (io[2], io[3]) with zs, back in the signals' order.
    static void mixInPair(WhereFilter& a, WhereFilter& b, float* const (&io)[4], const float (*zs)[4], int n);
    // The crossfade of n samples of the input with their filtered versions z.
    void mixIn(float* left, float* right, const float* zL, const float* zR, int n);

    // No coefficient ramp and no fade-out: the two channels can run side by side.
    bool steady() const;

    void applyDesign();
    void copyLeftToRight();
};

// ---- Inline bodies ----

inline void WhereFilter::rampStep()
{
    --rampRemaining;
    SvfTPT* left[4] = {&hp1L, &hp2L, &lp1L, &lp2L};
    for (int s = 0; s < 4; ++s) {
        float* c[3] = {&left[s]->a1, &left[s]->a2, &left[s]->a3};
        for (int j = 0; j < 3; ++j)
            *c[j] = rampRemaining == 0 ? rampTarget[3 * s + j] : *c[j] + rampDelta[3 * s + j];
    }
    copyLeftToRight();
}

inline void WhereFilter::process(float& left, float& right)
{
    if (rampRemaining > 0)
        rampStep();
    const float zL = lp2L.lowPass(lp1L.lowPass(hp2L.highPass(hp1L.highPass(left))));
    const float zR = lp2R.lowPass(lp1R.lowPass(hp2R.highPass(hp1R.highPass(right))));
    if (isFullRange() && currentLog2Low == targetLog2Low && currentLog2High == targetLog2High) {
        if (mix - mixStep <= 0.0f) {
            mix = 0.0f;
            enabled = false;
            reset();
            return;
        }
        mix -= mixStep;
    } else {
        mix = mix + mixStep < 1.0f ? mix + mixStep : 1.0f;
        if (!(mix > 0.0f))
            return;
    }
    left += (zL - left) * mix;
    right += (zR - right) * mix;
}

inline bool WhereFilter::steady() const
{
    const bool fadingOut = isFullRange() && currentLog2Low == targetLog2Low && currentLog2High == targetLog2High;
    return rampRemaining <= 0 && !fadingOut;
}

inline void WhereFilter::copyLeftToRight()
{
    const SvfTPT* l[4] = {&hp1L, &hp2L, &lp1L, &lp2L};
    SvfTPT* r[4] = {&hp1R, &hp2R, &lp1R, &lp2R};
    for (int s = 0; s < 4; ++s) {
        r[s]->a1 = l[s]->a1;
        r[s]->a2 = l[s]->a2;
        r[s]->a3 = l[s]->a3;
        r[s]->k = l[s]->k;
    }
}

} // namespace kelvo
