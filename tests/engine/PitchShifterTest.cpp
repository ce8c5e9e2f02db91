#include "engine/PitchShifter.h"
#include "engine/dsp/DelayBlock.h"

#include "tests/engine/SpectrumProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        {1.0, 1.0594630943592953},
        {0.95, 0.9438743126816934},
        {0.3, 0.5},
        {3.0, 2.0},
        {1.4983071088790894, 1.4983071088790894},
        {0.75, 0.75},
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
        {0.0, 2.0, 0.0, 0.08 * kRate}, // octave default
        {0.0, std::pow(2.0, 7.0 / 12.0), 0.0, 0.1 * kRate},
        {0.0, std::pow(2.0, 5.0 / 12.0), 0.0, 0.1 * kRate},
        {0.0, 0.5, 0.0, 0.1 * kRate}, // every downward ratio
        {0.0, 0.9, 0.0, 0.1 * kRate},
        {0.0, 2.0, 0.5, 0.18 * kRate}, // requests clamp to 0.08..0.18
        {0.0, 2.0, 0.01, 0.08 * kRate},
        {0.2, 2.0, 0.12, 0.2 * kRate}, // a fixed grain wins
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

// The difference form of the Catmull-Rom read agrees with tapCubic to float rounding, at
// fractions across the unit interval and at reads whose four points wrap the buffer end.
TEST(PitchShifter, HornerCubicReadAgreesWithTapCubic)
{
    kelvo::DelayLine line;
    line.allocate(64);
    for (int i = 0; i < 94; ++i) // the write index ends at 30, so delays 28..31 wrap
        line.push(static_cast<float>(std::sin(0.7 * i) + 0.25 * std::cos(2.3 * i)));
    const float delays[] = {1.0f, 1.25f, 1.5f, 1.999f, 2.0f, 7.3f, 28.75f, 29.5f, 30.01f, 31.5f, 45.0f, 60.9f};
    for (int g = 0; g < 12; g += 4) {
        alignas(16) float got[4];
        kelvo::simd::store(
            got,
            kelvo::tapCubic4Horner(line, kelvo::simd::set(delays[g], delays[g + 1], delays[g + 2], delays[g + 3]),
                                   line.writeIdx));
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], line.tapCubic(delays[g + k]), 1e-6f) << delays[g + k];
    }
}

// The run forms (a clock step pass, then every read of the stretch four samples at a
// time) against step<true>, bit for bit, at rates and grains whose grain lengths are not
// whole numbers of samples, so the phase picks up rounding and the quarter checks fall
// between samples.
TEST(PitchShifter, RunsMatchStepAtFractionalGrainLengths)
{
    struct Case {
        double rate;
        double ratio;
        double grainSec;
    };
    const Case cases[] = {
        {48000.0, 2.0, 0.0},
        {44100.0, 0.5, 0.117},
        {22050.0, 1.4983071088790894, 0.117},
        {48000.0, 0.75, 0.17},
    };
    for (const Case& c : cases) {
        auto make = [&](unsigned seed) {
            kelvo::PitchShifter p;
            p.prepare(c.rate, seed, 0.0);
            p.detuneCents = 12.0;
            p.setRatioImmediately(c.ratio, c.grainSec);
            return p;
        };
        kelvo::PitchShifter a = make(3u), b = make(4u), refA = make(3u), refB = make(4u);
        constexpr int kChunk = 29;
        float xa[kChunk], xb[kChunk], ya[kChunk], yb[kChunk];
        for (long n0 = 0; n0 < 30000; n0 += kChunk) {
            for (int i = 0; i < kChunk; ++i) {
                xa[i] = static_cast<float>(0.5 * std::sin(0.031 * (n0 + i)) + 0.1 * std::sin(0.9 * (n0 + i)));
                xb[i] = static_cast<float>(0.4 * std::cos(0.017 * (n0 + i)));
            }
            if ((n0 / kChunk) % 3 == 0) {
                a.stepRun<true>(xa, ya, kChunk);
                b.stepRun<true>(xb, yb, kChunk);
            } else {
                kelvo::PitchShifter::stepRunPair(a, b, xa, xb, ya, yb, kChunk);
            }
            for (int i = 0; i < kChunk; ++i) {
                ASSERT_EQ(ya[i], refA.step<true>(xa[i])) << c.rate << " " << c.ratio << " at " << n0 + i;
                ASSERT_EQ(yb[i], refB.step<true>(xb[i])) << c.rate << " " << c.ratio << " at " << n0 + i;
            }
        }
        EXPECT_EQ(a.clock.phase, refA.clock.phase);
        EXPECT_EQ(a.rngState, refA.rngState);
    }
}

// The windows' rotation pair stays on the clock's phase through the longest quarters (the
// pair is stepped from earlier pairs between the exact ones at quarter boundaries), in runs
// and sample by sample, with fractional grains as well.
TEST(PitchShifter, RotationPairFollowsThePhaseThroughLongQuarters)
{
    const struct {
        double rate, grainSec;
        bool runs;
    } cases[] = {{96000.0, 0.25, true}, {96000.0, 0.25, false}, {44100.0, 0.117, true}, {192000.0, 0.2, true}};
    for (const auto& c : cases) {
        kelvo::PitchShifter p;
        p.prepare(c.rate, 5u, c.grainSec);
        p.setRatioImmediately(0.75, 0.0);
        constexpr int kChunk = 61;
        float x[kChunk] = {}, y[kChunk];
        double worst = 0.0;
        for (long n0 = 0; n0 < static_cast<long>(2.0 * p.clock.grainLength); n0 += kChunk) {
            if (c.runs) {
                p.stepRun<true>(x, y, kChunk);
            } else {
                for (int i = 0; i < kChunk; ++i)
                    p.step<true>(x[i]);
            }
            const double angle = 2.0 * M_PI * p.clock.phase / p.clock.grainLength;
            worst = std::max(
                {worst, std::fabs(p.clock.cosPhase - std::cos(angle)), std::fabs(p.clock.sinPhase - std::sin(angle))});
        }
        EXPECT_LT(worst, 1e-11) << c.rate << " " << c.grainSec << " " << c.runs;
    }
}

} // namespace
