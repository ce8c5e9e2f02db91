#pragma once
// Saturation of the finished wet signal: a two-stage anti-aliased cubic soft clipper on
// an envelope-normalised copy of the signal (so the colour depends on the setting, not
// on the level), given its dynamics back, toned, and mixed in above 110 Hz only while
// the signal is loud enough. Counts how often the first stage clips, for the meter.

#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/PowerLanes.h"
#include "engine/dsp/Simd.h"
#include "engine/dsp/SvfTPT.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvo {

struct Burn {
    static constexpr float kMakeupDb[5] = {0.0f, 0.8f, 0.82f, 0.77f, 0.64f};

    double sampleRate = 48000.0;
    int controlPeriod = 1;
    bool glideInit = false;
    bool active = false;
    bool statesCleared = true;
    float fastDecay = 0.0f;
    float slowDecay = 0.0f;
    float maxRestore = 15.848933f;
    float fastEnv = 0.0f;
    float slowEnv = 0.0f;
    SvfTPT inHpL, inHpR;
    SvfTPT toneLpL, toneLpR;
    SvfTPT outHpL, outHpR;
    OnePoleTPT smoothL, smoothR;
    OnePoleTPT lowBandL, lowBandR;
    OnePoleTPT midBandL, midBandR;
    float prevInL = 0.0f;
    float prevInR = 0.0f;
    float prevMidL = 0.0f;
    float prevMidR = 0.0f;
    ControlGlide drive;
    ControlGlide drive2;
    ControlGlide restoreExp;
    ControlGlide makeup;
    ControlGlide wetMix;
    LinearRamp amount;
    std::int64_t clippedCount = 0;
    std::int64_t processedCount = 0;

    void prepare(double rate, int period);
    void reset();
    void setAmount(float burn, bool snap);
    void control();
    void flushState();

    // The share of the samples processed since the last call that the first clipper drove
    // past full scale (0 when none was processed); the count then starts afresh.
    float takeClipRatio();

    // Whether the wet signal goes through burn (its amount is above 0, or it is fading out).
    bool isActive() const { return active; }

    // How much of burn is heard, 0..1: where its wet mix is heading.
    float activityLevel() const { return wetMix.target; }

    // While the engine sleeps: zero the states once per sleep.
    void idle();

    // Cubic soft clipper and its antiderivative.
    static float softClip(float x);
    static float softClipIntegral(float x);

    // First-order antiderivative anti-aliased clipper of the current and previous
    // (already driven) inputs.
    static float clip(float x, float p);

    // clip in four lanes, lane by lane the same operations (every branch computed, then chosen).
    static simd::F4 clipLanes(simd::F4 x, simd::F4 p);

    // One wet sample in place, only while `active`.
    void process(float& left, float& right);

    // n samples of process: the same arithmetic, with the left and right filters side by
    // side, the clippers and powers over groups of samples and every state kept in locals
    // for the run.
    void processRun(float* left, float* right, int n);

    // out[i] = clip(gain[i] x in[i + 1], gain[i] x in[i]), times scale[i] unless scale is
    // nullptr, for i below count (a multiple of eight): four lanes, or eight lanes (only where
    // wideClipsAvailable).
    static void clipRun(const float* gain, const float* in, const float* scale, float* out, int count);
    static void clipRunWide(const float* gain, const float* in, const float* scale, float* out, int count);

    // What the first clipper's gains and the restoration levels come from, per sample: the
    // envelopes, the drive, restoration exponent and make-up glides, and the high-passed input.
    struct LevelInputs {
        const float *fasts, *slows, *drives, *exponents, *makeups, *heardL, *heardR;
    };
    // The first clipper's gains and the levels (make-up x norm x restoration) of count samples
    // (a multiple of eight), and how many of them the first clipper drives past full scale: four
    // lanes, or eight lanes (only where wideClipsAvailable).
    static std::int64_t levelRun(const LevelInputs& in, float cap, float* gains, float* levels, int count);
    static std::int64_t levelRunWide(const LevelInputs& in, float cap, float* gains, float* levels, int count);

    // Whether this CPU runs the clippers eight lanes wide, and whether this burn does (the
    // same bits as the four-lane form).
    static bool wideClipsAvailable();
    bool wideClips = wideClipsAvailable();

private:
    struct Targets {
        float drive, drive2, restoreExp, makeup, wetMix;
    };
    static Targets targetsFor(float a, float restoreLevel, float gateLevel);

    // processRun's body; Wide = compiled for the eight-lane instruction set (processRunWide),
    // with its clippers eight lanes wide.
    template <bool Wide>
    void processRunAs(float* left, float* right, int n);
    void processRunWide(float* left, float* right, int n);

    template <bool Wide>
    static void clipStage(const float* gain, const float* in, const float* scale, float* out, int count);
    void clearStates();

    float targetKey[3] = {};
    Targets lastTargets{};
    bool targetsKnown = false;
};

