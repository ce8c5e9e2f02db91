/*
 * Tests the shimmer return, which pitch-shifts a reverb loop's signal up, down or both ways by an
 * interval and returns it at a gain set from the loop's decay. ShimmerRun keeps the call order the
 * engine needs: prepare, reset and setParams once, then control with the loop's decay and mean
 * delay at the start of every 32-sample period, and process on each sample. The cases check where
 * the shifted energy lands for each mode and interval, and that bloom zero silences the output
 * while the shifters keep running. They also check how the return gain and filter corners are
 * derived and how interval changes crossfade. The last two confirm that the vector soft clip and
 * processRun give the same bits as the scalar clip and per-sample process.
 */
#include "engine/ShimmerReturn.h"

#include "tests/engine/SpectrumProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;
// The gain test reads these as the time for the loop to fall by a factor of 1000 in amplitude and
// the time of one pass round it.
constexpr double kLoopDecay = 4.0;
constexpr double kMeanDelay = 0.138;

using kelvo::Interval;
using kelvo::Mode;

kelvo::mapping::Voicing voicing(Mode m)
{
    // The mapping table is looked up by the mode's underlying number, so the voicing matches the
    // Mode that is passed to setParams alongside it.
    return kelvo::mapping::voicingFor(static_cast<std::uint32_t>(m));
}

struct ShimmerRun {
    std::unique_ptr<kelvo::ShimmerReturn> s = std::make_unique<kelvo::ShimmerReturn>();
    // Counts samples across run calls, so the test sine stays continuous and control ticks stay on
    // multiples of kPeriod.
    long clock = 0;

    ShimmerRun(float bloom, Interval interval, float shine, Mode mode)
    {
        s->prepare(kRate, kPeriod);
        s->reset();
        // The final true snaps, so a run starts with no crossfade pending.
        s->setParams(bloom, interval, shine, mode, voicing(mode), true);
    }

    // Runs n samples of a loop signal; returns the left output.
    std::vector<float> run(long n, double hz, double amplitude = 0.2)
    {
        std::vector<float> out;
        out.reserve(static_cast<std::size_t>(n));
        for (long i = 0; i < n; ++i, ++clock) {
            // Control comes first on each period's first sample, clock 0 included, so the gain and
            // filters are designed before any audio passes.
            if (clock % kPeriod == 0)
                s->control(kLoopDecay, kMeanDelay);
            const float x = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * clock / kRate));
            float l = 0.0f, r = 0.0f;
            // Both channels get the same sine and the gate is held fully open at 1.
            s->process(x, x, 1.0f, l, r);
            out.push_back(l);
        }
        return out;
    }
};

struct IntervalCase {
    Mode mode;
    Interval interval;
    // Only whether up and down are above zero is read; the ratio itself comes from the interval.
    double up; // ratio expected above the input, 0 = none
    double down; // ratio expected below it, 0 = none
};

class ShimmerIntervals : public ::testing::TestWithParam<IntervalCase> {};

// The return puts the loop's energy an interval up (day and off), down (night) or
// both ways (dusk), and keeps the other side quiet.
TEST_P(ShimmerIntervals, AddsEnergyAtTheShiftedPitches)
{
    const IntervalCase c = GetParam();
    const double hz = 400.0;
    ShimmerRun r(1.0f, c.interval, 1.0f, c.mode);
    // The first 0.3 s are discarded so the loop and the glides settle; only the following 1.5 s is
    // analysed.
    r.run(static_cast<long>(0.3 * kRate), hz);
    const kelvo::test::Spectrum sp(r.run(static_cast<long>(1.5 * kRate), hz), kRate);

    // The crossfade test expects these same values as the shifters' target ratios.
    const double ratio = c.interval == Interval::fourth ? 1.3348398208618164
        : c.interval == Interval::fifth                 ? 1.4983071088790894
                                                        : 2.0;
    // Each band spans ±3 % around the pitch, e.g. 776 to 824 Hz for the octave above 400 Hz,
    // summed at 1 Hz steps.
    const double upEnergy = sp.bandEnergy(hz * ratio, 0.03);
    const double downEnergy = sp.bandEnergy(hz / ratio, 0.03);
    const double strongest = std::max(upEnergy, downEnergy);
    // Every threshold is relative to the stronger side, so the test does not depend on the
    // return's absolute level; this guard first makes sure something came back at all.
    ASSERT_GT(strongest, 1e-3);
    if (c.up > 0.0)
        EXPECT_GT(upEnergy, 0.2 * strongest);
    else
        EXPECT_LT(upEnergy, 1e-3 * strongest);
    if (c.down > 0.0)
        EXPECT_GT(downEnergy, 0.2 * strongest);
    else
        EXPECT_LT(downEnergy, 1e-3 * strongest);
    EXPECT_LT(sp.bandEnergy(hz, 0.03), 0.05 * strongest) << "the unshifted loop is not returned";
}

