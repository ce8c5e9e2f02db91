#include "engine/BloomGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;

// Drives the gate as the engine does: a control tick on the first sample of
// every period, then the per-sample detector.
class BloomGateRun : public ::testing::Test {
protected:
    void SetUp() override { gate.prepare(kRate, kPeriod); }

    void run(double seconds, const std::function<float(double)>& input)
    {
        const long n = std::lround(seconds * kRate);
        for (long i = 0; i < n; ++i, ++clock) {
            if (clock % kPeriod == 0)
                gate.control();
            const float x = input(static_cast<double>(clock) / kRate);
            gate.detect(x, -x);
        }
    }

    static std::function<float(double)> tone(double dbfs, double hz = 500.0)
    {
        const double a = std::pow(10.0, dbfs / 20.0);
        return [a, hz](double t) { return static_cast<float>(a * std::sin(2.0 * M_PI * hz * t)); };
    }
    static float silence(double) { return 0.0f; }

    kelvo::BloomGate gate;
    long clock = 0;
};

TEST_F(BloomGateRun, SilenceStaysClosedAtTheFloor)
{
    run(1.0, silence);
    EXPECT_FALSE(gate.gateOpen);
    EXPECT_EQ(gate.envelope, 0.0f);
    EXPECT_EQ(gate.smoothedEnvelope, 0.0f);
    EXPECT_EQ(gate.levelDb, -120.0f);
    EXPECT_EQ(gate.smoothedDb, -120.0f);
}

TEST_F(BloomGateRun, SteadyToneOpensAndBloomsAfterTheBloomTime)
{
    run(0.03, tone(-20.0));
    EXPECT_FALSE(gate.gateOpen) << "the smoothed level needs about 35 ms to rise past the threshold";
    run(0.02, tone(-20.0));
    EXPECT_TRUE(gate.gateOpen);
    run(0.25, tone(-20.0));
    EXPECT_LT(gate.envelope, 0.01f) << "no bloom before 0.3 s of sustain";
    run(0.4, tone(-20.0));
    EXPECT_GT(gate.envelope, 0.3f);
    EXPECT_LT(gate.envelope, 0.95f);
    run(0.5, tone(-20.0)); // bloom time 0.687 s plus the attack smoothing
    EXPECT_GT(gate.envelope, 0.99f);
    EXPECT_NEAR(gate.smoothedEnvelope, gate.envelope, 0.01f);
    EXPECT_NEAR(gate.levelDb, -20.0f, 0.5f);
}

TEST_F(BloomGateRun, StaccatoHitsKeepTheEnvelopeLowWhileLegatoBlooms)
{
    // 30 ms hits every 120 ms: each jumps out of near-silence by far more than 14 dB.
    const auto hits = [](double t) {
        return std::fmod(t, 0.12) < 0.03 ? static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t)) : 0.0f;
    };
    float highest = 0.0f;
    for (int i = 0; i < 25; ++i) {
        run(0.12, hits);
        highest = std::max(highest, gate.envelope);
    }
    EXPECT_LT(highest, 0.05f);

    run(1.0, silence);
    run(3.0, tone(-6.0));
    EXPECT_GT(gate.envelope, 0.99f);
}

TEST_F(BloomGateRun, OnsetsPushTheBloomBackByTheirSize)
{
    run(3.0, tone(-30.0));
    ASSERT_GT(gate.envelope, 0.99f);
    const float full = gate.sustain;
    EXPECT_FLOAT_EQ(full, gate.sustainCap);

    // A moderate jump (+10 dB) keeps 30 % of the stored sustain: still a full bloom.
    run(0.02, tone(-20.0));
    EXPECT_NEAR(gate.sustain, 0.3f * full, 0.03f);
    EXPECT_GT(gate.cooldown, 0.0f);
    run(0.3, tone(-20.0));
    EXPECT_GT(gate.envelope, 0.99f);

    // A hard jump (+18 dB) empties it and the envelope falls back.
    run(0.02, tone(-2.0));
    EXPECT_LT(gate.sustain, 0.05f);
    run(0.15, tone(-2.0));
    EXPECT_LT(gate.envelope, 0.7f);
    EXPECT_TRUE(gate.gateOpen);
}

// With the gate closed the envelope falls with the release derived from the loop decay.
TEST_F(BloomGateRun, ReleaseFollowsTheLoopDecay)
{
    struct Case {
        double scale, maxSec, loopT60, releaseSec;
    };
    const Case cases[] = {
        {0.1, 0.3, 4.0, 0.3}, // default voicing: limited to 0.3 s
        {0.25, 3.0, 4.0, 1.0}, // night voicing
        {0.15, 1.5, 2.0, 0.3},
        {0.1, 0.3, 0.2, 0.05}, // never shorter than 50 ms
    };
    for (const Case& c : cases) {
        gate.prepare(kRate, kPeriod);
        clock = 0;
        gate.setRelease(c.scale, c.maxSec);
        gate.setLoopDecay(c.loopT60);
        EXPECT_DOUBLE_EQ(gate.releaseSec, c.releaseSec);
        run(2.0, tone(-12.0));
        ASSERT_GT(gate.envelope, 0.99f);
        run(0.4, silence); // the gate closes after its 150 ms hold
        ASSERT_FALSE(gate.gateOpen);
        const float before = gate.envelope;
        run(0.05, silence);
        const double measured = -0.05 / std::log(gate.envelope / before);
        EXPECT_NEAR(measured, c.releaseSec, 0.02 * c.releaseSec) << c.scale << " " << c.loopT60;
    }

    gate.setLoopDecay(0.0); // no loop decay: back to the 0.3 s default
    EXPECT_DOUBLE_EQ(gate.releaseSec, 0.3);
    EXPECT_EQ(gate.releaseCoef, gate.openReleaseCoef);
}

TEST(BloomGate, BloomTimeFromBloomAndScale)
{
    struct Case {
        float bloom, scale, seconds;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 1.2f},       {0.5f, 1.0f, 0.6871708f}, {1.0f, 1.0f, 0.525f}, {1.0f, 0.8f, 0.42f},
        {0.5f, 1.5f, 1.0307562f}, {1.0f, 0.5f, 0.4f},       {NAN, 1.0f, 1.2f},    {2.0f, -1.0f, 0.525f},
    };
    kelvo::BloomGate gate;
    gate.prepare(kRate, kPeriod);
    for (const Case& c : cases) {
        gate.setParams(c.bloom, c.scale);
        EXPECT_NEAR(gate.bloomTime, c.seconds, 1e-6f) << c.bloom << " " << c.scale;
        EXPECT_NEAR(gate.sustainCap, c.seconds / 0.3f, 1e-5f);
    }
    gate.setRelease(-1.0, 0.01);
    EXPECT_EQ(gate.releaseScale, 0.1);
    EXPECT_EQ(gate.releaseMax, 0.3);
}

} // namespace
