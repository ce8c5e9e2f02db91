#pragma once
// The reverb tail: eight prime-length delay lines with slowly wandering
// fractional reads, per-line absorption one-poles and Householder feedback.
// Space changes crossfade over 50 ms; decay, damping, modulation depth and
// output weights glide at control rate.
//
// Fdn.cpp holds the structure (lengths, loop filters, weights, the control tick),
// FdnRead.cpp the run forms of the reads; the per-sample bodies follow the class.

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/CubicNoise.h"
#include "engine/dsp/DelayBlock.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/Memo.h"
#include "engine/dsp/PeriodDivide.h"
#include "engine/dsp/Simd.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelvo {

// Eight-tap Kaiser-windowed sinc interpolation, 512 fractional positions plus the end point.
struct Sinc8Table {
    static constexpr int kPhases = 512;
    static constexpr int kTaps = 8;
    float rows[kPhases + 1][kTaps] = {};

    void prepare();
};

class Fdn {
public:
    static constexpr int kLines = 8;
    // Longest run readRun, writeRun and halfDelayTaps take.
    static constexpr int kMaxRun = 64;
    // Noise rate of each line's read-position wander (a new random point per 1/rate seconds).
    static constexpr double kModRateHz[kLines] = {0.23, 0.31, 0.41, 0.53, 0.67, 0.83, 1.03, 1.27};
    // No real log2 decay equals this; it forces the loop filters to be recomputed.
    static constexpr float kUnappliedLog2Decay = -7.673848991115414e21f;

    // The read-position wander of one line, stepped once per control tick.
    using ModNoise = CubicNoise;

    // The verb tone one-pole y = (1 + c) x - c y_prev, designed here and run by the engine on
    // the verb outputs: c (stepped by poleStep before each sample) and the two channel states.
    struct Tone {
        float& pole;
        float poleStep;
        float& stateL;
        float& stateR;
    };
    double sampleRate = 48000.0;
    std::int32_t controlPeriod = 32;
    std::int32_t maxModExcursion = 0;
    std::array<DelayLine, kLines> lines;
    Sinc8Table sinc;
    std::int32_t lengths[kLines] = {};
    std::int32_t lengthMinusOne[kLines] = {};
    std::int32_t previousLengthMinusOne[kLines] = {};
    std::int32_t maxLength = 0;
    double spaceMs = 100.0;
    double targetSpaceMs = 100.0;
    double fadeStartMeanDelay = 0.0;
    double meanDelaySmoothed = 0.1;
    double meanDelayRise = 1.0;
    float fadeMaxLog2Decay = -1000.0f;
    float spaceFade = 1.0f;
    float spaceFadeStep = 1.0f;
    double modDepth6[kLines] = {};
    ModNoise modNoise[kLines];
    float modGlide = 0.0f;
    float modCents = 0.0f;
    float targetModCents = 0.0f;
    float appliedModCents = 6.0f;
    double modDepthScale = 1.0;
    double modOffset[kLines] = {};
    double modOffsetStep[kLines] = {};
    double modOffsetNext[kLines] = {};
    float loopGain[kLines] = {};
    float loopCoeff[kLines] = {};
    float loopGainStep[kLines] = {};
    float loopCoeffStep[kLines] = {};
    float loopGainTarget[kLines] = {};
    float loopCoeffTarget[kLines] = {};
    float loopState[kLines] = {};
    float decayGlide = 0.0f;
    float log2Decay = 0.0f;
    float log2DecayTarget = 0.0f;
    float dampingGlide = 0.0f;
    float log2Damping = 0.0f;
    float log2DampingTarget = 0.0f;
    float log2DecayApplied = kUnappliedLog2Decay;
    float log2DampingApplied = 0.0f;
    double poleLimit = 0.99;
    bool resampled = false;
    double cosRef = 0.5;
    double cosRate = 0.5;
    float tonePole = 0.0f;
    float tonePoleStep = 0.0f;
    float tonePoleTarget = 0.0f;
    float toneStateL = 0.0f;
    float toneStateR = 0.0f;
    float outWeight[kLines] = {};
    float outWeightStep[kLines] = {};
    float outWeightTarget[kLines] = {};
    float weightsLog2Decay = -1000.0f;
    float weightsFade = -1.0f;

