/*
 * Tests the feedback-loop gain stage through its control-rate outputs. Each test builds a loop
 * with preparedLoop, which runs prepare and then setParams. It then calls control once per
 * 32-sample period and reads the smoothed gain members (loopGain, duckGain, limitGain) or the
 * samples from process. roundTrip rebuilds the gain once around the loop from loopGain.target, the
 * network's per-path gain and the fixed headroom, so the loop-gain law can be checked in dB
 * without running audio. Where audio runs, control comes first in each period, then kPeriod calls
 * to process.
 */
#include "engine/FeedLoop.h"

#include "tests/engine/ColourSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// One control call per kPeriod samples gives 48000 / 32 = 1500 ticks per second, which the tick
// counts below rely on.
constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;
// Passed to every control call and used again in roundTrip, so the two must stay the same value
// for the law checks to hold.
constexpr float kHeadroom = 0.8f;
// A shimmer level of minus infinity gives pow(10, -inf / 10) = 0, so the default inputs count no
// shimmer share at all.
const float kInf = std::numeric_limits<float>::infinity();

// Settings of one control call; defaults are a typical mid setting.
struct LoopInputs {
    // The loop test below aggregate-initialises this struct in field order, so reordering the
    // fields would silently swap settings there.
    float levelDb = -120.0f;
    double t60 = 4.0;
    double meanDelay = 0.05;
    double path = 0.12;
    float haze = 0.45f;
    float shimmerDb = -kInf;
    float gate = 0.0f;
    float rate = 0.4f;
};

// Forwards the fields in FeedLoop::control's own argument order and inserts the shared headroom
// between path and haze.
void control(kelvo::FeedLoop& f, const LoopInputs& in)
{
    f.control(in.levelDb, in.t60, in.meanDelay, in.path, kHeadroom, in.haze, in.shimmerDb, in.gate, in.rate);
}

kelvo::FeedLoop preparedLoop(float feed)
{
    kelvo::FeedLoop f;
    f.prepare(kRate, kPeriod);
    f.setParams(feed, true);
    return f;
}

// Gain once around the loop: the feed path's gain times the network's gain for that path.
double roundTrip(const kelvo::FeedLoop& f, const LoopInputs& in)
{
    // F is the amplitude left after one mean delay for the given T60, because 60 dB of decay is a
    // factor of 10^-3. For meanDelay 0.05 and t60 4.0, F = 10^-0.0375, about 0.917. That gives
    // sqrt(0.25 / (1 - 0.841)), about 1.25, for the network's gain on the path.
    const double F = std::pow(10.0, -3.0 * in.meanDelay / in.t60);
    return f.loopGain.target * std::sqrt(0.25 / (1.0 - F * F)) * kHeadroom;
}

TEST(FeedLoop, LoopGainLawStaysBelowUnityAtEverySetting)
{
    // combos counts the checks that ran to their end, and worst records the largest round-trip
    // gain seen.
    int combos = 0;
    double worst = 0.0;
    // An ASSERT failing inside this lambda returns only from the lambda, so combos is not
    // incremented. The count check at the end then reports the shortfall.
    auto check = [&](float feed, const LoopInputs& in) {
        kelvo::FeedLoop f = preparedLoop(feed);
        control(f, in);
        const double r = roundTrip(f, in);
        ASSERT_TRUE(std::isfinite(r));
        worst = std::max(worst, r);
        // -1 dB of loop gain at most, whatever the setting.
        ASSERT_LE(r, std::pow(10.0, -1.0 / 20.0) * (1.0 + 1e-6));
        // Together with the shimmer's share the loop power stays at -1 dB.
        const double q = in.gate * in.gate * std::pow(10.0, in.shimmerDb / 10.0);
        // The power budget applies only when the gate is open and the shimmer alone is under the
        // budget. A gate of 1 at 0 dB gives q = 1, and that case is skipped.
        if (in.gate >= 0.001f && q < 0.79) {
            // The limit 0.794 is 10^(-1/10), that is -1 dB as power, shared between the feed path
            // and the shimmer.
            ASSERT_LE(r * r + q, 0.7943282347242815 * (1.0 + 1e-5)) << "shimmer " << in.shimmerDb;
        }
        // A feed of zero must close the loop exactly, not just to a small gain.
        if (feed == 0.0f) {
            ASSERT_EQ(f.loopGain.target, 0.0f);
        }
        ++combos;
    };
    LoopInputs in;
    for (float feed : {0.0f, 0.3f, 1.0f})
        for (double t60 : {0.5, 4.0, 12.0})
            for (double meanDelay : {0.004, 0.05, 0.2})
                for (double path : {0.02, 0.12, 0.5})
                    for (float haze : {0.0f, 0.45f, 1.0f})
                        for (float rate : {0.05f, 0.8f, 2.05f})
                            for (float shimmerDb : {-kInf, -20.0f, -3.0f, -1.5f, 0.0f})
                                for (float gate : {0.0f, 0.5f, 1.0f})
                                    for (float levelDb : {-120.0f, -40.0f, 0.0f}) {
                                        in = {levelDb, t60, meanDelay, path, haze, shimmerDb, gate, rate};
                                        check(feed, in);
                                    }
    // The sweep covers 3^8 * 5 = 32805 settings, and each one must have reached the end of check.
    EXPECT_EQ(combos, 3 * 3 * 3 * 3 * 3 * 3 * 5 * 3 * 3);
    EXPECT_GT(worst, 0.5); // the law does open the loop at generous settings
}

