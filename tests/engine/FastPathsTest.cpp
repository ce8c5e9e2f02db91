// The engine's fast paths against the plain sample-by-sample forms they stand in for:
// the vector kernel of the network against a scalar reference (float tolerance), the
// run forms of the stages against their per-sample calls (bit for bit), and the silent
// stepping of the grain shifters and the sleeping engine against stepping every sample.
#include "engine/BloomGate.h"
#include "engine/Burn.h"
#include "engine/Diffuser.h"
#include "engine/Engine.h"
#include "engine/Fdn.h"
#include "engine/FeedLoop.h"
#include "engine/Harmony.h"
#include "engine/HazeChorus.h"
#include "engine/OutputStage.h"
#include "engine/PitchShifter.h"
#include "engine/ShimmerReturn.h"
#include "engine/VerbBus.h"
#include "engine/WhereFilter.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/XorShift32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// Whole stretches of reads, then their writes (the engine's segments, of every length up to
// a control period), against one read and write per sample: the same bits, through a space
// crossfade and through a period whose reads of one line are pushed out to the clamp.
TEST(FdnKernel, RunsOfReadsThenWritesGiveTheSameSamples)
{
    auto runs = makeFdn();
    auto single = makeFdn();
    const std::vector<std::vector<int>> splits = {{32}, {1, 3, 28}, {5, 11, 16}, {4, 4, 7, 17}, {31, 1}};
    long n = 0;
    for (int period = 0; period < 900; ++period) {
        if (period == 300)
            for (auto* f : {runs.get(), single.get()})
                f->setSpace(160.0, false);
        runs->control();
        single->control();
        if (period == 700) // with the lines full
            for (auto* f : {runs.get(), single.get()})
                f->modOffset[2] += 1e6; // beyond the longest read until the next tick
        for (int len : splits[static_cast<std::size_t>(period) % splits.size()]) {
            constexpr int kStride = 40;
            float lanes[8 * kStride] = {}, feedback[8 * kelvo::Fdn::kMaxRun] = {};
            float loopL[kPeriod], loopR[kPeriod], verbL[kPeriod], verbR[kPeriod], fade[kPeriod];
            for (int k = 0; k < len; ++k) {
                float x[8];
                lanesAt(n + k, x);
                for (int j = 0; j < 8; ++j)
                    lanes[j * kStride + k] = x[j];
            }
            runs->readRun(len, loopL, loopR, verbL, verbR, feedback, fade);
            runs->writeRun(feedback, kelvo::Fdn::kMaxRun, lanes, kStride, len);
            for (int k = 0; k < len; ++k, ++n) {
                float x[8], b[4];
                for (int j = 0; j < 8; ++j)
                    x[j] = lanes[j * kStride + k];
                single->process(x, b[0], b[1], b[2], b[3]);
                ASSERT_EQ(loopL[k], b[0]) << n;
                ASSERT_EQ(loopR[k], b[1]) << n;
                ASSERT_EQ(verbL[k], b[2]) << n;
                ASSERT_EQ(verbR[k], b[3]) << n;
                const float f = single->spaceFade;
                ASSERT_EQ(fade[k], f < 1.0f ? f * f * (3.0f - 2.0f * f) : 1.0f) << n;
            }
        }
    }
    EXPECT_EQ(runs->spaceFade, 1.0f); // the crossfade ran to its end on the way
}

// The four-lane and eight-lane window sums of the reads (the CPU's choice above) give the
// same bits, through a space crossfade and runs of every length the engine uses.
TEST(FdnKernel, WideAndNarrowWindowSumsGiveTheSameSamples)
{
    if (!kelvo::Fdn::wideReadsAvailable())
        GTEST_SKIP() << "this CPU has no eight-lane window sums";
    auto wide = makeFdn();
    auto narrow = makeFdn();
    narrow->wideReads = false;
    ASSERT_TRUE(wide->wideReads);
    constexpr int kLengths[] = {32, 1, 3, 28, 64, 17, 15};
    long n = 0;
    double peak = 0.0;
    for (int period = 0; period < 600; ++period) {
        if (period == 200)
            for (auto* f : {wide.get(), narrow.get()})
                f->setSpace(160.0, false);
        wide->control();
        narrow->control();
        const int len = kLengths[period % 7];
        float lanes[8 * kelvo::Fdn::kMaxRun] = {};
        for (int k = 0; k < len; ++k) {
            float x[8];
            lanesAt(n + k, x);
            for (int j = 0; j < 8; ++j)
                lanes[j * kelvo::Fdn::kMaxRun + k] = x[j];
        }
        float out[2][4][kelvo::Fdn::kMaxRun], feedback[2][8 * kelvo::Fdn::kMaxRun], fade[2][kelvo::Fdn::kMaxRun];
        kelvo::Fdn* const pair[2] = {wide.get(), narrow.get()};
        for (int w = 0; w < 2; ++w) {
            pair[w]->readRun(len, out[w][0], out[w][1], out[w][2], out[w][3], feedback[w], fade[w]);
            pair[w]->writeRun(feedback[w], kelvo::Fdn::kMaxRun, lanes, kelvo::Fdn::kMaxRun, len);
        }
        for (int k = 0; k < len; ++k, ++n)
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(out[0][c][k], out[1][c][k]) << n;
                peak = std::max(peak, static_cast<double>(std::fabs(out[0][c][k])));
            }
    }
    EXPECT_GT(peak, 0.05);
}

