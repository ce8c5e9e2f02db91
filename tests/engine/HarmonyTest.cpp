/*
 * Tests the choir that turns a mono input into pitch-shifted left and right voices.
 * preparedHarmony runs prepare at 48 kHz, then setParams with a choir amount, an interval and the
 * voicing that mapping::voicingFor gives for a Mode. process produces the voice outputs, and
 * presence filters them in place as a separate step. The parameterised cases judge each voice's
 * pitch from the centre and power of its spectral band. The other tests cover direction silencing
 * by mode, doubler detune, mix gains against choir amount, advance staying in step with process,
 * prepared sizes, transient ducking, anti-alias filter tracking, presence ring-out and NaN
 * fallbacks.
 */
#include "engine/Harmony.h"

#include "tests/engine/ColourSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 48000.0;

kelvo::Harmony preparedHarmony(float choir, kelvo::Interval interval, kelvo::Mode mode = kelvo::Mode::off)
{
    kelvo::Harmony h;
    h.prepare(kRate);
    // The Mode is passed to voicingFor as its underlying integer.
    h.setParams(choir, interval, kelvo::mapping::voicingFor(static_cast<std::uint32_t>(mode)), true);
    return h;
}

struct Stereo {
    std::vector<double> left, right;
};

// Runs the choir on a tone and returns its voice outputs after the first skip samples.
Stereo voicesOf(kelvo::Harmony& h, double toneHz, int samples, int skip)
{
    Stereo out;
    for (int i = 0; i < samples; ++i) {
        // A 0.3-amplitude sine of the given pitch. Samples before skip are dropped so the grains
        // have settled.
        const float x = static_cast<float>(0.3 * std::sin(2.0 * M_PI * toneHz * i / kRate));
        float l, r;
        h.process(x, l, r);
        if (i >= skip) {
            out.left.push_back(l);
            out.right.push_back(r);
        }
    }
    return out;
}

double cents(double ratio)
{
    // Converts a frequency ratio to cents, so a ratio of 2 gives 1200.
    return 1200.0 * std::log2(ratio);
}

struct IntervalCase {
    kelvo::Interval interval;
    kelvo::Mode mode;
    double leftRatio; // main voice on the left, before the per-grain random detune
    double rightRatio;
    double otherRatio; // the second interval, on both sides
};

class HarmonyInterval : public ::testing::TestWithParam<IntervalCase> {};

// Power and power-weighted centre (in cents from centreHz) of the spectrum within +-60 cents.
struct Band {
    double power;
    double centroidCents;
};

Band bandAround(const std::vector<double>& x, double centreHz)
{
    Band b{0.0, 0.0};
    // 61 probes 2 cents apart across ±60 cents. The centroid is the power-weighted mean of their
    // offsets, divided by the total power afterwards.
    for (double c = -60.0; c <= 60.0; c += 2.0) {
        const double a = colourtest::amplitudeAt(x, centreHz * std::exp2(c / 1200.0), kRate);
        b.power += a * a;
        b.centroidCents += a * a * c;
    }
    b.centroidCents /= b.power;
    return b;
}

TEST_P(HarmonyInterval, VoicesSoundAtTheChosenInterval)
{
    // Grains smear each voice over a few tens of cents (random detune, grain-rate sidebands),
    // so the pitch is judged by the centre of its band and its energy against the neighbours.
    const IntervalCase c = GetParam();
    kelvo::Harmony h = preparedHarmony(1.0f, c.interval, c.mode);
    const double tone = 660.0;
    // Two seconds of tone, of which the first 0.5 s is discarded.
    const Stereo out = voicesOf(h, tone, 96000, 24000);
    // The second interval is checked on the left output only.
    for (const auto& [signal, ratio, side] :
         {std::tuple{&out.left, c.leftRatio, "left"}, std::tuple{&out.right, c.rightRatio, "right"},
          std::tuple{&out.left, c.otherRatio, "other"}}) {
        const double expected = tone * ratio;
        const Band here = bandAround(*signal, expected);
        // The main voices sit 7 cents sharp and 7 cents flat, so an 8-cent tolerance tells the two
        // sides apart.
        EXPECT_NEAR(here.centroidCents, 0.0, 8.0) << side; // the detune sides are 14 cents apart
        // A whole tone away on either side, the band must be at least 30 dB (1000 times in power)
        // below the voice's own.
        for (const double neighbour : {-200.0, 200.0})
            EXPECT_GT(here.power, 1000.0 * bandAround(*signal, expected * std::exp2(neighbour / 1200.0)).power)
                << side << " against " << neighbour << " cents";
    }
    // No dry tone in the voice outputs.
    EXPECT_LT(bandAround(out.left, tone).power, 0.01 * bandAround(out.left, tone * c.leftRatio).power);
}