// With t60 12 and path 0.02, the path is short against the decay, so haze alone sets the loss per
// pass.
TEST(FeedLoop, HazeAndLongPathsSetTheLossPerPass)
{
    // Little haze keeps at least 16 dB of loss; full haze at the default rate lets it reach 3 dB.
    LoopInputs in;
    in.t60 = 12.0;
    in.path = 0.02;
    for (const auto& [haze, lossDb] : {std::pair{0.0f, 16.0}, std::pair{1.0f, 3.0}}) {
        kelvo::FeedLoop f = preparedLoop(1.0f);
        in.haze = haze;
        control(f, in);
        EXPECT_NEAR(colourtest::dB(roundTrip(f, in)), -lossDb, 0.05) << haze;
    }
    // A path long against the decay costs two thirds of the decay over it.
    kelvo::FeedLoop f = preparedLoop(1.0f);
    // Over a 0.5 s path, a 1 s T60 decays 30 dB. Two thirds of that is 20 dB, which is the -20 dB
    // expected below.
    in.haze = 1.0f;
    in.t60 = 1.0;
    in.path = 0.5;
    control(f, in);
    EXPECT_NEAR(colourtest::dB(roundTrip(f, in)), -20.0, 0.2);
}

TEST(FeedLoop, FullShimmerShareLeavesTheFeedPathAlmostSilent)
{
    kelvo::FeedLoop f = preparedLoop(1.0f);
    LoopInputs in;
    // Gate 1 at -0.5 dB gives a shimmer share of 10^-0.05, about 0.89, which is already over the
    // 0.794 budget. The feed path is expected to sit at -40 dB.
    in.haze = 1.0f;
    in.gate = 1.0f;
    in.shimmerDb = -0.5f;
    control(f, in);
    EXPECT_NEAR(colourtest::dB(roundTrip(f, in)), -40.0, 1e-3);
}

TEST(FeedLoop, LoudInputDucksTheLoopAndItRecovers)
{
    kelvo::FeedLoop f = preparedLoop(1.0f);
    LoopInputs in;
    control(f, in);
    const float open = f.loopGain.target;
    in.levelDb = -20.0f;
    // 0.01 * 48000 / 32 = 15 ticks per 10 ms, so the loop below runs for 100 ms of -20 dB input.
    const int ticks10ms = static_cast<int>(0.01 * kRate / kPeriod);
    for (int t = 0; t < 10 * ticks10ms; ++t)
        control(f, in);
    // The ducking shows up in loopGain.target as well as in duckGain, with both 7.5 dB down.
    EXPECT_NEAR(colourtest::dB(f.loopGain.target / open), -7.5, 0.1);
    EXPECT_NEAR(colourtest::dB(f.duckGain), -7.5, 0.1);
    // 300 ms recovery time constant.
    in.levelDb = -120.0f;
    for (int t = 0; t < 30 * ticks10ms; ++t)
        control(f, in);
    // Recovery is checked after 300 ms, one time constant. With g = 10^(-7.5/20), about 0.42, the
    // expected value is 1 - (1 - g) / e, about 0.79.
    const double expected = 1.0 - (1.0 - std::pow(10.0, -7.5 / 20.0)) * std::exp(-1.0);
    EXPECT_NEAR(f.duckGain, expected, 0.01);
}

