#include "engine/Burn.h"
#include "engine/dsp/PowerLanes.h"

#include "tests/engine/ColourSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <iterator>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;

// Prepared burn with its amount snapped, driven like the engine: control every period,
// process while active. Returns the left output; right gets the same input.
struct BurnRig {
    kelvo::Burn burn;
    int countdown = 0;

    explicit BurnRig(float amount)
    {
        burn.prepare(kRate, kPeriod);
        burn.setAmount(amount, true);
    }

    std::vector<float> run(const std::vector<float>& in)
    {
        std::vector<float> out(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (countdown <= 0) {
                burn.control();
                countdown = kPeriod - 1;
            } else {
                --countdown;
            }
            float l = in[i];
            float r = in[i];
            if (burn.active)
                burn.process(l, r);
            out[i] = l;
        }
        return out;
    }
};

// Mean of the soft clipper over [p, x], by Simpson's rule: what the anti-aliased form must equal.
double averagedClip(double x, double p)
{
    const int n = 2000;
    const double h = (x - p) / n;
    double sum = 0.0;
    for (int i = 0; i <= n; ++i) {
        const double w = (i == 0 || i == n) ? 1.0 : (i % 2 ? 4.0 : 2.0);
        sum += w * kelvo::Burn::softClip(static_cast<float>(p + i * h));
    }
    return sum * h / 3.0 / (x - p);
}

TEST(BurnClipper, AntiAliasedFormIsTheMeanOfTheCubicClipperBetweenSamples)
{
    const double pairs[][2] = {{0.2, -0.3}, {0.9, 0.1}, {1.7, 0.4}, {-2.5, 0.8}, {3.0, -3.0}, {0.5, 0.5001}};
    for (const auto& xp : pairs) {
        const float y = kelvo::Burn::clip(static_cast<float>(xp[0]), static_cast<float>(xp[1]));
        EXPECT_NEAR(y, averagedClip(xp[0], xp[1]), 2e-4) << xp[0] << ", " << xp[1];
    }
    // Both samples beyond the knee: exactly the ceiling, no division.
    EXPECT_EQ(kelvo::Burn::clip(1.0f, 5.0f), 2.0f / 3.0f);
    EXPECT_EQ(kelvo::Burn::clip(-7.0f, -1.0f), -2.0f / 3.0f);
    // Inside the knee it is the cubic, not a hard clip.
    EXPECT_FLOAT_EQ(kelvo::Burn::clip(0.6f, 0.6f), 0.6f - 0.072f);
}

// Power of the aliased harmonics relative to the true ones for a driven sine.
double aliasRatio(const std::function<float(float, float)>& clipper)
{
    const int n = 16384;
    const int bin = 1503; // about 4.4 kHz: harmonics from the 7th fold back below Nyquist
    const double drive = 8.0;
    std::vector<double> y(n);
    float prev = static_cast<float>(drive * std::sin(2.0 * M_PI * bin * (n - 1) / n));
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(drive * std::sin(2.0 * M_PI * bin * i / n));
        y[static_cast<std::size_t>(i)] = clipper(x, prev);
        prev = x;
    }
    auto power = [&](int k) {
        std::complex<double> s = 0.0;
        for (int i = 0; i < n; ++i)
            s += y[static_cast<std::size_t>(i)] * std::polar(1.0, -2.0 * M_PI * k * i / n);
        return std::norm(s);
    };
    double harmonic = 0.0;
    double alias = 0.0;
    for (int h = 1; h < 40; h += 2) {
        const long raw = static_cast<long>(h) * bin;
        long folded = raw % n;
        if (folded > n / 2)
            folded = n - folded;
        (raw < n / 2 ? harmonic : alias) += power(static_cast<int>(folded));
    }
    return alias / harmonic;
}