// The run form with lanes sharing their inputs (as the engine's mid and side feed them),
// for runs of every remainder of four and the longest run, against process sample by sample.
TEST(DiffuserRun, SharedInputsAndEveryRunLengthMatchProcess)
{
    auto run = std::make_unique<kelvo::Diffuser>();
    auto single = std::make_unique<kelvo::Diffuser>();
    for (auto* d : {run.get(), single.get()}) {
        d->prepare(kRate);
        d->setBell(0.6, true);
        d->reset();
    }
    constexpr int kStride = kelvo::Diffuser::kMaxRun;
    const int lengths[] = {1, 2, 3, 4, 5, 6, 7, 64, 13, 64, 9};
    kelvo::XorShift32 rng{0x5eed5u};
    long n = 0;
    for (int r = 0; r < 1500; ++r) {
        const int len = lengths[r % 11];
        float mid[kStride], side[kStride], lanes[8 * kStride];
        for (int i = 0; i < len; ++i) {
            mid[i] = 0.4f * rng.nextBipolar();
            side[i] = 0.2f * rng.nextBipolar();
        }
        const float* in[8] = {mid, side, mid, side, mid, side, mid, side};
        run->processRun(in, lanes, kStride, len);
        for (int i = 0; i < len; ++i, ++n) {
            float x[8] = {mid[i], side[i], mid[i], side[i], mid[i], side[i], mid[i], side[i]};
            single->process(x);
            for (int k = 0; k < 8; ++k)
                ASSERT_EQ(lanes[k * kStride + i], x[k]) << n << " lane " << k;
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

// Runs mixed with single samples and layout snaps, with shared and with distinct inputs,
// long enough for every line's writes and reads to pass its buffer end several times:
// the same bits as process alone.
TEST(DiffuserRun, RunsAmongSingleSamplesAndSnapsMatchProcess)
{
    for (const bool shared : {true, false}) {
        auto run = std::make_unique<kelvo::Diffuser>();
        auto single = std::make_unique<kelvo::Diffuser>();
        for (auto* d : {run.get(), single.get()}) {
            d->prepare(kRate);
            d->setBell(0.3, true);
            d->reset();
        }
        constexpr int kStride = kelvo::Diffuser::kMaxRun;
        // A run length, then how many single samples follow it.
        const int steps[][2] = {{32, 0}, {32, 1}, {64, 0}, {29, 3}, {32, 0}, {7, 2}, {64, 1}};
        kelvo::XorShift32 rng{shared ? 0x51u : 0x52u};
        long n = 0;
        for (int r = 0; n < 120000; ++r) {
            if (r % 150 == 149) {
                const double scales[] = {1.7, 0.6, 1.2, 2.0, 0.9};
                for (auto* d : {run.get(), single.get()})
                    d->setScale(scales[(r / 150) % 5], true); // new delays without a reset
            }
            const int len = steps[r % 7][0];
            float x[8][kStride], lanes[8 * kStride];
            for (int i = 0; i < len; ++i)
                for (auto& lane : x)
                    lane[i] = 0.3f * rng.nextBipolar();
            const float* in[8];
            for (int k = 0; k < 8; ++k)
                in[k] = shared ? x[k & 1] : x[k];
            run->processRun(in, lanes, kStride, len);
            for (int i = 0; i < len; ++i, ++n) {
                float y[8];
                for (int k = 0; k < 8; ++k)
                    y[k] = in[k][i];
                single->process(y);
                for (int k = 0; k < 8; ++k)
                    ASSERT_EQ(lanes[k * kStride + i], y[k]) << shared << " " << n << " lane " << k;
            }
            for (int m = 0; m < steps[r % 7][1]; ++m, ++n) {
                float y[8], z[8];
                for (int k = 0; k < 8; ++k)
                    y[k] = z[k] = 0.3f * rng.nextBipolar();
                run->process(y);
                single->process(z);
                for (int k = 0; k < 8; ++k)
                    ASSERT_EQ(y[k], z[k]) << shared << " " << n << " lane " << k;
            }
        }
    }
}

float testSignal(long n)
{
    return static_cast<float>(0.4 * std::sin(0.011 * n) + 0.2 * std::sin(0.37 * n));
}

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

// The four-lane and eight-lane voice sums and read positions (the CPU's choice elsewhere)
// give the same bits, for ratios up and down, through a crossfade to a new grain.
TEST(PitchShifterRun, WideAndNarrowSumsGiveTheSameSamples)
{
    if (!kelvo::PitchShifter::wideSumsAvailable())
        GTEST_SKIP() << "this CPU has no eight-lane voice sums";
    constexpr double kRatios[] = {2.0, 0.5, 1.4983071088790894};
    for (double ratio : kRatios) {
        kelvo::PitchShifter wide = makeShifter(21u, ratio), narrow = makeShifter(21u, ratio);
        narrow.wideSums = false;
        ASSERT_TRUE(wide.wideSums);
        std::vector<float> x(57), yWide(57), yNarrow(57);
        double peak = 0.0;
        for (long n0 = 0; n0 < 30000; n0 += 57) {
            if (n0 == 57 * 150) {
                wide.setTarget(ratio, 0.12);
                narrow.setTarget(ratio, 0.12);
            }
            for (int i = 0; i < 57; ++i)
                x[static_cast<std::size_t>(i)] = testSignal(n0 + i);
            wide.stepRun<true>(x.data(), yWide.data(), 57);
            narrow.stepRun<true>(x.data(), yNarrow.data(), 57);
            for (int i = 0; i < 57; ++i) {
                ASSERT_EQ(yWide[static_cast<std::size_t>(i)], yNarrow[static_cast<std::size_t>(i)])
                    << ratio << " " << n0 + i;
                peak = std::max(peak, static_cast<double>(std::fabs(yWide[static_cast<std::size_t>(i)])));
            }
        }
        EXPECT_GT(peak, 0.05) << ratio;
    }
}

// Runs that end at, cross or start next to the buffer end, for grains and ratios whose
// longest reads lie far apart: the same samples as step<true>.
TEST(PitchShifterRun, RunsAcrossTheHistoryEndMatchStep)
{
    const struct {
        double ratio, grainSec;
    } cases[] = {{0.5, 0.0}, {0.75, 0.25}, {1.5, 0.03}, {2.0, 0.25}, {2.0, 0.0}};
    const int lengths[] = {64, 37, 3, 64, 1, 29};
    for (const auto& c : cases) {
        kelvo::PitchShifter run, single;
        for (kelvo::PitchShifter* p : {&run, &single}) {
            p->prepare(kRate, 21u, 0.0);
            p->setRatioImmediately(c.ratio, c.grainSec);
        }
        const long total = 3 * static_cast<long>(run.buffer.size()) + 500;
        std::vector<float> x(64), y(64);
        long n0 = 0;
        for (int k = 0; n0 < total; ++k) {
            const int m = lengths[k % 6];
            for (int i = 0; i < m; ++i)
                x[static_cast<std::size_t>(i)] = testSignal(n0 + i);
            run.stepRun<true>(x.data(), y.data(), m);
            for (int i = 0; i < m; ++i)
                ASSERT_EQ(y[static_cast<std::size_t>(i)], single.step<true>(x[static_cast<std::size_t>(i)]))
                    << c.ratio << " " << c.grainSec << " at " << n0 + i;
            n0 += m;
        }
    }
}

// Shifters fed one input skip together as each skips alone: in step (one pass), with
// histories at different places, and with one of them in a crossfade.
TEST(PitchShifterRun, SkippingTogetherMatchesSkippingAlone)
{
    enum class Start { aligned, offset, fading };
    for (const Start start : {Start::aligned, Start::offset, Start::fading}) {
        std::vector<kelvo::PitchShifter> together, alone;
        for (unsigned v = 0; v < 3; ++v) {
            kelvo::PitchShifter p;
            p.prepare(kRate, 31u + v, 0.12);
            p.setRatioImmediately(v == 2 ? 1.5 : 2.0, 0.0);
            if (start == Start::offset && v == 1)
                p.skipRun(nullptr, 5);
            if (start == Start::fading && v == 2)
                p.setTarget(0.75, 0.0);
            together.push_back(p);
            alone.push_back(p);
        }
        kelvo::PitchShifter* const group[3] = {&together[0], &together[1], &together[2]};
        const int lengths[] = {37, 1, 64, 6, 63, 32, 3};
        std::vector<float> x(64);
        long n0 = 0;
        for (int k = 0; n0 < 3 * static_cast<long>(together[0].buffer.size()); ++k) {
            const int m = lengths[k % 7];
            for (int i = 0; i < m; ++i)
                x[static_cast<std::size_t>(i)] = testSignal(n0 + i);
            kelvo::PitchShifter::skipRunTogether(group, 3, x.data(), m);
            for (kelvo::PitchShifter& p : alone)
                p.skipRun(x.data(), m);
            n0 += m;
        }
        for (std::size_t v = 0; v < 3; ++v) {
            EXPECT_EQ(together[v].buffer.buffer, alone[v].buffer.buffer) << v;
            EXPECT_EQ(together[v].buffer.writeIdx, alone[v].buffer.writeIdx) << v;
            EXPECT_EQ(together[v].clock.phase, alone[v].clock.phase) << v;
            EXPECT_EQ(together[v].rngState, alone[v].rngState) << v;
            for (int i = 0; i < 200; ++i) // the grains drawn along the way are heard alike
                ASSERT_EQ(together[v].step<true>(testSignal(i)), alone[v].step<true>(testSignal(i))) << v << " " << i;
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

// At grain lengths that are not whole numbers of samples the phase carries a fraction, so
// whole runs added at once must stop where single steps would round (each power of two)
// or look (the quarter checks): phase, quarter and grains exactly as under step<false>.
TEST(PitchShifterRun, SkippedRunsKeepFractionalPhasesExactly)
{
    const struct {
        double rate, grainSec;
    } cases[] = {{44100.0, 0.117}, {22050.0, 0.131}, {48000.0, 0.17}, {96000.0, 0.0833}};
    const int lengths[] = {64, 1, 37, 256, 3, 500, 29};
    for (const auto& c : cases) {
        kelvo::PitchShifter skipped, stepped;
        for (kelvo::PitchShifter* p : {&skipped, &stepped}) {
            p->prepare(c.rate, 5u, 0.0);
            p->setRatioImmediately(0.75, c.grainSec);
        }
        long n = 0;
        for (int k = 0; n < 60000; ++k) {
            const int m = lengths[k % 7];
            skipped.skipRun(nullptr, m);
            for (int i = 0; i < m; ++i)
                stepped.step<false>(0.0f);
            n += m;
            ASSERT_EQ(skipped.clock.phase, stepped.clock.phase) << c.rate << " after " << n;
            ASSERT_EQ(skipped.clock.quarter, stepped.clock.quarter) << c.rate << " after " << n;
            ASSERT_EQ(skipped.rngState, stepped.rngState) << c.rate << " after " << n;
        }
        EXPECT_NE(stepped.clock.phase, std::floor(stepped.clock.phase)) << c.rate; // the case carries a fraction
    }
}

// Two choirs set up alike: one driven through the run forms, one sample by sample.
struct HarmonyPair {
    kelvo::Harmony run, single;
    HarmonyPair(float choir, kelvo::Interval interval, const kelvo::mapping::Voicing& voicing)
    {
        for (kelvo::Harmony* h : {&run, &single}) {
            h->prepare(kRate);
            h->setParams(choir, interval, voicing, true);
        }
    }
    // Both glide to a new amount.
    void moveTo(float choir, kelvo::Interval interval, const kelvo::mapping::Voicing& voicing)
    {
        run.setParams(choir, interval, voicing, false);
        single.setParams(choir, interval, voicing, false);
    }
};

TEST(HarmonyRun, ProcessRunAndPresenceRunMatchPerSampleCalls)
{
    const kelvo::mapping::Voicing dusk = kelvo::mapping::voicingFor(3);
    HarmonyPair pair(0.9f, kelvo::Interval::fifth, dusk);
    kelvo::Harmony& run = pair.run;
    kelvo::Harmony& single = pair.single;
    std::vector<float> x(kelvo::Harmony::kMaxRun), l(x.size()), r(x.size()), dry(x.size());
    for (long n0 = 0; n0 < 30000; n0 += 64) {
        if (n0 == 64 * 100) { // the amount ramps: the mix moves sample by sample
            pair.moveTo(1.0f, kelvo::Interval::fifth, dusk);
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

// Run lengths that hit odd tails, single samples and the longest run.
constexpr int kRunLengths[] = {37, 1, 64, 6, 63, 32, 3};

// The presence filter's eight-lane form (its sections side by side, a few samples apart)
// against the four-lane one, bit for bit, through runs shorter and longer than the distance
// between its sections and a rising presence gain.
TEST(HarmonyRun, WideAndNarrowPresenceRunsGiveTheSameSamples)
{
    if (!kelvo::cpuHasWideKernels())
        GTEST_SKIP() << "this CPU has no eight-lane presence filter";
    const kelvo::mapping::Voicing dusk = kelvo::mapping::voicingFor(3);
    HarmonyPair pair(0.55f, kelvo::Interval::octave, dusk);
    pair.run.wideKernels = true;
    pair.single.wideKernels = false;
    constexpr int kLengths[] = {1, 2, 5, 64, 3, 7, 4, 37, 6, 63};
    std::vector<float> x(kelvo::Harmony::kMaxRun), l[2], r[2], dry(x.size());
    for (auto* v : {&l[0], &l[1], &r[0], &r[1]})
        v->resize(x.size());
    long n = 0;
    for (int k = 0; n < 20000; ++k) {
        if (k == 100)
            pair.moveTo(1.0f, kelvo::Interval::octave, dusk);
        const int m = kLengths[k % 10];
        for (int i = 0; i < m; ++i)
            x[static_cast<std::size_t>(i)] = testSignal(n + i);
        kelvo::Harmony* h[2] = {&pair.run, &pair.single};
        for (int c = 0; c < 2; ++c) {
            h[c]->processRun(x.data(), l[c].data(), r[c].data(), dry.data(), m);
            h[c]->presenceRun(l[c].data(), r[c].data(), m);
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(m); ++i) {
            ASSERT_EQ(l[0][i], l[1][i]) << n + static_cast<long>(i);
            ASSERT_EQ(r[0][i], r[1][i]) << n + static_cast<long>(i);
        }
        n += m;
    }
    EXPECT_EQ(pair.run.presenceGain, 0.75f);
    EXPECT_TRUE(pair.run.presenceRinging());
}

// Through both corners of the sweep and its wrap, at rates whose buffers leave much or
// little room for pushes ahead of the reads.
TEST(DoublerRun, MatchesProcessThroughTheWholeSweep)
{
    for (const double rate : {48000.0, 44100.0, 96000.0, 86000.0, 8000.0}) {
        kelvo::Harmony run, single;
        run.prepare(rate);
        single.prepare(rate);
        std::vector<float> x(kelvo::Doubler::kMaxRun), a(x.size()), b(x.size());
        long n = 0;
        for (int k = 0; n < static_cast<long>(2.2 * rate); ++k) {
            const int m = kRunLengths[k % 7];
            for (int i = 0; i < m; ++i)
                x[static_cast<std::size_t>(i)] = testSignal(n + i);
            run.doubler.processRun(x.data(), a.data(), b.data(), m);
            for (int i = 0; i < m; ++i, ++n) {
                float sa, sb;
                single.doubler.process(x[static_cast<std::size_t>(i)], sa, sb);
                ASSERT_EQ(a[static_cast<std::size_t>(i)], sa) << rate << " " << n;
                ASSERT_EQ(b[static_cast<std::size_t>(i)], sb) << rate << " " << n;
            }
        }
        EXPECT_EQ(run.doubler.phase, single.doubler.phase) << rate;
        EXPECT_EQ(run.doubler.buffer.writeIdx, single.doubler.buffer.writeIdx) << rate;
    }
}

// The duck, the anti-alias filters and the doubler move exactly as under advance; the
// voices only skip (their own test covers what they give afterwards).
TEST(HarmonyRun, AdvanceRunKeepsTheDuckAndFiltersOfAdvance)
{
    HarmonyPair pair(0.0f, kelvo::Interval::octave, kelvo::mapping::voicingFor(1));
    kelvo::Harmony& run = pair.run;
    kelvo::Harmony& single = pair.single;
    std::vector<float> x(kelvo::Harmony::kMaxRun);
    long n = 0;
    for (int k = 0; n < 30000; ++k) {
        const int m = kRunLengths[k % 7];
        for (int i = 0; i < m; ++i) // bursts with silent gaps: attacks, releases and the duck
            x[static_cast<std::size_t>(i)] = (n + i) % 6000 < 2500 ? testSignal(n + i) : 0.0f;
        run.advanceRun(x.data(), m);
        for (int i = 0; i < m; ++i, ++n)
            single.advance(x[static_cast<std::size_t>(i)]);
        ASSERT_EQ(run.envFast, single.envFast) << n;
        ASSERT_EQ(run.envSlow, single.envSlow) << n;
        ASSERT_EQ(run.duck, single.duck) << n;
        ASSERT_EQ(run.upLowPass.ic1eq, single.upLowPass.ic1eq) << n;
        ASSERT_EQ(run.upLowPass.ic2eq, single.upLowPass.ic2eq) << n;
        ASSERT_EQ(run.otherLowPass.ic1eq, single.otherLowPass.ic1eq) << n;
        ASSERT_EQ(run.otherLowPass.ic2eq, single.otherLowPass.ic2eq) << n;
    }
    EXPECT_EQ(run.doubler.phase, single.doubler.phase);
    EXPECT_EQ(run.doubler.buffer.buffer, single.doubler.buffer.buffer);
    EXPECT_EQ(run.voices[0].buffer.buffer, single.voices[0].buffer.buffer);
    EXPECT_EQ(run.voices[2].buffer.buffer, single.voices[2].buffer.buffer);
}

// Voices that are not heard skip their samples in processRun; when one comes in later
// (day voicing, the choir rising through 0.7 brings in the second interval) what it gives
// agrees with stepping every sample to float precision. Voices heard all along stay exact.
TEST(HarmonyRun, SkippedVoicesThatComeInAgreeWithPerSampleCalls)
{
    const kelvo::mapping::Voicing day = kelvo::mapping::voicingFor(1);
    HarmonyPair pair(0.6f, kelvo::Interval::fourth, day);
    kelvo::Harmony& run = pair.run;
    kelvo::Harmony& single = pair.single;
    std::vector<float> x(kelvo::Harmony::kMaxRun), l(x.size()), r(x.size()), dry(x.size());
    float worst = 0.0f, peak = 0.0f;
    long n = 0;
    for (int k = 0; n < 40000; ++k) {
        if (k == 300) {
            pair.moveTo(1.0f, kelvo::Interval::fourth, day);
        }
        const int m = kRunLengths[k % 7];
        for (int i = 0; i < m; ++i)
            x[static_cast<std::size_t>(i)] = testSignal(n + i);
        run.processRun(x.data(), l.data(), r.data(), dry.data(), m);
        run.presenceRun(l.data(), r.data(), m);
        for (int i = 0; i < m; ++i, ++n) {
            float sl, sr;
            single.process(x[static_cast<std::size_t>(i)], sl, sr);
            ASSERT_EQ(dry[static_cast<std::size_t>(i)], single.dryGain) << n;
            single.presence(sl, sr);
            if (single.otherWeight == 0.0f) { // only the main upward pair is heard: exact
                ASSERT_EQ(l[static_cast<std::size_t>(i)], sl) << n;
                ASSERT_EQ(r[static_cast<std::size_t>(i)], sr) << n;
            }
            worst = std::max({worst, std::fabs(l[static_cast<std::size_t>(i)] - sl),
                              std::fabs(r[static_cast<std::size_t>(i)] - sr)});
            peak = std::max({peak, std::fabs(sl), std::fabs(sr)});
        }
    }
    EXPECT_GT(single.otherWeight, 0.0f);
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(worst, 1e-5f * peak);
}

// Burn's run form against process sample by sample, bit for bit: a rising and falling
// amount, loud and soft passages (restoration, gate) and runs longer than its stretches.
TEST(BurnRun, MatchesProcessThroughRampsAndLevels)
{
    kelvo::Burn run, single;
    for (kelvo::Burn* b : {&run, &single}) {
        b->prepare(kRate, kPeriod);
        b->setAmount(0.3f, true);
    }
    // Among them stretches whose second half is longer than the first (17, 33).
    constexpr int kLengths[] = {kPeriod, 7, 100, 1, kPeriod, 150, 25, 17, 33};
    constexpr int kKinds = sizeof kLengths / sizeof kLengths[0];
    std::vector<float> l(160), r(160);
    long n = 0;
    for (int k = 0; n < 60000; ++k) {
        if (k == 40 || k == 400) {
            run.setAmount(k == 40 ? 1.0f : 0.05f, false);
            single.setAmount(k == 40 ? 1.0f : 0.05f, false);
        }
        run.control();
        single.control();
        const int m = kLengths[k % kKinds];
        const float level = (n / 9000) % 2 == 0 ? 1.0f : 0.002f;
        for (int i = 0; i < m; ++i) {
            l[static_cast<std::size_t>(i)] = level * testSignal(n + i);
            r[static_cast<std::size_t>(i)] = -0.7f * level * testSignal(n + i + 13);
        }
        run.processRun(l.data(), r.data(), m);
        for (int i = 0; i < m; ++i, ++n) {
            float sl = level * testSignal(n), sr = -0.7f * level * testSignal(n + 13);
            single.process(sl, sr);
            ASSERT_EQ(l[static_cast<std::size_t>(i)], sl) << n;
            ASSERT_EQ(r[static_cast<std::size_t>(i)], sr) << n;
        }
        ASSERT_EQ(run.clippedCount, single.clippedCount) << n;
        ASSERT_EQ(run.processedCount, single.processedCount) << n;
    }
    EXPECT_GT(run.clippedCount, 0);
    EXPECT_LT(run.clippedCount, run.processedCount);
    EXPECT_EQ(run.fastEnv, single.fastEnv);
    EXPECT_EQ(run.wetMix.current, single.wetMix.current);
}

// The clipper over runs, four and eight lanes wide, against the scalar clipper on both
// sides of each of its branches: both inputs past +-1, one past, the difference at 1e-4,
// a zero difference, and a driven gain and level.
TEST(BurnRun, ClipRunsMatchTheClipperAtItsBranches)
{
    // Pairs (previous, current), one after another; the pairs across them are checked too.
    const float edges[] = {1.0f,        1.0f,   0.9999999f,    1.0f, -1.0f,        -1.0f,   -0.5f,
                           -1.0000001f, 0.25f,  0.25f + 1e-4f, 0.5f, 0.5f + 1e-4f, 0.5f,    0.5f + 1.05e-4f,
                           3.0f,        -3.0f,  0.999f,        1.5f, 0.0f,         -0.999f, 0.0f,
                           0.0f,        -1e-5f, 1e-5f,         2.0f, 2.0f,         -0.2f,   0.7f};
    constexpr int kCount = 32;
    std::vector<float> in(kCount + 1, 0.0f), gain(kCount, 1.0f), scale(kCount), narrow(kCount), wide(kCount);
    std::copy(std::begin(edges), std::end(edges), in.begin());
    for (int i = 0; i < kCount; ++i) {
        scale[static_cast<std::size_t>(i)] = 0.5f + 0.01f * static_cast<float>(i);
        if (i >= 28)
            gain[static_cast<std::size_t>(i)] = 4.0f;
    }
    for (const float* s : {static_cast<const float*>(nullptr), static_cast<const float*>(scale.data())}) {
        kelvo::Burn::clipRun(gain.data(), in.data(), s, narrow.data(), kCount);
        if (kelvo::Burn::wideClipsAvailable())
            kelvo::Burn::clipRunWide(gain.data(), in.data(), s, wide.data(), kCount);
        for (std::size_t i = 0; i < kCount; ++i) {
            const float g = gain[i];
            float expected = kelvo::Burn::clip(g * in[i + 1], g * in[i]);
            if (s != nullptr)
                expected *= s[i];
            ASSERT_EQ(narrow[i], expected) << i;
            if (kelvo::Burn::wideClipsAvailable()) {
                ASSERT_EQ(wide[i], expected) << i;
            }
        }
    }
}

// The gains, levels and clip counts, four and eight lanes wide, against each other and
// against the four-lane power at its edges: an envelope below the floor, ratios of 1 and
// past the cap, exponents of 0, negative and tiny, and inputs just either side of full scale.
TEST(BurnRun, LevelRunsMatchAtTheirEdges)
{
    // The edges first, then ordinary ratios and exponents.
    constexpr int kEdges = 16, kCount = 256;
    float fasts[kCount] = {0.0f, 1e-4f, 0.001f, 0.5f,  0.5f, 0.2f, 1.0f, 0.01f,
                           0.3f, 0.3f,  2.0f,   0.05f, 0.7f, 0.1f, 0.4f, 0.001f};
    float slows[kCount] = {0.0f, 0.5f, 0.001f, 0.5f,  8.0f, 0.9f, 1.0f,  100.0f,
                           0.6f, 0.3f, 3.0f,   0.05f, 1.4f, 0.1f, 40.0f, 0.002f};
    float exponents[kCount] = {0.5f, 0.5f, 0.0f,  0.25f, 0.5f, -0.1f, 1e-7f, 0.5f,
                               0.3f, 0.0f, 0.45f, 0.1f,  0.2f, 0.5f,  0.05f, 0.5f};
    float drives[kCount], makeups[kCount], heardL[kCount], heardR[kCount];
    for (int i = 0; i < kCount; ++i) {
        if (i >= kEdges) {
            const float u = static_cast<float>(i - kEdges) / static_cast<float>(kCount - kEdges);
            fasts[i] = 0.02f + 0.3f * u;
            slows[i] = fasts[i] * (1.07f + 9.3f * u * u);
            exponents[i] = 0.03f + 0.47f * u;
        }
        drives[i] = 4.0f + 0.5f * static_cast<float>(i);
        makeups[i] = 1.0f + 0.01f * static_cast<float>(i);
        const float knee = std::max(fasts[i], 0.001f) / drives[i]; // where g x h reaches 1
        heardL[i] = (i % 3 == 0 ? 1.001f : 0.999f) * knee;
        heardR[i] = (i % 4 == 1 ? -1.001f : 0.5f) * knee;
    }
    const kelvo::Burn::LevelInputs in{fasts, slows, drives, exponents, makeups, heardL, heardR};
    constexpr float kCap = 15.848933f;
    float gains[kCount], levels[kCount], wideGains[kCount], wideLevels[kCount];
    const std::int64_t clipped = kelvo::Burn::levelRun(in, kCap, gains, levels, kCount);
    std::int64_t expectedClips = 0;
    for (int i = 0; i < kCount; ++i) {
        const float norm = std::max(0.001f, fasts[i]);
        const float g = drives[i] / norm;
        ASSERT_EQ(gains[i], g) << i;
        alignas(16) float power[4];
        kelvo::simd::store(power,
                           kelvo::cappedPowerLanes(kelvo::simd::splat(std::max(slows[i] / norm, 1.0f)),
                                                   kelvo::simd::splat(exponents[i]), kelvo::simd::splat(kCap)));
        ASSERT_EQ(levels[i], makeups[i] * norm * (exponents[i] > 0.0f ? power[0] : 1.0f)) << i;
        expectedClips += std::fabs(g * heardL[i]) > 1.0f || std::fabs(g * heardR[i]) > 1.0f ? 1 : 0;
    }
    EXPECT_EQ(clipped, expectedClips);
    EXPECT_GT(expectedClips, 0);
    EXPECT_LT(expectedClips, kCount);
    if (kelvo::Burn::wideClipsAvailable()) {
        EXPECT_EQ(kelvo::Burn::levelRunWide(in, kCap, wideGains, wideLevels, kCount), clipped);
        for (int i = 0; i < kCount; ++i) {
            ASSERT_EQ(wideGains[i], gains[i]) << i;
            ASSERT_EQ(wideLevels[i], levels[i]) << i;
        }
    }
}

// The four-lane run form (the CPU's choice elsewhere) gives the same bits as the eight-lane
// one, through a rising and falling amount and loud and soft passages.
TEST(BurnRun, NarrowAndWideRunsGiveTheSameSamples)
{
    if (!kelvo::Burn::wideClipsAvailable())
        GTEST_SKIP() << "this CPU has no eight-lane clippers";
    kelvo::Burn wide, narrow;
    for (kelvo::Burn* b : {&wide, &narrow}) {
        b->prepare(kRate, kPeriod);
        b->setAmount(0.4f, true);
    }
    narrow.wideClips = false;
    ASSERT_TRUE(wide.wideClips);
    constexpr int kLengths[] = {kPeriod, 5, 64, 1, 90};
    std::vector<float> l[2], r[2];
    for (auto* v : {&l[0], &l[1], &r[0], &r[1]})
        v->resize(90);
    long n = 0;
    for (int k = 0; n < 40000; ++k) {
        if (k == 30 || k == 300) {
            wide.setAmount(k == 30 ? 1.0f : 0.1f, false);
            narrow.setAmount(k == 30 ? 1.0f : 0.1f, false);
        }
        wide.control();
        narrow.control();
        const int m = kLengths[k % 5];
        const float level = (n / 7000) % 2 == 0 ? 0.8f : 0.003f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < m; ++i) {
                l[c][static_cast<std::size_t>(i)] = level * testSignal(n + i);
                r[c][static_cast<std::size_t>(i)] = 0.6f * level * testSignal(n + i + 29);
            }
        wide.processRun(l[0].data(), r[0].data(), m);
        narrow.processRun(l[1].data(), r[1].data(), m);
        for (int i = 0; i < m; ++i) {
            ASSERT_EQ(l[0][static_cast<std::size_t>(i)], l[1][static_cast<std::size_t>(i)]) << n + i;
            ASSERT_EQ(r[0][static_cast<std::size_t>(i)], r[1][static_cast<std::size_t>(i)]) << n + i;
        }
        n += m;
        ASSERT_EQ(wide.clippedCount, narrow.clippedCount) << n;
    }
    EXPECT_GT(wide.clippedCount, 0);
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

// Both channels of a tap read in one eight-lane vector (the CPU's choice above) give the
// bits of reading them four lanes at a time, through a haze and rate change and vibrato.
TEST(HazeChorusRun, WideAndNarrowReadsGiveTheSameSamples)
{
    if (!kelvo::HazeChorus::wideReadsAvailable())
        GTEST_SKIP() << "this CPU has no eight-lane chorus reads";
    kelvo::HazeChorus wide, narrow;
    narrow.wideReads = false;
    ASSERT_TRUE(wide.wideReads);
    for (kelvo::HazeChorus* c : {&wide, &narrow}) {
        c->prepare(kRate, kPeriod);
        c->setParams(0.9f, 1.3f, true);
        c->setVibrato(1.0f, true);
    }
    constexpr int kLengths[] = {kPeriod, 5, 27, 1, 13, 19, 2, 6};
    float inL[kPeriod], inR[kPeriod], out[2][2][kPeriod];
    long n = 0;
    double peak = 0.0;
    for (int k = 0; n < 48000; ++k) {
        if (k == 500)
            for (kelvo::HazeChorus* c : {&wide, &narrow})
                c->setParams(0.2f, 0.3f, false);
        wide.control();
        narrow.control();
        const int m = kLengths[k % 8];
        for (int i = 0; i < m; ++i) {
            inL[i] = testSignal(n + i);
            inR[i] = testSignal(n + i + 100);
        }
        wide.processRun(inL, inR, out[0][0], out[0][1], m);
        narrow.processRun(inL, inR, out[1][0], out[1][1], m);
        for (int i = 0; i < m; ++i, ++n)
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(out[0][c][i], out[1][c][i]) << n;
                peak = std::max(peak, static_cast<double>(std::fabs(out[0][c][i])));
            }
    }
    EXPECT_GT(peak, 0.05);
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

// The queue of candidates against a scan of the newest values (the values before the
// first push count as the fill), through ties, long falls and long rises.
template <int Capacity, bool Highest>
void checkSlidingExtreme(int span)
{
    kelvo::SlidingExtreme<Capacity, Highest> q;
    q.reset(-120.0f);
    std::vector<float> pushed;
    kelvo::XorShift32 rng{12345u + static_cast<std::uint32_t>(span)};
    float level = -60.0f;
    for (int t = 0; t < 6000; ++t) {
        const int phase = (t / 700) % 4; // falling, rising, noisy plateaus with ties, jumps
        if (phase == 0)
            level -= 0.25f;
        else if (phase == 1)
            level += 0.25f;
        else if (phase == 2)
            level = std::round(level + 3.0f * rng.nextBipolar());
        else
            level = -150.0f + 150.0f * rng.nextUnit();
        q.push(level);
        pushed.push_back(level);
        float expected = -120.0f;
        bool first = true;
        for (int i = 0; i < span; ++i) {
            const long k = static_cast<long>(pushed.size()) - 1 - i;
            const float v = k >= 0 ? pushed[static_cast<std::size_t>(k)] : -120.0f;
            if (first || (Highest ? v > expected : v < expected))
                expected = v;
            first = false;
        }
        ASSERT_EQ(q.extreme(span), expected) << "span " << span << " at " << t;
    }
}

TEST(SlidingExtremeRun, MatchesAScanOfTheNewestValues)
{
    for (int span : {1, 2, 23, 63, 126}) {
        checkSlidingExtreme<128, false>(span);
        checkSlidingExtreme<128, true>(span);
    }
    checkSlidingExtreme<1024, true>(226);
    checkSlidingExtreme<1024, true>(1022);
}

// The sweep of overlapping groups of four against a scan, for every length the gate's
// look-back can take and the smallest anywhere in the piece.
TEST(LowestOfRun, MatchesAScan)
{
    kelvo::XorShift32 rng{777u};
    float values[70];
    for (int n = 1; n <= 63; ++n) {
        for (int at = 0; at < n; ++at) {
            for (float& v : values)
                v = -100.0f * rng.nextUnit();
            values[at] = -150.0f;
            ASSERT_EQ(kelvo::lowestOf(values, n), *std::min_element(values, values + n)) << n << " " << at;
        }
    }
}

TEST(BloomGateDetectRun, MatchesDetectSampleBySample)
{
    kelvo::BloomGate run, ref;
    run.prepare(kRate, kPeriod);
    ref.prepare(kRate, kPeriod);
    long n0 = 0;
    for (int n : {1, 3, 4, 5, 31, 64, 65, 130, 7, 256}) {
        run.envelope = ref.envelope = 0.001f * static_cast<float>(n); // the smoother has somewhere to go
        std::vector<float> xL(static_cast<std::size_t>(n)), xR(xL), peak(xL), gate(xL);
        float largest = 0.0f;
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            xL[k] = 3.0f * testSignal(n0 + i);
            xR[k] = i % 7 == 0 ? 0.0f : -2.0f * testSignal(n0 + 3 * i);
            const float p = ref.detect(xL[k], xR[k]);
            largest = std::max(largest, p);
            ASSERT_EQ(p, std::max(std::fabs(xL[k]), std::fabs(xR[k])));
            peak[k] = p;
            gate[k] = ref.smoothedEnvelope;
        }
        std::vector<float> runPeak(xL.size()), runGate(xL.size());
        EXPECT_EQ(run.detectRun(xL.data(), xR.data(), runPeak.data(), runGate.data(), n), largest) << n;
        EXPECT_EQ(runPeak, peak) << n;
        EXPECT_EQ(runGate, gate) << n;
        EXPECT_EQ(run.peakBroad, ref.peakBroad) << n;
        EXPECT_EQ(run.peakHigh, ref.peakHigh) << n;
        EXPECT_EQ(run.hpL.ic1eq, ref.hpL.ic1eq) << n;
        EXPECT_EQ(run.hpR.ic2eq, ref.hpR.ic2eq) << n;
        run.control();
        ref.control();
        n0 += n;
    }
    EXPECT_GT(ref.levelDb, -20.0f); // the signal got through
}

TEST(FeedLoopRun, ProcessRunMatchesProcessThroughGlidesAndSaturation)
{
    kelvo::FeedLoop run, ref;
    run.prepare(kRate, kPeriod);
    ref.prepare(kRate, kPeriod);
    long n0 = 0;
    bool clipped = false;
    // Loop gains from nothing to far into the clipper and back, against one loud input.
    for (float target : {0.0f, 0.4f, 3.0f, 12.0f, 1.0f}) {
        for (kelvo::FeedLoop* f : {&run, &ref}) {
            f->loopGain.retarget(target, kPeriod);
            f->limitGain.retarget(1.0f - 0.02f * target, kPeriod);
        }
        for (int n : {kPeriod, 5, 3}) {
            std::vector<float> inL(static_cast<std::size_t>(n)), inR(inL), outL(inL), outR(inL), refL(inL), refR(inL);
            for (int i = 0; i < n; ++i) {
                inL[static_cast<std::size_t>(i)] = 4.0f * testSignal(n0 + i);
                inR[static_cast<std::size_t>(i)] = -3.0f * testSignal(n0 + 2 * i + 5);
            }
            for (std::size_t i = 0; i < inL.size(); ++i) {
                ref.process(inL[i], inR[i], refL[i], refR[i]);
                clipped = clipped || std::fabs(refL[i]) > 0.85f;
            }
            run.processRun(inL.data(), inR.data(), outL.data(), outR.data(), n);
            ASSERT_EQ(outL, refL) << target << " " << n;
            ASSERT_EQ(outR, refR) << target << " " << n;
            ASSERT_EQ(run.energy, ref.energy);
            ASSERT_EQ(run.loopGain.current, ref.loopGain.current);
            ASSERT_EQ(run.limitGain.current, ref.limitGain.current);
            ASSERT_EQ(run.hpStateR, ref.hpStateR);
            ASSERT_EQ(run.lpStateL, ref.lpStateL);
            n0 += n;
        }
    }
    EXPECT_TRUE(clipped);
    EXPECT_EQ(kelvo::FeedLoop::saturate(std::nanf("")), -0.8912509f);
}

// The shimmer's input low-pass stepped beside the feed loop (as the engine runs them, both
// on the loop outputs), and the rest of its run handing its outputs on, against each stage's
// own run: the same bits from both, for runs of every remainder of four, the longest and
// single samples, through moving gains.
TEST(FeedLoopRun, TheShimmerLowPassBesideItGivesBothStagesSamples)
{
    kelvo::FeedLoop fused, feed;
    auto fusedShimmer = std::make_unique<kelvo::ShimmerReturn>();
    auto shimmer = std::make_unique<kelvo::ShimmerReturn>();
    const kelvo::mapping::Voicing dusk = kelvo::mapping::voicingFor(3);
    for (kelvo::ShimmerReturn* s : {fusedShimmer.get(), shimmer.get()}) {
        s->prepare(kRate, kPeriod);
        s->setParams(0.8f, kelvo::Interval::fifth, 0.7f, kelvo::Mode::dusk, dusk, true);
    }
    fused.prepare(kRate, kPeriod);
    feed.prepare(kRate, kPeriod);
    static constexpr int kLengths[] = {32, 1, 5, 4, 3, 6, 7};
    float inL[kPeriod], inR[kPeriod], gate[kPeriod], lowL[kPeriod], lowR[kPeriod], out[2][4][kPeriod];
    long n = 0;
    double peak = 0.0;
    for (int k = 0; k < 400; ++k) {
        for (kelvo::FeedLoop* f : {&fused, &feed})
            f->loopGain.retarget(k % 50 < 25 ? 2.5f : 0.3f, kPeriod);
        fusedShimmer->control(4.0, 0.138);
        shimmer->control(4.0, 0.138);
        const int m = kLengths[k % 7];
        for (int i = 0; i < m; ++i) {
            inL[i] = 2.0f * testSignal(n + i);
            inR[i] = -testSignal(n + 2 * i + 3);
            gate[i] = 0.8f;
        }
        kelvo::SvfLanes lowPass = fusedShimmer->inputLowPass();
        fused.processRunBeside(inL, inR, out[0][0], out[0][1], lowL, lowR, m,
                               [&lowPass](kelvo::simd::F4 x) { return lowPass.lowPass(x); });
        fusedShimmer->keepInputLowPass(lowPass);
        // What the hand-on sees: each output as soon as it is written, every one once, in order.
        int handed = 0;
        float shimmerL[kPeriod], shimmerR[kPeriod];
        fusedShimmer->processLowPassedRunThen(lowL, lowR, gate, shimmerL, shimmerR, m, [&](int i, int count) {
            ASSERT_EQ(i, handed);
            for (int j = i; j < i + count; ++j) {
                out[0][2][j] = shimmerL[j];
                out[0][3][j] = shimmerR[j];
            }
            handed += count;
        });
        ASSERT_EQ(handed, m);
        feed.processRun(inL, inR, out[1][0], out[1][1], m);
        shimmer->processRun(inL, inR, gate, out[1][2], out[1][3], m);
        for (int i = 0; i < m; ++i, ++n)
            for (int c = 0; c < 4; ++c) {
                ASSERT_EQ(out[0][c][i], out[1][c][i]) << "sample " << n << " output " << c;
                peak = std::max(peak, static_cast<double>(std::fabs(out[0][c][i])));
            }
        ASSERT_EQ(fused.energy, feed.energy);
    }
    EXPECT_GT(peak, 0.05);
}

// The bloom detector split as the engine runs it, its peaks first and its high-pass and
// envelope smoother beside the shimmer's output high-pass, against detect sample by sample
// and the shimmer's run gated by those envelopes: the same bits, for runs of every
// remainder of four.
TEST(ShimmerReturnRun, DetectorBesideMatchesDetectAndTheGatedRun)
{
    auto fused = std::make_unique<kelvo::ShimmerReturn>();
    auto shimmer = std::make_unique<kelvo::ShimmerReturn>();
    const kelvo::mapping::Voicing dusk = kelvo::mapping::voicingFor(3);
    for (kelvo::ShimmerReturn* s : {fused.get(), shimmer.get()}) {
        s->prepare(kRate, kPeriod);
        s->setParams(0.8f, kelvo::Interval::fifth, 0.7f, kelvo::Mode::dusk, dusk, true);
    }
    kelvo::BloomGate split, ref;
    split.prepare(kRate, kPeriod);
    ref.prepare(kRate, kPeriod);
    static constexpr int kLengths[] = {32, 1, 5, 4, 3, 6, 7};
    float lowL[kPeriod], lowR[kPeriod], xL[kPeriod], xR[kPeriod], peak[kPeriod], gate[kPeriod];
    float out[2][2][kPeriod];
    long n = 0;
    double peakOut = 0.0;
    for (int k = 0; k < 300; ++k) {
        fused->control(4.0, 0.138);
        shimmer->control(4.0, 0.138);
        split.envelope = ref.envelope = k % 40 < 20 ? 0.9f : 0.1f; // the smoother has somewhere to go
        const int m = kLengths[k % 7];
        for (int i = 0; i < m; ++i) {
            lowL[i] = 2.0f * testSignal(n + i);
            lowR[i] = -testSignal(n + 2 * i + 3);
            xL[i] = 3.0f * testSignal(n + 5 * i + 1);
            xR[i] = i % 7 == 0 ? 0.0f : -2.0f * testSignal(n + 3 * i);
            const float p = ref.detect(xL[i], xR[i]);
            ASSERT_EQ(p, std::max(std::fabs(xL[i]), std::fabs(xR[i])));
            gate[i] = ref.smoothedEnvelope;
        }
        float largest = 0.0f;
        for (int i = 0; i < m; ++i)
            largest = std::max(largest, std::max(std::fabs(xL[i]), std::fabs(xR[i])));
        ASSERT_EQ(split.peakRun(xL, xR, peak, m), largest);
        for (int i = 0; i < m; ++i)
            ASSERT_EQ(peak[i], std::max(std::fabs(xL[i]), std::fabs(xR[i])));
        kelvo::BloomGate::Beside detector(split, xL, xR);
        int handed = 0;
        fused->processLowPassedRunBeside(lowL, lowR, out[0][0], out[0][1], m, detector, [&](int i, int count) {
            ASSERT_EQ(i, handed);
            handed += count;
        });
        detector.keep();
        ASSERT_EQ(handed, m);
        shimmer->processLowPassedRunThen(lowL, lowR, gate, out[1][0], out[1][1], m, [](int, int) {});
        for (int i = 0; i < m; ++i, ++n)
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(out[0][c][i], out[1][c][i]) << "sample " << n << " output " << c;
                peakOut = std::max(peakOut, static_cast<double>(std::fabs(out[0][c][i])));
            }
        ASSERT_EQ(split.smoothedEnvelope, ref.smoothedEnvelope) << n;
        ASSERT_EQ(split.peakBroad, ref.peakBroad) << n;
        ASSERT_EQ(split.peakHigh, ref.peakHigh) << n;
        ASSERT_EQ(split.hpL.ic1eq, ref.hpL.ic1eq) << n;
        ASSERT_EQ(split.hpR.ic2eq, ref.hpR.ic2eq) << n;
        if (k % 3 == 2) {
            split.control();
            ref.control();
        }
    }
    EXPECT_GT(peakOut, 0.05);
    EXPECT_GT(ref.levelHighDb, -60.0f); // the high band got through
}

// Steady cuts over runs of every length, the short ones and those longer than a piece
// included, single and paired, against the per-sample calls.
TEST(WhereFilterRun, RunsOfAnyLengthMatchProcess)
{
    kelvo::WhereFilter a, b, refA, refB;
    for (kelvo::WhereFilter* f : {&a, &b, &refA, &refB})
        f->prepare(kRate, kPeriod);
    for (kelvo::WhereFilter* f : {&a, &refA})
        f->setRange(300.0f, 5000.0f, true);
    for (kelvo::WhereFilter* f : {&b, &refB})
        f->setRange(90.0f, 12000.0f, true);
    long n0 = 0;
    for (int n : {1, 2, 3, 4, 5, 7, 37, 64, 65, 130, 2, 100}) {
        std::vector<float> aL(static_cast<std::size_t>(n)), aR(aL), bL(aL), bR(aL);
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            aL[k] = testSignal(n0 + i);
            aR[k] = testSignal(n0 + i + 11);
            bL[k] = -testSignal(n0 + 2 * i);
            bR[k] = 0.5f * testSignal(n0 + i + 5);
        }
        auto eaL = aL, eaR = aR, ebL = bL, ebR = bR;
        for (std::size_t i = 0; i < aL.size(); ++i) {
            refA.process(eaL[i], eaR[i]);
            refB.process(ebL[i], ebR[i]);
        }
        if (n % 2)
            kelvo::WhereFilter::processRunPair(a, aL.data(), aR.data(), b, bL.data(), bR.data(), n);
        else {
            a.processRun(aL.data(), aR.data(), n);
            b.processRun(bL.data(), bR.data(), n);
        }
        ASSERT_EQ(aL, eaL) << n;
        ASSERT_EQ(aR, eaR) << n;
        ASSERT_EQ(bL, ebL) << n;
        ASSERT_EQ(bR, ebR) << n;
        n0 += n;
    }
    EXPECT_NE(refA.hp1L.ic1eq, 0.0f);
}

// The two four-lane vectors of the cascades (the CPU's choice elsewhere) give the same bits
// as the eight-lane ones, for single and paired runs of any length.
TEST(WhereFilterRun, NarrowAndWideCascadesGiveTheSameSamples)
{
    if (!kelvo::WhereFilter::wideCascadeAvailable())
        GTEST_SKIP() << "this CPU has no eight-lane cascades";
    kelvo::WhereFilter filters[4]; // wide a, wide b, narrow a, narrow b
    for (kelvo::WhereFilter& f : filters)
        f.prepare(kRate, kPeriod);
    for (int j = 0; j < 4; ++j)
        filters[j].setRange(j % 2 == 0 ? 250.0f : 80.0f, j % 2 == 0 ? 4000.0f : 15000.0f, true);
    filters[2].wideCascade = filters[3].wideCascade = false;
    ASSERT_TRUE(filters[0].wideCascade && filters[1].wideCascade);
    long n0 = 0;
    for (int n : {4, 5, 37, 64, 65, 130, 3, 100, 6}) {
        std::vector<float> x[4][2];
        for (int j = 0; j < 4; ++j)
            for (int c = 0; c < 2; ++c) {
                x[j][c].resize(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i)
                    x[j][c][static_cast<std::size_t>(i)] = (j % 2 == 0 ? 1.0f : -0.6f) * testSignal(n0 + i + 7 * c);
            }
        for (int w = 0; w < 4; w += 2) {
            kelvo::WhereFilter& a = filters[w];
            kelvo::WhereFilter& b = filters[w + 1];
            if (n % 2) {
                kelvo::WhereFilter::processRunPair(a, x[w][0].data(), x[w][1].data(), b, x[w + 1][0].data(),
                                                   x[w + 1][1].data(), n);
            } else {
                a.processRun(x[w][0].data(), x[w][1].data(), n);
                b.processRun(x[w + 1][0].data(), x[w + 1][1].data(), n);
            }
        }
        for (int j = 0; j < 2; ++j)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(x[j][c], x[j + 2][c]) << n << " " << j << " " << c;
        n0 += n;
    }
    EXPECT_NE(filters[0].lp2L.ic1eq, 0.0f);
}

// Steady cuts part way through a fade-in or at a whole mix, over runs from shorter than the
// cascades' skew to several groups of samples, single and paired, in the four-lane and (where
// the CPU has them) eight-lane cascades, against the per-sample calls; two runs in a row, so
// that the states each run leaves behind count too.
TEST(WhereFilterRun, ShortAndFadingRunsMatchProcess)
{
    for (const bool wide : {false, true}) {
        if (wide && !kelvo::WhereFilter::wideCascadeAvailable())
            continue;
        for (const float mixA : {0.3f, 1.0f})
            for (const int n : {1, 4, 5, 6, 7, 9, 10, 11, 37})
                for (const bool paired : {false, true}) {
                    kelvo::WhereFilter f[4]; // a, b, reference a, reference b
                    for (int j = 0; j < 4; ++j) {
                        f[j].prepare(kRate, kPeriod);
                        f[j].setRange(j % 2 == 0 ? 300.0f : 90.0f, j % 2 == 0 ? 5000.0f : 12000.0f, true);
                        f[j].wideCascade = wide;
                    }
                    f[0].mix = f[2].mix = mixA;
                    std::vector<float> x[4][2]; // per filter, left and right
                    for (int j = 0; j < 4; ++j)
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < 2 * n; ++i)
                                x[j][c].push_back((j % 2 == 0 ? 1.0f : -0.7f) * testSignal(i + 5 * c + 3 * (j % 2)));
                    for (int run = 0; run < 2; ++run) {
                        float* p[4][2];
                        for (int j = 0; j < 4; ++j)
                            for (int c = 0; c < 2; ++c)
                                p[j][c] = x[j][c].data() + run * n;
                        for (int j = 2; j < 4; ++j)
                            for (int i = 0; i < n; ++i)
                                f[j].process(p[j][0][i], p[j][1][i]);
                        if (paired) {
                            kelvo::WhereFilter::processRunPair(f[0], p[0][0], p[0][1], f[1], p[1][0], p[1][1], n);
                        } else {
                            f[0].processRun(p[0][0], p[0][1], n);
                            f[1].processRun(p[1][0], p[1][1], n);
                        }
                    }
                    for (int j = 0; j < 2; ++j)
                        for (int c = 0; c < 2; ++c)
                            ASSERT_EQ(x[j][c], x[j + 2][c])
                                << "wide " << wide << " mix " << mixA << " n " << n << " paired " << paired;
                    EXPECT_EQ(f[0].mix, f[2].mix);
                    if (mixA < 1.0f) {
                        EXPECT_LT(f[0].mix, 1.0f); // still fading in: the crossfade ran sample by sample
                    }
                }
    }
}

// A quiet limiter's run form against its per-sample call: samples that do not drive it
// leave the signal alone and move only the envelope, bit for bit.
TEST(LimiterQuietRun, MatchesProcessWhileNothingDrivesIt)
{
    kelvo::WetLimiter wet, wetRef;
    kelvo::SumLimiter sum, sumRef;
    for (auto* l : {&wet, &wetRef})
        l->prepare(kRate);
    for (auto* l : {&sum, &sumRef})
        l->prepare(kRate);
    // One sample settles the release for no activity; a fresh limiter is not quiet yet.
    EXPECT_FALSE(wet.quiet());
    EXPECT_FALSE(sum.quiet());
    for (auto* l : {&wet, &wetRef}) {
        float x = 0.0f, y = 0.0f;
        l->process(x, y);
    }
    for (auto* l : {&sum, &sumRef}) {
        float x = 0.0f, y = 0.0f;
        l->process(0.0f, 0.0f, x, y);
    }
    sum.envelope = sumRef.envelope = 0.9f; // a release still on its way down
    long n0 = 0;
    for (int n : {4, 64, 12, 60}) {
        std::vector<float> peaks(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            float wL = 1.4f * testSignal(n0 + i), wR = -1.0f * testSignal(n0 + i + 9);
            peaks[k] = std::max(std::fabs(wL), std::fabs(wR));
            ASSERT_LE(peaks[k], wetRef.threshold);
            const float inL = wL, inR = wR;
            wetRef.process(wL, wR);
            ASSERT_EQ(wL, inL);
            ASSERT_EQ(wR, inR);
            // Dry and wet of one polarity that together stay under the ceiling.
            float sL = 0.5f * inL, sR = 0.5f * inR;
            sumRef.process(0.4f * inL, 0.4f * inR, sL, sR);
            ASSERT_EQ(sL, 0.5f * inL);
            ASSERT_EQ(sR, 0.5f * inR);
        }
        wet.quietRun(peaks.data(), n);
        sum.quietRun(n);
        ASSERT_EQ(wet.envelope, wetRef.envelope) << n;
        ASSERT_EQ(sum.envelope, sumRef.envelope) << n;
        ASSERT_TRUE(wetRef.quiet() && sumRef.quiet());
        n0 += n;
    }
    EXPECT_GT(wet.envelope, 0.5f);
    EXPECT_LT(sum.envelope, 0.9f);
    // A sample over the threshold starts limiting: no longer quiet.
    float x = 0.95f, y = 0.0f;
    wetRef.process(x, y);
    EXPECT_FALSE(wetRef.quiet());
    EXPECT_LT(x, 0.95f);
}

// Loud input against limiters at rest: the engine's blocks of four for quiet limiters must
// hand over to the per-sample form at the very sample the limiting starts, whichever
// limiter and channel it starts in, with the tint that runs in those blocks where it is
// settled. Blocks of one sample never take that path; blocks of 32 take it for every sample.
TEST(EngineLimiterRun, BlocksOfFourHandOverToThePerSampleLimitersExactly)
{
    struct Case {
        float mix, left, right; // dry/wet mix and the amplitudes of the two input channels
        float peakAbove; // the output peak that shows the limiting had work to do
        float tint = 0.0f;
    };
    const Case cases[] = {{0.3f, 1.05f, 0.2f, 0.95f},
                          {0.3f, 0.2f, 1.05f, 0.95f},
                          {1.0f, 1.0f, 1.0f, 0.9f},
                          {0.6f, 0.9f, 0.7f, 0.9f, 0.7f}};
    for (const Case& c : cases) {
        std::vector<float> l(256 * 100), r(l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            l[i] = c.left * static_cast<float>(std::sin(0.031 * static_cast<double>(i)));
            r[i] = c.right * static_cast<float>(std::sin(0.017 * static_cast<double>(i) + 1.0));
        }
        std::vector<float> outL[3] = {l, l, l}, outR[3] = {r, r, r};
        const int blocks[3] = {256, 32, 1}; // the last one the reference
        for (int b = 0; b < 3; ++b) {
            auto e = std::make_unique<kelvo::Engine>();
            e->prepare(kRate, 256);
            kelvo::Params p;
            p.burn = 1.0f;
            p.mix = c.mix;
            p.tint = c.tint;
            for (std::size_t off = 0; off < l.size(); off += static_cast<std::size_t>(blocks[b])) {
                e->setParams(p);
                e->process(outL[b].data() + off, outR[b].data() + off, blocks[b]);
            }
        }
        float peak = 0.0f;
        for (int b = 0; b < 2; ++b)
            for (std::size_t i = 0; i < l.size(); ++i) {
                ASSERT_EQ(outL[b][i], outL[2][i]) << c.mix << " " << c.left << " " << blocks[b] << " at " << i;
                ASSERT_EQ(outR[b][i], outR[2][i]) << c.mix << " " << c.left << " " << blocks[b] << " at " << i;
                peak = std::max({peak, std::fabs(outL[b][i]), std::fabs(outR[b][i])});
            }
        EXPECT_GT(peak, c.peakAbove) << c.mix << " " << c.left;
    }
}

// The verb bus's tone, bells and side high-pass in one pass of four lanes against the three
// filters one after the other, sample by sample, over runs of every length from one up: the
// lanes that run behind must start and finish each run exactly, in either encoding.
TEST(VerbToneRun, MatchesToneBellAndSideHighPassInTurn)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        kelvo::SvfTPT bell[2][2], hp[2][2]; // [run, reference][left/right or first/second section]
        for (int v = 0; v < 2; ++v) {
            for (kelvo::SvfTPT& b : bell[v])
                b.design(300.0, 1.7, kRate);
            hp[v][0].design(120.0, kelvo::SvfTPT::kButterworth4a, kRate);
            hp[v][1].design(120.0, kelvo::SvfTPT::kButterworth4b, kRate);
        }
        const float bellGain = -0.5f, poleStep = 1e-4f;
        float pole[2] = {0.2f, 0.2f}, toneL[2] = {0.0f, 0.0f}, toneR[2] = {0.0f, 0.0f};
        long n0 = 0;
        for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 1, 13, 2, 64}) {
            std::vector<float> l(static_cast<std::size_t>(n)), r(l), side(l.size(), 9.0f);
            for (int i = 0; i < n; ++i) {
                l[static_cast<std::size_t>(i)] = 2.0f * testSignal(n0 + i);
                r[static_cast<std::size_t>(i)] = i % 5 == 0 ? 0.0f : -1.5f * testSignal(n0 + 3 * i + 1);
            }
            std::vector<float> refL(l), refR(r), refSide(l);
            for (std::size_t i = 0; i < l.size(); ++i) {
                pole[1] += poleStep;
                toneL[1] = (1.0f + pole[1]) * refL[i] - pole[1] * toneL[1];
                toneR[1] = (1.0f + pole[1]) * refR[i] - pole[1] * toneR[1];
                refL[i] = bell[1][0].bell(toneL[1], bellGain);
                refR[i] = bell[1][1].bell(toneR[1], bellGain);
                refSide[i] = hp[1][1].highPass(hp[1][0].highPass(refL[i] - refR[i]));
            }
            kelvo::toneBellSideRun(pole[0], poleStep, toneL[0], toneR[0], bell[0][0], bell[0][1], bellGain, hp[0][0],
                                   hp[0][1], l.data(), r.data(), side.data(), n, wide);
            ASSERT_EQ(l, refL) << n;
            ASSERT_EQ(r, refR) << n;
            ASSERT_EQ(side, refSide) << n;
            ASSERT_EQ(pole[0], pole[1]);
            ASSERT_EQ(toneR[0], toneR[1]);
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(bell[0][k].ic1eq, bell[1][k].ic1eq) << n;
                ASSERT_EQ(hp[0][k].ic1eq, hp[1][k].ic1eq) << n;
                ASSERT_EQ(hp[0][k].ic2eq, hp[1][k].ic2eq) << n;
            }
            n0 += n;
        }
        EXPECT_NE(hp[1][1].ic2eq, 0.0f); // the side signal reached the second section
    }
}

