#pragma once
// The haze layer: a stereo chorus of five modulated taps per channel on a 32 ms buffer.
// Each tap moves around its own centre under a sine LFO, a smooth random LFO and an
// optional vibrato; all motion is computed per control tick and only glides per sample.

#include "engine/dsp/CubicNoise.h"
#include "engine/dsp/DelayBlock.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"
#include "engine/dsp/PeriodDivide.h"
#include "engine/dsp/Simd.h"
#include "engine/dsp/SvfLanes.h"
#include "engine/dsp/SvfTPT.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kelvo {

struct HazeChorus {
    static constexpr int kTaps = 5;
    static constexpr double kCentreMs[kTaps] = {15.9, 13.1, 18.3, 10.7, 21.2};
    static constexpr double kRateRatio[kTaps] = {1.0, 1.137, 0.883, 1.271, 0.791};
    // Random LFO rates of the left channel; the right one runs 1.09 times faster.
    static constexpr double kNoiseRateHz[kTaps] = {0.29, 0.37, 0.23, 0.43, 0.53};
    static constexpr double kRightNoiseRatio = 1.09;
    // 0.0048606399 / (2 pi * noise rate): the random excursion never bends pitch beyond a fixed amount.
    static constexpr double kNoiseCapSec[kTaps] = {0.002667568501036455, 0.0020907969332447885, 0.003363455936089443,
                                                   0.001799057826280399, 0.0014596129533973052};

    // Cubic-interpolated random LFO, stepped once per control tick.
    using NoiseLfo = CubicNoise;

    double sampleRate = 48000.0;
    int controlPeriod = 1;
    bool glideArmed = false;
    DelayLine lineL, lineR;
    SvfTPT highPass[2][2];
    SvfTPT lowPass[2];
    NoiseLfo noise[2][kTaps];
    double sinePhase[kTaps] = {};
    double vibPhase[kTaps] = {};
    double noiseCap[kTaps] = {};
    double centreShift = 0.0;
    double delayL[kTaps] = {};
    double delayR[kTaps] = {};
    double incL[kTaps] = {};
    double incR[kTaps] = {};
    float tapGain[kTaps] = {};
    float tapStep[kTaps] = {};
    float depthCoef = 0.0f;
    float depthCents = 0.0f;
    float depthTarget = 0.0f;
    float rateCoef = 0.0f;
    float log2Rate = 0.0f;
    float log2RateTarget = 0.0f;
    LinearRamp haze;
    float vibratoCoef = 0.0f;
    float vibrato = 0.0f;
    float vibratoTarget = 0.0f;

private:
    // What each tick's tap placement needs beyond the LFO phases, kept until one of the
    // values it comes from moves (not-a-number keys force the first computation).
    struct Motion {
        float log2Rate = std::numeric_limits<float>::quiet_NaN();
        float depthCents = 0.0f;
        float haze = 0.0f;
        float vibrato = 0.0f;
        bool audible[kTaps] = {};
        double vibRate = 0.0;
        double vibDepth = 0.0;
        double centreShift = 0.0;
        double noiseAmp[kTaps] = {};
        double sineAmp[kTaps] = {};
        double centre[kTaps] = {};
    };
    Motion motion;
    Memo<1> rateLaw;
    // 1 / controlPeriod where that is exact (a power of two), else 0: the tick's steps are
    // then a multiply with the division's bits.
    double periodInverse = 1.0;
    // The tap gain targets and the haze they were worked out for (not a number: none yet).
    float gainHaze = std::numeric_limits<float>::quiet_NaN();
    float gainTarget[kTaps] = {};

    // Between placements a tap's delay is anchor + (ramp + count x slope), the float part
    // a few samples from zero, so that runs of reads step it as a float ramp with full
    // precision left for the fraction. The anchor sits that far below the delay that no
    // control period of slope takes the float part below zero.
    std::int32_t anchorL[kTaps] = {};
    std::int32_t anchorR[kTaps] = {};
    float rampL[kTaps] = {};
    float rampR[kTaps] = {};
    float slopeL[kTaps] = {};
    float slopeR[kTaps] = {};
    int rampCount = 0; // samples since the anchors were set
    int anchorMargin = 2;

    // The anchors, ramps and slopes from the current delays and increments, and the same
    // four taps at a time in AVX vectors.
    void anchorRamps();
    void anchorRampsWide();

