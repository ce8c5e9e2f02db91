/*
 * Tests a stereo band filter: a high-pass at a low edge in series with a low-pass at a high edge,
 * expected to match fourth-order Butterworth responses. setRange sanitises the edges and decides
 * whether the filter is needed. control, once per period, glides the edges in log2 frequency and
 * sets up per-sample coefficient ramps that process applies. process runs only while enabled, and
 * a mix value fades the filter in and out. idle jumps to the targets, and flushState clears tiny
 * states; the helpers drive the filter like the engine and measure its gain from an impulse
 * response.
 */
#include "engine/WhereFilter.h"

#include "tests/engine/ColourSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;

kelvo::WhereFilter preparedFilter()
{
    kelvo::WhereFilter f;
    f.prepare(kRate, kPeriod);
    return f;
}

// Runs a mono signal through both channels the way the engine does: control every
// period, process only while enabled. Returns the left channel.
std::vector<float> run(kelvo::WhereFilter& f, const std::vector<float>& in, int* countdown)
{
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (*countdown <= 0) {
            f.control();
            *countdown = kPeriod - 1;
        } else {
            --*countdown;
        }
        float l = in[i];
        float r = in[i];
        if (f.enabled)
            f.process(l, r);
        // Both channels get the same sample and, as a later test shows, equal coefficients, so
        // they must stay bit-identical.
        EXPECT_EQ(l, r);
        out[i] = l;
    }
    return out;
}

// Takes the DFT at one frequency of the filter's 32768-sample impulse response, giving its
// magnitude there; control is never called, so the coefficients from a snapped setRange stay
// fixed.
double measuredGain(kelvo::WhereFilter& f, double freqHz)
{
    std::complex<double> sum = 0.0;
    for (int n = 0; n < 1 << 15; ++n) {
        float l = n == 0 ? 1.0f : 0.0f;
        float r = l;
        f.process(l, r);
        sum += static_cast<double>(l) * std::polar(1.0, -2.0 * M_PI * freqHz * n / kRate);
    }
    return std::abs(sum);
}

// Fourth-order Butterworth magnitudes under the bilinear transform.
double butterworthHighPass(double f, double fc)
{
    // w is the frequency over the corner after bilinear prewarping; at w = 1 the magnitude is
    // 1/sqrt(2), about -3.01 dB, as the corner test checks at the end.
    const double w = std::tan(M_PI * f / kRate) / std::tan(M_PI * fc / kRate);
    return std::pow(w, 4) / std::sqrt(1.0 + std::pow(w, 8));
}
double butterworthLowPass(double f, double fc)
{
    const double w = std::tan(M_PI * f / kRate) / std::tan(M_PI * fc / kRate);
    return 1.0 / std::sqrt(1.0 + std::pow(w, 8));
}

TEST(WhereFilter, ConstructedFilterIsDisabledAndPassesAudioUnchanged)
{
    // Before prepare or setRange, the filter stays off whatever is called.
    kelvo::WhereFilter f;
    EXPECT_FALSE(f.enabled);
    f.control();
    f.idle();
    EXPECT_FALSE(f.enabled);
    // Even a direct call leaves the sample alone and keeps the filter off.
    float l = 0.3f;
    float r = -0.7f;
    f.process(l, r);
    EXPECT_EQ(l, 0.3f);
    EXPECT_EQ(r, -0.7f);
    EXPECT_FALSE(f.enabled);
}

struct RangeCase {
    float low;
    float high;
    double expectLow;
    double expectHigh;
    bool enabled;
};

class WhereFilterRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(WhereFilterRange, EdgesAreSanitisedAndKeptAnOctaveApart)
{
    const RangeCase c = GetParam();
    kelvo::WhereFilter f = preparedFilter();
    f.setRange(c.low, c.high, true);
    // Edges are kept as log2 frequency, and a snap sets the current edges equal to the targets.
    EXPECT_NEAR(std::exp2(f.targetLog2Low), c.expectLow, 1e-4 * c.expectLow);
    EXPECT_NEAR(std::exp2(f.targetLog2High), c.expectHigh, 1e-4 * c.expectHigh);
    EXPECT_EQ(f.currentLog2Low, f.targetLog2Low);
    EXPECT_EQ(f.currentLog2High, f.targetLog2High);
    EXPECT_EQ(f.enabled, c.enabled);
    EXPECT_EQ(f.mix, c.enabled ? 1.0f : 0.0f);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The full 20 Hz to 20 kHz range, out-of-range edges clamped back to it, or NaN leave the filter
// off. Edges less than an octave apart spread to one octave around their geometric mean: 1000 and
// 1200 give 1095.4, hence 774.6 and 1549.2. Reversed 5000 and 100 give 707.1, hence 500 and 1000.
// At the limits the octave reaches inward.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhereFilterRange,
    ::testing::Values(RangeCase{20.0f, 20000.0f, 20.0, 20000.0, false}, RangeCase{5.0f, 30000.0f, 20.0, 20000.0, false},
                      RangeCase{kNaN, kNaN, 20.0, 20000.0, false}, RangeCase{200.0f, 20000.0f, 200.0, 20000.0, true},
                      RangeCase{1000.0f, 1200.0f, 774.5967, 1549.1933, true},
                      RangeCase{5000.0f, 100.0f, 500.0, 1000.0, true}, RangeCase{20.0f, 20.0f, 20.0, 40.0, true},
                      RangeCase{20000.0f, 20000.0f, 10000.0, 20000.0, true}));

