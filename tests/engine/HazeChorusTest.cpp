/*
 * Tests the five-tap stereo chorus. ChorusRig runs prepare at 48 kHz with 32-sample periods, then
 * setParams and setVibrato. Each tick mirrors the engine: one control call, then one period of
 * process calls. delayTrack records each tap's delay (delayL/delayR, in samples) at the end of
 * every tick, sampled at the 1500 Hz control rate. The tests check tap gains against haze, impulse
 * echo times, sweep rate, phase and depth, vibrato, the delay window, gliding, replay after reset,
 * the SIMD cycle-sine helpers, processRun against process, and span reads of the delay line.
 */
#include "engine/HazeChorus.h"
#include "engine/Params.h"

#include "tests/engine/ColourSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;
// 48000 / 32 = 1500 Hz, the rate of the delay tracks. Frequencies in those tracks are measured
// against it.
constexpr double kControlRate = kRate / kPeriod;

struct ChorusRig {
    kelvo::HazeChorus chorus;

    ChorusRig(float haze, float rate, float vibrato = 0.0f)
    {
        chorus.prepare(kRate, kPeriod);
        chorus.setParams(haze, rate, true);
        chorus.setVibrato(vibrato, true);
    }

    // One control tick and one period of samples (silent input unless given).
    void tick(const float* in = nullptr)
    {
        chorus.control();
        for (int i = 0; i < kPeriod; ++i) {
            const float x = in ? in[i] : 0.0f;
            float l, r;
            chorus.process(x, x, l, r);
        }
    }

    // Delay of one tap (in seconds) at the end of every period.
    std::vector<double> delayTrack(int tap, double seconds, bool right = false)
    {
        std::vector<double> out;
        const int ticks = static_cast<int>(seconds * kControlRate);
        for (int t = 0; t < ticks; ++t) {
            tick();
            // Delays are stored in samples. Dividing by kRate gives seconds.
            out.push_back((right ? chorus.delayR[tap] : chorus.delayL[tap]) / kRate);
        }
        return out;
    }
};

// Sine excursion (seconds) the tap must reach when its window is wide enough.
double expectedSineExcursion(double haze, double rate, int tap)
{
    // The depth in cents rises as 22 * haze up to 0.45 and gains a square term above that. At haze
    // 0.6 this is 13.2 + 52.89 * 0.0225, about 14.4 cents.
    const double depth = haze <= 0.45 ? 22.0 * haze : 22.0 * haze + 52.89256 * (haze - 0.45) * (haze - 0.45);
    // The depth scales with sqrt(rate / 0.4), using the rate clamped to 0.05..2.05. Above 25 cents
    // a tanh softly limits it to below 45 cents.
    double d = depth * std::sqrt(std::clamp(rate, 0.05, 2.05) / 0.4);
    if (d > 25.0)
        d = 25.0 + 20.0 * std::tanh((d - 25.0) / 20.0);
    const double m = 0.2 * haze + 0.1;
    // A sine delay of amplitude A at frequency f shifts the pitch by at most 2πfA. The amplitude
    // for d cents is therefore (2^(d/1200) - 1) / (2πf), scaled by 1 - m.
    return (1.0 - m) * (std::exp2(d / 1200.0) - 1.0) / (2.0 * M_PI * kelvo::HazeChorus::kRateRatio[tap] * rate);
}

TEST(HazeChorus, HazeDecidesWhichTapsSound)
{
    struct Case {
        float haze;
        float gains[5];
    };
    // Tap weights are normalised to sum to 1. Haze 0.45 gives weights 1, 1, 0.5, 0.175 and 0 over
    // their sum of 2.675.
    const Case cases[] = {
        {0.0f, {0.5f, 0.5f, 0.0f, 0.0f, 0.0f}},
        {1.0f, {1 / 3.5f, 1 / 3.5f, 0.5f / 3.5f, 0.5f / 3.5f, 0.5f / 3.5f}},
        {0.45f, {1 / 2.675f, 1 / 2.675f, 0.5f / 2.675f, 0.175f / 2.675f, 0.0f}},
    };
    for (const Case& c : cases) {
        ChorusRig rig(c.haze, 0.4f);
        rig.tick();
        for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(rig.chorus.tapGain[k], c.gains[k], 1e-6f) << "haze " << c.haze << " tap " << k;
    }
}