// With the band cut in, the bus runs the tone and bells, then the cut, then the side
// high-pass with its second section behind the first: against each filter in turn, sample by
// sample, over runs of every short length, where the lanes that run behind start and finish.
TEST(VerbToneRun, WithTheBandCutMatchesEachFilterInTurn)
{
    kelvo::VerbBus bus[2]; // [run, reference]
    kelvo::WhereFilter cut[2];
    for (int v = 0; v < 2; ++v) {
        bus[v].prepare(kRate);
        cut[v].prepare(kRate, kPeriod);
        cut[v].setRange(300.0f, 5000.0f, true);
    }
    const float poleStep = 1e-4f;
    float pole[2] = {0.2f, 0.2f}, toneL[2] = {0.0f, 0.0f}, toneR[2] = {0.0f, 0.0f};
    long n0 = 0;
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 1, 13, 2, 64}) {
        for (kelvo::WhereFilter& c : cut)
            c.control();
        ASSERT_TRUE(cut[0].enabled);
        std::vector<float> l(static_cast<std::size_t>(n)), r(l), side(l.size(), 9.0f);
        for (int i = 0; i < n; ++i) {
            l[static_cast<std::size_t>(i)] = 2.0f * testSignal(n0 + i);
            r[static_cast<std::size_t>(i)] = i % 5 == 0 ? 0.0f : -1.5f * testSignal(n0 + 3 * i + 1);
        }
        std::vector<float> refL(l), refR(r), refSide(l);
        bus[0].process(kelvo::Fdn::Tone{pole[0], poleStep, toneL[0], toneR[0]}, cut[0], l.data(), r.data(), side.data(),
                       n);
        kelvo::VerbBus& ref = bus[1];
        for (std::size_t i = 0; i < l.size(); ++i) {
            pole[1] += poleStep;
            toneL[1] = (1.0f + pole[1]) * refL[i] - pole[1] * toneL[1];
            toneR[1] = (1.0f + pole[1]) * refR[i] - pole[1] * toneR[1];
            refL[i] = ref.bellL.bell(toneL[1], ref.bellGain);
            refR[i] = ref.bellR.bell(toneR[1], ref.bellGain);
            cut[1].process(refL[i], refR[i]);
            refSide[i] = ref.sideHighPass2.highPass(ref.sideHighPass1.highPass(refL[i] - refR[i]));
        }
        ASSERT_EQ(l, refL) << n;
        ASSERT_EQ(r, refR) << n;
        ASSERT_EQ(side, refSide) << n;
        ASSERT_EQ(toneL[0], toneL[1]);
        ASSERT_EQ(bus[0].sideHighPass1.ic2eq, ref.sideHighPass1.ic2eq) << n;
        ASSERT_EQ(bus[0].sideHighPass2.ic1eq, ref.sideHighPass2.ic1eq) << n;
        ASSERT_EQ(bus[0].sideHighPass2.ic2eq, ref.sideHighPass2.ic2eq) << n;
        n0 += n;
    }
    EXPECT_NE(bus[1].sideHighPass2.ic2eq, 0.0f); // the side signal reached the second section
}

