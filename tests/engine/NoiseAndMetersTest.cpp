/*
 * Checks the small real-time helpers the engine relies on: the XorShift32 generator's fixed
 * sequence, its nonzero state and output ranges, big-endian four-character codes, the engine's
 * peak-hold meter, the threshold denormal flush, and, on x86-64 only, the scoped FTZ/DAZ guard
 * that must hand the caller's MXCSR back unchanged.
 */
#include "engine/Engine.h"
#include "engine/dsp/Denormal.h"
#include "engine/dsp/FloatMode.h"
#include "engine/dsp/XorShift32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(XorShift32, KnownSequenceFromSeedOne)
{
    kelvo::XorShift32 r{1u};
    EXPECT_EQ(r.next(), 270369u);
    EXPECT_EQ(r.next(), 67634689u);
}

TEST(XorShift32, NeverZeroAndOutputsStayInsideTheirHalfOpenRanges)
{
    // Seeds include the top bit alone and all ones, so shifts that push bits out of the word are
    // exercised.
    for (std::uint32_t seed : {1u, kelvo::fourCC("HAZE"), 0x80000000u, 0xFFFFFFFFu}) {
        kelvo::XorShift32 r{seed};
        float lo = 1.0f, hi = -1.0f, unitHi = 0.0f;
        for (int i = 0; i < 2000000; ++i) {
            const float b = r.nextBipolar();
            const float u = r.nextUnit();
            // An xorshift state of zero would stay zero forever, so the state is checked after
            // every pair of draws.
            ASSERT_NE(r.s, 0u);
            lo = std::min(lo, b);
            hi = std::max(hi, b);
            unitHi = std::max(unitHi, u);
            ASSERT_LT(b, 1.0f);
            ASSERT_GE(b, -1.0f);
            ASSERT_LT(u, 1.0f);
            ASSERT_GE(u, 0.0f);
        }
        // Two million draws per seed must come within 0.001 of each end, showing the outputs cover
        // the full span and not a narrower one.
        EXPECT_LT(lo, -0.999f);
        EXPECT_GT(hi, 0.999f);
        EXPECT_GT(unitHi, 0.999f);
    }
    // The largest possible draw still maps below 1.
    EXPECT_LT(static_cast<float>(0xFFFFFFFFu >> 8) * (1.0f / 8388608.0f) - 1.0f, 1.0f);
    EXPECT_LT(static_cast<float>(0xFFFFFFFFu >> 8) * (1.0f / 16777216.0f), 1.0f);
}

TEST(XorShift32, FourCharacterCodesAreBigEndian)
{
    EXPECT_EQ(kelvo::fourCC("ABCD"), 0x41424344u);
}

TEST(PeakHold, ClampsInputAndHoldsForTheHoldTime)
{
    const kelvo::Engine engine; // unprepared: 4800-sample hold
    kelvo::Engine::PeakHold h;
    // v is fed for n samples and shown is what holdPeak must return after that block; per these
    // rows input is clamped to 0..10000, with negatives and NaN read as 0.
    struct Step {
        float v;
        int n;
        float shown;
    };
    const Step steps[] = {
        {-1.0f, 256, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 256, 0.0f},
        {0.5f, 256, 0.5f},
        // Lower values wait for the hold to run out: 18 x 256 = 4608 < 4800.
        {0.2f, 256, 0.5f},
        {0.3f, 256 * 17, 0.5f},
        {0.1f, 256, 0.3f}, // hold over: the largest value seen during it
        {0.05f, 4800, 0.05f},
        {1e6f, 1, 10000.0f},
    };
    for (const auto& s : steps)
        EXPECT_EQ(engine.holdPeak(h, s.v, s.n), s.shown) << s.v;
}

TEST(DenormalFlush, ZeroesOnlyStatesBelowTheThreshold)
{
    // The cut-off lies between 9e-16 and 2e-15 in magnitude for either sign; 1e-40 is a true
    // subnormal and is zeroed too.
    float a = 9e-16f, b = -9e-16f, c = 2e-15f, d = -0.5f, e = 1e-40f;
    kelvo::flushDenormals(a, b, c, d, e);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 0.0f);
    EXPECT_EQ(c, 2e-15f);
    EXPECT_EQ(d, -0.5f);
    EXPECT_EQ(e, 0.0f);
}

#if defined(__x86_64__)
TEST(ScopedFlushToZero, SetsFtzDazAndRestoresTheCallersMode)
{
    const unsigned before = _mm_getcsr();
    // Clears the FTZ and DAZ bits first, so the guard must set them itself and the restore check
    // has a known mode to compare against.
    _mm_setcsr(before & ~0x8040u);
    const unsigned callers = _mm_getcsr();
    {
        kelvo::ScopedFlushToZero guard;
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
        volatile float tiny = 1e-30f;
        volatile float product = tiny * 1e-10f; // subnormal without FTZ
        EXPECT_EQ(product, 0.0f);
    }
    EXPECT_EQ(_mm_getcsr(), callers);
    // Puts back the mode found on entry so later tests run unaffected.
    _mm_setcsr(before);
}
#endif

} // namespace
