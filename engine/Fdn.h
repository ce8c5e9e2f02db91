#pragma once
// The reverb tail: eight prime-length delay lines with slowly wandering
// fractional reads, per-line absorption one-poles and Householder feedback.
// Space changes crossfade over 50 ms; decay, damping, modulation depth and
// output weights glide at control rate.

#include "dsp/DelayLine.h"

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
    // Noise rate of each line's read-position wander (a new random point per 1/rate seconds).
    static constexpr double kModRateHz[kLines] = {0.23, 0.31, 0.41, 0.53, 0.67, 0.83, 1.03, 1.27};
    // No real log2 decay equals this; it forces the loop filters to be recomputed.
    static constexpr float kUnappliedLog2Decay = -7.673848991115414e21f;

    struct ModNoise {
        std::uint32_t seed = 0;
        std::uint32_t state = 0;
        float points[4] = {};
        double phase = 0.0;
        double phaseStep = 0.0;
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

    float level() const
    {
        float m = 0.0f;
        for (float s : loopState)
            m = s > m ? s : (-s > m ? -s : m);
        return m;
    }

    // One sample; in holds the eight diffused lanes.
    void process(const float* in, float& loopL, float& loopR, float& verbL, float& verbR)
    {
        float w = 1.0f;
        if (spaceFade < 1.0f) {
            spaceFade = spaceFade + spaceFadeStep < 1.0f ? spaceFade + spaceFadeStep : 1.0f;
            const float s = spaceFade;
            w = s * s * (3.0f - 2.0f * s);
        }

        float v[kLines];
        for (int j = 0; j < kLines; ++j) {
            modOffset[j] += modOffsetStep[j];
            const DelayLine& line = lines[j];
            const double hi = static_cast<double>(line.mask) - 5.0;
            const float r = readFractional(line, clampRead(lengthMinusOne[j] + modOffset[j], hi));
            if (w < 1.0f) {
                const float rp = readFractional(line, clampRead(previousLengthMinusOne[j] + modOffset[j], hi));
                v[j] = rp + (r - rp) * w;
            } else {
                v[j] = r;
            }
        }

        for (int j = 0; j < kLines; ++j) {
            loopGain[j] += loopGainStep[j];
            loopCoeff[j] += loopCoeffStep[j];
            loopState[j] = loopGain[j] * v[j] - loopCoeff[j] * loopState[j];
        }

        loopL = (v[0] - v[1] + v[2] - v[3] + v[4] - v[5] + v[6] - v[7]) * 0.35355338f;
        loopR = (v[0] + v[1] - v[2] - v[3] + v[4] + v[5] - v[6] - v[7]) * 0.35355338f;

        float u[kLines];
        for (int j = 0; j < kLines; ++j) {
            outWeight[j] += outWeightStep[j];
            u[j] = outWeight[j] * v[j];
        }
        verbL = (u[0] - u[1] + u[2] - u[3] + u[4] - u[5] + u[6] - u[7]) * 0.35355338f;
        verbR = (u[0] + u[1] - u[2] - u[3] + u[4] + u[5] - u[6] - u[7]) * 0.35355338f;

        // Householder reflection I - (2/8) 11^T of the filtered outputs.
        float sum = 0.0f;
        for (float s : loopState)
            sum += s;
        const float q = 0.25f * sum;
        for (int j = 0; j < kLines; ++j)
            lines[j].push(loopState[j] - q + in[j]);
    }

    // Fractional read d samples behind the last written sample (before this sample's write).
    float readFractional(const DelayLine& line, double d) const
    {
        const int i = static_cast<int>(d);
        const int k = static_cast<int>((d - i) * Sinc8Table::kPhases + 0.5);
        const float* row = sinc.rows[k];
        const std::uint32_t base = line.writeIdx + 3u - static_cast<std::uint32_t>(i);
        const float* buf = line.buffer.data();
        float acc = 0.0f;
        for (int t = 0; t < Sinc8Table::kTaps; ++t)
            acc += row[t] * buf[(base - static_cast<std::uint32_t>(t)) & line.mask];
        return acc;
    }

    void applyLengths(double ms);
    void computeTargets(double decaySeconds, double hfRatio);
    void computeWeights(float log2Decay, float fadeWeight);
    void applyModCents(float cents);

    static double matchedPole(double pole, double sampleRate);
    static void outputWeights(const double* lengths, double decaySeconds, double sampleRate, float* out);

private:
    static double clampRead(double d, double hi) { return d < 3.0 ? 3.0 : (d > hi ? hi : d); }
    // matchedPole with the rate's cosines computed once in prepare.
    double matchedPoleHere(double pole) const;
    // Steps line j's wander noise by one control tick; returns its offset in samples.
    double advanceNoise(int j);
};

} // namespace kelvo
