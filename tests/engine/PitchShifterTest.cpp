#include "engine/PitchShifter.h"

#include "SpectrumProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

kelvo::PitchShifter makeShifter(double ratio, double detune = 0.0, unsigned seed = 7u)
{
    kelvo::PitchShifter p;
    p.prepare(kRate, seed, 0.0);
    p.detuneCents = detune;
    p.setRatioImmediately(ratio, 0.0);
    return p;
}

TEST(PitchShifter, ClampsRatiosIntoTheSemitoneToOctaveBands)
{
    struct Case {
        double request;
        double expected;
    };
    const Case cases[] = {
        {1.0, 1.0594630943592953}, {0.95, 0.9438743126816934}, {0.3, 0.5},
        {3.0, 2.0},                {1.4983071088790894, 1.4983071088790894}, {0.75, 0.75},
    };
    for (const Case& c : cases) {
        kelvo::PitchShifter p = makeShifter(c.request);
        EXPECT_EQ(p.targetRatio, c.expected) << c.request;
        EXPECT_EQ(p.sets[0].ratio, c.expected) << c.request;
        EXPECT_EQ(p.sets[1].ratio, c.expected) << c.request;
    }
}

TEST(PitchShifter, GrainTimeFollowsFixedThenRequestedThenDefault)
{
    struct Case {
        double fixedSec;
        double ratio;
        double requestSec;
        double expectedSamples;
    };
    const Case cases[] = {
        {0.0, 2.0, 0.0, 0.08 * kRate},                  // octave default
        {0.0, std::pow(2.0, 7.0 / 12.0), 0.0, 0.1 * kRate},
        {0.0, std::pow(2.0, 5.0 / 12.0), 0.0, 0.1 * kRate},
        {0.0, 0.5, 0.0, 0.1 * kRate},                   // every downward ratio
        {0.0, 0.9, 0.0, 0.1 * kRate},
        {0.0, 2.0, 0.5, 0.18 * kRate},                  // requests clamp to 0.08..0.18
        {0.0, 2.0, 0.01, 0.08 * kRate},
        {0.2, 2.0, 0.12, 0.2 * kRate},                  // a fixed grain wins
    };
    for (const Case& c : cases) {
        kelvo::PitchShifter p;
        p.prepare(kRate, 1u, c.fixedSec);
        p.setRatioImmediately(c.ratio, c.requestSec);
        EXPECT_DOUBLE_EQ(p.sets[0].grainLength, c.expectedSamples) << c.ratio << " " << c.requestSec;
        EXPECT_DOUBLE_EQ(p.clock.grainLength, c.expectedSamples);
    }
}

TEST(PitchShifter, PrepareSizesTheHistoryForTheWorstCaseDelay)
{
    kelvo::PitchShifter p;
    p.prepare(kRate, 1u, 0.0);
    EXPECT_EQ(p.maxDelay, 10063);
    EXPECT_EQ(p.buffer.size(), 16384u);
    p.prepare(kRate, 1u, 0.2);
    EXPECT_EQ(p.maxDelay, 11180);
}

class PitchShifterRatio : public ::testing::TestWithParam<double> {};

// The shifted sine's strongest component sits at ratio x input frequency, and
// little of the input frequency survives.
TEST_P(PitchShifterRatio, MovesASineByTheRatio)
{
    const double ratio = GetParam();
    const double inHz = 330.0;
    kelvo::PitchShifter p = makeShifter(ratio);
    std::vector<float> out;
    const int settle = static_cast<int>(0.3 * kRate);
    const int length = static_cast<int>(2.0 * kRate);
    for (int n = 0; n < settle + length; ++n) {
        const float y = p.step<true>(static_cast<float>(0.5 * std::sin(2.0 * M_PI * inHz * n / kRate)));
        if (n >= settle)
            out.push_back(y);
    }
    const kelvo::test::Spectrum s(out, kRate);
    const double expected = inHz * p.sets[p.activeSet].ratio;
    // Random grain start positions spread the line over about one grain rate, so
    // the frequency is read as the power-weighted centre of the band around it.
    EXPECT_NEAR(s.centroid(expected, 0.08), expected, 0.01 * expected);
    EXPECT_LT(s.magnitude(inHz), 0.1 * s.magnitude(expected));
}

INSTANTIATE_TEST_SUITE_P(AllowedRatios, PitchShifterRatio,
                         ::testing::Values(0.5, std::pow(2.0, -7.0 / 12.0), std::pow(2.0, -5.0 / 12.0),
                                           kelvo::PitchShifter::kMaxDownRatio, kelvo::PitchShifter::kMinRatio,
                                           std::pow(2.0, 5.0 / 12.0), std::pow(2.0, 7.0 / 12.0), 2.0));