TEST(HazeChorus, HazeZeroEchoesOnlyFromTheFirstTwoTaps)
{
    ChorusRig rig(0.0f, 0.4f);
    std::vector<float> out;
    // 60 ticks, that is 1920 samples or 40 ms, with a unit impulse on the first sample only.
    for (int t = 0; t < 60; ++t) {
        rig.chorus.control();
        for (int i = 0; i < kPeriod; ++i) {
            const float x = (t == 0 && i == 0) ? 1.0f : 0.0f;
            float l, r;
            rig.chorus.process(x, x, l, r);
            out.push_back(l);
        }
    }
    auto peakNear = [&](double ms) {
        // peakNear takes the largest output within ±24 samples (0.5 ms) of the given time.
        const int centre = static_cast<int>(ms * 1e-3 * kRate);
        float p = 0.0f;
        for (int i = centre - 24; i <= centre + 24; ++i)
            p = std::max(p, std::fabs(out[static_cast<std::size_t>(i)]));
        return p;
    };
    // The echoes near 15.9 and 13.1 ms must sound, and those near 18.3, 10.7 and 21.2 ms must be
    // under a tenth of the weaker of those two.
    const float sounding = std::min(peakNear(15.9), peakNear(13.1));
    EXPECT_GT(sounding, 0.1f);
    for (double silentMs : {18.3, 10.7, 21.2})
        EXPECT_LT(peakNear(silentMs), 0.1f * sounding) << silentMs << " ms";
}

TEST(HazeChorus, EachTapSweepsAtTheRateTimesItsRatio)
{
    for (const float rate : {0.2f, 0.7f, 1.6f}) {
        for (const int tap : {0, 3}) {
            ChorusRig fresh(0.45f, rate);
            // A 30 s track, searched for its peak between 0.6 and 1.6 times the expected sweep
            // rate, which must be matched within 2%.
            const std::vector<double> track = fresh.delayTrack(tap, 30.0);
            const double expected = rate * kelvo::HazeChorus::kRateRatio[tap];
            EXPECT_NEAR(colourtest::peakFrequency(track, 0.6 * expected, 1.6 * expected, kControlRate), expected,
                        0.02 * expected)
                << "rate " << rate << " tap " << tap;
        }
    }
}

// Phase (radians) of the component at freqHz.
double phaseAt(const std::vector<double>& x, double freqHz)
{
    // A single DFT bin of a delay track at the control rate. Its argument is the phase of that
    // component.
    std::complex<double> sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
        sum += x[i] * std::polar(1.0, -2.0 * M_PI * freqHz * static_cast<double>(i) / kControlRate);
    return std::arg(sum);
}

TEST(HazeChorus, RightChannelSweepsAQuarterCycleAfterTheLeft)
{
    const float rate = 0.5f;
    ChorusRig left(0.45f, rate), right(0.45f, rate);
    // Whole cycles of the sweep, so the single-bin phase is clean.
    const std::vector<double> l = left.delayTrack(2, 20.0 / (rate * kelvo::HazeChorus::kRateRatio[2]));
    const std::vector<double> r = right.delayTrack(2, 20.0 / (rate * kelvo::HazeChorus::kRateRatio[2]), true);
    const double f = rate * kelvo::HazeChorus::kRateRatio[2];
    double diff = phaseAt(r, f) - phaseAt(l, f);
    // Wraps the difference into ±π before comparing it with a quarter cycle.
    diff = std::remainder(diff, 2.0 * M_PI);
    EXPECT_NEAR(diff, M_PI / 2.0, 0.1);
}