    void prepare(double sampleRate, int controlPeriod);
    void reset();
    void setSpace(double ms, bool snap);
    void resyncSpace();
    void setParams(float decaySeconds, float shine, bool snap);
    void setModulation(float cents, bool snap);
    void control();
    void flushState();

    // The shortest read delay any space and modulation can give. A window reaches four
    // samples nearer than its delay, so a stretch of up to shortestReadDelay() - 4 samples
    // can run all its reads before its writes.
    std::int32_t shortestReadDelay() const { return shortestRead; }

    // What the engine reads of the network.
    // Largest magnitude of the loop filters' outputs; 0 once the tail has died away.
    float level() const;
    // Samples a loop can hold at the largest space, with the largest modulation excursion.
    std::int32_t longestLoop() const { return maxLength + maxModExcursion; }
    // The loop decay time in seconds that the shimmer return and the bloom gate follow: the
    // requested one, or the applied one when longer; while a space crossfade runs, the longest
    // applied since it began.
    double loopDecay();
    // Seconds: the mean loop length, smoothed (it falls at once and rises over about 50 ms).
    double smoothedMeanDelay() const { return meanDelaySmoothed; }
    // Seconds: the mean loop length; while a space crossfade runs, the larger of it and the
    // mean the crossfade started from.
    double meanDelay() const;
    // The verb tone, which the engine runs on the verb outputs.
    Tone tone() { return {tonePole, tonePoleStep, toneStateL, toneStateR}; }

    // One sample; in holds the eight diffused lanes.
    void process(const float* in, float& loopL, float& loopR, float& verbL, float& verbR);
    // The second half of a sample: each line takes its feedback plus its diffused lane.
    void write(const float* feedback, const float* in);
    // n samples of write: line j takes feedback[j * feedbackStride + i] + lanes[j * stride + i]
    // for i = 0..n-1, summed straight into the line's buffer.
    void writeRun(const float* feedback, int feedbackStride, const float* lanes, int stride, int n);

    // n samples of read (n <= kMaxRun), the same as n calls of read with ahead = 0..n-1:
    // sample i's outputs in loopL[i], loopR[i], verbL[i], verbR[i], line j's feedback in
    // feedback[j * kMaxRun + i] and the space-fade weight the sample used in fade[i].
    void readRun(int n, float* loopL, float* loopR, float* verbL, float* verbR, float* feedback, float* fade);

    // The early reflections' taps: each line tapped at half its delay, counted from the write
    // of each of the last n samples written, cross-faded by the space-fade weights fade[i] the
    // reads of those samples used. taps[j][i] is line j's tap for sample i: in place in the
    // line where the taps lie in one piece of its buffer, else gathered into
    // scratch + j * scratchStride.
    void halfDelayTaps(int n, const float* fade, float* scratch, int scratchStride, const float** taps) const;

    // The first half of a sample: the eight reads, the absorption one-poles, the loop and
    // verb outputs, and each line's feedback (its filtered output less the Householder
    // share) in feedback[0..7]. Reads reach far back (shortestReadDelay()), so a stretch of
    // samples may run all its reads before its writes: the read of the stretch's k-th sample
    // passes ahead = k, as if the k writes before it had been made. The eight lines run side
    // by side in two four-lane vectors (lines 0..3 and 4..7).
    void read(float& loopL, float& loopR, float& verbL, float& verbR, float* feedback, std::uint32_t ahead = 0);

    // Fractional read d samples behind the last written sample (before this sample's write),
    // or behind the position `ahead` samples further on.
    float readFractional(const DelayLine& line, double d, std::uint32_t ahead = 0) const;

