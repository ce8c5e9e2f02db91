#include "engine/Fdn.h"

#include "engine/dsp/XorShift32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

int controlPeriodFor(double rate)
{
    return std::max(1, static_cast<int>(std::lround(rate / 1500.0)));
}

// The network with the engine's first snapped updates; held off the stack (its sinc table
// and lines are large).
std::unique_ptr<kelvo::Fdn> makeFdn(double rate, double spaceMs, float decay, float shine, float cents)
{
    auto f = std::make_unique<kelvo::Fdn>();
    f->prepare(rate, controlPeriodFor(rate));
    f->setSpace(spaceMs, true);
    f->setParams(decay, shine, true);
    f->setModulation(cents, true);
    return f;
}

// Runs the network as the engine does (control tick on the first sample of each period).
struct Runner {
    kelvo::Fdn& fdn;
    long clock = 0;
    float loopL = 0.0f, loopR = 0.0f, verbL = 0.0f, verbR = 0.0f;

    void sample(const float* lanes)
    {
        if (clock++ % fdn.controlPeriod == 0)
            fdn.control();
        fdn.process(lanes, loopL, loopR, verbL, verbR);
    }
    void silence(long n)
    {
        const float zero[8] = {};
        for (long i = 0; i < n; ++i)
            sample(zero);
    }
};

TEST(Fdn, PrimeLengthsFollowTheSpace)
{
    struct Case {
        double rate;
        double ms;
        std::int32_t lengths[8];
    };
    const Case cases[] = {
        {48000.0, 100.0, {4799, 5233, 5711, 6221, 6791, 7411, 8069, 8803}},
        {44100.0, 50.0, {2203, 2399, 2621, 2861, 3119, 3407, 3709, 4049}},
        {48000.0, 200.0, {9601, 10463, 11411, 12451, 13577, 14797, 16141, 17609}},
    };
    for (const Case& c : cases) {
        auto f = makeFdn(c.rate, c.ms, 4.0f, 0.5f, 6.0f);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(f->lengths[j], c.lengths[j]) << c.rate << " " << c.ms << " " << j;
    }
    auto f = makeFdn(kRate, 100.0, 4.0f, 0.5f, 6.0f);
    f->reset();
    EXPECT_DOUBLE_EQ(f->meanDelaySmoothed, 0.13811979166666666);
    EXPECT_EQ(f->maxLength, 17609);
    EXPECT_EQ(f->maxModExcursion, 504);
    EXPECT_EQ(f->lines[0].size(), 16384u);
    EXPECT_EQ(f->lines[7].size(), 32768u);
    const double depth[8] = {301.9, 224.0, 169.4, 131.0, 103.6, 83.7, 67.4, 54.7};
    for (int j = 0; j < 8; ++j)
        EXPECT_NEAR(f->modDepth6[j], depth[j], 0.05) << j;
}

// Every interpolation row passes DC at (nearly) unit gain and never amplifies any
// frequency, so fractional reads cannot push a loop above unity.
TEST(Fdn, SincRowsNeverAmplifyAndHitTheEndsExactly)
{
    auto t = std::make_unique<kelvo::Sinc8Table>();
    t->prepare();
    for (int k = 0; k <= 512; k += 8) {
        double dc = 0.0;
        for (float c : t->rows[k])
            dc += c;
        EXPECT_GT(dc, 0.998) << k;
        double peak = 0.0;
        for (int n = 1; n < 512; ++n) {
            std::complex<double> h = 0.0;
            for (int i = 0; i < 8; ++i)
                h += static_cast<double>(t->rows[k][i]) * std::polar(1.0, -n * M_PI / 512.0 * (i - 3));
            peak = std::max(peak, std::abs(h));
        }
        EXPECT_LE(peak, 1.0 + 1e-6) << k;
    }
    EXPECT_EQ(t->rows[0][3], 1.0f);
    EXPECT_EQ(t->rows[512][4], 1.0f);
    EXPECT_NEAR(t->rows[256][3], t->rows[256][4], 1e-7f); // the half-sample row is symmetric
}

// With no modulation an impulse returns after exactly one loop length.
TEST(Fdn, ImpulseReturnsAfterTheLineLength)
{
    auto f = makeFdn(kRate, 100.0, 4.0f, 0.5f, 0.0f);
    Runner run{*f};
    float lanes[8] = {1.0f};
    run.sample(lanes);
    lanes[0] = 0.0f;
    int arrival = -1;
    for (int n = 1; n <= 6000 && arrival < 0; ++n) {
        run.sample(lanes);
        if (std::fabs(run.loopL) > 0.1f)
            arrival = n;
    }
    EXPECT_EQ(arrival, 4799);
    EXPECT_NEAR(run.loopL, 0.35355338f, 1e-6f);
    EXPECT_NEAR(run.loopR, 0.35355338f, 1e-6f);
}