TEST(HazeChorus, SweepDepthFollowsHazeAndRate)
{
    struct Case {
        float haze, rate;
    };
    for (const Case c : {Case{0.15f, 0.4f}, Case{0.45f, 0.4f}, Case{0.45f, 1.2f}, Case{0.6f, 0.8f}}) {
        ChorusRig rig(c.haze, c.rate);
        const std::vector<double> track = rig.delayTrack(0, 30.0);
        const double expected = expectedSineExcursion(c.haze, c.rate, 0);
        // The sweep amplitude at the tap's rate must match expectedSineExcursion to within 10%.
        EXPECT_NEAR(colourtest::amplitudeAt(track, c.rate, kControlRate), expected, 0.1 * expected)
            << "haze " << c.haze << " rate " << c.rate;
    }
}

TEST(HazeChorus, DayVibratoAddsAFastSweepOfTheHazeDependentDepth)
{
    const float rate = 0.4f;
    const double vibRate = 6.0; // 6 * (0.4 / 0.4)^0.25
    const double vibCents = 6.0; // at haze 0.45
    // A 6-cent vibrato at 6 Hz gives an amplitude of (2^(6/1200) - 1) / (2π * 6), about 9.2e-5 s
    // (4.4 samples).
    const double expected = (std::exp2(vibCents / 1200.0) - 1.0) / (2.0 * M_PI * vibRate);

    const float dayVibrato = kelvo::mapping::voicingFor(static_cast<std::uint32_t>(kelvo::Mode::day)).vibrato;
    ASSERT_EQ(dayVibrato, 1.0f);
    ChorusRig day(0.45f, rate, dayVibrato);
    const std::vector<double> track = day.delayTrack(1, 8.0);
    EXPECT_NEAR(colourtest::peakFrequency(track, 3.0, 10.0, kControlRate), vibRate, 0.05);
    EXPECT_NEAR(colourtest::amplitudeAt(track, vibRate, kControlRate), expected, 0.05 * expected);

    ChorusRig off(0.45f, rate, 0.0f);
    // With vibrato off, tap 1's track must show under 5% of that amplitude at 6 Hz.
    EXPECT_LT(colourtest::amplitudeAt(off.delayTrack(1, 8.0), vibRate, kControlRate), 0.05 * expected);

    // The vibrato speeds up with the rate (to the 9 Hz limit).
    ChorusRig fast(0.45f, 2.0f, 1.0f);
    // At rate 2.0 the vibrato rate is 6 * 5^0.25, about 8.97 Hz, just under the 9 Hz limit of the
    // clamp.
    const double fastRate = std::clamp(6.0 * std::pow(2.0 / 0.4, 0.25), 3.5, 9.0);
    EXPECT_NEAR(colourtest::peakFrequency(fast.delayTrack(1, 8.0), 7.0, 12.0, kControlRate), fastRate, 0.05);
}

TEST(HazeChorus, DelaysStayInsideTheWindowAndShiftedCentresAreReported)
{
    struct Case {
        float haze, rate, vibrato;
    };
    for (const Case c :
         {Case{1.0f, 0.05f, 0.0f}, Case{1.0f, 2.05f, 1.0f}, Case{0.7f, 0.1f, 1.0f}, Case{0.0f, 0.05f, 0.0f}}) {
        ChorusRig rig(c.haze, c.rate, c.vibrato);
        double lo = 1.0, hi = 0.0, shift = 0.0;
        // 20 s of ticks, tracking the extreme delays of all taps on both sides and the largest
        // centreShift.
        for (int t = 0; t < static_cast<int>(20.0 * kControlRate); ++t) {
            rig.tick();
            for (int k = 0; k < 5; ++k) {
                for (double d : {rig.chorus.delayL[k], rig.chorus.delayR[k]}) {
                    lo = std::min(lo, d / kRate);
                    hi = std::max(hi, d / kRate);
                }
            }
            shift = std::max(shift, rig.chorus.centreShift);
        }
        // Every delay must stay between 7 and 32 ms, allowing two samples of slack.
        EXPECT_GE(lo, 0.007 - 2.0 / kRate) << c.haze << " " << c.rate;
        EXPECT_LE(hi, 0.032 + 2.0 / kRate) << c.haze << " " << c.rate;
        // A slow, deep sweep does not fit around the fixed centres.
        if (c.haze == 1.0f && c.rate == 0.05f) {
            EXPECT_GT(shift, 0.001);
        }
        if (c.haze == 0.0f) {
            EXPECT_EQ(shift, 0.0);
        }
    }
}