// Dry samples that are not finite, of either sign and against wet samples of either sign, in
// blocks of four for quiet limiters: the output matches blocks of one sample, which the
// per-sample limiters take (they count such a dry sample as 0).
TEST(EngineLimiterRun, DrySamplesThatAreNotFiniteMatchThePerSampleLimiters)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> l(256 * 40), r(l.size());
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.3f * static_cast<float>(std::sin(0.031 * static_cast<double>(i)));
        r[i] = 0.3f * static_cast<float>(std::sin(0.017 * static_cast<double>(i) + 1.0));
    }
    // Well into the run, where the wet signal is under way, of both signs.
    for (std::size_t at : {6000u, 6101u, 6202u, 6303u, 8000u, 8401u})
        l[at] = at % 2 == 0 ? inf : -inf;
    for (std::size_t at : {7002u, 7505u, 9000u})
        r[at] = std::nanf("");
    std::vector<float> outL[2] = {l, l}, outR[2] = {r, r};
    const int blocks[2] = {256, 1};
    for (int b = 0; b < 2; ++b) {
        auto e = std::make_unique<kelvo::Engine>();
        e->prepare(kRate, 256);
        kelvo::Params p;
        p.mix = 0.4f;
        for (std::size_t off = 0; off < l.size(); off += static_cast<std::size_t>(blocks[b])) {
            e->setParams(p);
            e->process(outL[b].data() + off, outR[b].data() + off, blocks[b]);
        }
    }
    const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    int notFinite = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_TRUE(same(outL[0][i], outL[1][i])) << i << " " << outL[0][i] << " " << outL[1][i];
        ASSERT_TRUE(same(outR[0][i], outR[1][i])) << i << " " << outR[0][i] << " " << outR[1][i];
        notFinite += std::isfinite(outL[0][i]) && std::isfinite(outR[0][i]) ? 0 : 1;
    }
    EXPECT_EQ(notFinite, 9); // the dry path passes them as they are, and only them
    EXPECT_GT(std::fabs(outL[0][l.size() - 100]), 0.0f);
}