INSTANTIATE_TEST_SUITE_P(Voicings, ShimmerIntervals,
                         ::testing::Values(IntervalCase{Mode::off, Interval::octave, 1, 0},
                                           IntervalCase{Mode::day, Interval::fifth, 1, 0},
                                           IntervalCase{Mode::night, Interval::octave, 0, 1},
                                           IntervalCase{Mode::night, Interval::fourth, 0, 1},
                                           IntervalCase{Mode::dusk, Interval::fifth, 1, 1},
                                           IntervalCase{Mode::dusk, Interval::octave, 1, 1}));

TEST(ShimmerReturn, BloomZeroSilencesTheOutputWhileTheShiftersRun)
{
    ShimmerRun r(1.0f, Interval::octave, 0.5f, Mode::off);
    r.run(4800, 300.0);
    r.s->setParams(0.0f, Interval::octave, 0.5f, Mode::off, voicing(Mode::off), false);
    // Waits out the bloom ramp, counted in control periods, plus two spare periods so the gain
    // glide has reached zero before silence is checked.
    const long rampAndTick = (r.s->bloom.length + 2) * kPeriod;
    r.run(rampAndTick, 300.0);
    // Taken after the fade, so a changed phase later shows that the up shifter still runs while
    // nothing is heard.
    const double phaseBefore = r.s->upLeft.clock.phase;
    const std::vector<float> out = r.run(9600, 300.0);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_NE(r.s->upLeft.clock.phase, phaseBefore);
    EXPECT_EQ(r.s->gain.target, 0.0f);
}

// Return gain: the level law's power divided by the loop's own energy gain.
TEST(ShimmerReturn, GainNormalisesByTheLoopSustain)
{
    struct Case {
        float bloom;
        Interval interval;
        Mode mode;
        double decay;
        double meanDelay;
        double powerDb; // level law at this bloom and bright law
    };
    const Case cases[] = {
        {1.0f, Interval::octave, Mode::off, 1e-6, 0.1, -1.5}, // bright law off: -1.5 dB
        {1.0f, Interval::fifth, Mode::off, 1e-6, 0.1, -3.0}, // bright law on: -3 dB
        {1.0f, Interval::fifth, Mode::dusk, 1e-6, 0.1, -1.5}, // dusk turns it off
        {0.5f, Interval::fourth, Mode::off, 1e-6, 0.1, 10.0 * std::log10(0.5) - 1.5},
        {1.0f, Interval::octave, Mode::off, 4.0, 0.138, -1.5},
    };
    for (const Case& c : cases) {
        auto s = std::make_unique<kelvo::ShimmerReturn>();
        s->prepare(kRate, kPeriod);
        s->setParams(c.bloom, c.interval, 0.5f, c.mode, voicing(c.mode), true);
        s->control(c.decay, c.meanDelay);
        // h is the loop's amplitude gain per pass: over decay / meanDelay passes it multiplies to
        // 10^-3. For decay 1e-6, h underflows to 0 and the expectation becomes sqrt(10^-0.15 /
        // 0.09375), about 2.75; for decay 4 and mean delay 0.138, h is about 0.788 and 1 - h²
        // about 0.379.
        const double h = std::pow(10.0, -3.0 * c.meanDelay / c.decay);
        const double expected = std::sqrt(std::pow(10.0, c.powerDb / 10.0) * (1.0 - h * h) / 0.09375);
        EXPECT_NEAR(s->gain.target, expected, 1e-5 * expected + 1e-7) << c.bloom << " " << c.decay;
        // A step times kPeriod equal to the target means a fresh instance glides from 0 to the
        // target in one control period.
        EXPECT_NEAR(s->gain.step * kPeriod, s->gain.target, 1e-5f) << "glides from 0 over one period";
    }
    auto s = std::make_unique<kelvo::ShimmerReturn>();
    s->prepare(kRate, kPeriod);
    s->setParams(1.0f, Interval::octave, 0.5f, Mode::off, voicing(Mode::off), true);
    // With decay 1e6, h is almost 1, so 1 - h² and with it the target nearly vanish.
    s->control(1e6, 0.1);
    EXPECT_LT(s->gain.target, 0.01f) << "a loop that sustains itself gets almost no return";
}