TEST(HazeChorus, ParameterChangesGlideAndSnapResetsTheGlide)
{
    ChorusRig rig(0.0f, 0.4f);
    rig.tick();
    // Jumping from haze 0 to 1 without snapping must glide. The sweep speed and the new tap's gain
    // are watched over 200 ticks (about 133 ms).
    rig.chorus.setParams(1.0f, 0.4f, false);
    double maxSlope = 0.0;
    float maxGainStep = 0.0f;
    for (int t = 0; t < 200; ++t) {
        const float before = rig.chorus.tapGain[4];
        rig.chorus.control();
        for (int k = 0; k < 5; ++k)
            maxSlope = std::max({maxSlope, std::fabs(rig.chorus.incL[k]), std::fabs(rig.chorus.incR[k])});
        for (int i = 0; i < kPeriod; ++i) {
            float l, r;
            rig.chorus.process(0.0f, 0.0f, l, r);
        }
        maxGainStep = std::max(maxGainStep, std::fabs(rig.chorus.tapGain[4] - before));
    }
    // Per-sample delay increments stay within 0.035, which limits the pitch jump the glide can
    // cause.
    EXPECT_LE(maxSlope, 0.035);
    EXPECT_NEAR(rig.chorus.tapGain[4], 0.5f / 3.5f, 1e-5f);
    // The haze ramp spreads the new tap over 50 ms of ticks.
    EXPECT_LT(maxGainStep, 0.01f);

    // Snapping disarms the glide, so the next control sets tap 4's gain to its target at once and
    // leaves the sweep increments at zero.
    rig.chorus.setParams(0.0f, 0.4f, true);
    EXPECT_FALSE(rig.chorus.glideArmed);
    rig.chorus.control();
    EXPECT_EQ(rig.chorus.tapGain[4], 0.0f);
    EXPECT_EQ(rig.chorus.incL[0], 0.0);
}

TEST(HazeChorus, ResetRepeatsTheRunSampleForSample)
{
    auto render = [](kelvo::HazeChorus& c) {
        std::vector<float> out;
        for (int t = 0; t < 300; ++t) {
            c.control();
            for (int i = 0; i < kPeriod; ++i) {
                const float x = static_cast<float>(std::sin(0.05 * (t * kPeriod + i)));
                float l, r;
                c.process(x, -x, l, r);
                out.push_back(l);
                out.push_back(r);
            }
        }
        return out;
    };
    kelvo::HazeChorus c;
    c.prepare(kRate, kPeriod);
    c.setParams(0.8f, 1.1f, true);
    const std::vector<float> first = render(c);
    c.reset();
    // After reset the same input must reproduce the first run sample for sample, so reset must
    // restore every piece of state that affects the output.
    EXPECT_EQ(render(c), first);
    // 32 ms buffer: 2048 samples at 44.1 and 48 kHz.
    EXPECT_EQ(c.lineL.size(), 2048u);
    kelvo::HazeChorus c44;
    c44.prepare(44100.0, 29);
    EXPECT_EQ(c44.lineR.size(), 2048u);
}

} // namespace

