/*
 * Checks the TPT state-variable and one-pole filters against their bilinear-transform analogue
 * responses. measuredMagnitude sends a unit impulse through a filter's tick function and evaluates
 * a single DFT bin of the result. warped maps a frequency onto the prewarped analogue axis, and
 * each SvfResponse case compares one output of SvfTPT with its analytic transfer function. Further
 * tests check the cutoff cap at 0.49 fs, that design keeps the integrator states while reset
 * clears them, and the time constant of the one-pole smoother.
 */
#include "engine/dsp/OnePole.h"
#include "engine/dsp/SvfTPT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

namespace {

constexpr double kRate = 48000.0;

// Magnitude of a filter's frequency response from its impulse response (long enough
// for every tested section to have decayed far below float resolution).
double measuredMagnitude(const std::function<float(float)>& tick, double freqHz)
{
    // Accumulates h[n] e^(-jwn) over 2^15 samples of the impulse response. The result is the
    // response at w, and its modulus is the gain.
    std::complex<double> sum = 0.0;
    const double w = 2.0 * M_PI * freqHz / kRate;
    for (int n = 0; n < 1 << 15; ++n) {
        // A unit impulse on the first call and zeros after it. The filter state captured by tick
        // carries over between calls, so each call advances the same filter.
        const double h = tick(n == 0 ? 1.0f : 0.0f);
        sum += h * std::polar(1.0, -w * n);
    }
    return std::abs(sum);
}

// Bilinear-transform analogue of the prototype: s = j tan(pi f / fs) / tan(pi fc / fs).
double warped(double f, double fc)
{
    // Gives 1 at the cutoff. For f = 100 Hz and fc = 1000 Hz it gives about 0.0999.
    return std::tan(M_PI * f / kRate) / std::tan(M_PI * fc / kRate);
}

// output picks the section ("low", "band", "high", or anything else for the bell), k is the
// damping, and freq is where the gain is compared.
struct SvfCase {
    const char* output;
    double cutoff;
    double k;
    double freq;
};

class SvfResponse : public ::testing::TestWithParam<SvfCase> {};

TEST_P(SvfResponse, MatchesAnalyticMagnitude)
{
    const SvfCase c = GetParam();
    kelvo::SvfTPT f;
    f.design(c.cutoff, c.k, kRate);
    const double gainA = 2.0; // bell peak gain
    // The bell term k(A - 1). At the cutoff, s = j makes the denominator jk, so the analytic bell
    // gain is 1 + (A - 1) = 2.
    const float gainTerm = static_cast<float>(c.k * (gainA - 1.0));
    const std::string out = c.output;
    auto tick = [&](float x) -> float {
        if (out == "low")
            return f.lowPass(x);
        if (out == "band")
            return f.bandPass(x);
        if (out == "high")
            return f.highPass(x);
        return f.bell(x, gainTerm);
    };
    // The analytic side applies the same 0.49 fs cap as design. A 30000 Hz cutoff becomes 23520
    // Hz.
    const double w = warped(c.freq, std::min(c.cutoff, 0.49 * kRate));
    const std::complex<double> s(0.0, w);
    const std::complex<double> den = s * s + c.k * s + 1.0;
    std::complex<double> h;
    if (out == "low")
        h = 1.0 / den;
    else if (out == "band")
        h = s / den;
    else if (out == "high")
        h = s * s / den;
    else
        h = 1.0 + c.k * (gainA - 1.0) * s / den;

    // The tolerance is absolute for gains up to 1 and relative above that, such as the bell's peak
    // of 2.
    EXPECT_NEAR(measuredMagnitude(tick, c.freq), std::abs(h), 1e-4 * std::max(1.0, std::abs(h)));
}

INSTANTIATE_TEST_SUITE_P(Sections, SvfResponse,
                         ::testing::Values(SvfCase{"low", 1000.0, kelvo::SvfTPT::kButterworth2, 100.0},
                                           SvfCase{"low", 1000.0, kelvo::SvfTPT::kButterworth2, 1000.0},
                                           SvfCase{"low", 1000.0, kelvo::SvfTPT::kButterworth2, 8000.0},
                                           SvfCase{"high", 200.0, kelvo::SvfTPT::kButterworth4a, 50.0},
                                           SvfCase{"high", 200.0, kelvo::SvfTPT::kButterworth4b, 200.0},
                                           SvfCase{"high", 200.0, kelvo::SvfTPT::kButterworth2, 5000.0},
                                           SvfCase{"band", 3000.0, 0.5, 3000.0}, SvfCase{"band", 3000.0, 0.5, 12000.0},
                                           SvfCase{"bell", 2000.0, 1.0, 2000.0}, SvfCase{"bell", 2000.0, 1.0, 300.0},
                                           // Above 0.49 fs the cutoff is capped.
                                           SvfCase{"low", 30000.0, kelvo::SvfTPT::kButterworth2, 10000.0}));

TEST(SvfTPT, CutoffIsCappedAt049TimesTheRate)
{
    kelvo::SvfTPT capped, reference;
    capped.design(30000.0, 1.0, kRate);
    // 0.49 * 48000 = 23520, so the capped design must produce exactly the same coefficients as
    // this one.
    reference.design(23520.0, 1.0, kRate);
    EXPECT_EQ(capped.a1, reference.a1);
    EXPECT_EQ(capped.a2, reference.a2);
    EXPECT_EQ(capped.a3, reference.a3);
}

TEST(SvfTPT, DesignKeepsStatesAndResetClearsThem)
{
    kelvo::SvfTPT f;
    f.design(500.0, 1.0, kRate);
    for (int i = 0; i < 10; ++i)
        f.lowPass(1.0f);
    const float s1 = f.ic1eq, s2 = f.ic2eq;
    ASSERT_NE(s2, 0.0f);
    // A redesign changes only the coefficients. The integrator states from the earlier run must
    // come through bit for bit.
    f.design(900.0, 0.7, kRate);
    EXPECT_EQ(f.ic1eq, s1);
    EXPECT_EQ(f.ic2eq, s2);
    f.reset();
    EXPECT_EQ(f.ic1eq, 0.0f);
    EXPECT_EQ(f.ic2eq, 0.0f);
}

TEST(OnePoleTPT, LowAndHighPassMatchAnalyticMagnitude)
{
    for (double freq : {50.0, 1000.0, 9000.0}) {
        // Separate instances, because each filter keeps its own state while the other is being
        // measured.
        kelvo::OnePoleTPT lp, hp;
        lp.design(1000.0, kRate);
        hp.design(1000.0, kRate);
        const double w = warped(freq, 1000.0);
        const std::complex<double> s(0.0, w);
        EXPECT_NEAR(measuredMagnitude([&](float x) { return lp.lowPass(x); }, freq), std::abs(1.0 / (1.0 + s)), 1e-4);
        EXPECT_NEAR(measuredMagnitude([&](float x) { return hp.highPass(x); }, freq), std::abs(s / (1.0 + s)), 1e-4);
    }
}

TEST(OnePoleSmoother, ReachesOneMinusOneOverEAfterTau)
{
    const double tau = 0.01;
    const float c = kelvo::smootherCoefficient(tau, kRate);
    float y = 0.0f;
    // tau * kRate = 480 samples, one time constant. After it, a unit step must have reached 1 -
    // 1/e, about 0.632.
    for (int i = 0; i < static_cast<int>(tau * kRate); ++i)
        y = kelvo::smoothToward(y, 1.0f, c);
    EXPECT_NEAR(y, 1.0 - std::exp(-1.0), 1e-4);
}

} // namespace