// Windows sum to 2 and the output is halved, so a constant passes unchanged,
// also with random detune and through a set crossfade with a new grain clock.
TEST(PitchShifter, PassesAConstantThrough)
{
    for (const double ratio : {2.0, 0.5, 1.3348398208618164}) {
        kelvo::PitchShifter p = makeShifter(ratio, 12.0);
        const float dc = 0.37f;
        float worst = 0.0f;
        for (int n = 0; n < static_cast<int>(2.0 * kRate); ++n) {
            if (n == static_cast<int>(0.5 * kRate))
                p.setTarget(ratio == 2.0 ? 0.6 : 1.9, 0.15);
            const float y = p.step<true>(dc);
            if (n > p.maxDelay)
                worst = std::max(worst, std::fabs(y - dc));
        }
        EXPECT_LT(worst, 2e-5f) << ratio;
    }
}

TEST(PitchShifter, DefersARequestMadeDuringACrossfade)
{
    kelvo::PitchShifter p = makeShifter(2.0);
    p.setTarget(2.0, 0.0);
    EXPECT_FALSE(p.fading) << "a request equal to the audible set starts nothing";

    p.setTarget(0.5, 0.0);
    ASSERT_TRUE(p.fading);
    EXPECT_TRUE(p.pendingClockActive); // 0.1 s grain against the octave's 0.08 s
    EXPECT_FLOAT_EQ(p.fadeStep, 1.0f / 4800.0f);
    p.setTarget(1.5, 0.0);
    p.setTarget(0.75, 0.0); // only the last request survives
    EXPECT_EQ(p.sets[1 - p.activeSet].ratio, 0.5);

    int samples = 0;
    while (p.sets[p.activeSet].ratio != 0.5 && samples < 20000) {
        p.step<true>(0.0f);
        ++samples;
    }
    EXPECT_NEAR(samples, 4800, 1); // one grain of the incoming set
    EXPECT_FALSE(p.pendingClockActive);
    EXPECT_DOUBLE_EQ(p.clock.grainLength, 4800.0);
    ASSERT_TRUE(p.fading) << "the deferred request starts at once";
    EXPECT_EQ(p.sets[1 - p.activeSet].ratio, 0.75);
    EXPECT_FALSE(p.pendingClockActive); // same grain length: joins the running clock
    for (int n = 0; n < 4801; ++n)
        p.step<true>(0.0f);
    EXPECT_FALSE(p.fading);
    EXPECT_EQ(p.sets[p.activeSet].ratio, 0.75);
    EXPECT_DOUBLE_EQ(p.maxAudibleRatio(), 0.75);
}

TEST(PitchShifter, MaxAudibleRatioCoversBothSetsWhileFading)
{
    kelvo::PitchShifter p = makeShifter(0.5);
    p.setTarget(1.5, 0.0);
    EXPECT_DOUBLE_EQ(p.maxAudibleRatio(), 1.5);
    kelvo::PitchShifter q = makeShifter(2.0);
    q.setTarget(1.2, 0.0);
    EXPECT_DOUBLE_EQ(q.maxAudibleRatio(), 2.0);
    q.setRatioImmediately(1.2, 0.0);
    EXPECT_FALSE(q.fading);
    EXPECT_DOUBLE_EQ(q.maxAudibleRatio(), 1.2);
}

// Running silent keeps the shifter in step: the output after a silent stretch
// (spanning a crossfade and its deferred follow-up) matches an always-audible twin.
TEST(PitchShifter, SilentStepsKeepTheStateInStep)
{
    kelvo::PitchShifter a = makeShifter(2.0, 5.0, 99u);
    kelvo::PitchShifter b = makeShifter(2.0, 5.0, 99u);
    float worst = 0.0f;
    for (int n = 0; n < 30000; ++n) {
        if (n == 3000) {
            a.setTarget(0.7, 0.12);
            b.setTarget(0.7, 0.12);
        }
        if (n == 4000) {
            a.setTarget(1.5, 0.0);
            b.setTarget(1.5, 0.0);
        }
        const float x = static_cast<float>(std::sin(0.013 * n) + 0.3 * std::sin(0.21 * n));
        const float ya = a.step<true>(x);
        const bool silent = n >= 2000 && n < 20000;
        const float yb = silent ? b.step<false>(x) : b.step<true>(x);
        if (silent)
            EXPECT_EQ(yb, 0.0f);
        else
            worst = std::max(worst, std::fabs(ya - yb));
    }
    EXPECT_EQ(worst, 0.0f);
    EXPECT_EQ(a.rngState, b.rngState);
    EXPECT_EQ(a.clock.phase, b.clock.phase);
    EXPECT_EQ(a.activeSet, b.activeSet);
}

TEST(PitchShifter, SeedsMakeRunsRepeatable)
{
    auto run = [](unsigned seed) {
        kelvo::PitchShifter p;
        p.prepare(kRate, seed, 0.0);
        p.setRatioImmediately(1.5, 0.0);
        std::vector<float> out;
        for (int n = 0; n < 12000; ++n)
            out.push_back(p.step<true>(static_cast<float>(std::sin(0.05 * n))));
        return out;
    };
    EXPECT_EQ(run(0u), run(0x2545F491u));
    EXPECT_EQ(run(5u), run(5u));
    EXPECT_NE(run(5u), run(6u));

    kelvo::PitchShifter p;
    p.prepare(kRate, 0u, 0.0);
    EXPECT_EQ(p.seed, 0x2545F491u);
}

} // namespace