namespace {

// The sine used for tap placement against the library's, across the folds of its range.
TEST(HazeChorus, CycleSineMatchesTheLibrarySine)
{
    double worst = 0.0;
    for (int i = 0; i <= 5000; ++i) {
        // u runs from 0 to just under 1.25 cycles. Lane 1 takes 1.25 - u, so the two lanes cross
        // the folds in opposite directions.
        const double u = std::min(1.25 * i / 5000.0, 1.2499999999999998);
        const kelvo::simd::D2 s = kelvo::simd::sineOfCycles(kelvo::simd::set(u, 1.25 - u));
        alignas(16) double got[2];
        kelvo::simd::store(got, s);
        worst = std::max(worst, std::fabs(got[0] - std::sin(2.0 * M_PI * u)));
        worst = std::max(worst, std::fabs(got[1] - std::sin(2.0 * M_PI * (1.25 - u))));
    }
    EXPECT_LT(worst, 1e-15);
}

// Several sines at once give each one's bits alone, the folds' edges and a not-a-number included.
TEST(HazeChorus, CycleSinesSideBySideMatchOneByOne)
{
    using kelvo::simd::D2;
    // The values sit on and next to the quarter-cycle folds, include values past one cycle, and
    // end with a NaN in the last lane.
    const double u[10] = {0.0, 0.25, 0.2500000001, 0.5, 0.7499999999, 0.75, 1.0, 1.2499999, 0.3, std::nan("")};
    D2 many[5];
    for (int j = 0; j < 5; ++j)
        many[j] = kelvo::simd::set(u[2 * j], u[2 * j + 1]);
    kelvo::simd::sinesOfCycles(many);
    for (int j = 0; j < 5; ++j) {
        alignas(16) double together[2], alone[2];
        kelvo::simd::store(together, many[j]);
        kelvo::simd::store(alone, kelvo::simd::sineOfCycles(kelvo::simd::set(u[2 * j], u[2 * j + 1])));
        for (int lane = 0; lane < 2; ++lane) {
            // Bitwise equality is checked with memcmp, which also holds for the NaN lane, where ==
            // would fail.
            EXPECT_EQ(std::memcmp(&together[lane], &alone[lane], sizeof(double)), 0) << "u = " << u[2 * j + lane];
            if (!std::isnan(u[2 * j + lane])) {
                EXPECT_NEAR(together[lane], std::sin(2.0 * M_PI * u[2 * j + lane]), 1e-15);
            }
        }
    }
    alignas(16) double last[2];
    kelvo::simd::store(last, many[4]);
    EXPECT_TRUE(std::isnan(last[1]));
}

// Runs of every length (partial groups of four, runs longer than the chunk the run form
// works in) give process's samples and state while taps join, glide and fall silent.
TEST(HazeChorus, RunsOfAnyLengthMatchProcess)
{
    // Four times the usual period, so a single tick holds runs longer than 32 samples.
    constexpr int kLongPeriod = 128;
    auto signal = [](long n) { return static_cast<float>(0.4 * std::sin(0.011 * n) + 0.2 * std::sin(0.37 * n)); };
    kelvo::HazeChorus run, single;
    for (kelvo::HazeChorus* c : {&run, &single}) {
        c->prepare(kRate, kLongPeriod);
        c->setParams(0.1f, 0.7f, true);
        c->setVibrato(1.0f, true);
    }
    struct Step {
        float haze, rate, vibrato;
    };
    // The settings change every 400 ticks without snapping. The last step asks for a rate of 5.0.
    const Step steps[] = {{0.1f, 0.7f, 1.0f}, {0.95f, 2.0f, 0.0f}, {0.5f, 0.2f, 0.5f}, {0.0f, 5.0f, 0.0f}};
    // The lengths include values on both sides of 4 and of 32. They are cycled through across
    // ticks, so runs start at varied offsets.
    static constexpr int kLengths[] = {1, 3, 4, 5, 7, 31, 32, 33, 70, 2, 6};
    std::vector<float> inL(200), inR(200), outL(200), outR(200);
    long n0 = 0;
    int lengthIndex = 0;
    for (int tick = 0; tick < 1600; ++tick) {
        if (tick % 400 == 0) {
            const Step& s = steps[tick / 400];
            for (kelvo::HazeChorus* c : {&run, &single}) {
                c->setParams(s.haze, s.rate, false);
                c->setVibrato(s.vibrato, false);
            }
        }
        run.control();
        single.control();
        // One tick's samples in runs of the listed lengths (the last one cut to fit).
        for (int done = 0; done < kLongPeriod;) {
            // The last run of a tick is cut so the runs fill exactly kLongPeriod samples.
            const int len = std::min(kLengths[lengthIndex++ % std::size(kLengths)], kLongPeriod - done);
            for (int i = 0; i < len; ++i) {
                inL[static_cast<std::size_t>(i)] = signal(n0 + i);
                // The right input is the same signal 50 samples later, so the two channels differ.
                inR[static_cast<std::size_t>(i)] = signal(n0 + i + 50);
            }
            run.processRun(inL.data(), inR.data(), outL.data(), outR.data(), len);
            for (int i = 0; i < len; ++i) {
                float l, r;
                single.process(inL[static_cast<std::size_t>(i)], inR[static_cast<std::size_t>(i)], l, r);
                // Every sample from processRun must equal the one process gives for the same
                // input.
                ASSERT_EQ(outL[static_cast<std::size_t>(i)], l) << n0 + i;
                ASSERT_EQ(outR[static_cast<std::size_t>(i)], r) << n0 + i;
            }
            n0 += len;
            done += len;
        }
        // After each tick, the delays and gains of both instances must also be identical.
        for (int k = 0; k < kelvo::HazeChorus::kTaps; ++k) {
            ASSERT_EQ(run.delayL[k], single.delayL[k]) << tick;
            ASSERT_EQ(run.delayR[k], single.delayR[k]) << tick;
            ASSERT_EQ(run.tapGain[k], single.tapGain[k]) << tick;
        }
    }
}

} // namespace

