/*
 * Runs the shimmer's control side and hands its audio runs to the inline kernels. prepare sizes
 * the ramps and glides from the control period, then calls reset. setParams stores targets, or
 * jumps to them when snap is set. control runs once per control period: it steps the ramps, works
 * out the return gain, glides the output high-pass and retunes the input low-pass. It leaves gain,
 * upNow and downNow with per-sample steps that the next run of controlPeriod samples consumes. The
 * designed*Hz fields cache the last filter design, so a filter is redesigned only when its cutoff
 * changes.
 */
#include "engine/ShimmerReturn.h"

#include "engine/dsp/Denormal.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

constexpr double kButterworth = SvfTPT::kButterworth2;
constexpr double kFourthUp = 1.3348398208618164; // 2^(5/12) in single precision
constexpr double kFifthUp = 1.4983071088790894; // 2^(7/12) in single precision
constexpr float kDefaultHighPassHz = 90.0f;
constexpr double kRampSec = 0.05;
constexpr double kGlideSec = 0.07;
// Energy the loop returns to itself per unit of shimmer: 0.375 x 0.25 / (1 - h^2).
constexpr double kLoopEnergyScale = 0.375 * 0.25;

// Fourth and fifth map to their single-precision ratios; octave and any other interval fall to
// 2.0.
double upRatioFor(Interval interval)
{
    switch (interval) {
    case Interval::fourth:
        return kFourthUp;
    case Interval::fifth:
        return kFifthUp;
    default:
        return 2.0;
    }
}

} // namespace

void ShimmerReturn::prepare(double rate, int period)
{
    sampleRate = rate;
    // A period below 1 would divide by zero in the tick and step arithmetic, so it is raised to 1.
    controlPeriod = std::max(1, period);
    upLeft.prepare(rate, kSeedUpLeft, 0.0);
    upRight.prepare(rate, kSeedUpRight, 0.0);
    downLeft.prepare(rate, kSeedDownLeft, 0.0);
    downRight.prepare(rate, kSeedDownRight, 0.0);
    const double hp = std::min(0.49 * rate, static_cast<double>(kDefaultHighPassHz));
    highPassL.design(hp, kButterworth, rate);
    highPassR.design(hp, kButterworth, rate);

    // Ramp length in control ticks, for example 0.05 x 48000 / 32 = 75 ticks.
    const int ticks = std::max(1, static_cast<int>(kRampSec * rate / controlPeriod));
    bloom.setLength(ticks);
    upLevel.setLength(ticks);
    downLevel.setLength(ticks);
    brightLaw.setLength(ticks);
    upLevel.setTarget(1.0f, true);
    downLevel.setTarget(0.0f, true);
    brightLaw.setTarget(0.0f, true);
    // Per-tick pole of a 70 ms one-pole glide, for example exp(-1 / (1500 x 0.07)) ≈ 0.9905 at 48
    // kHz and a period of 32.
    const float glide = static_cast<float>(std::exp(-1.0 / ((rate / controlPeriod) * kGlideSec)));
    shineGlide = glide;
    highPassGlide = glide;
    highPassHz = targetHighPassHz = kDefaultHighPassHz;

    reset();
}

void ShimmerReturn::reset()
{
    lowPassL.reset();
    lowPassR.reset();
    highPassL.reset();
    highPassR.reset();
    upLeft.reset();
    upRight.reset();
    downLeft.reset();
    downRight.reset();
    gain = ControlGlide{};
    // Levels restart at the ramps' current values with zero steps, so a run before the next
    // control holds them constant.
    upNow = upLevel.value();
    downNow = downLevel.value();
    upNowStep = downNowStep = 0.0f;
    designedLowPassHz = designedHighPassHz = 0.0f; // both filters are redesigned at the next tick
}