TEST(BurnClipper, SuppressesAliasingComparedWithTheNaiveClipper)
{
    const double naive = aliasRatio([](float x, float) { return kelvo::Burn::softClip(x); });
    const double adaa = aliasRatio([](float x, float p) { return kelvo::Burn::clip(x, p); });
    EXPECT_LT(colourtest::dB(std::sqrt(adaa)), colourtest::dB(std::sqrt(naive)) - 6.0)
        << "naive " << colourtest::dB(std::sqrt(naive)) << " dB, adaa " << colourtest::dB(std::sqrt(adaa)) << " dB";
}

// The restoration power against the library's, over the ratios and exponents burn gives
// (exponents up to 0.5, ratios from 1 to far past the cap), lane by lane.
TEST(BurnRestoration, PowerFollowsTheLibraryPowerUpToTheCap)
{
    constexpr float kCap = 15.848933f;
    constexpr float kRatios[] = {1.0f, 1.0000001f, 1.0001f, 1.3f,    1.41421f, 1.41422f,
                                 2.0f, 3.7f,       100.0f,  5000.0f, 1e6f,     1e30f};
    constexpr float kExponents[] = {0.0f, 1e-6f, 0.013f, 0.125f, 0.25f, 0.37f, 0.5f};
    double worst = 0.0;
    int capped = 0;
    for (float e : kExponents) {
        for (std::size_t i = 0; i < std::size(kRatios); i += 4) {
            alignas(16) float got[4];
            kelvo::simd::store(got,
                               kelvo::cappedPowerLanes(kelvo::simd::load(kRatios + i), kelvo::simd::splat(e),
                                                       kelvo::simd::splat(kCap)));
            for (std::size_t j = 0; j < 4; ++j) {
                const double want = std::min(std::pow(static_cast<double>(kRatios[i + j]), e), double{kCap});
                capped += want == kCap ? 1 : 0;
                worst = std::max(worst, std::fabs(got[j] - want) / want);
                if (kRatios[i + j] == 1.0f || e == 0.0f) {
                    EXPECT_EQ(got[j], 1.0f) << kRatios[i + j] << "^" << e;
                }
            }
        }
    }
    EXPECT_GT(capped, 0);
    EXPECT_LT(worst, 5e-7);
}

TEST(Burn, FullAmountOnALoudSignalReachesItsDriveAndMix)
{
    BurnRig rig(1.0f);
    rig.run(colourtest::sine(1000.0, 0.5, 9600, kRate));
    const kelvo::Burn& b = rig.burn;
    EXPECT_NEAR(b.drive.target, std::pow(10.0, 24.0 / 20.0), 1e-4);
    EXPECT_NEAR(b.drive2.target, std::pow(10.0, 12.0 / 20.0), 1e-5);
    EXPECT_FLOAT_EQ(b.restoreExp.target, 0.5f);
    EXPECT_NEAR(b.makeup.target, std::pow(10.0, 0.64 / 20.0), 1e-6);
    EXPECT_FLOAT_EQ(b.wetMix.target, 1.0f);
}

TEST(Burn, SignalBelowTheGateIsLeftBitExact)
{
    // -80 dBFS: the fast envelope stays under -72 dB, so the wet mix stays 0.
    BurnRig rig(1.0f);
    const std::vector<float> in = colourtest::sine(1000.0, 1e-4, 9600, kRate);
    const std::vector<float> out = rig.run(in);
    ASSERT_TRUE(rig.burn.active);
    EXPECT_EQ(out, in);

    // Just above the gate it colours the signal.
    BurnRig loud(1.0f);
    const std::vector<float> in2 = colourtest::sine(1000.0, 0.01, 9600, kRate);
    EXPECT_NE(loud.run(in2), in2);
}