TEST(WhereFilter, CutsAtItsCornersAsFourthOrderButterworth)
{
    struct Probe {
        float low, high;
        double freq;
    };
    // Probes at each corner, the band's geometric centre 1581 Hz, an octave beyond each corner and
    // a decade inside one; the expected gain multiplies both references.
    const Probe probes[] = {
        {500.0f, 5000.0f, 500.0},  {500.0f, 5000.0f, 5000.0},  {500.0f, 5000.0f, 1581.0},
        {500.0f, 5000.0f, 250.0},  {500.0f, 5000.0f, 10000.0}, {200.0f, 20000.0f, 200.0},
        {200.0f, 20000.0f, 100.0}, {200.0f, 20000.0f, 2000.0}, {20.0f, 8000.0f, 16000.0},
    };
    for (const Probe& p : probes) {
        kelvo::WhereFilter f = preparedFilter();
        f.setRange(p.low, p.high, true);
        ASSERT_TRUE(f.enabled);
        const double expected = butterworthHighPass(p.freq, p.low) * butterworthLowPass(p.freq, p.high);
        EXPECT_NEAR(measuredGain(f, p.freq), expected, 2e-4 + 1e-3 * expected)
            << p.low << ".." << p.high << " Hz at " << p.freq << " Hz";
    }
    // The corners themselves sit at -3 dB.
    kelvo::WhereFilter f = preparedFilter();
    f.setRange(200.0f, 20000.0f, true);
    EXPECT_NEAR(colourtest::dB(measuredGain(f, 200.0)), -3.01, 0.02);
}

TEST(WhereFilter, EnablingFadesInWithoutAClickAndSnapDoesNot)
{
    // A 200 Hz tone; the range narrows to 2 kHz..20 kHz, which removes it almost entirely.
    const std::vector<float> tone = colourtest::sine(200.0, 0.5, 24000, kRate);
    // The tone's largest per-sample change, amplitude times 2π f / rate, about 0.0131.
    const double toneSlope = 0.5 * 2.0 * M_PI * 200.0 / kRate;

    auto maxJump = [](const std::vector<float>& y) {
        double m = 0.0;
        for (std::size_t i = 1; i < y.size(); ++i)
            m = std::max(m, std::fabs(static_cast<double>(y[i]) - y[i - 1]));
        return m;
    };

    kelvo::WhereFilter glided = preparedFilter();
    int countdown = 0;
    std::vector<float> head(tone.begin(), tone.begin() + 1000);
    run(glided, head, &countdown);
    // Unsnapped, so the change reaches the audio through the edge glide and the mix fade.
    glided.setRange(2000.0f, 20000.0f, false);
    const std::vector<float> rest(tone.begin() + 1000, tone.end());
    const std::vector<float> out = run(glided, rest, &countdown);
    EXPECT_LT(maxJump(out), 1.2 * toneSlope);
    EXPECT_LT(colourtest::rms(out, out.size() - 4800), 0.001); // the tone is gone once settled

    kelvo::WhereFilter snapped = preparedFilter();
    countdown = 0;
    run(snapped, head, &countdown);
    snapped.setRange(2000.0f, 20000.0f, true);
    // Snapped, the filter cuts in at full mix and the output jumps by more than five times the
    // tone's largest step.
    EXPECT_GT(maxJump(run(snapped, rest, &countdown)), 5.0 * toneSlope);
}

