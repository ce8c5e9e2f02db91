#include "engine/FeedLoop.h"

#include "engine/dsp/Denormal.h"
#include "engine/dsp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo {

void FeedLoop::prepare(double rate, int period)
{
    sampleRate = rate;
    controlPeriod = std::max(1, period);
    const double controlRate = sampleRate / controlPeriod;
    hpCoefL = hpCoefR = OnePoleTPT::coefficient(150.0, sampleRate);
    lpCoefL = lpCoefR = OnePoleTPT::coefficient(6500.0, sampleRate);
    duckFallCoef = smootherCoefficient(0.01, controlRate);
    duckRiseCoef = smootherCoefficient(0.3, controlRate);
    limitFallCoef = smootherCoefficient(0.04, controlRate);
    limitRiseCoef = smootherCoefficient(1.5, controlRate);
    powerCoef = smootherCoefficient(0.075, controlRate);
    gateHoldCoef = smootherCoefficient(0.05, controlRate);
    amount.setLength(LinearRamp::stepsFor(0.05, controlRate));
    reset();
}

void FeedLoop::reset()
{
    hpStateL = hpStateR = lpStateL = lpStateR = 0.0f;
    limitGain = {1.0f, 0.0f, 1.0f};
    amount.setTarget(amount.target, true);
    duckGain = 1.0f;
    power = energy = 0.0f;
    loopGain = {0.0f, 0.0f, 0.0f};
    gateHold = 0.0f;
}

void FeedLoop::setParams(float feed, bool snap)
{
    amount.setTarget(std::clamp(feed, 0.0f, 1.0f), snap);
}

void FeedLoop::control(float levelDb, double loopT60, double meanDelaySec, double pathSec, float headroom, float haze,
                       float shimmerDb, float gateLevel, float rateHz)
{
    // Input-level duck: -7.5 dB from -30 dB input up, none below -60 dB.
    const float x = std::clamp((levelDb + 60.0f) / 30.0f, 0.0f, 1.0f);
    const auto t = static_cast<float>(duckLaw.get({x}, [&] { return std::pow(10.0f, -7.5f * x / 20.0f); }));
    duckGain = t + (duckGain - t) * (duckGain > t ? duckFallCoef : duckRiseCoef);

    // RMS limiter of the path at -12 dBFS.
    const float meanPower = energy / static_cast<float>(controlPeriod);
    power = meanPower + (power - meanPower) * powerCoef;
    energy = 0.0f;
    const float rms = std::sqrt(power);
    const float c = rms > 0.25118864f ? 0.25118864f / rms : 1.0f;
    const float oldTarget = limitGain.target;
    limitGain.retarget(c + (oldTarget - c) * (c < oldTarget ? limitFallCoef : limitRiseCoef), controlPeriod);

    const float q = (std::isnan(gateLevel) || gateLevel >= 1.0f) ? 1.0f : std::max(gateLevel, 0.0f);
    gateHold = std::max(gateHold * gateHoldCoef, q);
    const double H = std::isnan(gateHold) ? 1.0 : gateHold;
    const double feed = amount.next();

    // The law as a whole when none of its inputs moved, else in parts that each depend on a
    // few of them, so that the gate level, which moves most ticks, recomputes only the
    // shimmer's share.
    const double X = wholeLaw.get({loopT60, meanDelaySec, pathSec, H, shimmerDb, rateHz, haze, feed, headroom}, [&] {
        return gainLawParts(loopT60, meanDelaySec, pathSec, H, shimmerDb, rateHz, haze, feed, headroom);
    });
    loopGain.retarget(static_cast<float>(X) * duckGain, controlPeriod);
}

double FeedLoop::gainLawParts(double loopT60, double meanDelaySec, double pathSec, double H, double shimmerDb,
                              double rateHz, double haze, double feed, double headroom)
{
    // Smooth maximum of the haze-dependent loss floor and two thirds of the network's decay
    // over the path.
    const double P = floorLaw.get({rateHz, haze, pathSec, loopT60}, [&] {
        // Haze-dependent floor of the loss per pass, between 16 dB and 3 dB.
        const double rate = rateHz;
        const double r = std::isnan(rate) ? 0.4 : std::clamp(rate, 0.05, 2.05);
        const double K = std::sqrt(r / 0.4);
        const double M = rate <= 0.8 ? 0.45 : 0.45 + 0.45 * std::min(1.0, std::log2(rate / 0.8) / 1.3575519710604929);
        const double N = std::max(0.0, std::min(K, 1.0) * haze / M);
        const double O = std::pow(16.0 - 13.0 * std::min(N, 1.0), 3.0);
        const double perPass = 60.0 * pathSec / (1.5 * loopT60);
        return std::cbrt(perPass * perPass * perPass + O);
    });
    // Room the shimmer leaves below -1 dB of loop power, as a power ratio S (at least 1e-4,
    // -40 dB): the shimmer's power is H^2 times 10^(shimmerDb / 10), none below H = 0.001.
    const double shimmerPower = shimmerPowerLaw.get(
        {shimmerDb}, [&] { return std::isfinite(shimmerDb) ? std::pow(10.0, shimmerDb / 10.0) : 0.0; });
    const double h = std::min(H, 1.0);
    const double Q = H < 0.001 ? 0.0 : h * h * shimmerPower;
    const double S = std::max(0.7943282347242815 - Q, 1e-4);
    // Network gain per mean delay, as the loop's power scale.
    const double scale = scaleLaw.get({meanDelaySec, loopT60, headroom}, [&] {
        const double F = std::pow(10.0, -3.0 * meanDelaySec / loopT60);
        return std::sqrt(0.25 / (1.0 - F * F)) * headroom;
    });
    // The smaller of the shimmer's room and the loss floor, as an amplitude: the square root
    // of the smaller power ratio.
    const double floorPower = floorPowerLaw.get({P}, [&] { return std::pow(10.0, -P / 10.0); });
    const double L = std::min(S, floorPower);
    return std::sqrt(L) * std::sqrt(std::max(feed, 0.0)) / scale;
}

void FeedLoop::flushState()
{
    flushDenormals(hpStateL, hpStateR, lpStateL, lpStateR);
}

void FeedLoop::processRun(const float* inL, const float* inR, float* outL, float* outR, int n)
{
#if KELVO_WIDE_KERNELS
    if (wideKernels) {
        processRunWide(inL, inR, outL, outR, n);
        return;
    }
#endif
    runPieces(inL, inR, outL, outR, n);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void FeedLoop::processRunWide(const float* inL, const float* inR, float* outL, float* outR, int n)
{
    runPieces(inL, inR, outL, outR, n);
}
#endif

} // namespace kelvo
