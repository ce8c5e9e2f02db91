#pragma once
// Small spectral measurements for the reverb-core tests.

#include <cmath>
#include <cstddef>
#include <vector>

namespace kelvo::test {

// A Hann-windowed copy of a signal, scaled so that a sine of amplitude A reads as A.
class Spectrum {
public:
    Spectrum(const std::vector<float>& x, double sampleRate) : rate(sampleRate), w(x.size())
    {
        const double n = static_cast<double>(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            w[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / n)) * (4.0 / n);
    }

    // Amplitude of the component at an arbitrary frequency (Goertzel).
    double magnitude(double freqHz) const
    {
        const double om = 2.0 * M_PI * freqHz / rate;
        const double coeff = 2.0 * std::cos(om);
        double s1 = 0.0;
        double s2 = 0.0;
        for (double v : w) {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double re = s1 - s2 * std::cos(om);
        const double im = s2 * std::sin(om);
        return std::sqrt(re * re + im * im);
    }

    // Strongest frequency between lo and hi: a 1 Hz scan, then a 0.02 Hz one around the best.
    double peak(double lo, double hi) const
    {
        double best = lo;
        double bestMag = -1.0;
        for (double f = lo; f <= hi; f += 1.0) {
            const double m = magnitude(f);
            if (m > bestMag) {
                bestMag = m;
                best = f;
            }
        }
        const double centre = best;
        for (double f = centre - 1.0; f <= centre + 1.0; f += 0.02) {
            const double m = magnitude(f);
            if (m > bestMag) {
                bestMag = m;
                best = f;
            }
        }
        return best;
    }

    // Power-weighted mean frequency within +-spread (relative) of a frequency, 0.25 Hz steps.
    double centroid(double freqHz, double spread) const
    {
        double sum = 0.0;
        double weighted = 0.0;
        for (double f = freqHz * (1.0 - spread); f <= freqHz * (1.0 + spread); f += 0.25) {
            const double m = magnitude(f);
            sum += m * m;
            weighted += f * m * m;
        }
        return sum > 0.0 ? weighted / sum : 0.0;
    }

    // Energy within +-spread (relative) of a frequency, summed over 1 Hz steps.
    double bandEnergy(double freqHz, double spread) const
    {
        double e = 0.0;
        for (double f = freqHz * (1.0 - spread); f <= freqHz * (1.0 + spread); f += 1.0) {
            const double m = magnitude(f);
            e += m * m;
        }
        return e;
    }

private:
    double rate;
    std::vector<double> w;
};

} // namespace kelvo::test
