#include "engine/Breathe.h"

#include "tests/engine/ColourSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;

// Breathe keyed by an input signal: the level handed to control is the input's peak over
// each control period in dB (the bloom gate's held level, without its slow fall). Every
// sample, a constant verb and haze signal of 1 is multiplied by the gains.
struct KeyedRig {
    kelvo::Breathe breathe;
    std::vector<float> verb, haze;

    explicit KeyedRig(float amount)
    {
        breathe.prepare(kRate, kPeriod);
        breathe.setAmount(amount, true);
    }

    void run(const std::vector<float>& key)
    {
        for (std::size_t start = 0; start < key.size(); start += kPeriod) {
            float peak = 0.0f;
            const std::size_t end = std::min(key.size(), start + kPeriod);
            for (std::size_t i = start; i < end; ++i)
                peak = std::max(peak, std::fabs(key[i]));
            breathe.control(peak > 1e-6f ? 20.0f * std::log10(peak) : -120.0f);
            for (std::size_t i = start; i < end; ++i) {
                breathe.advance();
                verb.push_back(breathe.verbGain.current);
                haze.push_back(breathe.hazeGain.current);
            }
        }
    }
};

TEST(Breathe, DucksByTheAmountsDepthAgainstALoudKey)
{
    struct Case {
        float amount;
        double depthDb;
    };
    for (const Case c : {Case{1.0f, -30.0}, Case{0.5f, -30.0 * std::pow(0.5, 1.5)}, Case{0.25f, -30.0 * 0.125}}) {
        KeyedRig rig(c.amount);
        rig.run(colourtest::sine(220.0, 0.1, 48000, kRate)); // -20 dBFS, above the -35 dB full-duck level
        EXPECT_NEAR(rig.breathe.depthDb, c.depthDb, 1e-3) << c.amount;
        EXPECT_NEAR(colourtest::dB(rig.verb.back()), c.depthDb, 1e-3);
        EXPECT_NEAR(colourtest::dB(rig.haze.back()), c.depthDb / 3.0, 1e-3);
        EXPECT_NEAR(rig.breathe.depthDb / -30.0f, -c.depthDb / 30.0, 1e-4); // the meter value
    }
}

TEST(Breathe, KeyLevelMapsLinearlyBetweenMinus55AndMinus35Db)
{
    for (double levelDb : {-70.0, -55.0, -45.0, -35.0, -10.0}) {
        KeyedRig rig(1.0f);
        rig.run(colourtest::sine(220.0, std::pow(10.0, levelDb / 20.0), 48000, kRate));
        const double x = std::clamp((levelDb + 55.0) / 20.0, 0.0, 1.0);
        // The per-period peak of a 220 Hz tone sits a hair under its amplitude.
        EXPECT_NEAR(rig.breathe.depthDb, -30.0 * x, 0.05) << levelDb;
    }
}

TEST(Breathe, HoldsThenReleasesWithTheAmountDependentTime)
{
    for (const float amount : {0.5f, 1.0f}) {
        KeyedRig rig(amount);
        rig.run(colourtest::sine(220.0, 0.1, 24000, kRate));
        const float full = rig.breathe.envelope;
        ASSERT_NEAR(full, 1.0f, 1e-4f);
        const std::size_t stop = rig.verb.size();
        rig.run(std::vector<float>(96000, 0.0f));
        const int holdSamples = rig.breathe.holdTicks * kPeriod;
        // Held for 80 ms.
        EXPECT_EQ(rig.verb[stop + static_cast<std::size_t>(holdSamples) - kPeriod], rig.verb[stop]);
        // Then falls by a factor of ten in 0.4 s (amount up to 0.5) or 1.2 s (amount 1).
        const double tenfold = amount <= 0.5f ? 0.4 : 1.2;
        const std::size_t at = stop + static_cast<std::size_t>(holdSamples + tenfold * kRate);
        const double depthThere = colourtest::dB(rig.verb[at]);
        const double fullDepth = -30.0 * std::pow(amount, 1.5);
        EXPECT_NEAR(depthThere / fullDepth, 0.1, 0.01) << amount;
    }
}

TEST(Breathe, GainsGlidePerSampleWithoutSteps)
{
    KeyedRig rig(1.0f);
    std::vector<float> key(24000, 0.0f);
    for (std::size_t i = 4800; i < 14400; ++i)
        key[i] = 0.5f; // a hard-edged burst
    rig.run(key);
    double maxStep = 0.0;
    for (std::size_t i = 1; i < rig.verb.size(); ++i)
        maxStep = std::max(maxStep, std::fabs(static_cast<double>(rig.verb[i]) - rig.verb[i - 1]));
    EXPECT_LT(maxStep, 0.01); // unglided, the first tick alone would step by about 0.2
    EXPECT_LT(*std::min_element(rig.verb.begin(), rig.verb.end()), 0.04f);
}

TEST(Breathe, ZeroAmountNeverDucksAndDeactivates)
{
    KeyedRig off(0.0f);
    EXPECT_FALSE(off.breathe.active);
    off.run(colourtest::sine(220.0, 0.5, 9600, kRate));
    EXPECT_EQ(off.breathe.depthDb, 0.0f);
    EXPECT_EQ(*std::min_element(off.verb.begin(), off.verb.end()), 1.0f);

    KeyedRig rig(1.0f);
    ASSERT_TRUE(rig.breathe.active);
    rig.run(colourtest::sine(220.0, 0.5, 9600, kRate));
    rig.breathe.setAmount(0.0f, false);
    rig.run(colourtest::sine(220.0, 0.5, 4800, kRate)); // ramp of 50 ms, key still loud
    EXPECT_FALSE(rig.breathe.active);
    EXPECT_EQ(rig.verb.back(), 1.0f);
    EXPECT_EQ(rig.haze.back(), 1.0f);
}

TEST(Breathe, ResetReturnsToUnityAndKeepsTheReleaseLaw)
{
    KeyedRig rig(1.0f);
    rig.run(colourtest::sine(220.0, 0.5, 9600, kRate));
    const float release = rig.breathe.releaseCoef;
    rig.breathe.reset();
    EXPECT_EQ(rig.breathe.envelope, 0.0f);
    EXPECT_EQ(rig.breathe.depthDb, 0.0f);
    EXPECT_EQ(rig.breathe.verbGain.current, 1.0f);
    EXPECT_EQ(rig.breathe.hazeGain.target, 1.0f);
    EXPECT_EQ(rig.breathe.releaseCoef, release);
    EXPECT_TRUE(rig.breathe.active);
}

} // namespace