// Main voices are shifted 7 cents sharp on the left and 7 cents flat on the right. Dusk uses 12
// cents.
const double kDetune = std::exp2(7.0 / 1200.0);
const double kDuskDetune = std::exp2(12.0 / 1200.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, HarmonyInterval,
    ::testing::Values(
        IntervalCase{kelvo::Interval::fourth, kelvo::Mode::off, kelvo::Harmony::kFourth* kDetune,
                     kelvo::Harmony::kFourth / kDetune, 2.0},
        IntervalCase{kelvo::Interval::fifth, kelvo::Mode::day, kelvo::Harmony::kFifth* kDetune,
                     kelvo::Harmony::kFifth / kDetune, 2.0},
        // No sharp side above the octave: the left voice is clamped to exactly 2.
        IntervalCase{kelvo::Interval::octave, kelvo::Mode::off, 2.0, 2.0 / kDetune, kelvo::Harmony::kFifth},
        // Night: only the downward voices sound.
        IntervalCase{kelvo::Interval::fifth, kelvo::Mode::night, 1.0 / (kelvo::Harmony::kFifth * kDetune),
                     kDetune / kelvo::Harmony::kFifth, 0.5},
        IntervalCase{kelvo::Interval::octave, kelvo::Mode::night, 0.5, kDetune / 2.0, 1.0 / kelvo::Harmony::kFifth},
        // Dusk: both directions, 12 cents apart on each side.
        IntervalCase{kelvo::Interval::fourth, kelvo::Mode::dusk, 1.0 / (kelvo::Harmony::kFourth * kDuskDetune),
                     kDuskDetune / kelvo::Harmony::kFourth, 2.0}));

// Day mode must leave nothing at the fifth below, and night mode nothing at the fifth above. Both
// are checked on the left output after 0.5 s.
TEST(Harmony, DayAndNightSilenceTheOtherDirection)
{
    kelvo::Harmony day = preparedHarmony(1.0f, kelvo::Interval::fifth, kelvo::Mode::day);
    const Stereo up = voicesOf(day, 330.0, 72000, 24000);
    EXPECT_LT(colourtest::amplitudeAt(up.left, 330.0 / kelvo::Harmony::kFifth, kRate), 0.003);

    kelvo::Harmony night = preparedHarmony(1.0f, kelvo::Interval::fifth, kelvo::Mode::night);
    const Stereo down = voicesOf(night, 330.0, 72000, 24000);
    EXPECT_LT(colourtest::amplitudeAt(down.left, 330.0 * kelvo::Harmony::kFifth, kRate), 0.003);
}

TEST(Harmony, DoublerTapsDetuneByNineCentsInOppositeDirections)
{
    kelvo::Harmony h = preparedHarmony(0.5f, kelvo::Interval::octave);
    kelvo::Doubler& d = h.doubler;
    const double tone = 1000.0;
    // Phase 0.05..0.45 (0.8 s) is a straight rising segment of the sweep; 0.55..0.95 a falling one.
    for (const auto& [from, sign] : {std::pair{0.05, 1.0}, std::pair{0.55, -1.0}}) {
        std::vector<double> a, b;
        // The segment boundaries are phase times 2 s. Phases 0.05 and 0.55 start at samples 4800
        // and 52800, and each segment lasts 0.8 s.
        const int start = static_cast<int>(from * 2.0 * kRate);
        const int length = static_cast<int>(0.8 * kRate);
        // Clearing the buffer and rewinding the phase makes each segment start from the same point
        // of the sweep.
        d.buffer.clear();
        d.phase = 0.0;
        for (int i = 0; i < start + length; ++i) {
            float oa, ob;
            d.process(static_cast<float>(std::sin(2.0 * M_PI * tone * i / kRate)), oa, ob);
            if (i >= start) {
                a.push_back(oa);
                b.push_back(ob);
            }
        }
        const double fa = colourtest::peakFrequency(a, 980.0, 1020.0, kRate);
        const double fb = colourtest::peakFrequency(b, 980.0, 1020.0, kRate);
        // Tap a must be 9 cents sharp on the rising segment and 9 cents flat on the falling one,
        // with tap b doing the opposite.
        EXPECT_NEAR(cents(fa / tone), 9.0 * sign, 0.3) << from;
        EXPECT_NEAR(cents(fb / tone), -9.0 * sign, 0.3) << from;
    }
}