// The feed loop's gain law, worked out in power ratios, against the law in decibels as it
// reads: the loss floor and the room the shimmer leaves below -1 dB, the smaller of the two,
// over the network's power scale, times the square root of the feed.
TEST(FeedLoopLaw, PowerRatiosMatchTheLawInDecibels)
{
    struct Case {
        double t60, meanDelay, path;
        float haze, shimmerDb, gate, rate;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {4.0, 0.05, 0.12, 0.45f, -inf, 0.5f, 0.4f}, // no shimmer
        {12.0, 0.05, 0.02, 1.0f, -20.0f, 1.0f, 0.4f}, // the floor is the smaller
        {12.0, 0.05, 0.02, 1.0f, -3.0f, 0.8f, 0.4f}, // the shimmer's room is the smaller
        {4.0, 0.2, 0.5, 1.0f, -0.5f, 1.0f, 2.05f}, // no room left: -40 dB
        {0.5, 0.004, 0.12, 0.0f, 0.0f, 0.0005f, 0.05f}, // a gate too low to count
        {4.0, 0.05, 0.12, 0.45f, inf, 1.0f, 0.8f}, // a shimmer level that is not finite
    };
    for (float feed : {0.3f, 1.0f}) {
        for (const Case& c : cases) {
            kelvo::FeedLoop f;
            f.prepare(kRate, kPeriod);
            f.setParams(feed, true);
            f.control(-120.0f, c.t60, c.meanDelay, c.path, 0.8f, c.haze, c.shimmerDb, c.gate, c.rate);
            const double H = c.gate;
            const double r = std::clamp(static_cast<double>(c.rate), 0.05, 2.05);
            const double M =
                c.rate <= 0.8f ? 0.45 : 0.45 + 0.45 * std::min(1.0, std::log2(c.rate / 0.8) / 1.3575519710604929);
            const double N = std::max(0.0, std::min(std::sqrt(r / 0.4), 1.0) * c.haze / M);
            const double perPass = 60.0 * c.path / (1.5 * c.t60);
            const double P = std::cbrt(std::pow(perPass, 3.0) + std::pow(16.0 - 13.0 * std::min(N, 1.0), 3.0));
            const double J =
                H < 0.001 || !std::isfinite(c.shimmerDb) ? -inf : 20.0 * std::log10(std::min(H, 1.0)) + c.shimmerDb;
            const double S = 0.7943282347242815 - std::pow(10.0, J / 10.0);
            const double U = S > 1e-4 ? 10.0 * std::log10(S) : -40.0;
            const double F = std::pow(10.0, -3.0 * c.meanDelay / c.t60);
            const double scale = std::sqrt(0.25 / (1.0 - F * F)) * 0.8;
            const double expected = std::pow(10.0, std::min(U, -P) / 20.0) * std::sqrt(feed) / scale * f.duckGain;
            EXPECT_NEAR(f.loopGain.target, expected, 2e-7 * expected) << feed << " " << c.shimmerDb << " " << c.gate;
            EXPECT_GT(f.loopGain.target, 0.0f);
        }
    }
}

