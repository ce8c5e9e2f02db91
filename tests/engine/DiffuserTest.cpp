#include "engine/Diffuser.h"

#include "engine/dsp/XorShift32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>

namespace {

constexpr double kRate = 48000.0;

// The diffuser holds 32 delay lines by value; keep it off the stack.
std::unique_ptr<kelvo::Diffuser> makeDiffuser(double rate = kRate)
{
    auto d = std::make_unique<kelvo::Diffuser>();
    d->prepare(rate);
    d->reset();
    return d;
}

TEST(Diffuser, LayoutAtFortyEightKilohertz)
{
    auto d = makeDiffuser();
    const std::int32_t stage0[8] = {218, 593, 750, 1100, 1236, 1690, 1905, 2366};
    const std::int32_t stage3[8] = {23, 58, 107, 122, 162, 210, 237, 273};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(d->stages[0].delay[k], stage0[k]) << k;
        EXPECT_EQ(d->stages[3].delay[k], stage3[k]) << k;
    }
    EXPECT_EQ(d->maxDelaySamples(), 35699);
    EXPECT_NEAR(d->meanPathSecondsLong(), 0.0471, 0.0001);

    d->setBell(1.0, true);
    EXPECT_NEAR(d->meanPathSecondsLong(), 0.1989, 0.0001);
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 8; ++k) {
            const double stretched = (2 << s) * d->stages[s].baseMs[k] * 48.0;
            EXPECT_EQ(d->stages[s].delay[k], std::lround(stretched)) << s << " " << k;
        }
    }
    d->setBell(NAN, true);
    EXPECT_EQ(d->bell, 0.0);
    EXPECT_EQ(d->stages[0].delay[0], 218);
}

TEST(Diffuser, HadamardMixIsOrthonormal)
{
    for (int i = 0; i < 8; ++i) {
        float col[8] = {};
        col[i] = 1.0f;
        kelvo::Diffuser::hadamard8(col);
        for (int k = 0; k < 8; ++k) {
            const float expected = (__builtin_popcount(i & k) % 2 ? -1.0f : 1.0f) * 0.35355338f;
            EXPECT_FLOAT_EQ(col[k], expected) << i << " " << k;
        }
    }
    kelvo::XorShift32 rng{12345u};
    float x[8];
    double in = 0.0;
    for (float& v : x) {
        v = rng.nextBipolar();
        in += v * v;
    }
    kelvo::Diffuser::hadamard8(x);
    double out = 0.0;
    for (float v : x)
        out += v * v;
    EXPECT_NEAR(out, in, 1e-6 * in);
}

// Summed over time, everything fed in comes out again: delays, signs, permutations
// and the mixes lose no energy and add none, for every layout.
TEST(Diffuser, CascadePreservesEnergy)
{
    struct Layout {
        double scale;
        double bell;
    };
    for (const Layout l : {Layout{1.0, 0.0}, Layout{2.0, 1.0}, Layout{0.5, 0.37}}) {
        auto d = makeDiffuser();
        d->setScale(l.scale, true);
        d->setBell(l.bell, true);
        kelvo::XorShift32 rng{777u};
        double in = 0.0;
        double out = 0.0;
        float lanes[8];
        const int burst = 2000;
        const int total = burst + 2 * d->maxDelaySamples();
        for (int n = 0; n < total; ++n) {
            for (float& v : lanes) {
                v = n < burst ? rng.nextBipolar() : 0.0f;
                in += v * v;
            }
            d->process(lanes);
            for (float v : lanes)
                out += v * v;
        }
        EXPECT_NEAR(out, in, 1e-4 * in) << l.scale << " " << l.bell;
    }
}

TEST(Diffuser, FirstArrivalOfAnImpulseFollowsTheShortestPath)
{
    auto d = makeDiffuser();
    float lanes[8] = {1.0f, 0, 0, 0, 0, 0, 0, 0};
    int first = -1;
    for (int n = 0; n < 20000 && first < 0; ++n) {
        d->process(lanes);
        for (float v : lanes)
            if (v != 0.0f)
                first = n;
        std::fill(std::begin(lanes), std::end(lanes), 0.0f);
    }
    // Stage 0 sends lane 0 through line 0 (218) and spreads it; each later stage's
    // shortest line then passes it on: 218 + 93 + 9 + 23 samples.
    EXPECT_EQ(first, 218 + 93 + 9 + 23);
}

