// The engine's fast paths against the plain sample-by-sample forms they stand in for:
// the vector kernel of the network against a scalar reference (float tolerance), the
// run forms of the stages against their per-sample calls (bit for bit), and the silent
// stepping of the grain shifters and the sleeping engine against stepping every sample.
#include "engine/Diffuser.h"
#include "engine/Engine.h"
#include "engine/Fdn.h"
#include "engine/Harmony.h"
#include "engine/HazeChorus.h"
#include "engine/PitchShifter.h"
#include "engine/WhereFilter.h"
#include "engine/dsp/XorShift32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 32;

// One sample of the network with a plain scalar loop over the lines and taps, in the
// network's own order of operations.
void referenceSample(kelvo::Fdn& f, const float* in, float& loopL, float& loopR, float& verbL, float& verbR)
{
    constexpr int kLines = kelvo::Fdn::kLines;
    float w = 1.0f;
    if (f.spaceFade < 1.0f) {
        f.spaceFade = f.spaceFade + f.spaceFadeStep < 1.0f ? f.spaceFade + f.spaceFadeStep : 1.0f;
        const float s = f.spaceFade;
        w = s * s * (3.0f - 2.0f * s);
    }
    auto clampRead = [](double d, double hi) { return d < 3.0 ? 3.0 : (d > hi ? hi : d); };
    float v[kLines];
    for (int j = 0; j < kLines; ++j) {
        f.modOffset[j] += f.modOffsetStep[j];
        const kelvo::DelayLine& line = f.lines[static_cast<std::size_t>(j)];
        const double hi = static_cast<double>(line.mask) - 5.0;
        const float r = f.readFractional(line, clampRead(f.lengthMinusOne[j] + f.modOffset[j], hi));
        if (w < 1.0f) {
            const float rp = f.readFractional(line, clampRead(f.previousLengthMinusOne[j] + f.modOffset[j], hi));
            v[j] = rp + (r - rp) * w;
        } else {
            v[j] = r;
        }
    }
    for (int j = 0; j < kLines; ++j) {
        f.loopGain[j] += f.loopGainStep[j];
        f.loopCoeff[j] += f.loopCoeffStep[j];
        f.loopState[j] = f.loopGain[j] * v[j] - f.loopCoeff[j] * f.loopState[j];
    }
    loopL = (v[0] - v[1] + v[2] - v[3] + v[4] - v[5] + v[6] - v[7]) * 0.35355338f;
    loopR = (v[0] + v[1] - v[2] - v[3] + v[4] + v[5] - v[6] - v[7]) * 0.35355338f;
    float u[kLines];
    for (int j = 0; j < kLines; ++j) {
        f.outWeight[j] += f.outWeightStep[j];
        u[j] = f.outWeight[j] * v[j];
    }
    verbL = (u[0] - u[1] + u[2] - u[3] + u[4] - u[5] + u[6] - u[7]) * 0.35355338f;
    verbR = (u[0] + u[1] - u[2] - u[3] + u[4] + u[5] - u[6] - u[7]) * 0.35355338f;
    float sum = 0.0f;
    for (float s : f.loopState)
        sum += s;
    const float q = 0.25f * sum;
    for (int j = 0; j < kLines; ++j)
        f.lines[static_cast<std::size_t>(j)].push(f.loopState[j] - q + in[j]);
}

std::unique_ptr<kelvo::Fdn> makeFdn()
{
    auto f = std::make_unique<kelvo::Fdn>();
    f->prepare(kRate, kPeriod);
    f->setSpace(100.0, true);
    f->setParams(3.0f, 0.7f, true);
    f->setModulation(10.0f, true);
    return f;
}

// Eight lanes of noise for a burst, then silence.
void lanesAt(long n, float* lanes)
{
    for (int j = 0; j < 8; ++j) {
        kelvo::XorShift32 rng{static_cast<std::uint32_t>(n * 8 + j + 1)};
        lanes[j] = n < 6000 ? 0.3f * rng.nextBipolar() : 0.0f;
    }
}

// The vector kernel sums each line's eight taps and the eight lines in another order than
// the scalar loop; through the feedback the difference stays at the rounding level.
TEST(FdnKernel, MatchesTheScalarReferenceWithinFloatTolerance)
{
    auto fast = makeFdn();
    auto ref = makeFdn();
    double worst = 0.0, peak = 0.0;
    for (long n = 0; n < 4 * 48000; ++n) {
        if (n % kPeriod == 0) {
            if (n == 48000) { // a space crossfade on the way
                fast->setSpace(160.0, false);
                ref->setSpace(160.0, false);
            }
            fast->control();
            ref->control();
        }
        float lanes[8];
        lanesAt(n, lanes);
        float a[4], b[4];
        fast->process(lanes, a[0], a[1], a[2], a[3]);
        referenceSample(*ref, lanes, b[0], b[1], b[2], b[3]);
        for (int k = 0; k < 4; ++k) {
            worst = std::max(worst, static_cast<double>(std::fabs(a[k] - b[k])));
            peak = std::max(peak, static_cast<double>(std::fabs(b[k])));
        }
    }
    ASSERT_GT(peak, 0.05);
    EXPECT_LT(worst, 1e-5 * peak);
}