TEST(Burn, CountsFirstStageClipsOnlyAboveTheDrivenKnee)
{
    // The envelope normalises a steady tone to about 1, so the first stage clips where
    // |sin| > 1 / drive: the clipped share follows the drive, not the level.
    struct Case {
        float amount;
        double level;
    };
    for (const Case c : {Case{1.0f, 0.5}, Case{1.0f, 0.02}, Case{0.0001f, 0.5}}) {
        BurnRig rig(c.amount);
        rig.run(colourtest::sine(1000.0, c.level, 4800, kRate));
        rig.burn.clippedCount = rig.burn.processedCount = 0;
        rig.run(colourtest::sine(1000.0, c.level, 48000, kRate));
        const double drive = rig.burn.drive.target;
        const double expected = 1.0 - 2.0 / M_PI * std::asin(1.0 / drive);
        ASSERT_EQ(rig.burn.processedCount, 48000);
        EXPECT_NEAR(static_cast<double>(rig.burn.clippedCount) / rig.burn.processedCount, expected, 0.01)
            << "amount " << c.amount << " level " << c.level;
    }
    // Under the envelope floor (norm 0.001) the driven input stays below the knee: no clips.
    BurnRig quiet(1.0f);
    quiet.run(colourtest::sine(1000.0, 5e-5, 4800, kRate));
    EXPECT_GT(quiet.burn.processedCount, 0);
    EXPECT_EQ(quiet.burn.clippedCount, 0);
}

TEST(Burn, DeactivatesOnceAmountAndMixReachZeroAndIdleClearsOnce)
{
    BurnRig rig(0.8f);
    rig.run(colourtest::sine(500.0, 0.5, 4800, kRate));
    rig.burn.setAmount(0.0f, false);
    EXPECT_TRUE(rig.burn.active);
    int ticks = 0;
    while (rig.burn.active && ticks < 1000) {
        rig.run(std::vector<float>(kPeriod, 0.3f));
        ++ticks;
    }
    EXPECT_FALSE(rig.burn.active);
    // The amount glides over 50 ms of control ticks before it lets go.
    EXPECT_GE(ticks, static_cast<int>(0.05 * kRate / kPeriod));
    EXPECT_EQ(rig.burn.wetMix.target, 0.0f);

    EXPECT_FALSE(rig.burn.statesCleared);
    rig.burn.idle();
    EXPECT_TRUE(rig.burn.statesCleared);
    EXPECT_EQ(rig.burn.fastEnv, 0.0f);
    EXPECT_EQ(rig.burn.inHpL.ic1eq, 0.0f);
    EXPECT_EQ(rig.burn.prevMidR, 0.0f);

    // Re-activation starts from cleared states.
    rig.burn.setAmount(0.5f, false);
    EXPECT_TRUE(rig.burn.active);
    EXPECT_TRUE(rig.burn.statesCleared);
}

TEST(Burn, AmountRampsAndDerivedValuesGlidePerSample)
{
    BurnRig rig(0.0f);
    rig.run(colourtest::sine(500.0, 0.5, 3200, kRate)); // inactive: process skipped, control runs
    EXPECT_FALSE(rig.burn.active);
    rig.burn.setAmount(1.0f, false);
    ASSERT_TRUE(rig.burn.active);
    double maxStep = 0.0;
    float prevDrive = rig.burn.drive.current;
    for (int i = 0; i < 4800; ++i) {
        rig.run({0.4f * static_cast<float>(std::sin(2.0 * M_PI * 500.0 * i / kRate))});
        maxStep = std::max(maxStep, std::fabs(static_cast<double>(rig.burn.drive.current) - prevDrive));
        prevDrive = rig.burn.drive.current;
    }
    EXPECT_NEAR(rig.burn.drive.current, std::pow(10.0, 24.0 / 20.0), 1e-3);
    // 12 dB of drive spread over 75 control ticks of 32 samples: no sample jumps.
    EXPECT_LT(maxStep, 0.01);
}

TEST(Burn, FlushZeroesTinyStates)
{
    kelvo::Burn b;
    b.prepare(kRate, kPeriod);
    b.slowEnv = 1e-20f;
    b.midBandR.s = -1e-18f;
    b.toneLpL.ic2eq = 1e-16f;
    b.prevInL = 0.25f;
    b.flushState();
    EXPECT_EQ(b.slowEnv, 0.0f);
    EXPECT_EQ(b.midBandR.s, 0.0f);
    EXPECT_EQ(b.toneLpL.ic2eq, 0.0f);
    EXPECT_EQ(b.prevInL, 0.25f);
}

} // namespace