TEST(ShimmerReturn, LowPassFollowsShineAndTheHighestAudibleUpRatio)
{
    struct Case {
        Mode mode;
        Interval interval;
        float shine;
        float cutoffHz;
    };
    const Case cases[] = {
        {Mode::off, Interval::octave, 1.0f, 9600.0f}, // 0.4 x rate / 2
        {Mode::off, Interval::fourth, 1.0f, 12000.0f}, // anti-alias limit 14383 Hz is above
        {Mode::off, Interval::octave, 0.0f, 3000.0f},
        {Mode::night, Interval::octave, 1.0f, 12000.0f}, // up voices silent: ratio ignored
        {Mode::dusk, Interval::octave, 1.0f, 9600.0f},
    };
    for (const Case& c : cases) {
        auto s = std::make_unique<kelvo::ShimmerReturn>();
        s->prepare(kRate, kPeriod);
        // Cutoffs are read only after control, since that call designs the filters.
        s->setParams(1.0f, c.interval, c.shine, c.mode, voicing(c.mode), true);
        s->control(kLoopDecay, kMeanDelay);
        EXPECT_FLOAT_EQ(s->designedLowPassHz, c.cutoffHz) << static_cast<int>(c.mode);
        EXPECT_FLOAT_EQ(s->designedHighPassHz, voicing(c.mode).shimmerHighPassHz);
    }
}

TEST(ShimmerReturn, IntervalChangesCrossfadeUnlessSnapped)
{
    auto s = std::make_unique<kelvo::ShimmerReturn>();
    s->prepare(kRate, kPeriod);
    s->setParams(1.0f, Interval::octave, 0.5f, Mode::off, voicing(Mode::off), true);
    EXPECT_FALSE(s->upLeft.fading);
    // A snapped setParams lands on the octave at once: up shifters at ratio 2, down at 0.5, no
    // crossfade, and the bright law at 0 as in the gain test's octave case.
    EXPECT_DOUBLE_EQ(s->upLeft.sets[s->upLeft.activeSet].ratio, 2.0);
    EXPECT_DOUBLE_EQ(s->downRight.sets[s->downRight.activeSet].ratio, 0.5);
    EXPECT_EQ(s->brightLaw.target, 0.0f);

    // Only the detune differs: no new ratio, no crossfade, later grains use it.
    kelvo::mapping::Voicing wide = voicing(Mode::off);
    // Only the detune changes; the per-shifter values checked below are not the voicing's 40 cents
    // itself.
    wide.shimmerDetuneCents = 40.0f;
    s->setParams(1.0f, Interval::octave, 0.5f, Mode::off, wide, false);
    EXPECT_FALSE(s->upLeft.fading);
    EXPECT_EQ(s->upLeft.detuneCents, 12.0);
    // A NaN detune causes no crossfade and still leaves a finite detune on the shifters.
    wide.shimmerDetuneCents = NAN;
    s->setParams(1.0f, Interval::octave, 0.5f, Mode::off, wide, false);
    EXPECT_EQ(s->downLeft.detuneCents, 5.0);

    // An unsnapped interval change starts a crossfade on all four shifters, the down pair toward
    // the reciprocal ratio, and turns the bright law on.
    s->setParams(1.0f, Interval::fourth, 0.5f, Mode::off, voicing(Mode::off), false);
    for (const kelvo::PitchShifter* p : {&s->upLeft, &s->upRight, &s->downLeft, &s->downRight})
        EXPECT_TRUE(p->fading);
    EXPECT_DOUBLE_EQ(s->upLeft.targetRatio, 1.3348398208618164);
    EXPECT_DOUBLE_EQ(s->downLeft.targetRatio, 1.0 / 1.3348398208618164);
    EXPECT_EQ(s->brightLaw.target, 1.0f);

    // Snapping while switching to night skips the crossfade, takes night's 0.18 s grain (8640
    // samples) and sets upNow to 0 and downNow to 1 at once.
    s->setParams(1.0f, Interval::fifth, 0.5f, Mode::night, voicing(Mode::night), true);
    EXPECT_FALSE(s->upLeft.fading);
    EXPECT_DOUBLE_EQ(s->upLeft.sets[s->upLeft.activeSet].ratio, 1.4983071088790894);
    EXPECT_DOUBLE_EQ(s->upLeft.sets[0].grainLength, 0.18 * kRate); // night's grain time
    EXPECT_EQ(s->upNow, 0.0f);
    EXPECT_EQ(s->downNow, 1.0f);
}