// Reads run ahead of their writes within a stretch (the engine's segments): the same bits
// as reading and writing sample by sample.
TEST(FdnKernel, ReadsAheadOfTheirWritesGiveTheSameSamples)
{
    auto stretch = makeFdn();
    auto single = makeFdn();
    for (long n0 = 0; n0 < 20000; n0 += kPeriod) {
        stretch->control();
        single->control();
        float feedback[kPeriod][8];
        float lanes[kPeriod][8];
        float a[kPeriod][4];
        for (int k = 0; k < kPeriod; ++k) {
            lanesAt(n0 + k, lanes[k]);
            stretch->read(a[k][0], a[k][1], a[k][2], a[k][3], feedback[k], static_cast<std::uint32_t>(k));
        }
        for (int k = 0; k < kPeriod; ++k)
            stretch->write(feedback[k], lanes[k]);
        for (int k = 0; k < kPeriod; ++k) {
            float b[4];
            single->process(lanes[k], b[0], b[1], b[2], b[3]);
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(a[k][c], b[c]) << n0 + k;
        }
    }
}

TEST(DiffuserRun, MatchesProcessSampleForSampleAlsoThroughACrossfade)
{
    auto run = std::make_unique<kelvo::Diffuser>();
    auto single = std::make_unique<kelvo::Diffuser>();
    for (auto* d : {run.get(), single.get()}) {
        d->prepare(kRate);
        d->reset();
    }
    constexpr int kStride = 40;
    for (long n0 = 0; n0 < 30000; n0 += 37) {
        if (n0 == 9990) {
            for (auto* d : {run.get(), single.get()}) {
                d->setBell(1.0, false);
                d->setScale(1.6, false);
                d->control();
            }
        }
        float lanes[8 * kStride];
        for (int i = 0; i < 37; ++i) {
            float x[8];
            lanesAt(n0 + i, x);
            for (int k = 0; k < 8; ++k)
                lanes[k * kStride + i] = x[k];
        }
        float expected[37][8];
        for (int i = 0; i < 37; ++i) {
            for (int k = 0; k < 8; ++k)
                expected[i][k] = lanes[k * kStride + i];
            single->process(expected[i]);
        }
        run->processRun(lanes, kStride, 37);
        for (int i = 0; i < 37; ++i)
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(lanes[k * kStride + i], expected[i][k]) << n0 + i << " lane " << k;
    }
}

float testSignal(long n) { return static_cast<float>(0.4 * std::sin(0.011 * n) + 0.2 * std::sin(0.37 * n)); }

kelvo::PitchShifter makeShifter(unsigned seed, double ratio)
{
    kelvo::PitchShifter p;
    p.prepare(kRate, seed, 0.0);
    p.detuneCents = 5.0;
    p.setRatioImmediately(ratio, 0.0);
    return p;
}

// Runs (two passes, and pairs sharing one grain clock) against step<true>, through a
// crossfade with a new clock and its deferred follow-up.
TEST(PitchShifterRun, StepRunAndPairsMatchStepExactly)
{
    kelvo::PitchShifter a = makeShifter(11u, 2.0), b = makeShifter(12u, 2.0);
    kelvo::PitchShifter refA = makeShifter(11u, 2.0), refB = makeShifter(12u, 2.0);
    std::vector<float> x(41), y(41), xb(41), ya(41), yb(41);
    for (long n0 = 0; n0 < 40000; n0 += 41) {
        if (n0 == 41 * 200) {
            for (auto* p : {&a, &b, &refA, &refB})
                p->setTarget(0.75, 0.12);
            a.setTarget(1.5, 0.0); // only the last request survives
            refA.setTarget(1.5, 0.0);
        }
        for (int i = 0; i < 41; ++i) {
            x[static_cast<std::size_t>(i)] = testSignal(n0 + i);
            xb[static_cast<std::size_t>(i)] = -0.5f * testSignal(n0 + i + 7);
        }
        if (n0 % 2 == 0) {
            kelvo::PitchShifter::stepRunPair(a, b, x.data(), xb.data(), ya.data(), yb.data(), 41);
        } else {
            a.stepRun<true>(x.data(), ya.data(), 41);
            b.stepRun<true>(xb.data(), yb.data(), 41);
        }
        for (int i = 0; i < 41; ++i) {
            ASSERT_EQ(ya[static_cast<std::size_t>(i)], refA.step<true>(x[static_cast<std::size_t>(i)])) << n0 + i;
            ASSERT_EQ(yb[static_cast<std::size_t>(i)], refB.step<true>(xb[static_cast<std::size_t>(i)])) << n0 + i;
        }
    }
}

