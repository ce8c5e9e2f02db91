#pragma once
// Bloom envelope from the dry input: rises while a sound is sustained, is
// pushed back by fresh onsets and falls when the input stops. A cheap per-sample
// detector collects peaks; the control tick turns them into levels, onsets and
// a gate with hysteresis and hold, and steps the envelope.

#include "engine/dsp/Simd.h"
#include "engine/dsp/SvfLanes.h"
#include "engine/dsp/SvfTPT.h"

#include <cmath>
#include <cstdint>

namespace kelvo {

// The extreme (lowest or highest) of the newest `span` values pushed, where the values
// before the first push all count as `fill`: a queue of the values that can still
// become the extreme, oldest first, each more extreme than all newer ones. Every value
// enters and leaves once, and the answer is one of the values itself.
template <int Capacity, bool Highest>
struct SlidingExtreme {
    static_assert((Capacity & (Capacity - 1)) == 0, "a power of two");
    float value[Capacity] = {};
    std::uint32_t stamp[Capacity] = {};
    std::uint32_t now = 0; // values pushed so far
    int head = 0;
    int count = 0;

    void reset(float fill)
    {
        now = 0;
        head = 0;
        count = 1;
        value[0] = fill;
        stamp[0] = ~0u; // the newest of the fill values, pushed "before" the first
    }
    void push(float v)
    {
        while (count > 0) {
            const float last = value[(head + count - 1) & (Capacity - 1)];
            if (Highest ? !(last <= v) : !(last >= v))
                break;
            --count;
        }
        const int slot = (head + count) & (Capacity - 1);
        value[slot] = v;
        stamp[slot] = now++;
        ++count;
    }
    // span: 1 .. Capacity - 2, asked at least once between two pushes (which bounds the queue).
    float extreme(int span)
    {
        while (count > 1 && now - stamp[head] > static_cast<std::uint32_t>(span)) {
            head = (head + 1) & (Capacity - 1);
            --count;
        }
        return value[head];
    }
};

// The smallest of the n >= 1 values from p on (none of them not-a-number).
float lowestOf(const float* p, int n);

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
    float detect(float xL, float xR);

    // detect over a run: peak[i] = max(|xL[i]|, |xR[i]|) and gate[i] = the smoothed envelope
    // after sample i; returns the largest peak of the run (0 for an empty one).
    float detectRun(const float* xL, const float* xR, float* peak, float* gate, int n);

    // detectRun's peaks alone: peak[i] and the largest, also collected for the next tick.
    float peakRun(const float* xL, const float* xR, float* peak, int n);

    // The rest of detect over a run whose peaks peakRun took: the high-pass and the envelope
    // smoother, stepped by ShimmerReturn::processLowPassedRunBeside beside its own output
    // high-pass, the gates it asks for being the smoothed envelope after each sample. keep()
    // puts the results back into the gate once the run is through.
    class Beside;

    // n samples of detect(0, 0). Once the high-pass states have rung out to zero the
    // peaks cannot move, and only the smoothed envelope may still be on its way.
    void detectSilence(int n);

    void flushState();

private:
    static constexpr int kRun = 64;

    // fmax for operands that are not not-a-number.
    static float larger(float a, float b) { return a < b ? b : a; }

    // detectRun for at most kRun samples: the two high-passes side by side with the peaks
    // four samples at a time, the envelope smoother stepping beside them.
    float detectPiece(const float* xL, const float* xR, float* peak, float* gate, int n);

    // The held levels twice over (entry j at j and j + kHistorySize), so that the newest
    // historyLookback of them always lie in one piece; its smallest is found in one sweep
    // of a fixed length, with no branch that depends on the levels.
    float broadTwice[2 * kHistorySize] = {};
    float highTwice[2 * kHistorySize] = {};
    SlidingExtreme<kSmoothHistorySize * 2, true> highestSmooth;
};

class BloomGate::Beside {
public:
    static constexpr bool kSections = true;

    Beside(BloomGate& gate, const float* xL, const float* xR)
        : gate(gate), xL(xL), xR(xR), s(gate.smoothedEnvelope), e(gate.envelope), c(gate.smoothCoef)
    {}