TEST(Harmony, ChoirAmountSetsTheMixValues)
{
    struct Case {
        float choir;
        float dry, wet, doubler, other, presence;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.5f},
        {0.25f, 1.0f, 0.0f, 0.2809f, 0.0f, 0.5f},
        {0.5f, 1.0f, 0.0f, 0.5618f, 0.0f, 0.5f},
        {0.625f, 0.894427f, 0.447214f, 0.5618f, 0.0f, 0.5f},
        // v = 0.5 * 10^(0.75 * 16 / 20), about 1.99
        {1.0f, static_cast<float>(1.0 / std::sqrt(1.0 + 0.25 * std::pow(10.0, 1.2))),
         static_cast<float>(0.5 * std::pow(10.0, 0.6) / std::sqrt(1.0 + 0.25 * std::pow(10.0, 1.2))), 0.5618f,
         0.70710677f, 0.75f},
    };
    for (const Case& c : cases) {
        kelvo::Harmony h = preparedHarmony(c.choir, kelvo::Interval::octave);
        float l, r;
        // The mix values are read after one call to process.
        h.process(0.0f, l, r);
        EXPECT_NEAR(h.dryGain, c.dry, 1e-5f) << c.choir;
        EXPECT_NEAR(h.wetGain, c.wet, 1e-5f) << c.choir;
        EXPECT_NEAR(h.doublerLevel, c.doubler, 1e-6f) << c.choir;
        EXPECT_NEAR(h.otherWeight, c.other, 1e-6f) << c.choir;
        EXPECT_NEAR(h.presenceGain, c.presence, 1e-6f) << c.choir;
    }
    kelvo::Harmony full = preparedHarmony(1.0f, kelvo::Interval::octave);
    float l, r;
    full.process(0.0f, l, r);
    EXPECT_NEAR(full.otherNorm, 0.8164966f, 1e-6f);
}

TEST(Harmony, LowerHalfOfTheChoirIsTheDoublerAloneThroughPresence)
{
    // At choir 0.25 the voice outputs stay exactly zero. The doubler only appears once the outputs
    // have been passed through presence.
    kelvo::Harmony h = preparedHarmony(0.25f, kelvo::Interval::octave);
    double voicePeak = 0.0, presencePeak = 0.0;
    for (int i = 0; i < 48000; ++i) {
        const float x = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * i / kRate));
        float l, r;
        h.process(x, l, r);
        voicePeak = std::max({voicePeak, std::fabs(static_cast<double>(l)), std::fabs(static_cast<double>(r))});
        // presence reads and rewrites l and r in place. Its peak is measured only after the first
        // 0.5 s.
        h.presence(l, r);
        if (i > 24000)
            presencePeak = std::max(presencePeak, std::fabs(static_cast<double>(l)));
    }
    EXPECT_EQ(voicePeak, 0.0);
    EXPECT_EQ(h.dryGain, 1.0f);
    // The doubler tap at 0.2809 of the input, through the presence band (flat at 440 Hz).
    EXPECT_NEAR(presencePeak, 0.2809 * 0.5, 0.01);
}

TEST(Harmony, AdvanceKeepsEveryVoiceInStepWithProcess)
{
    // One choir sounds throughout; the other only advances, then starts sounding: from
    // then on both give identical samples.
    kelvo::Harmony sounding = preparedHarmony(1.0f, kelvo::Interval::fifth, kelvo::Mode::dusk);
    kelvo::Harmony waiting = preparedHarmony(1.0f, kelvo::Interval::fifth, kelvo::Mode::dusk);
    for (int i = 0; i < 30000; ++i) {
        const float x = static_cast<float>(0.4 * std::sin(0.031 * i) + 0.2 * std::sin(0.0071 * i));
        float l1, r1, l2 = 0.0f, r2 = 0.0f;
        sounding.process(x, l1, r1);
        if (i < 20000) {
            waiting.advance(x);
        } else {
            waiting.process(x, l2, r2);
            ASSERT_EQ(l1, l2) << i;
            ASSERT_EQ(r1, r2) << i;
        }
    }
}

TEST(Harmony, PreparedSizesAtFortyEightKilohertz)
{
    kelvo::Harmony h;
    h.prepare(kRate);
    // Sizes that follow from the 48 kHz rate passed to prepare. They would change at other rates.
    EXPECT_NEAR(h.doubler.depth, 125.09, 0.01);
    EXPECT_EQ(h.doubler.buffer.size(), 2048u);
    EXPECT_EQ(h.doubler.maxDelay, 1138);
    EXPECT_EQ(h.tailSamples, 6664);
    EXPECT_EQ(h.amount.length, 2400);
    EXPECT_EQ(h.dryGain, 1.0f);
    EXPECT_EQ(h.mixedAmount, -1.0f);
}

