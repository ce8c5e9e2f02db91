/*
 * Test-side signal tools: sine builds a float tone, amplitudeAt measures one frequency's amplitude
 * in a double signal, and peakFrequency finds a band's strongest frequency by probing amplitudeAt
 * many times; rms and dB turn a buffer into a level and a gain into decibels.
 */
#pragma once
// Small signal helpers shared by the colour-stage tests.

#include <cmath>
#include <complex>
#include <vector>

namespace colourtest {

inline std::vector<float> sine(double freqHz, double amplitude, int n, double rate)
{
    std::vector<float> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freqHz * i / rate));
    return out;
}

// Amplitude of the component at freqHz (single-bin DFT with a Hann window, mean removed).
inline double amplitudeAt(const std::vector<double>& x, double freqHz, double rate)
{
    const std::size_t n = x.size();
    double mean = 0.0;
    for (double v : x)
        mean += v;
    mean /= static_cast<double>(n);
    // Phasors advanced by rotation, renormalised now and then.
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * freqHz / rate);
    // windowStep turns once per n samples, so w below is the Hann weight 0.5 − 0.5·cos(2πi/n).
    const std::complex<double> windowStep = std::polar(1.0, 2.0 * M_PI / static_cast<double>(n));
    std::complex<double> phasor = 1.0;
    std::complex<double> windowPhasor = 1.0;
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * windowPhasor.real();
        windowSum += w;
        sum += (x[i] - mean) * w * phasor;
        phasor *= step;
        windowPhasor *= windowStep;
        // Every 1024 samples both phasors are scaled back to unit length, as repeated
        // multiplication lets their magnitude drift.
        if ((i & 1023) == 1023) {
            phasor /= std::abs(phasor);
            windowPhasor /= std::abs(windowPhasor);
        }
    }
    // Dividing by the window sum and doubling makes a sine of amplitude A exactly at freqHz report
    // about A.
    return 2.0 * std::abs(sum) / windowSum;
}

// Frequency of the strongest component between lowHz and highHz (grid search, then refined).
inline double peakFrequency(const std::vector<double>& x, double lowHz, double highHz, double rate)
{
    double best = lowHz;
    double bestAmp = -1.0;
    const int steps = 400;
    for (int i = 0; i <= steps; ++i) {
        const double f = lowHz + (highHz - lowHz) * i / steps;
        const double a = amplitudeAt(x, f, rate);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    double span = (highHz - lowHz) / steps;
    // Twenty rounds halve the step from one grid spacing and move only toward a larger amplitude;
    // for a 100–500 Hz band the step ends near 1/2^20 Hz.
    for (int round = 0; round < 20; ++round) {
        span *= 0.5;
        const double lo = amplitudeAt(x, best - span, rate);
        const double hi = amplitudeAt(x, best + span, rate);
        if (lo > bestAmp && lo >= hi) {
            best -= span;
            bestAmp = lo;
        } else if (hi > bestAmp) {
            best += span;
            bestAmp = hi;
        }
    }
    return best;
}

inline double rms(const std::vector<float>& x, std::size_t from = 0)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

inline double dB(double gain)
{
    // A gain of 0.5 gives about −6.02 dB.
    return 20.0 * std::log10(gain);
}

} // namespace colourtest
