#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/PeriodDivide.h"
#include "engine/dsp/SmoothstepFade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

template <typename Stepper>
std::vector<float> take(Stepper& s, int n)
{
    std::vector<float> out;
    for (int i = 0; i < n; ++i)
        out.push_back(s.next());
    return out;
}

TEST(LinearRamp, GlidesInEqualStepsAndLandsExactlyOnTarget)
{
    kelvo::LinearRamp r;
    r.setLength(4);
    r.setTarget(1.0f, false);
    EXPECT_EQ(take(r, 6), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f}));

    // A glide whose steps do not add up exactly still ends on the target.
    r.setLength(3);
    r.setTarget(0.1f, false);
    EXPECT_EQ(take(r, 3).back(), 0.1f);
}

TEST(LinearRamp, SameTargetDoesNotRestartNewTargetRestartsFromCurrent)
{
    kelvo::LinearRamp r;
    r.setLength(4);
    r.setTarget(1.0f, false);
    r.next();
    r.setTarget(1.0f, false); // no restart
    EXPECT_EQ(r.remaining, 3);
    r.next(); // 0.5
    r.setTarget(0.0f, false); // restarts from 0.5 over the full length
    EXPECT_EQ(take(r, 4), (std::vector<float>{0.375f, 0.25f, 0.125f, 0.0f}));
}

TEST(LinearRamp, NaNTargetAlwaysRestarts)
{
    kelvo::LinearRamp r;
    r.setLength(2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    r.setTarget(nan, false);
    EXPECT_EQ(r.remaining, 2);
    r.next();
    r.next();
    r.setTarget(nan, false);
    EXPECT_EQ(r.remaining, 2);
}

TEST(LinearRamp, SnapValueAndSetLength)
{
    kelvo::LinearRamp r;
    r.setLength(100);
    r.setTarget(1.0f, false);
    r.next();
    EXPECT_FLOAT_EQ(r.value(), 0.01f);
    r.setTarget(-2.0f, true);
    EXPECT_EQ(r.value(), -2.0f);
    EXPECT_EQ(r.next(), -2.0f);

    r.setTarget(5.0f, false);
    r.next();
    r.setLength(0); // ends the glide on the target; length is at least 1
    EXPECT_EQ(r.length, 1);
    EXPECT_EQ(r.value(), 5.0f);
    EXPECT_EQ(kelvo::LinearRamp::stepsFor(0.0304, 1000.0), 30);
    EXPECT_EQ(kelvo::LinearRamp::stepsFor(0.0, 48000.0), 1);
}

TEST(SmoothstepFade, FollowsTheSmoothstepCurve)
{
    kelvo::SmoothstepFade f;
    f.setLength(4);
    f.setTarget(1.0f, false);
    EXPECT_EQ(take(f, 5), (std::vector<float>{0.15625f, 0.5f, 0.84375f, 1.0f, 1.0f}));
}

TEST(SmoothstepFade, TargetDuringFadeIsLatchedAndStartsNext)
{
    kelvo::SmoothstepFade f;
    f.setLength(4);
    f.setTarget(1.0f, false);
    f.next();
    f.setTarget(0.0f, false); // latched only
    EXPECT_EQ(f.to, 1.0f);
    EXPECT_EQ(take(f, 3), (std::vector<float>{0.5f, 0.84375f, 1.0f}));
    // The latched target began its own fade on the step that ended the first.
    EXPECT_EQ(take(f, 4), (std::vector<float>{0.84375f, 0.5f, 0.15625f, 0.0f}));
    EXPECT_EQ(f.next(), 0.0f);
}

TEST(SmoothstepFade, SnapJumpsAndSameTargetIsIgnored)
{
    kelvo::SmoothstepFade f;
    f.setLength(8);
    f.setTarget(0.0f, false);
    EXPECT_EQ(f.remaining, 0);
    f.setTarget(0.7f, true);
    EXPECT_EQ(f.next(), 0.7f);
    EXPECT_EQ(f.current, 0.7f);
}

TEST(ControlGlide, InterpolatesOverOneTickAndDropsResidue)
{
    kelvo::ControlGlide g;
    g.snapTo(1.0f);
    g.retarget(2.0f, 4);
    std::vector<float> seq;
    for (int i = 0; i < 2; ++i)
        seq.push_back(g.advance());
    EXPECT_EQ(seq, (std::vector<float>{1.25f, 1.5f}));
    // Half-way through, the next tick starts from the old target, not from 1.5.
    g.retarget(0.0f, 4);
    EXPECT_EQ(g.current, 2.0f);
    for (int i = 0; i < 4; ++i)
        g.advance();
    EXPECT_EQ(g.current, 0.0f);
    g.snapTo(3.0f);
    EXPECT_EQ(g.advance(), 3.0f);
}

// A multiply by the inverse stands in for the division only where it gives the same bits.
TEST(PeriodDivide, ExactInverseGivesTheQuotientsBitsOrNothing)
{
    struct Case {
        int period;
        bool exact;
    };
    const Case cases[] = {{1, true},   {2, true},  {32, true},  {64, true}, {1 << 30, true},
                          {29, false}, {3, false}, {96, false}, {0, false}, {-32, false}};
    std::uint32_t seed = 12345u;
    for (const Case& c : cases) {
        const double inverse = kelvo::exactInverse(c.period);
        ASSERT_EQ(inverse != 0.0, c.exact) << c.period;
        if (!c.exact)
            continue;
        for (int i = 0; i < 2000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Magnitudes from 1e-300 to 1e300 and both signs, down to where the quotient underflows.
            const double x = (seed & 1u ? -1.0 : 1.0) * std::pow(10.0, (seed >> 8) % 601 - 300.0) * (1.0 + i * 1e-3);
            EXPECT_EQ(x * inverse, x / c.period) << c.period << " " << x;
            const auto xf = static_cast<float>(x * 1e-270);
            EXPECT_EQ(xf * static_cast<float>(inverse), xf / static_cast<float>(c.period)) << c.period << " " << xf;
        }
    }
}

} // namespace