    SvfTPT& left() { return gate.hpL; }
    SvfTPT& right() { return gate.hpR; }
    void input(int i, simd::F4& p, simd::F4& q) const
    {
        simd::interleave(simd::load(xL + i), simd::load(xR + i), p, q);
    }
    simd::F4 inputOne(int i) const { return simd::set(xL[i], xR[i], 0.0f, 0.0f); }
    void output(simd::F4 p, simd::F4 q) { high = simd::max(high, simd::max(simd::absolute(p), simd::absolute(q))); }
    void outputOne(simd::F4 y) { high = simd::max(high, simd::absolute(simd::pick<2, 3, 2, 3>(y, y))); }
    simd::F4 gates(int)
    {
        const float g0 = smooth(), g1 = smooth(), g2 = smooth(), g3 = smooth();
        return simd::set(g0, g1, g2, g3);
    }
    float gateOne(int) { return smooth(); }

    void keep() const
    {
        gate.peakHigh = larger(gate.peakHigh, simd::largestLane(high));
        gate.smoothedEnvelope = s;
    }

private:
    float smooth() { return s = e + (s - e) * c; }

    BloomGate& gate;
    const float* xL;
    const float* xR;
    float s;
    const float e, c;
    simd::F4 high = simd::splat(0.0f);
};

// ---- Inline bodies ----

inline float BloomGate::detect(float xL, float xR)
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

inline float BloomGate::detectRun(const float* xL, const float* xR, float* peak, float* gate, int n)
{
    float largest = 0.0f;
    for (int done = 0; done < n;) {
        const int m = n - done < kRun ? n - done : kRun;
        largest = larger(largest, detectPiece(xL + done, xR + done, peak + done, gate + done, m));
        done += m;
    }
    return largest;
}

inline float BloomGate::peakRun(const float* xL, const float* xR, float* peak, int n)
{
    using namespace simd;
    F4 broadV = splat(0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const F4 b = max(absolute(load(xL + i)), absolute(load(xR + i)));
        store(peak + i, b);
        broadV = max(broadV, b);
    }
    float broad = largestLane(broadV);
    for (; i < n; ++i) {
        peak[i] = larger(std::fabs(xL[i]), std::fabs(xR[i]));
        broad = larger(broad, peak[i]);
    }
    peakBroad = larger(peakBroad, broad);
    return broad;
}

inline void BloomGate::detectSilence(int n)
{
    if (hpL.ic1eq != 0.0f || hpL.ic2eq != 0.0f || hpR.ic1eq != 0.0f || hpR.ic2eq != 0.0f) {
        for (int i = 0; i < n; ++i)
            detect(0.0f, 0.0f);
        return;
    }
    for (int i = 0; i < n && smoothedEnvelope != envelope; ++i)
        smoothedEnvelope = envelope + (smoothedEnvelope - envelope) * smoothCoef;
}

inline float BloomGate::detectPiece(const float* xL, const float* xR, float* peak, float* gate, int n)
{
    using namespace simd;
    SvfLanes hp(hpL, hpR);
    F4 broadV = splat(0.0f), highV = splat(0.0f);
    // The envelope smoother steps beside the high-passes: two chains that overlap.
    float s = smoothedEnvelope;
    const float e = envelope, c = smoothCoef;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const F4 l = load(xL + i), r = load(xR + i);
        const F4 b = max(absolute(l), absolute(r));
        store(peak + i, b);
        broadV = max(broadV, b);
        F4 lo, hi;
        interleave(l, r, lo, hi);
        // Only lanes 0 and 1 of each output are the high-passes'.
        const F4 h0 = hp.highPass(lo);
        gate[i] = s = e + (s - e) * c;
        const F4 h1 = hp.highPass(highHalves(lo));
        gate[i + 1] = s = e + (s - e) * c;
        const F4 h2 = hp.highPass(hi);
        gate[i + 2] = s = e + (s - e) * c;
        const F4 h3 = hp.highPass(highHalves(hi));
        gate[i + 3] = s = e + (s - e) * c;
        const F4 h01 = joinLowHalves(h0, h1), h23 = joinLowHalves(h2, h3);
        highV = max(highV, max(absolute(h01), absolute(h23)));
    }
    float broad = largestLane(broadV), high = largestLane(highV);
    for (; i < n; ++i) {
        alignas(16) float h[4];
        store(h, hp.highPass(set(xL[i], xR[i], 0.0f, 0.0f)));
        gate[i] = s = e + (s - e) * c;
        peak[i] = larger(std::fabs(xL[i]), std::fabs(xR[i]));
        broad = larger(broad, peak[i]);
        high = larger(high, larger(std::fabs(h[0]), std::fabs(h[1])));
    }
    hp.storeTo(hpL, hpR);
    peakBroad = larger(peakBroad, broad);
    peakHigh = larger(peakHigh, high);
    smoothedEnvelope = s;
    return broad;
}

} // namespace kelvo