// A size or bell change crossfades the delays stage by stage instead of jumping:
// on a low sine the sample-to-sample step stays within the steady-state bound,
// while a snapped change of the same layout jumps.
TEST(Diffuser, LayoutMorphGlidesWithoutJumps)
{
    const double hz = 50.0;
    auto feed = [&](kelvo::Diffuser& d, int n0, int count, float& biggestStep) {
        float prev = 0.0f;
        for (int n = n0; n < n0 + count; ++n) {
            float lanes[8];
            const float x = static_cast<float>(0.3 * std::sin(2.0 * M_PI * hz * n / kRate));
            for (int k = 0; k < 8; ++k)
                lanes[k] = (k & 1) ? -x : x;
            if (n % 32 == 0)
                d.control();
            d.process(lanes);
            if (n > n0)
                biggestStep = std::max(biggestStep, std::fabs(lanes[3] - prev));
            prev = lanes[3];
        }
    };
    for (const bool snap : {false, true}) {
        auto d = makeDiffuser();
        float steady = 0.0f;
        feed(*d, 0, 48000, steady);
        d->setScale(1.7, snap);
        d->setBell(1.0, snap);
        float during = 0.0f;
        feed(*d, 48000, 9600, during);
        EXPECT_EQ(d->fade, 1.0f);
        EXPECT_EQ(d->scale, 1.7);
        if (snap)
            EXPECT_GT(during, 3.0f * steady);
        else
            EXPECT_LT(during, 1.5f * steady);
    }
}

TEST(Diffuser, CrossfadeRulesAtControlTicks)
{
    auto d = makeDiffuser();
    float lanes[8] = {};

    // A change too small to move any delay is taken over without a crossfade.
    d->setScale(1.000001, false);
    d->control();
    EXPECT_EQ(d->fade, 1.0f);
    EXPECT_EQ(d->scale, 1.000001);

    // A real change crossfades over 100 ms; a second one waits until it ends.
    d->setBell(1.0, false);
    d->control();
    EXPECT_EQ(d->fade, 0.0f);
    EXPECT_EQ(d->stages[0].previousDelay[0], 218);
    EXPECT_GT(d->meanPathSecondsLong(), 0.19);
    d->setBell(0.0, false);
    d->setScale(2.0, false);
    int samples = 0;
    for (;;) {
        d->process(lanes);
        ++samples;
        if (d->fade >= 1.0f || samples > 10000)
            break;
        d->control(); // targets changed, but the running crossfade completes first
        EXPECT_EQ(d->bell, 1.0);
        EXPECT_GT(d->meanPathSecondsLong(), 0.19) << "the longer layout counts while fading";
    }
    EXPECT_NEAR(samples, 4800, 1);
    d->control();
    EXPECT_EQ(d->bell, 0.0);
    EXPECT_EQ(d->scale, 2.0);
    EXPECT_EQ(d->fade, 0.0f);
    EXPECT_GT(d->meanPathSecondsLong(), 0.19) << "bell 1 still reported while fading to bell 0";

    // resync ends it at once and takes the targets.
    d->setScale(0.5, false);
    d->resync();
    EXPECT_EQ(d->fade, 1.0f);
    EXPECT_EQ(d->scale, 0.5);
    EXPECT_NEAR(d->meanPathSecondsLong(), 0.0471 * 0.5, 0.0001);
    EXPECT_EQ(d->stages[0].delay[0], std::lround(4.54051644 * 0.5 * 48.0));
}

TEST(Diffuser, ScalesClampAndDelayLinesFitEveryLayout)
{
    for (const double rate : {44100.0, 96000.0}) {
        auto d = makeDiffuser(rate);
        d->setScale(9.0, true);
        d->setBell(4.0, true);
        EXPECT_EQ(d->scale, 2.0);
        EXPECT_EQ(d->bell, 1.0);
        for (const auto& st : d->stages)
            for (int k = 0; k < 8; ++k)
                EXPECT_LT(static_cast<std::uint32_t>(st.delay[k]), st.lines[k].mask) << rate;
        d->setScale(0.01, true);
        EXPECT_EQ(d->scale, 0.5);
    }
}

} // namespace