    void applyLengths(double ms);
    void computeTargets(double decaySeconds, double hfRatio);
    void computeWeights(float log2Decay, float fadeWeight);
    void applyModCents(float cents);

    static double matchedPole(double pole, double sampleRate);
    static void outputWeights(const double* lengths, double decaySeconds, double sampleRate, float* out);

    // Whether this CPU runs the eight-lane form of the windowed sums and writes (AVX), and
    // whether this network uses it: the same products and sums as the four-lane form, so the
    // same bits.
    static bool wideReadsAvailable();
    bool wideReads = wideReadsAvailable();

private:
    static void addRun(float* to, const float* a, const float* b, int n);
#if KELVO_WIDE_KERNELS
    // writeRun eight samples at a time in AVX (the same sums), for the CPUs that have it.
    KELVO_AVX_KERNEL void writeRunWide(const float* feedback, int feedbackStride, const float* lanes, int stride,
                                       int n);
#endif

    // n samples of the fractional reads of all eight lines at readOffset[j] + modOffset[j]
    // (the offsets stepping on per sample as read steps them), into v[i][0..7]. modEnd (when
    // given) takes the offsets after the n steps.
    void readLinesRun(const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd) const;
    // Whether the run's positions of lines 4q..4q+3 all lie inside [3, readLimit] and their
    // windows all in one piece of their buffers; if so, base takes sample 0's window starts
    // plus the run's farthest whole delays, unwrapped.
    bool quadRunInside(int q, const std::int32_t* readOffset, int n, simd::I4& base) const;
    // The reads of lines 4q..4q+3, clamping each position to [3, readLimit] and gathering
    // windows that wrap round the buffer end.
    void readQuadRunChecked(int q, const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd) const;
    // The same for a quad that quadRunInside found inside, with its base.
    void readQuadRunInside(int q, const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd,
                           simd::I4 base) const;

    // Where one sample's reads of four lines start in their buffers, and the offsets of their
    // sinc rows (the row times its eight taps).
    struct alignas(32) WindowReads {
        std::uint32_t s[4], r[4];
    };
#if KELVO_WIDE_KERNELS
    // quadRunInside of both quads in wider vectors: bit q set where quad q is inside, with
    // its base in base[q].
    KELVO_AVX_KERNEL int quadRunsInsideWide(const std::int32_t* readOffset, int n, simd::I4* base) const;
    // readQuadRunInside in wider vectors, for the CPUs that have AVX, for `quads` quads from
    // q0 on (one, or both side by side), base[k] the base of quad q0 + k.
    void readInsideWide(int q0, int quads, const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd,
                        const simd::I4* base) const;
    // Its two passes for Quads quads of lines: the reads of n samples at readOffset[t] +
    // mod[t], counted in 1/512 samples (scaled exactly), mod stepping on by step[t] before
    // each sample, into at[i * Quads + k] for quad k, and the offsets after the last step
    // into modEnd (when given); then each an eight-float window against its row, into
    // v[i][j0 + t].
    template <int Quads>
    KELVO_AVX_KERNEL static void windowPositionsWide(const std::int32_t* readOffset, const double* mod,
                                                     const double* step, const simd::I4* base, int n, WindowReads* at,
                                                     double* modEnd);
    template <int Quads>
    KELVO_AVX_KERNEL static void sumWindowsWide(const WindowReads* at, int n, const float* const* buffers,
                                                const float* rows, float (*v)[kLines], int j0);
#endif
    // readRun for the CPUs that have AVX (the same bits), and its body: the reads, then the
    // absorption one-poles and the output and feedback sums, eight lines to a vector where
    // wide.
    void readRunWide(int n, float* loopL, float* loopR, float* verbL, float* verbR, float* feedback, float* fade);
    void runReads(int n, float* loopL, float* loopR, float* verbL, float* verbR, float* feedback, float* fade,
                  bool wide);
#if KELVO_WIDE_KERNELS
    KELVO_AVX_KERNEL void absorbRunWide(int n, const float (*v)[kLines], float* loopL, float* loopR, float* verbL,
                                        float* verbR, float* feedback);
#endif