// The four-lane clipper gives the scalar one's bits, at the joins and beyond them.
TEST(ShimmerReturn, VectorSoftClipMatchesTheScalarOne)
{
    // Values on both sides of ±3 and far beyond, signed zeros and infinities, each splatted so
    // lane 0 is compared with the scalar result.
    const float inputs[] = {0.0f,  -0.0f,      0.37f, -1.9f, 2.999999f, 3.0f,
                            -3.0f, 3.0000002f, -7.5f, 1e30f, INFINITY,  -INFINITY};
    for (float y : inputs) {
        alignas(16) float got[4];
        kelvo::simd::store(got, kelvo::ShimmerReturn::softClip(kelvo::simd::splat(y)));
        EXPECT_EQ(got[0], kelvo::ShimmerReturn::softClip(y)) << y;
    }
    alignas(16) float got[4];
    // NaN is checked with isnan, since NaN never compares equal to itself.
    kelvo::simd::store(got, kelvo::ShimmerReturn::softClip(kelvo::simd::splat(NAN)));
    EXPECT_TRUE(std::isnan(got[0]));
}

// processRun against process sample by sample, bit for bit: runs of 1 to 17 samples
// between control ticks, a varying gate, and voicings that sound the up pair alone, both
// pairs while they ramp across, the down pair alone and neither.
TEST(ShimmerReturn, ProcessRunMatchesProcess)
{
    auto run = std::make_unique<kelvo::ShimmerReturn>();
    auto single = std::make_unique<kelvo::ShimmerReturn>();
    // Both levels are zero, so the last quarter covers the case where neither pair sounds.
    kelvo::mapping::Voicing silent = voicing(Mode::off);
    silent.upLevel = silent.downLevel = 0.0f;
    for (kelvo::ShimmerReturn* s : {run.get(), single.get()}) {
        s->prepare(kRate, kPeriod);
        s->setParams(1.0f, Interval::octave, 0.6f, Mode::off, voicing(Mode::off), true);
    }
    // 3 + 1 + 17 + 11 = 32, so the pieces fill exactly one control period between two control
    // calls.
    const int pieces[] = {3, 1, 17, 11}; // one control period
    float loopL[kPeriod], loopR[kPeriod], gate[kPeriod], outL[kPeriod], outR[kPeriod];
    for (long n0 = 0; n0 < 48000; n0 += kPeriod) {
        // Both instances get the same unsnapped changes on period boundaries: night at 12000, dusk
        // at 24000, then night with the silent voicing at 36000, so glides are in flight during
        // the comparisons.
        if (n0 == 12000 || n0 == 24000 || n0 == 36000) {
            const Mode mode = n0 == 24000 ? Mode::dusk : Mode::night;
            const kelvo::mapping::Voicing v = n0 == 36000 ? silent : voicing(mode);
            run->setParams(0.8f, Interval::fifth, 0.3f, mode, v, false);
            single->setParams(0.8f, Interval::fifth, 0.3f, mode, v, false);
        }
        run->control(kLoopDecay, kMeanDelay);
        single->control(kLoopDecay, kMeanDelay);
        for (int i = 0; i < kPeriod; ++i) {
            const double t = static_cast<double>(n0 + i);
            loopL[i] = static_cast<float>(0.6 * std::sin(0.021 * t) + 0.2 * std::sin(0.43 * t));
            loopR[i] = static_cast<float>(0.5 * std::cos(0.017 * t) - 0.2 * std::sin(0.61 * t));
            gate[i] = static_cast<float>(0.5 + 0.5 * std::sin(0.001 * t));
        }
        // The pieces are written back to back, so the buffers hold one whole period for the
        // per-sample check.
        int at = 0;
        for (int piece : pieces) {
            run->processRun(loopL + at, loopR + at, gate + at, outL + at, outR + at, piece);
            at += piece;
        }
        for (int i = 0; i < kPeriod; ++i) {
            float l = 0.0f, r = 0.0f;
            single->process(loopL[i], loopR[i], gate[i], l, r);
            ASSERT_EQ(outL[i], l) << n0 + i;
            ASSERT_EQ(outR[i], r) << n0 + i;
        }
    }
    // After 48000 samples the gain glide and the down level must also agree exactly.
    EXPECT_EQ(run->gain.current, single->gain.current);
    EXPECT_EQ(run->downNow, single->downNow);
}

} // namespace