namespace {

// The chorus reads its taps in the difference form of the Catmull-Rom interpolation: the
// scalar read agrees with tapCubic to float rounding, and the four-sample span read gives
// the scalar read's value bit for bit in every lane, whether the four delays share their
// whole part or not and whether the four points wrap round the buffer's end.
TEST(HazeChorus, SpanReadsMatchTheScalarHornerRead)
{
    kelvo::DelayLine line;
    line.allocate(64);
    for (int i = 0; i < 90; ++i) // the write index ends at 25
        line.push(static_cast<float>(std::sin(0.7 * i) + 0.25 * std::cos(2.3 * i)));
    struct Case {
        float delay[4];
        std::uint32_t newest; // of lane 0
    };
    // Each case gives four lane delays and the newest-sample index for lane 0. Together they cover
    // a shared whole part, crossing a sample, decreasing delays, wrapping past the end of the
    // 64-sample buffer, and the longest delays.
    const Case cases[] = {
        {{7.25f, 7.26f, 7.27f, 7.28f}, 25u}, // one whole part: neighbours load at once
        {{7.9f, 7.97f, 8.04f, 8.11f}, 25u}, // crossing a sample
        {{9.5f, 9.2f, 8.9f, 8.6f}, 22u}, // moving the other way
        {{24.5f, 24.6f, 24.7f, 24.8f}, 25u}, // the four points run over the buffer's end
        {{1.0f, 1.0f, 1.999f, 2.0f}, 61u}, // lanes reaching past the end into the start
        {{60.5f, 60.25f, 60.75f, 60.9f}, 25u}, // the longest delays
    };
    for (const Case& c : cases) {
        alignas(16) float got[4];
        kelvo::simd::store(
            got,
            kelvo::tapCubicSpan4(line, kelvo::simd::set(c.delay[0], c.delay[1], c.delay[2], c.delay[3]), c.newest));
        for (int j = 0; j < 4; ++j) {
            // Each lane is compared with a scalar read from a copy whose write index is newest +
            // j, wrapped by the mask. This matches the lane's own position in the span.
            kelvo::DelayLine at = line;
            at.writeIdx = (c.newest + static_cast<std::uint32_t>(j)) & line.mask;
            const float scalar = kelvo::tapCubicHorner(at, c.delay[j]);
            EXPECT_EQ(got[j], scalar) << c.delay[j] << " lane " << j;
            // The difference-form Horner read may differ from tapCubic only by float rounding,
            // here within 1e-6.
            EXPECT_NEAR(scalar, at.tapCubic(c.delay[j]), 1e-6f) << c.delay[j] << " lane " << j;
        }
    }
}

} // namespace