    // The eight fractional reads at readOffset[j] + modOffset[j] (clamped to [3, mask - 5])
    // as lines 0..3 and 4..7. Each read is one eight-float window of the line against the
    // reversed sinc row; a window that wraps round the buffer end is gathered first.
    void readLines(const std::int32_t* readOffset, std::uint32_t ahead, simd::F4& lines0to3, simd::F4& lines4to7) const;

    // Kernel tables filled by prepare: the sinc rows in reversed tap order (oldest sample
    // first, as a window lies in memory) and each line's largest read position.
    alignas(16) float reversedRows[Sinc8Table::kPhases + 1][Sinc8Table::kTaps] = {};
    double readLimit[kLines] = {};
    std::int32_t shortestRead = 3;
    // matchedPole with the rate's cosines computed once in prepare.
    double matchedPoleHere(double pole) const;
    // Steps every line's wander noise by one control tick; modOffsetNext takes the offsets
    // in samples.
    void advanceWander();
    // Seconds: the mean of the current lengths, worked out when they change.
    double meanLength() const
    {
        return lengthsMean;
    }
    double lengthsMean = 0.0;
    // The lengths of the target space at once, with no crossfade.
    void jumpToTargetSpace();
    // loopDecay's law, recomputed only when its inputs move.
    Memo<2> loopDecayLaw;
    // 1 / controlPeriod where that is exact (a power of two), else 0: the wander's steps are
    // then a multiply with the division's bits.
    double periodInverse = 1.0 / 32.0;
};

// ---- Per-sample and per-tick bodies ----

inline double Fdn::loopDecay()
{
    const float held = (spaceFade < 1.0f && log2DecayApplied < fadeMaxLog2Decay) ? fadeMaxLog2Decay : log2DecayApplied;
    return loopDecayLaw.get({log2DecayTarget, held}, [&] {
        return std::max(std::exp2(static_cast<double>(log2DecayTarget)), std::exp2(static_cast<double>(held)));
    });
}

inline double Fdn::meanDelay() const
{
    const double mean = meanLength();
    return spaceFade < 1.0f ? std::max(mean, fadeStartMeanDelay) : mean;
}

inline float Fdn::level() const
{
    float m = 0.0f;
    for (float s : loopState)
        m = s > m ? s : (-s > m ? -s : m);
    return m;
}

inline void Fdn::process(const float* in, float& loopL, float& loopR, float& verbL, float& verbR)
{
    alignas(16) float feedback[kLines];
    read(loopL, loopR, verbL, verbR, feedback);
    write(feedback, in);
}

inline void Fdn::write(const float* feedback, const float* in)
{
    for (int j = 0; j < kLines; ++j)
        lines[j].push(feedback[j] + in[j]);
}

inline void Fdn::writeRun(const float* feedback, int feedbackStride, const float* lanes, int stride, int n)
{
#if KELVO_WIDE_KERNELS
    if (wideReads) {
        writeRunWide(feedback, feedbackStride, lanes, stride, n);
        return;
    }
#endif
    for (int j = 0; j < kLines; ++j) {
        DelayLine& line = lines[static_cast<std::size_t>(j)];
        const float* f = feedback + j * feedbackStride;
        const float* x = lanes + j * stride;
        const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
        const int first = std::min(n, static_cast<int>(line.mask - start + 1u));
        float* b = line.buffer.data();
        addRun(b + start, f, x, first);
        if (n > first)
            addRun(b, f + first, x + first, n - first);
        line.writeIdx = (line.writeIdx + static_cast<std::uint32_t>(n)) & line.mask;
    }
}