// ---- Inline bodies ----

inline float Burn::takeClipRatio()
{
    const float ratio = processedCount > 0
        ? static_cast<float>(static_cast<double>(clippedCount) / static_cast<double>(processedCount))
        : 0.0f;
    clippedCount = 0;
    processedCount = 0;
    return ratio;
}

inline void Burn::idle()
{
    if (!statesCleared)
        clearStates();
}

inline float Burn::softClip(float x)
{
    if (x >= 1.0f)
        return 2.0f / 3.0f;
    if (x <= -1.0f)
        return -2.0f / 3.0f;
    return x - x * x * x / 3.0f;
}

inline float Burn::softClipIntegral(float x)
{
    const float ax = std::fabs(x);
    if (ax >= 1.0f)
        return (2.0f / 3.0f) * ax - 0.25f;
    const float x2 = x * x;
    return x2 / 2.0f - x2 * x2 / 12.0f;
}

inline float Burn::clip(float x, float p)
{
    if (x >= 1.0f && p >= 1.0f)
        return 2.0f / 3.0f;
    if (x <= -1.0f && p <= -1.0f)
        return -2.0f / 3.0f;
    const float d = x - p;
    if (std::fabs(d) >= 1e-4f)
        return (softClipIntegral(x) - softClipIntegral(p)) / d;
    return softClip((x + p) / 2.0f);
}

inline simd::F4 Burn::clipLanes(simd::F4 x, simd::F4 p)
{
    using namespace simd;
    const F4 one = splat(1.0f);
    const F4 minusOne = splat(-1.0f);
    const F4 twoThirds = splat(2.0f / 3.0f);
    const F4 minusTwoThirds = splat(-2.0f / 3.0f);
    const F4 half = splat(0.5f); // halving is exact: the same bits as a division by 2
    const auto integral = [&](F4 v) {
        const F4 v2 = v * v;
        const F4 ax = absolute(v);
        return selectAtMost(one, ax, twoThirds * ax - splat(0.25f), v2 * half - v2 * v2 / splat(12.0f));
    };
    const F4 d = x - p;
    const F4 mean = (x + p) * half;
    const F4 cubic = mean - mean * mean * mean / splat(3.0f);
    const F4 soft = selectAtMost(one, mean, twoThirds, selectAtMost(mean, minusOne, minusTwoThirds, cubic));
    const F4 smooth = selectAtMost(splat(1e-4f), absolute(d), (integral(x) - integral(p)) / d, soft);
    const F4 low = selectAtMost(x, minusOne, selectAtMost(p, minusOne, minusTwoThirds, smooth), smooth);
    return selectAtMost(one, x, selectAtMost(one, p, twoThirds, low), low);
}

inline void Burn::process(float& left, float& right)
{
    const float dr = drive.advance();
    const float dr2 = drive2.advance();
    const float rexp = restoreExp.advance();
    const float mk = makeup.advance();
    const float wm = wetMix.advance();
    statesCleared = false;

    const float hL = inHpL.highPass(left);
    const float hR = inHpR.highPass(right);
    fastEnv = std::max(std::max(0.0001f, fastEnv * fastDecay), std::max(std::fabs(hL), std::fabs(hR)));
    slowEnv = std::max(slowEnv * slowDecay, fastEnv);
    const float norm = std::max(0.001f, fastEnv);
    const float g = dr / norm;

    const float sL = clip(g * hL, g * prevInL);
    const float sR = clip(g * hR, g * prevInR);
    prevInL = hL;
    prevInR = hR;
    const float mL = smoothL.lowPass(sL);
    const float mR = smoothR.lowPass(sR);

    const float uL = clip(dr2 * mL, dr2 * prevMidL);
    const float uR = clip(dr2 * mR, dr2 * prevMidR);
    prevMidL = mL;
    prevMidR = mR;

    // The ratio moves every sample, so the restoration stays a per-sample power (lane 0
    // of the run form's four).
    float r = 1.0f;
    if (rexp > 0.0f) {
        const float ratio = std::max(slowEnv / norm, 1.0f);
        alignas(16) float power[4];
        simd::store(power, cappedPowerLanes(simd::splat(ratio), simd::splat(rexp), simd::splat(maxRestore)));
        r = power[0];
    }
    const float level = mk * norm * r;

    const float yL = uL * level;
    const float yR = uR * level;
    const float zL = yL - midBandL.lowPass(yL) + lowBandL.lowPass(yL);
    const float zR = yR - midBandR.lowPass(yR) + lowBandR.lowPass(yR);
    const float wL = outHpL.highPass(toneLpL.lowPass(zL));
    const float wR = outHpR.highPass(toneLpR.lowPass(zR));

    left = left + wm * (wL - hL);
    right = right + wm * (wR - hR);

    ++processedCount;
    if (std::fabs(g * hL) > 1.0f || std::fabs(g * hR) > 1.0f)
        ++clippedCount;
}

} // namespace kelvo