    // tapCubicHorner at anchor + f, from the whole and fractional parts of f; a delay
    // outside 1 .. maxDelay is clamped as process always has.
    static float readRamp(const DelayLine& line, std::int32_t anchor, float f, double delay, double maxDelay)
    {
        if (!(delay >= 1.0 && delay <= maxDelay))
            return tapCubicHorner(line, static_cast<float>(std::clamp(delay, 1.0, maxDelay)));
        const int whole = static_cast<int>(f);
        return tapCubicHornerAt(line, line.writeIdx - static_cast<std::uint32_t>(anchor + whole),
                                f - static_cast<float>(whole));
    }
    // A snapped placement (sleeping engine, or the first tick) is computed when the taps
    // are next read or glided, from the phases of the tick that made it.
    bool tapsPending = false;

    void updateMotion(double rate, float hz);
    void placeTaps(bool glide);
    // The tap delays at this tick's targets (snapped) or their increments toward them (glide),
    // and the same in AVX vectors, two taps' channel pairs in each (the same bits).
    void moveTaps(bool glide);
    void moveTapsWide(bool glide);
    // A tick's step of the sine and vibrato phases in AVX vectors (the same bits).
    void advancePhasesWide(double rate, double phaseScale);

public:
    // Starts at the default haze (0.45) and rate (0.4 Hz) until the first setParams.
    HazeChorus() { setParams(0.45f, 0.4f, true); }

    void prepare(double rate, int period);
    void reset();
    void setParams(float hazeAmount, float rateHz, bool snap);
    void setVibrato(float amount, bool snap);
    void control();
    void flushState();

    void process(float inL, float inR, float& outL, float& outR)
    {
        if (tapsPending)
            placeTaps(false);
        if (rampCount >= controlPeriod)
            anchorRamps();
        lineL.push(inL);
        lineR.push(inR);
        for (int k = 0; k < kTaps; ++k)
            tapGain[k] += tapStep[k];
        const double maxDelay = static_cast<double>(lineL.mask) - 3.0;
        const auto count = static_cast<float>(++rampCount);
        float sumL = 0.0f;
        float sumR = 0.0f;
        for (int k = 0; k < kTaps; ++k) {
            const float fL = rampL[k] + count * slopeL[k];
            const float fR = rampR[k] + count * slopeR[k];
            delayL[k] = anchorL[k] + static_cast<double>(fL);
            delayR[k] = anchorR[k] + static_cast<double>(fR);
            if (tapGain[k] != 0.0f || tapStep[k] != 0.0f) {
                sumL += tapGain[k] * readRamp(lineL, anchorL[k], fL, delayL[k], maxDelay);
                sumR += tapGain[k] * readRamp(lineR, anchorR[k], fR, delayR[k], maxDelay);
            }
        }
        outL = lowPass[0].lowPass(highPass[0][1].highPass(highPass[0][0].highPass(sumL)));
        outR = lowPass[1].lowPass(highPass[1][1].highPass(highPass[1][0].highPass(sumR)));
    }

    // Whether this CPU reads both channels of a tap in one eight-lane vector (AVX), and
    // whether this chorus does, with the rest of its runs in AVX's encoding of the same
    // four-lane operations (the same bits as the plain four-lane forms) and its ticks' tap
    // placement in four-lane doubles.
    static bool wideReadsAvailable();
    bool wideReads = wideReadsAvailable();

    // n samples of process (in and out may be the same arrays), bit for bit the same.
    void processRun(const float* inL, const float* inR, float* outL, float* outR, int n);

private:
    // Samples read side by side per tap: a chunk is pushed before its taps are read.
    static constexpr int kChunk = 32;
    // What the reads of a chunk start from, and where one tap's reads lie in the lines.
    struct ChunkStart {
        bool active[kTaps]; // the taps that sound
        alignas(16) float gains[kTaps][kChunk]; // four a group, or the first four throughout when a gain holds
        std::uint32_t newestL, newestR; // where the chunk's first samples went
        float first; // the ramps' count before the chunk
    };
    struct TapSpan {
        std::int32_t baseL, baseR;
        bool flat;
    };
    // The chunk's setup (false: it ran sample by sample), a tap's place and the delays at its end.
    bool startChunk(const float* inL, const float* inR, float* outL, float* outR, int n, ChunkStart& start);
    TapSpan tapSpan(int k, const ChunkStart& start, int n) const;
    void endChunk();
    void processChunk(const float* inL, const float* inR, float* outL, float* outR, int n);
    void processChunkWide(const float* inL, const float* inR, float* outL, float* outR, int n);
    void runChunk(const float* inL, const float* inR, float* outL, float* outR, int n);
};

} // namespace kelvo