// The runs compiled in AVX's encoding (the CPU's choice above) against the plain four-lane
// forms: the same operations, so the same bits, through level, interval and gain changes.
TEST(WideEncodings, ShimmerReturnRunsGiveThePlainFormsSamples)
{
    if (!kelvo::cpuHasWideKernels())
        GTEST_SKIP() << "this CPU has no AVX";
    auto wide = std::make_unique<kelvo::ShimmerReturn>();
    auto plain = std::make_unique<kelvo::ShimmerReturn>();
    plain->wideKernels = false;
    ASSERT_TRUE(wide->wideKernels);
    const kelvo::mapping::Voicing dusk = kelvo::mapping::voicingFor(3), day = kelvo::mapping::voicingFor(1);
    for (kelvo::ShimmerReturn* s : {wide.get(), plain.get()}) {
        s->prepare(kRate, kPeriod);
        s->setParams(0.8f, kelvo::Interval::fifth, 0.5f, kelvo::Mode::dusk, dusk, true);
    }
    float inL[kPeriod], inR[kPeriod], gate[kPeriod], out[2][2][kPeriod];
    long n = 0;
    double peak = 0.0;
    for (int k = 0; n < 24000; ++k) {
        if (k == 300)
            for (kelvo::ShimmerReturn* s : {wide.get(), plain.get()})
                s->setParams(0.3f, kelvo::Interval::octave, 1.0f, kelvo::Mode::day, day, false);
        const int m = std::min(kPeriod, kRunLengths[k % 7]);
        for (int i = 0; i < m; ++i) {
            inL[i] = testSignal(n + i);
            inR[i] = -testSignal(n + 2 * i + 3);
            gate[i] = 0.5f + 0.5f * std::sin(0.001f * static_cast<float>(n + i));
        }
        wide->control(4.0, 0.138);
        plain->control(4.0, 0.138);
        wide->processRun(inL, inR, gate, out[0][0], out[0][1], m);
        plain->processRun(inL, inR, gate, out[1][0], out[1][1], m);
        for (int i = 0; i < m; ++i, ++n)
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(out[0][c][i], out[1][c][i]) << n;
                peak = std::max(peak, static_cast<double>(std::fabs(out[0][c][i])));
            }
    }
    EXPECT_GT(peak, 0.01);
}

