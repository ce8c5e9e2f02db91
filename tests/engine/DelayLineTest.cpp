/*
 * Checks DelayLine: allocation rounds capacity up to a power of two with a mask one less, tap(k)
 * reads the sample pushed k pushes ago, and tapCubic reads fractional delays, matching tap on
 * integers and tracking ramps and slow sines.
 */
#include "engine/dsp/DelayLine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(DelayLine, AllocatesPowerOfTwoAndTapsRecentSamples)
{
    kelvo::DelayLine d;
    // 100 rounds up to 128, so the mask is 127; 129 below needs 256.
    d.allocate(100);
    EXPECT_EQ(d.size(), 128u);
    EXPECT_EQ(d.mask, 127u);
    d.push(1.0f);
    d.push(2.0f);
    d.push(3.0f);
    EXPECT_EQ(d.tap(0), 3.0f);
    EXPECT_EQ(d.tap(1), 2.0f);
    EXPECT_EQ(d.tap(2), 1.0f);
    // Only three samples were pushed, so the fourth-newest slot still reads zero.
    EXPECT_EQ(d.tap(3), 0.0f);
    EXPECT_EQ(d.tapCubic(1.0f), 2.0f);

    d.allocate(128);
    EXPECT_EQ(d.size(), 128u);
    d.allocate(129);
    EXPECT_EQ(d.size(), 256u);
    EXPECT_EQ(d.tap(0), 0.0f);
}

TEST(DelayLine, WrapsAroundTheMask)
{
    kelvo::DelayLine d;
    d.allocate(8);
    // Twenty-one pushes into eight slots wrap the write position twice, so tap(k) must read 21 −
    // k.
    for (int i = 1; i <= 21; ++i)
        d.push(static_cast<float>(i));
    for (std::uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(d.tap(k), static_cast<float>(21 - k)) << k;
    d.clear();
    EXPECT_EQ(d.mask, 7u);
    EXPECT_EQ(d.tap(0), 0.0f);
}

TEST(DelayLine, CubicReadIsExactOnIntegersAndInterpolatesPolynomials)
{
    kelvo::DelayLine d;
    d.allocate(64);
    // A quadratic is reproduced exactly by Catmull-Rom only up to first order; a
    // linear ramp must come out exact at every fraction.
    for (int i = 0; i < 40; ++i)
        d.push(0.5f * static_cast<float>(i));
    for (float delay : {1.0f, 2.25f, 5.5f, 10.75f, 20.125f}) {
        // The newest value, pushed at i = 39, is 19.5; delay d reads 0.5·(39 − d), so 2.25 gives
        // 18.375.
        const float expected = 0.5f * (39.0f - delay);
        EXPECT_NEAR(d.tapCubic(delay), expected, 1e-5f) << delay;
    }
    for (std::uint32_t i = 1; i < 30; ++i)
        EXPECT_EQ(d.tapCubic(static_cast<float>(i)), d.tap(i)) << i;
    // Approaching the next integer approaches the next tap.
    EXPECT_NEAR(d.tapCubic(3.9999f), d.tap(4), 1e-3f);
}

TEST(DelayLine, CubicReadOfASineStaysCloseToTheTrueValue)
{
    kelvo::DelayLine d;
    d.allocate(256);
    const double w = 2.0 * M_PI * 0.01; // 480 Hz at 48 kHz
    for (int i = 0; i < 200; ++i)
        d.push(static_cast<float>(std::sin(w * i)));
    for (float delay : {1.3f, 17.6f, 100.45f}) {
        const double truth = std::sin(w * (199.0 - delay));
        EXPECT_NEAR(d.tapCubic(delay), truth, 1e-4) << delay;
    }
}

} // namespace