void ShimmerReturn::setParams(float bloomAmount, Interval interval, float shineAmount, Mode mode,
                              const mapping::Voicing& voicing, bool snap)
{
    const double up = upRatioFor(interval);
    // The down voices use the reciprocal ratio, for example about 0.667 for a fifth.
    const double down = 1.0 / up;

    // A NaN detune falls back to 5 cents; any other value is held to 0..12.
    const float detune =
        std::isnan(voicing.shimmerDetuneCents) ? 5.0f : std::clamp(voicing.shimmerDetuneCents, 0.0f, 12.0f);
    for (PitchShifter* s : {&upLeft, &upRight, &downLeft, &downRight})
        s->detuneCents = detune; // takes effect at each voice's next grain

    const float b = std::clamp(bloomAmount, 0.0f, 1.0f);
    const float sh = std::clamp(shineAmount, 0.0f, 1.0f);
    // The brighter level law is off for the octave and in dusk.
    const float bright = (mode == Mode::dusk || interval == Interval::octave) ? 0.0f : 1.0f;
    const double grainSec = voicing.grainSec;

    // Snap moves every ramp, glide and shifter straight to its target and zeroes the per-sample
    // level steps.
    if (snap) {
        bloom.setTarget(b, true);
        upLevel.setTarget(voicing.upLevel, true);
        downLevel.setTarget(voicing.downLevel, true);
        brightLaw.setTarget(bright, true);
        shine = targetShine = sh;
        highPassHz = targetHighPassHz = voicing.shimmerHighPassHz;
        upNow = voicing.upLevel;
        downNow = voicing.downLevel;
        upNowStep = downNowStep = 0.0f;
        upLeft.setRatioImmediately(up, grainSec);
        upRight.setRatioImmediately(up, grainSec);
        downLeft.setRatioImmediately(down, grainSec);
        downRight.setRatioImmediately(down, grainSec);
    } else {
        bloom.setTarget(b, false);
        upLevel.setTarget(voicing.upLevel, false);
        downLevel.setTarget(voicing.downLevel, false);
        brightLaw.setTarget(bright, false);
        targetShine = sh;
        targetHighPassHz = voicing.shimmerHighPassHz;
        // Shifters are retargeted only when the interval or grain length changes, so repeated
        // calls with unchanged values leave them alone.
        if (interval != lastInterval || voicing.grainSec != lastGrainSec) {
            upLeft.setTarget(up, grainSec);
            upRight.setTarget(up, grainSec);
            downLeft.setTarget(down, grainSec);
            downRight.setTarget(down, grainSec);
        }
    }
    lastInterval = interval;
    lastGrainSec = voicing.grainSec;
}