TEST(FeedLoop, RmsLimiterHoldsThePathNearMinus12Db)
{
    kelvo::FeedLoop f = preparedLoop(1.0f);
    LoopInputs in;
    in.t60 = 12.0;
    in.meanDelay = 0.2;
    in.haze = 1.0f;
    in.path = 0.02;
    // A loud loop signal: 2 kHz at full scale.
    const std::vector<float> loud = colourtest::sine(2000.0, 1.0, 48000, kRate);
    std::vector<float> gained;
    for (std::size_t i = 0; i < loud.size(); ++i) {
        // Control runs at the start of each period, before that period's samples, matching the
        // order the engine uses.
        if (i % kPeriod == 0)
            control(f, in);
        float l, r;
        f.process(loud[i], loud[i], l, r);
        // Rebuilds the path signal from the current smoothed loop and limiter gains, because the
        // outputs of process are not read here.
        gained.push_back(loud[i] * f.loopGain.current * f.limitGain.current);
    }
    // 0.7071 is the RMS of a full-scale sine, so this is the path level that would result without
    // limiting.
    const double unlimited = 0.7071 * f.loopGain.target;
    ASSERT_GT(unlimited, 0.2511886 * 1.2);
    // Only the last 4800 samples (0.1 s) are measured, after the limiter has settled on -12 dB
    // (0.2511886).
    EXPECT_NEAR(colourtest::rms(gained, gained.size() - 4800), 0.2511886, 0.01);
    // Released over 1.5 s once the path is quiet.
    const float held = f.limitGain.target;
    // 1.5 * 48000 / 32 = 2250 ticks of silence. The release must cover over half of the held
    // reduction without reaching unity.
    for (int t = 0; t < static_cast<int>(1.5 * kRate / kPeriod); ++t) {
        control(f, in);
        for (int i = 0; i < kPeriod; ++i) {
            float l, r;
            f.process(0.0f, 0.0f, l, r);
        }
    }
    EXPECT_GT(f.limitGain.target, held + 0.5 * (1.0f - held));
    EXPECT_LT(f.limitGain.target, 1.0f);
}

TEST(FeedLoop, PathOutputIsBoundedAndFeedZeroDecaysToSilence)
{
    // Large inputs clamp to ±0.8912509 (-1 dB), and a NaN input maps to the negative ceiling.
    EXPECT_EQ(kelvo::FeedLoop::saturate(3.0f), 0.8912509f);
    EXPECT_EQ(kelvo::FeedLoop::saturate(-1e9f), -0.8912509f);
    EXPECT_EQ(kelvo::FeedLoop::saturate(std::numeric_limits<float>::quiet_NaN()), -0.8912509f);
    // Small signals pass at unity: +1 dB drive against the -1 dB ceiling.
    EXPECT_NEAR(kelvo::FeedLoop::saturate(1e-3f * 1.1220185f) / 1e-3f, 1.0, 1e-4);

    kelvo::FeedLoop f = preparedLoop(1.0f);
    // Forces the loop gain far above anything the law produces, so only saturate can keep the
    // output bounded.
    f.loopGain = {1e6f, 0.0f, 1e6f}; // far beyond anything the law gives
    float peak = 0.0f;
    // 4800 samples (0.1 s) of a full-scale 500 Hz sine, fed with opposite polarity on the two
    // inputs.
    for (float x : colourtest::sine(500.0, 1.0, 4800, kRate)) {
        float l, r;
        f.process(x, -x, l, r);
        peak = std::max({peak, std::fabs(l), std::fabs(r)});
    }
    EXPECT_LE(peak, 0.8912509f);

    kelvo::FeedLoop quiet = preparedLoop(0.0f);
    LoopInputs in;
    float last = 1.0f;
    // 100 ticks of constant 0.5 input with feed 0. The output must be exactly zero by the last
    // sample.
    for (int t = 0; t < 100; ++t) {
        control(quiet, in);
        for (int i = 0; i < kPeriod; ++i) {
            float l, r;
            quiet.process(0.5f, 0.5f, l, r);
            last = std::fabs(l);
        }
    }
    EXPECT_EQ(quiet.loopGain.target, 0.0f);
    EXPECT_EQ(last, 0.0f);
}

// Measures the baseline target with no shimmer first, then raises the shimmer and drops its gate.
// This checks that the share stays counted for a while after the gate falls.
TEST(FeedLoop, GateHoldKeepsTheShimmerShareCountedAfterTheGateFalls)
{
    LoopInputs in;
    in.haze = 1.0f;
    kelvo::FeedLoop alone = preparedLoop(1.0f);
    control(alone, in);
    const float withoutShimmer = alone.loopGain.target;

    kelvo::FeedLoop f = preparedLoop(1.0f);
    // A -1.5 dB shimmer at gate 1 gives a share of 10^-0.15, about 0.71, of the 0.794 budget.
    in.shimmerDb = -1.5f;
    in.gate = 1.0f;
    control(f, in);
    EXPECT_LT(f.loopGain.target, 0.45f * withoutShimmer); // 7.6 dB less room
    in.gate = 0.0f;
    control(f, in);
    EXPECT_LT(f.loopGain.target, 0.5f * withoutShimmer); // still counted a tick later
    // 0.5 * 48000 / 32 = 750 ticks, after which the held share must have fully released, to within
    // 0.1%.
    for (int t = 0; t < static_cast<int>(0.5 * kRate / kPeriod); ++t)
        control(f, in);
    EXPECT_NEAR(f.loopGain.target, withoutShimmer, 1e-3f * withoutShimmer); // the room comes back
}

} // namespace