// The diffuser's eight-sample mixes (the CPU's choice above) against its four-sample ones:
// the same bits for runs of every remainder of eight, with shared and with distinct inputs.
TEST(WideEncodings, DiffuserRunsGiveThePlainFormsSamples)
{
    if (!kelvo::cpuHasWideKernels())
        GTEST_SKIP() << "this CPU has no AVX";
    auto wide = std::make_unique<kelvo::Diffuser>();
    auto plain = std::make_unique<kelvo::Diffuser>();
    plain->wideKernels = false;
    ASSERT_TRUE(wide->wideKernels);
    for (auto* d : {wide.get(), plain.get()}) {
        d->prepare(kRate);
        d->setBell(0.6, true);
        d->reset();
    }
    constexpr int kStride = kelvo::Diffuser::kMaxRun;
    const int lengths[] = {8, 64, 1, 12, 15, 9, 63, 16, 5, 24, 7};
    kelvo::XorShift32 rng{0x5eed5u};
    double peak = 0.0;
    for (int r = 0; r < 1500; ++r) {
        const int len = lengths[r % 11];
        float x[8][kStride], lanes[2][8 * kStride];
        for (int k = 0; k < 8; ++k)
            for (int i = 0; i < len; ++i)
                x[k][i] = 0.4f * rng.nextBipolar();
        const bool shared = r % 2 == 0; // mid and side to four lanes each, as the engine feeds them
        const float* in[8];
        for (int k = 0; k < 8; ++k)
            in[k] = x[shared ? k & 1 : k];
        wide->processRun(in, lanes[0], kStride, len);
        plain->processRun(in, lanes[1], kStride, len);
        for (int k = 0; k < 8; ++k)
            for (int i = 0; i < len; ++i) {
                ASSERT_EQ(lanes[0][k * kStride + i], lanes[1][k * kStride + i]) << r << " lane " << k;
                peak = std::max(peak, static_cast<double>(std::fabs(lanes[0][k * kStride + i])));
            }
    }
    EXPECT_GT(peak, 0.05);
}