TEST(Fdn, WorkedExampleOfLoopFiltersToneAndWeights)
{
    auto f = makeFdn(kRate, 100.0, 4.0f, 0.5f, 6.0f);
    EXPECT_NEAR(std::exp2(f->log2DampingTarget), 0.28284, 1e-5);
    EXPECT_NEAR(f->loopGainTarget[0], 0.660132f, 1e-5f);
    EXPECT_NEAR(f->loopCoeffTarget[0], -0.215460f, 1e-5f);
    EXPECT_NEAR(f->loopGainTarget[1], 0.634336f, 1e-5f);
    EXPECT_NEAR(f->loopCoeffTarget[1], -0.234254f, 1e-5f);
    EXPECT_NEAR(f->tonePoleTarget, -0.109033f, 1e-5f);
    const float weights[8] = {1.06573f, 1.04922f, 1.03133f, 1.01258f, 0.99202f, 0.97014f, 0.94744f, 0.92275f};
    for (int j = 0; j < 8; ++j)
        EXPECT_NEAR(f->outWeightTarget[j], weights[j], 1e-5f) << j;

    // Shine 1: no damping, every line loses exactly 60 dB per decay time.
    f->setParams(4.0f, 1.0f, true);
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(f->loopCoeffTarget[j], 0.0f) << j;
        EXPECT_NEAR(f->loopGainTarget[j], std::pow(10.0, -3.0 * f->lengths[j] / (kRate * 4.0)), 1e-6) << j;
    }
}

TEST(Fdn, MatchedPoleKeepsTheMagnitudeAtTheReferenceFrequency)
{
    EXPECT_NEAR(kelvo::Fdn::matchedPole(0.5, 96000.0), 0.694883, 1e-6);
    EXPECT_NEAR(kelvo::Fdn::matchedPole(0.5, 44100.0), 0.474428, 1e-6);
    EXPECT_EQ(kelvo::Fdn::matchedPole(0.5, 48000.0), 0.5);
    EXPECT_EQ(kelvo::Fdn::matchedPole(-0.2, 96000.0), 0.0);

    auto f96 = makeFdn(96000.0, 100.0, 4.0f, 0.5f, 6.0f);
    EXPECT_TRUE(f96->resampled);
    auto f48 = makeFdn(kRate, 100.0, 4.0f, 0.5f, 6.0f);
    EXPECT_FALSE(f48->resampled);
    // Same tone filter in time: a slower pole per sample at the higher rate.
    EXPECT_LT(f96->tonePoleTarget, f48->tonePoleTarget);
}

// Measured reverberation time of the network alone: flat absorption (shine 1)
// and no modulation, so the loop gains are the only thing that shapes the decay.
// T30 is the least-squares slope of the Schroeder decay curve between -5 and
// -35 dB; the space is chosen so that the fit spans several loop passes.
struct DecayCase {
    double rate;
    float decay;
    double spaceMs;
};

class FdnDecayTime : public ::testing::TestWithParam<DecayCase> {};

TEST_P(FdnDecayTime, MeasuredT30FollowsTheDecaySetting)
{
    const DecayCase c = GetParam();
    // Start elsewhere and glide there, so the control-rate path is what sets the loop gains.
    auto f = makeFdn(c.rate, c.spaceMs, 1.0f, 1.0f, 0.0f);
    f->setParams(c.decay, 1.0f, false);
    Runner run{*f};
    run.silence(static_cast<long>(2.0 * c.rate));
    ASSERT_NEAR(f->log2Decay, f->log2DecayTarget, 1e-4f);

    kelvo::XorShift32 rng{0xDECAFu};
    std::vector<double> energy;
    const long burst = static_cast<long>(0.02 * c.rate);
    const long total = static_cast<long>(1.4 * c.decay * c.rate);
    for (long n = 0; n < total; ++n) {
        float lanes[8];
        for (float& v : lanes)
            v = n < burst ? rng.nextBipolar() : 0.0f;
        run.sample(lanes);
        energy.push_back(static_cast<double>(run.loopL) * run.loopL + static_cast<double>(run.loopR) * run.loopR);
    }
    // Backward integration from the end of the recording (about -84 dB there).
    std::vector<double> edcDb(energy.size());
    double acc = 0.0;
    for (std::size_t i = energy.size(); i-- > 0;) {
        acc += energy[i];
        edcDb[i] = acc;
    }
    const double start = edcDb[0];
    for (double& v : edcDb)
        v = 10.0 * std::log10(v / start);
    double n = 0.0, st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
    for (std::size_t i = 0; i < edcDb.size(); ++i) {
        if (edcDb[i] > -5.0 || edcDb[i] < -35.0)
            continue;
        const double t = static_cast<double>(i) / c.rate;
        n += 1.0;
        st += t;
        sy += edcDb[i];
        stt += t * t;
        sty += t * edcDb[i];
    }
    const double slope = (n * sty - st * sy) / (n * stt - st * st);
    const double t30 = -60.0 / slope;
    std::printf("[ decay    ] %.1f kHz  space %3.0f ms  setting %5.2f s  measured T30 %7.4f s  (%+.2f %%)\n",
                c.rate / 1000.0, c.spaceMs, c.decay, t30, 100.0 * (t30 / c.decay - 1.0));
    EXPECT_NEAR(t30, c.decay, 0.03 * c.decay);
}