// Skipped samples keep the history, the clock's phase and the random grain sequence
// exactly; only the windows' rotation pair is recomputed instead of stepped, so what is
// heard afterwards agrees to float precision.
TEST(PitchShifterRun, SkippedSamplesKeepTheGrainsAndWhatFollowsAgrees)
{
    for (const bool zeros : {false, true}) {
        kelvo::PitchShifter skipped = makeShifter(21u, 0.5), stepped = makeShifter(21u, 0.5);
        std::vector<float> x(53);
        long n = 0;
        for (; n < 200000; n += 53) {
            for (int i = 0; i < 53; ++i)
                x[static_cast<std::size_t>(i)] = zeros ? 0.0f : testSignal(n + i);
            skipped.skipRun(zeros ? nullptr : x.data(), 53);
            for (float v : x)
                stepped.step<false>(v);
        }
        EXPECT_EQ(skipped.clock.phase, stepped.clock.phase);
        EXPECT_EQ(skipped.clock.quarter, stepped.clock.quarter);
        EXPECT_EQ(skipped.rngState, stepped.rngState);
        EXPECT_EQ(skipped.buffer.writeIdx, stepped.buffer.writeIdx);
        EXPECT_EQ(skipped.buffer.buffer, stepped.buffer.buffer);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(skipped.sets[0].startDelay[k], stepped.sets[0].startDelay[k]);
            EXPECT_EQ(skipped.sets[0].slope[k], stepped.sets[0].slope[k]);
        }
        float worst = 0.0f;
        for (int i = 0; i < 20000; ++i, ++n) {
            const float v = testSignal(n);
            worst = std::max(worst, std::fabs(skipped.step<true>(v) - stepped.step<true>(v)));
        }
        EXPECT_LT(worst, 1e-6f) << zeros;
        EXPECT_NEAR(skipped.clock.cosPhase, stepped.clock.cosPhase, 1e-12);
    }
}

TEST(HarmonyRun, ProcessRunAndPresenceRunMatchPerSampleCalls)
{
    kelvo::Harmony run, single;
    const kelvo::mapping::Voicing dusk = kelvo::mapping::voicingFor(3);
    for (kelvo::Harmony* h : {&run, &single}) {
        h->prepare(kRate);
        h->setParams(0.9f, kelvo::Interval::fifth, dusk, true);
    }
    std::vector<float> x(kelvo::Harmony::kMaxRun), l(x.size()), r(x.size()), dry(x.size());
    for (long n0 = 0; n0 < 30000; n0 += 64) {
        if (n0 == 64 * 100) { // the amount ramps: the mix moves sample by sample
            run.setParams(1.0f, kelvo::Interval::fifth, dusk, false);
            single.setParams(1.0f, kelvo::Interval::fifth, dusk, false);
        }
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = testSignal(n0 + static_cast<long>(i));
        run.processRun(x.data(), l.data(), r.data(), dry.data(), 64);
        run.presenceRun(l.data(), r.data(), 64);
        for (std::size_t i = 0; i < x.size(); ++i) {
            float sl, sr;
            single.process(x[i], sl, sr);
            ASSERT_EQ(dry[i], single.dryGain) << n0;
            single.presence(sl, sr);
            ASSERT_EQ(l[i], sl) << n0 + static_cast<long>(i);
            ASSERT_EQ(r[i], sr) << n0 + static_cast<long>(i);
        }
    }
}

TEST(HazeChorusRun, MatchesProcessWithTicksAndVibrato)
{
    kelvo::HazeChorus run, single;
    for (kelvo::HazeChorus* c : {&run, &single}) {
        c->prepare(kRate, kPeriod);
        c->setParams(0.9f, 1.3f, true);
        c->setVibrato(1.0f, true);
    }
    float inL[kPeriod], inR[kPeriod], outL[kPeriod], outR[kPeriod];
    for (long n0 = 0; n0 < 48000; n0 += kPeriod) {
        if (n0 == 16000) {
            run.setParams(0.2f, 0.3f, false);
            single.setParams(0.2f, 0.3f, false);
        }
        run.control();
        single.control();
        for (int i = 0; i < kPeriod; ++i) {
            inL[i] = testSignal(n0 + i);
            inR[i] = testSignal(n0 + i + 100);
        }
        run.processRun(inL, inR, outL, outR, kPeriod);
        for (int i = 0; i < kPeriod; ++i) {
            float l, r;
            single.process(inL[i], inR[i], l, r);
            ASSERT_EQ(outL[i], l) << n0 + i;
            ASSERT_EQ(outR[i], r) << n0 + i;
        }
    }
}