inline void Fdn::read(float& loopL, float& loopR, float& verbL, float& verbR, float* feedback, std::uint32_t ahead)
{
    using namespace simd;
    float w = 1.0f;
    if (spaceFade < 1.0f) {
        spaceFade = spaceFade + spaceFadeStep < 1.0f ? spaceFade + spaceFadeStep : 1.0f;
        const float s = spaceFade;
        w = s * s * (3.0f - 2.0f * s);
    }

    for (int j = 0; j < kLines; j += 2)
        store(modOffset + j, load(modOffset + j) + load(modOffsetStep + j));
    F4 v0, v1;
    readLines(lengthMinusOne, ahead, v0, v1);
    if (w < 1.0f) {
        F4 p0, p1;
        readLines(previousLengthMinusOne, ahead, p0, p1);
        const F4 weight = splat(w);
        v0 = p0 + (v0 - p0) * weight;
        v1 = p1 + (v1 - p1) * weight;
    }

    // Absorption one-poles.
    const F4 g0 = load(loopGain) + load(loopGainStep);
    const F4 g1 = load(loopGain + 4) + load(loopGainStep + 4);
    const F4 c0 = load(loopCoeff) + load(loopCoeffStep);
    const F4 c1 = load(loopCoeff + 4) + load(loopCoeffStep + 4);
    const F4 s0 = g0 * v0 - c0 * load(loopState);
    const F4 s1 = g1 * v1 - c1 * load(loopState + 4);
    store(loopGain, g0);
    store(loopGain + 4, g1);
    store(loopCoeff, c0);
    store(loopCoeff + 4, c1);
    store(loopState, s0);
    store(loopState + 4, s1);

    // Loop outputs from the unfiltered reads, verb outputs from the weighted ones:
    // left signs + - + - + - + -, right signs + + - - + + - -.
    const F4 flipLeft = set(0.0f, -0.0f, 0.0f, -0.0f);
    const F4 flipRight = set(0.0f, 0.0f, -0.0f, -0.0f);
    pairSums(flipSigns(v0, flipLeft) + flipSigns(v1, flipLeft), flipSigns(v0, flipRight) + flipSigns(v1, flipRight),
             loopL, loopR);
    loopL *= 0.35355338f;
    loopR *= 0.35355338f;
    const F4 w0 = load(outWeight) + load(outWeightStep);
    const F4 w1 = load(outWeight + 4) + load(outWeightStep + 4);
    store(outWeight, w0);
    store(outWeight + 4, w1);
    const F4 u0 = w0 * v0;
    const F4 u1 = w1 * v1;
    pairSums(flipSigns(u0, flipLeft) + flipSigns(u1, flipLeft), flipSigns(u0, flipRight) + flipSigns(u1, flipRight),
             verbL, verbR);
    verbL *= 0.35355338f;
    verbR *= 0.35355338f;

    // Householder reflection I - (2/8) 11^T of the filtered outputs.
    float sumLow, sumHigh;
    pairSums(s0, s1, sumLow, sumHigh);
    const F4 q = splat(0.25f * (sumLow + sumHigh));
    store(feedback, s0 - q);
    store(feedback + 4, s1 - q);
}

inline float Fdn::readFractional(const DelayLine& line, double d, std::uint32_t ahead) const
{
    const int i = static_cast<int>(d);
    const int k = static_cast<int>((d - i) * Sinc8Table::kPhases + 0.5);
    const float* row = sinc.rows[k];
    const std::uint32_t base = line.writeIdx + ahead + 3u - static_cast<std::uint32_t>(i);
    const float* buf = line.buffer.data();
    float acc = 0.0f;
    for (int t = 0; t < Sinc8Table::kTaps; ++t)
        acc += row[t] * buf[(base - static_cast<std::uint32_t>(t)) & line.mask];
    return acc;
}

inline void Fdn::addRun(float* to, const float* a, const float* b, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        simd::store(to + i, simd::load(a + i) + simd::load(b + i));
        simd::store(to + i + 4, simd::load(a + i + 4) + simd::load(b + i + 4));
    }
    for (; i + 4 <= n; i += 4)
        simd::store(to + i, simd::load(a + i) + simd::load(b + i));
    for (; i < n; ++i)
        to[i] = a[i] + b[i];
}