INSTANTIATE_TEST_SUITE_P(Rates, FdnDecayTime,
                         ::testing::Values(DecayCase{44100.0, 0.5f, 50.0}, DecayCase{44100.0, 4.0f, 100.0},
                                           DecayCase{44100.0, 12.0f, 200.0}, DecayCase{48000.0, 0.5f, 50.0},
                                           DecayCase{48000.0, 4.0f, 100.0}, DecayCase{48000.0, 12.0f, 200.0},
                                           DecayCase{96000.0, 0.5f, 50.0}, DecayCase{96000.0, 4.0f, 100.0},
                                           DecayCase{96000.0, 12.0f, 200.0}));

// Lower shine damps the highs harder: the tail's share of high-frequency energy
// (first-difference energy over total) falls with shine, at every rate.
TEST(Fdn, ShineDarkensTheTail)
{
    for (const double rate : {48000.0, 96000.0}) {
        double previous = 1e9;
        for (const float shine : {1.0f, 0.5f, 0.0f}) {
            auto f = makeFdn(rate, 100.0, 3.0f, shine, 6.0f);
            Runner run{*f};
            kelvo::XorShift32 rng{99u};
            double total = 0.0, diff = 0.0;
            float prev = 0.0f;
            for (long n = 0; n < static_cast<long>(1.0 * rate); ++n) {
                float lanes[8];
                for (float& v : lanes)
                    v = n < static_cast<long>(0.05 * rate) ? rng.nextBipolar() : 0.0f;
                run.sample(lanes);
                if (n > static_cast<long>(0.5 * rate)) {
                    total += run.loopL * run.loopL;
                    diff += (run.loopL - prev) * (run.loopL - prev);
                }
                prev = run.loopL;
            }
            const double brightness = diff / total;
            EXPECT_LT(brightness, 0.6 * previous) << rate << " shine " << shine;
            previous = brightness;
        }
    }
}

TEST(Fdn, SpaceChangesCrossfadeOneAtATime)
{
    auto f = makeFdn(kRate, 100.0, 4.0f, 0.5f, 6.0f);
    Runner run{*f};
    f->setSpace(200.0, false);
    run.silence(1);
    EXPECT_EQ(f->spaceFade, f->spaceFadeStep);
    EXPECT_EQ(f->lengths[0], 9601);
    EXPECT_EQ(f->previousLengthMinusOne[0], 4798);
    EXPECT_NEAR(f->fadeStartMeanDelay, 0.13811979, 1e-8);

    f->setSpace(50.0, false); // waits for the running crossfade
    run.silence(2399);
    EXPECT_EQ(f->spaceMs, 200.0);
    run.silence(1 + 2 * f->controlPeriod);
    EXPECT_EQ(f->spaceMs, 50.0);
    EXPECT_LT(f->spaceFade, 1.0f);

    // A snapped update ends a running crossfade, also when it names the crossfade's own target.
    f->setSpace(50.0, true);
    EXPECT_EQ(f->spaceFade, 1.0f);
    EXPECT_EQ(f->log2DecayApplied, kelvo::Fdn::kUnappliedLog2Decay);
    double sum = 0.0;
    for (std::int32_t n : f->lengths)
        sum += n;
    EXPECT_DOUBLE_EQ(f->meanDelaySmoothed, sum / (8.0 * kRate)) << "no glide from the crossfade's start";

    f->setSpace(120.0, false);
    run.silence(f->controlPeriod); // reaches the next tick
    ASSERT_LT(f->spaceFade, 1.0f);
    f->resyncSpace();
    EXPECT_EQ(f->spaceFade, 1.0f);
    EXPECT_EQ(f->spaceMs, 120.0);
}

TEST(Fdn, ClampsAndQuietStates)
{
    auto f = makeFdn(kRate, 100.0, 4.0f, 0.5f, 6.0f);
    f->setModulation(NAN, false);
    EXPECT_EQ(f->targetModCents, 6.0f);
    f->setModulation(25.0f, true);
    EXPECT_EQ(f->modCents, 10.0f);
    EXPECT_NEAR(f->modDepthScale, 1.6685946726835417, 1e-9);
    f->setSpace(1000.0, true);
    EXPECT_EQ(f->targetSpaceMs, 200.0);
    f->setParams(100.0f, 2.0f, true);
    EXPECT_FLOAT_EQ(f->log2DecayTarget, std::log2(60.0f));
    EXPECT_FLOAT_EQ(std::exp2(f->log2DampingTarget), 1.0f);

    f->reset();
    EXPECT_EQ(f->level(), 0.0f);
    Runner run{*f};
    run.silence(20000);
    EXPECT_EQ(f->level(), 0.0f);
}

} // namespace