TEST(WhereFilterRun, SingleAndPairedRunsMatchProcessThroughGlidesAndFades)
{
    kelvo::WhereFilter a, b, refA, refB;
    for (kelvo::WhereFilter* f : {&a, &b, &refA, &refB})
        f->prepare(kRate, kPeriod);
    for (long n0 = 0; n0 < 60000; n0 += kPeriod) {
        const bool narrow = (n0 / 12000) % 2 == 0;
        a.setRange(narrow ? 300.0f : 20.0f, narrow ? 5000.0f : 20000.0f, false);
        refA.setRange(narrow ? 300.0f : 20.0f, narrow ? 5000.0f : 20000.0f, false);
        b.setRange(150.0f, 9000.0f, false);
        refB.setRange(150.0f, 9000.0f, false);
        for (kelvo::WhereFilter* f : {&a, &b, &refA, &refB})
            f->control();
        float aL[kPeriod], aR[kPeriod], bL[kPeriod], bR[kPeriod];
        for (int i = 0; i < kPeriod; ++i) {
            aL[i] = testSignal(n0 + i);
            aR[i] = testSignal(n0 + i + 3);
            bL[i] = testSignal(n0 + i + 9);
            bR[i] = -testSignal(n0 + i);
        }
        float eaL[kPeriod], eaR[kPeriod], ebL[kPeriod], ebR[kPeriod];
        std::copy(aL, aL + kPeriod, eaL);
        std::copy(aR, aR + kPeriod, eaR);
        std::copy(bL, bL + kPeriod, ebL);
        std::copy(bR, bR + kPeriod, ebR);
        for (int i = 0; i < kPeriod; ++i) {
            if (refA.enabled)
                refA.process(eaL[i], eaR[i]);
            if (refB.enabled)
                refB.process(ebL[i], ebR[i]);
        }
        if ((n0 / kPeriod) % 3 == 0) {
            if (a.enabled)
                a.processRun(aL, aR, kPeriod);
            if (b.enabled)
                b.processRun(bL, bR, kPeriod);
        } else {
            kelvo::WhereFilter::processRunPair(a, aL, aR, b, bL, bR, kPeriod);
        }
        for (int i = 0; i < kPeriod; ++i) {
            ASSERT_EQ(aL[i], eaL[i]) << n0 + i;
            ASSERT_EQ(aR[i], eaR[i]) << n0 + i;
            ASSERT_EQ(bL[i], ebL[i]) << n0 + i;
            ASSERT_EQ(bR[i], ebR[i]) << n0 + i;
        }
        ASSERT_EQ(a.enabled, refA.enabled);
    }
}

// A sleeping engine takes exact +0 silence in whole stretches; -0 silence is the same
// signal but goes sample by sample. Both must leave the engine in step: the bursts after
// each sleep come out the same.
TEST(EngineSleep, SilenceInWholeStretchesMatchesSilenceSampleBySample)
{
    kelvo::Params p;
    p.choir = 0.8f;
    p.decay = 1.0f;
    auto bulk = std::make_unique<kelvo::Engine>();
    auto stepwise = std::make_unique<kelvo::Engine>();
    for (auto* e : {bulk.get(), stepwise.get()}) {
        e->prepare(kRate, 256);
        e->setParams(p);
    }
    const long total = 48000L * 40;
    std::vector<float> l(256), r(256), l2(256), r2(256);
    bool slept = false;
    float worst = 0.0f, peak = 0.0f;
    for (long n0 = 0; n0 < total; n0 += 256) {
        for (int i = 0; i < 256; ++i) {
            const long n = (n0 + i) % (48000L * 20);
            const float v = n < 24000 ? testSignal(n0 + i) : 0.0f;
            l[static_cast<std::size_t>(i)] = v;
            r[static_cast<std::size_t>(i)] = 0.5f * v;
            l2[static_cast<std::size_t>(i)] = v == 0.0f ? -0.0f : v;
            r2[static_cast<std::size_t>(i)] = v == 0.0f ? -0.0f : 0.5f * v;
        }
        bulk->setParams(p);
        stepwise->setParams(p);
        bulk->process(l.data(), r.data(), 256);
        stepwise->process(l2.data(), r2.data(), 256);
        ASSERT_EQ(bulk->isIdle(), stepwise->isIdle()) << n0;
        slept = slept || bulk->isIdle();
        for (int i = 0; i < 256; ++i) {
            const auto k = static_cast<std::size_t>(i);
            worst = std::max({worst, std::fabs(l[k] - l2[k]), std::fabs(r[k] - r2[k])});
            peak = std::max(peak, std::fabs(l[k]));
        }
    }
    EXPECT_TRUE(slept);
    ASSERT_GT(peak, 0.05f);
    EXPECT_LE(worst, 1e-6f * peak);
}

} // namespace