inline void Fdn::readLines(const std::int32_t* readOffset, std::uint32_t ahead, simd::F4& lines0to3,
                           simd::F4& lines4to7) const
{
    using namespace simd;
    alignas(16) std::int32_t whole[kLines];
    alignas(16) std::int32_t row[kLines];
    const D2 lowest = splat(3.0);
    const D2 phases = splat(static_cast<double>(Sinc8Table::kPhases));
    const D2 half = splat(0.5);
    for (int j = 0; j < kLines; j += 4) {
        const I4 offsets = load(readOffset + j);
        D2 d01 = toDouble(offsets) + load(modOffset + j);
        D2 d23 = toDouble(highPair(offsets)) + load(modOffset + j + 2);
        d01 = min(max(d01, lowest), load(readLimit + j));
        d23 = min(max(d23, lowest), load(readLimit + j + 2));
        const I4 i01 = truncate(d01);
        const I4 i23 = truncate(d23);
        const I4 k01 = truncate((d01 - toDouble(i01)) * phases + half);
        const I4 k23 = truncate((d23 - toDouble(i23)) * phases + half);
        store(whole + j, joinLow(i01, i23));
        store(row + j, joinLow(k01, k23));
    }
    F4 p[kLines];
    for (int j = 0; j < kLines; ++j) {
        const DelayLine& line = lines[static_cast<std::size_t>(j)];
        const std::uint32_t newest = line.writeIdx + ahead + 3u - static_cast<std::uint32_t>(whole[j]);
        const std::uint32_t start = (newest - 7u) & line.mask;
        const float* window = line.buffer.data() + start;
        alignas(16) float gathered[Sinc8Table::kTaps];
        if (start > line.mask - 7u) {
            for (int t = 0; t < Sinc8Table::kTaps; ++t)
                gathered[7 - t] = line.buffer[(newest - static_cast<std::uint32_t>(t)) & line.mask];
            window = gathered;
        }
        const float* coefficients = reversedRows[row[j]];
        p[j] = load(window) * load(coefficients) + load(window + 4) * load(coefficients + 4);
    }
    transpose(p[0], p[1], p[2], p[3]);
    transpose(p[4], p[5], p[6], p[7]);
    lines0to3 = (p[0] + p[1]) + (p[2] + p[3]);
    lines4to7 = (p[4] + p[5]) + (p[6] + p[7]);
}

inline void Fdn::halfDelayTaps(int n, const float* fade, float* scratch, int scratchStride, const float** taps) const
{
    for (int j = 0; j < kLines; ++j) {
        const DelayLine& line = lines[static_cast<std::size_t>(j)];
        const std::uint32_t firstWrite = line.writeIdx - static_cast<std::uint32_t>(n - 1);
        const std::uint32_t from = firstWrite - (static_cast<std::uint32_t>(lengthMinusOne[j]) + 2u) / 2u;
        const std::uint32_t start = from & line.mask;
        if (fade[0] >= 1.0f && start + static_cast<std::uint32_t>(n) <= line.mask + 1u) {
            taps[j] = line.buffer.data() + start;
            continue;
        }
        float* tap = scratch + j * scratchStride;
        taps[j] = tap;
        kelvo::readRun(line, from, tap, n);
        if (fade[0] < 1.0f) { // a space crossfade: the fade only grows within the stretch
            float old[kMaxRun];
            kelvo::readRun(line, firstWrite - (static_cast<std::uint32_t>(previousLengthMinusOne[j]) + 2u) / 2u, old,
                           n);
            for (int i = 0; i < n; ++i) {
                const float w = fade[i];
                if (w < 1.0f)
                    tap[i] = old[i] + (tap[i] - old[i]) * w;
            }
        }
    }
}

} // namespace kelvo