void ShimmerReturn::control(double loopDecaySeconds, double meanDelaySeconds)
{
    // 1-2. End the previous gain glide exactly; step the level ramps.
    gain.current = gain.target;
    const double a = bloom.next();
    const double f = brightLaw.next();

    // 3-5. Level law, divided by the loop's own energy gain 1 / (1 - h^2).
    const double g = levelLaw.get({a, f, meanDelaySeconds, loopDecaySeconds}, [&] {
        // Per-pass loop amplitude from the 60 dB decay time, for example d = 0.05 and T = 2 give h
        // ≈ 0.841, so h² ≈ 0.708.
        const double h = std::pow(10.0, -3.0 * meanDelaySeconds / loopDecaySeconds);
        double gainValue = 0.0;
        if (a > 0.0) {
            // Bloom of 1 gives -1.5 dB and bloom of 0.5 about -4.5 dB; zero bloom leaves the gain
            // at 0.
            double levelDb = 10.0 * std::log10(a) - 1.5;
            // Above half bloom, the bright law blends the power from p0 toward p1, weighted by f
            // capped at 1.
            if (a > 0.5 && f > 0.0) {
                const double p0 = std::pow(10.0, levelDb / 10.0);
                const double p1 = (a - 0.5) * 0.1472143414352033 * 2.0 + 0.35397289219206896;
                levelDb = 10.0 * std::log10(p0 + (p1 - p0) * std::min(f, 1.0));
            }
            // Chosen so that gain² x scale / (1 - h²) equals the level's power. With a = 1, f = 0
            // and h² ≈ 0.708, that is sqrt(0.708 / 0.321) ≈ 1.48.
            gainValue = std::sqrt(std::pow(10.0, levelDb / 10.0) / (kLoopEnergyScale / (1.0 - h * h)));
        }
        return gainValue;
    });
    gain.target = static_cast<float>(g);
    // Spread so that controlPeriod process steps land exactly on the target.
    gain.step = (gain.target - gain.current) / static_cast<float>(controlPeriod);

    // 6. Up and down levels as per-sample ramps over this tick.
    upNow = upLevel.value();
    // value() is read before next() advances the ramp one tick, so the step covers exactly this
    // tick's change.
    upNowStep = (upLevel.next() - upNow) / static_cast<float>(controlPeriod);
    downNow = downLevel.value();
    downNowStep = (downLevel.next() - downNow) / static_cast<float>(controlPeriod);

    // 7. Output high-pass glide.
    highPassHz = targetHighPassHz + (highPassHz - targetHighPassHz) * highPassGlide;
    // Snapping within 0.01 Hz ends the glide, so the filters stop being redesigned every tick.
    if (std::fabs(highPassHz - targetHighPassHz) < 0.01f)
        highPassHz = targetHighPassHz;
    if (highPassHz != designedHighPassHz) {
        const double fc = std::min(std::max(1.0, static_cast<double>(highPassHz)), 0.49 * sampleRate);
        highPassL.design(fc, kButterworth, sampleRate);
        highPassR.design(fc, kButterworth, sampleRate);
        designedHighPassHz = highPassHz;
    }

    // 8-10. Input low-pass: the shine range, kept below 0.4 x rate over the highest audible up ratio.
    float r = 2.0f;
    // With the up voices silent and staying silent, r stays 2. Otherwise r is twice the highest
    // audible up ratio. At 48 kHz with an octave, r = 4 and antiAlias = 9600 Hz; the shine limit
    // spans 3000 to 12000 Hz, so the smaller value wins.
    if (!(upNow <= 0.0f && upLevel.target <= 0.0f))
        r = 2.0f * static_cast<float>(std::max(upLeft.maxAudibleRatio(), upRight.maxAudibleRatio()));
    shine = targetShine + (shine - targetShine) * shineGlide;
    const float antiAlias = static_cast<float>(0.8 * sampleRate) / r;
    const auto shineLimit =
        static_cast<float>(shineLaw.get({shine}, [&] { return 3000.0 * std::pow(2.0, 2.0 * shine); }));
    const float fc = std::min(antiAlias, shineLimit);
    // The unclamped cutoff is cached, so the comparison matches what was stored.
    if (fc != designedLowPassHz) {
        const double hz = std::min(std::max(1.0, static_cast<double>(fc)), 0.49 * sampleRate);
        lowPassL.design(hz, kButterworth, sampleRate);
        lowPassR.design(hz, kButterworth, sampleRate);
        designedLowPassHz = fc;
    }
}

void ShimmerReturn::processRun(const float* loopL, const float* loopR, const float* gate, float* outL, float* outR,
                               int n)
{
#if KELVO_WIDE_KERNELS
    // Both paths run the same runPieces body; the wide one is compiled under the AVX kernel
    // attribute.
    if (wideKernels) {
        processRunWide(loopL, loopR, gate, outL, outR, n);
        return;
    }
#endif
    runPieces(loopL, loopR, gate, outL, outR, n);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void ShimmerReturn::processRunWide(const float* loopL, const float* loopR, const float* gate,
                                                    float* outL, float* outR, int n)
{
    runPieces(loopL, loopR, gate, outL, outR, n);
}
#endif

// Only the eight filter integrator states are flushed here.
void ShimmerReturn::flushState()
{
    flushDenormals(lowPassL.ic1eq, lowPassL.ic2eq, lowPassR.ic1eq, lowPassR.ic2eq, highPassL.ic1eq, highPassL.ic2eq,
                   highPassR.ic1eq, highPassR.ic2eq);
}

} // namespace kelvo