TEST(WhereFilter, ReturningToFullRangeGlidesFadesOutAndSwitchesOff)
{
    const std::vector<float> tone = colourtest::sine(100.0, 0.5, 48000, kRate);
    kelvo::WhereFilter f = preparedFilter();
    f.setRange(1000.0f, 4000.0f, true);
    int countdown = 0;
    run(f, std::vector<float>(tone.begin(), tone.begin() + 4800), &countdown);

    // Going back to full range without a snap keeps the filter on until the edges have glided out
    // and the mix has faded.
    f.setRange(20.0f, 20000.0f, false);
    ASSERT_TRUE(f.enabled);
    std::vector<float> out;
    int offAt = -1;
    double maxJump = 0.0;
    float prev = 0.0f;
    for (std::size_t i = 4800; i < tone.size(); ++i) {
        // One sample per call, so enabled can be read right after each sample while the shared
        // countdown keeps the ticks aligned.
        const float y = run(f, {tone[i]}, &countdown)[0];
        if (i > 4800)
            maxJump = std::max(maxJump, std::fabs(static_cast<double>(y) - prev));
        prev = y;
        if (!f.enabled && offAt < 0)
            offAt = static_cast<int>(i) - 4800;
        if (offAt >= 0) {
            EXPECT_EQ(y, tone[i]); // bit-exact once off
        }
    }
    // The edges settle in log2 frequency (30 ms smoothing) before the 30 ms fade starts.
    ASSERT_GT(offAt, 0);
    // The switch-off must come between 4800 and 28800 samples after the change.
    EXPECT_GT(offAt, static_cast<int>(0.1 * kRate));
    EXPECT_LT(offAt, static_cast<int>(0.6 * kRate));
    EXPECT_LT(maxJump, 1.2 * 0.5 * 2.0 * M_PI * 100.0 / kRate);
    EXPECT_EQ(f.mix, 0.0f);
    // Switching off also clears the filter states, so a later enable starts from silence.
    EXPECT_EQ(f.hp1L.ic1eq, 0.0f);
    EXPECT_EQ(f.lp2R.ic2eq, 0.0f);
}

TEST(WhereFilter, EdgeGlideRampsCoefficientsPerSampleOverOnePeriod)
{
    kelvo::WhereFilter f = preparedFilter();
    f.setRange(200.0f, 20000.0f, true);
    // Snap to 200 Hz, then set a glide toward 400 Hz for the next control to act on.
    f.setRange(400.0f, 20000.0f, false);
    const float before = f.hp1L.a1;
    f.control();
    // The first control moves the low edge only part of the way and starts a coefficient ramp of
    // one period.
    ASSERT_EQ(f.rampRemaining, kPeriod);
    EXPECT_GT(f.currentLog2Low, std::log2(200.0f));
    EXPECT_LT(f.currentLog2Low, std::log2(400.0f));
    float l = 0.0f, r = 0.0f;
    f.process(l, r);
    // Each process adds one rampDelta step to every coefficient in both channels; index 0 of the
    // ramp arrays is hp1L.a1 and index 11 is lp2R.a3.
    EXPECT_NEAR(f.hp1L.a1, before + f.rampDelta[0], 1e-7f);
    EXPECT_EQ(f.hp1R.a1, f.hp1L.a1);
    for (int i = 1; i < kPeriod; ++i)
        f.process(l, r);
    EXPECT_EQ(f.rampRemaining, 0);
    // After 32 steps the coefficient equals rampTarget exactly, not merely within rounding of the
    // summed deltas.
    EXPECT_EQ(f.hp1L.a1, f.rampTarget[0]); // lands exactly on the designed value
    EXPECT_EQ(f.lp2R.a3, f.rampTarget[11]);
}

TEST(WhereFilter, IdleJumpsToTheTargetsOrSwitchesOff)
{
    kelvo::WhereFilter f = preparedFilter();
    f.setRange(300.0f, 3000.0f, false);
    ASSERT_TRUE(f.enabled);
    // idle after control skips the rest of the glide and the ramp and leaves the mix fully in.
    f.control();
    f.idle();
    EXPECT_EQ(f.currentLog2Low, f.targetLog2Low);
    EXPECT_EQ(f.rampRemaining, 0);
    EXPECT_EQ(f.mix, 1.0f);

    f.setRange(20.0f, 20000.0f, false);
    // With full range as the target, idle switches off at once instead of fading.
    f.idle();
    EXPECT_FALSE(f.enabled);
    EXPECT_EQ(f.mix, 0.0f);
}

TEST(WhereFilter, FlushZeroesOnlyTinyStates)
{
    kelvo::WhereFilter f = preparedFilter();
    // 1e-20 is cleared and 1e-3 kept, so the flush threshold lies between them.
    f.hp1L.ic1eq = 1e-20f;
    f.lp2R.ic2eq = 1e-3f;
    f.flushState();
    EXPECT_EQ(f.hp1L.ic1eq, 0.0f);
    EXPECT_EQ(f.lp2R.ic2eq, 1e-3f);
}

} // namespace