TEST(Harmony, TransientAfterSilenceDucksOnlyTheUpwardInput)
{
    kelvo::Harmony h = preparedHarmony(1.0f, kelvo::Interval::octave);
    float l, r;
    // 0.1 s of silence first, so the transient check below starts from an undisturbed duck of 1.
    for (int i = 0; i < 4800; ++i)
        h.process(0.0f, l, r);
    EXPECT_EQ(h.duck, 1.0f);
    float lowest = 1.0f;
    for (int i = 0; i < 48000; ++i) {
        h.process(static_cast<float>(0.8 * std::sin(2.0 * M_PI * 200.0 * i / kRate)), l, r);
        lowest = std::min(lowest, h.duck);
        // Sample 96 is 2 ms into the 0.8-amplitude 200 Hz tone.
        if (i == 96) {
            EXPECT_LT(h.duck, 0.5f); // 2 ms in: the fast envelope has jumped, the slow one lags
        }
    }
    EXPECT_LT(lowest, 0.3f);
    // After one second of steady tone the duck must be almost fully released.
    EXPECT_GT(h.duck, 0.99f); // recovered once the slow envelope caught up
}

TEST(Harmony, AntiAliasFilterFollowsTheAudibleRatio)
{
    kelvo::Harmony h = preparedHarmony(1.0f, kelvo::Interval::octave);
    EXPECT_EQ(h.upFilterRatio, 2.0);
    const kelvo::mapping::Voicing voicing = kelvo::mapping::voicingFor(0);
    // Switching to a fourth without snapping leaves the filter at the octave's ratio while the old
    // voices are still heard.
    h.setParams(1.0f, kelvo::Interval::fourth, voicing, false);
    EXPECT_EQ(h.upFilterRatio, 2.0); // the octave is still heard while the voices crossfade
    float l, r;
    // 60 blocks of 256 samples (0.32 s), with setParams repeated after each block as a host would
    // call it.
    for (int block = 0; block < 60; ++block) {
        for (int i = 0; i < 256; ++i)
            h.process(0.0f, l, r);
        h.setParams(1.0f, kelvo::Interval::fourth, voicing, false);
    }
    const double u = kelvo::Harmony::kFourth * kDetune;
    EXPECT_NEAR(h.upFilterRatio, u, 1e-9);
    kelvo::SvfTPT expected;
    // The up low-pass cutoff is 0.4 fs divided by the audible upward ratio, here kFourth *
    // kDetune.
    expected.design(0.4 * kRate / u, kelvo::SvfTPT::kButterworth2, kRate);
    EXPECT_EQ(h.upLowPass.a1, expected.a1);
    // For a fourth the other interval is the octave, so its filter keeps the ratio 2.
    EXPECT_EQ(h.otherFilterRatio, 2.0);
}

TEST(Harmony, PresenceRingsOutToExactZerosAfterTheChoirStops)
{
    kelvo::Harmony h = preparedHarmony(1.0f, kelvo::Interval::octave);
    float l, r;
    for (int i = 0; i < 9600; ++i) {
        h.process(static_cast<float>(0.5 * std::sin(0.05 * i)), l, r);
        h.presence(l, r);
    }
    // The choir is turned off without snapping. The blocks below process while the choir is still
    // active and advance with zeros once it is not, then flush state after each block.
    h.setParams(0.0f, kelvo::Interval::octave, kelvo::mapping::voicingFor(0), false);
    int samples = 0;
    // The loop is capped at 10 s so it cannot run forever. The ring-out itself must finish within
    // one second.
    while (h.presenceRinging() && samples < 10 * 48000) {
        for (int i = 0; i < 256; ++i, ++samples) {
            if (h.isActive())
                h.process(0.0f, l, r);
            else {
                h.advance(0.0f);
                l = r = 0.0f;
            }
            h.presence(l, r);
        }
        h.flushState();
    }
    EXPECT_FALSE(h.isActive());
    EXPECT_FALSE(h.presenceRinging());
    EXPECT_LT(samples, 48000);
}

TEST(Harmony, NotANumberChoirAndDetuneFallBack)
{
    kelvo::mapping::Voicing v;
    v.choirDetuneCents = std::nanf("");
    kelvo::Harmony h;
    h.prepare(kRate);
    // A NaN choir amount must give a target of 0 and an inactive choir.
    h.setParams(std::nanf(""), kelvo::Interval::fourth, v, true);
    EXPECT_EQ(h.amount.target, 0.0f);
    EXPECT_FALSE(h.isActive());
    // With a NaN detune the voice falls back to the 7-cent detune, so voice 1 sits at kFourth /
    // kDetune.
    EXPECT_NEAR(h.voices[1].targetRatio, kelvo::Harmony::kFourth / kDetune, 1e-12);
}

} // namespace