TEST(WideEncodings, FeedLoopAndVerbBusRunsGiveThePlainFormsSamples)
{
    if (!kelvo::cpuHasWideKernels())
        GTEST_SKIP() << "this CPU has no AVX";
    kelvo::FeedLoop wide, plain;
    plain.wideKernels = false;
    ASSERT_TRUE(wide.wideKernels);
    wide.prepare(kRate, kPeriod);
    plain.prepare(kRate, kPeriod);
    kelvo::SvfTPT bell[2][2], hp[2][2]; // [wide, plain][left/right or first/second section]
    for (int v = 0; v < 2; ++v) {
        for (kelvo::SvfTPT& b : bell[v])
            b.design(300.0, 1.7, kRate);
        hp[v][0].design(120.0, kelvo::SvfTPT::kButterworth4a, kRate);
        hp[v][1].design(120.0, kelvo::SvfTPT::kButterworth4b, kRate);
    }
    float pole[2] = {0.2f, 0.2f}, toneL[2] = {}, toneR[2] = {};
    long n0 = 0;
    // Loop gains from nothing into the clipper and back.
    for (float target : {0.0f, 0.4f, 3.0f, 12.0f, 1.0f}) {
        for (kelvo::FeedLoop* f : {&wide, &plain}) {
            f->loopGain.retarget(target, kPeriod);
            f->limitGain.retarget(1.0f - 0.02f * target, kPeriod);
        }
        for (int n : {kPeriod, 5, 3, 1, 2, 8}) {
            std::vector<float> inL(static_cast<std::size_t>(n)), inR(inL);
            for (int i = 0; i < n; ++i) {
                inL[static_cast<std::size_t>(i)] = 4.0f * testSignal(n0 + i);
                inR[static_cast<std::size_t>(i)] = -3.0f * testSignal(n0 + 2 * i + 5);
            }
            std::vector<float> l[2] = {inL, inL}, r[2] = {inR, inR}, side[2] = {inL, inL};
            wide.processRun(inL.data(), inR.data(), l[0].data(), r[0].data(), n);
            plain.processRun(inL.data(), inR.data(), l[1].data(), r[1].data(), n);
            ASSERT_EQ(l[0], l[1]) << target << " " << n;
            ASSERT_EQ(r[0], r[1]) << target << " " << n;
            ASSERT_EQ(wide.energy, plain.energy);
            for (int v = 0; v < 2; ++v)
                kelvo::toneBellSideRun(pole[v], 1e-4f, toneL[v], toneR[v], bell[v][0], bell[v][1], -0.5f, hp[v][0],
                                       hp[v][1], l[v].data(), r[v].data(), side[v].data(), n, v == 0);
            ASSERT_EQ(l[0], l[1]) << target << " " << n;
            ASSERT_EQ(r[0], r[1]) << target << " " << n;
            ASSERT_EQ(side[0], side[1]) << target << " " << n;
            n0 += n;
        }
    }
    EXPECT_NE(hp[0][1].ic2eq, 0.0f);
    EXPECT_EQ(hp[0][1].ic2eq, hp[1][1].ic2eq);
}

TEST(WideEncodings, HarmonyDuckAndAntiAliasRunsGiveThePlainFormsSamples)
{
    if (!kelvo::cpuHasWideKernels())
        GTEST_SKIP() << "this CPU has no AVX";
    const kelvo::mapping::Voicing dusk = kelvo::mapping::voicingFor(3);
    HarmonyPair pair(0.9f, kelvo::Interval::fifth, dusk);
    kelvo::Harmony& wide = pair.run;
    kelvo::Harmony& plain = pair.single;
    plain.wideKernels = false;
    ASSERT_TRUE(wide.wideKernels);
    std::vector<float> x(kelvo::Harmony::kMaxRun), out[2][3];
    for (auto& o : out)
        for (auto& v : o)
            v.assign(x.size(), 0.0f);
    long n = 0;
    for (int k = 0; n < 30000; ++k) {
        if (k == 400)
            pair.moveTo(0.0f, kelvo::Interval::fifth, dusk); // down to advancing without output
        const int m = kRunLengths[k % 7];
        for (int i = 0; i < m; ++i) // bursts with silent gaps: attacks, releases and the duck
            x[static_cast<std::size_t>(i)] = (n + i) % 6000 < 2500 ? testSignal(n + i) : 0.0f;
        kelvo::Harmony* const h[2] = {&wide, &plain};
        for (int v = 0; v < 2; ++v) {
            if (h[v]->isActive())
                h[v]->processRun(x.data(), out[v][0].data(), out[v][1].data(), out[v][2].data(), m);
            else
                h[v]->advanceRun(x.data(), m);
        }
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(out[0][c], out[1][c]) << n;
        ASSERT_EQ(wide.duck, plain.duck) << n;
        ASSERT_EQ(wide.envSlow, plain.envSlow) << n;
        ASSERT_EQ(wide.upLowPass.ic1eq, plain.upLowPass.ic1eq) << n;
        ASSERT_EQ(wide.otherLowPass.ic2eq, plain.otherLowPass.ic2eq) << n;
        n += m;
    }
    EXPECT_FALSE(wide.isActive());
    EXPECT_NE(wide.upLowPass.ic1eq, 0.0f);
}

// The whole engine on the plain forms against the CPU's choice, every stage on and the
// parameters moving: the same bits.
TEST(WideEncodings, EngineOnPlainKernelsGivesTheSameSamples)
{
    if (!kelvo::cpuHasWideKernels())
        GTEST_SKIP() << "this CPU has no AVX";
    kelvo::Params p;
    p.mode = 3;
    p.choir = 0.8f;
    p.breathe = 0.5f;
    p.burn = 0.5f;
    p.bloom = 0.7f;
    p.feed = 0.6f;
    p.haze = 0.6f;
    p.lowCutHz = 120.0f;
    p.highCutHz = 12000.0f;
    p.hazeLowCutHz = 100.0f;
    p.hazeHighCutHz = 14000.0f;
    auto wide = std::make_unique<kelvo::Engine>();
    auto plain = std::make_unique<kelvo::Engine>();
    for (auto* e : {wide.get(), plain.get()})
        e->prepare(kRate, 512);
    plain->useWideKernels(false);
    constexpr int kBlock = 37;
    std::vector<float> l[2], r[2];
    double peak = 0.0;
    for (long n0 = 0; n0 < 36000; n0 += kBlock) {
        kelvo::Params q = p;
        if (n0 > 12000) {
            q.haze = 0.95f;
            q.rateHz = 1.7f;
            q.choir = 0.2f;
            q.interval = 1;
            q.mode = 1;
        }
        for (int v = 0; v < 2; ++v) {
            l[v].resize(kBlock);
            r[v].resize(kBlock);
            for (int i = 0; i < kBlock; ++i) {
                l[v][static_cast<std::size_t>(i)] = n0 < 20000 ? testSignal(n0 + i) : 0.0f;
                r[v][static_cast<std::size_t>(i)] = n0 < 20000 ? -testSignal(n0 + 2 * i + 1) : 0.0f;
            }
            kelvo::Engine* e = v == 0 ? wide.get() : plain.get();
            e->setParams(q);
            e->process(l[v].data(), r[v].data(), kBlock);
        }
        ASSERT_EQ(l[0], l[1]) << n0;
        ASSERT_EQ(r[0], r[1]) << n0;
        for (float x : l[0])
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
    }
    EXPECT_GT(peak, 0.05);
}

} // namespace
