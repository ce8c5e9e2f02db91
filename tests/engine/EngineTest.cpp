/*
 * Exercises Engine through its public calls: prepare, setParams and process on split stereo
 * buffers, plus reset, isIdle, the meters and the tail, block and control getters. Helpers build
 * engines on the heap, fill deterministic noise bursts and run a buffer in fixed blocks,
 * optionally re-sending parameters before each block as a host would. Most tests compare outputs
 * bit for bit between engines fed differently (block size, reset, one changed value, bad samples);
 * others check sleep on silence, dry/wet and bypass gains, the output ceiling, DC removal, meters,
 * the floating-point mode and that processing allocates nothing.
 */
#include "engine/Engine.h"
#include "engine/ParamTable.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using kelvo::Engine;
using kelvo::Params;

constexpr double kRate = 48000.0;

struct Stereo {
    std::vector<float> l, r;
    explicit Stereo(std::size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
    std::size_t size() const { return l.size(); }
};

// Prepares before applying the parameters, the order every test keeps.
std::unique_ptr<Engine> makeEngine(const Params& p = {}, double rate = kRate, int maxBlock = 512)
{
    auto e = std::make_unique<Engine>();
    e->prepare(rate, maxBlock);
    e->setParams(p);
    return e;
}

// A short decaying noise burst: enough to excite every stage.
Stereo burst(std::size_t n, std::size_t burstLength = 4800, float level = 0.5f)
{
    Stereo s(n);
    std::uint32_t seed = 12345u;
    for (std::size_t i = 0; i < std::min(n, burstLength); ++i) {
        // A linear congruential step; seed >> 8 keeps 24 bits, so dividing by 2^23 and subtracting
        // 1 gives a value in [−1, 1) before scaling by level.
        seed = seed * 1664525u + 1013904223u;
        const float v = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * level;
        s.l[i] = v;
        s.r[i] = -0.5f * v;
    }
    return s;
}

void run(Engine& e, Stereo& s, int block, const Params* p = nullptr)
{
    // The last block may be shorter than block; with p set, parameters are re-applied before each
    // block.
    for (std::size_t off = 0; off < s.size(); off += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), s.size() - off));
        if (p)
            e.setParams(*p);
        e.process(s.l.data() + off, s.r.data() + off, n);
    }
}

Params everythingOn(std::uint32_t mode)
{
    Params p;
    p.choir = 1.0f;
    p.burn = 1.0f;
    p.breathe = 1.0f;
    p.bloom = 1.0f;
    p.feed = 1.0f;
    p.mode = mode;
    p.lowCutHz = 200.0f;
    p.highCutHz = 8000.0f;
    p.hazeLowCutHz = 150.0f;
    p.hazeHighCutHz = 9000.0f;
    return p;
}

TEST(EngineSleep, SilenceGivesExactZerosAndStaysAsleep)
{
    auto e = makeEngine();
    Stereo s(48000);
    // One second of digital silence in 256-sample blocks: every output sample must be exactly
    // zero, not merely tiny.
    run(*e, s, 256);
    for (std::size_t i = 0; i < s.size(); ++i) {
        ASSERT_EQ(s.l[i], 0.0f) << i;
        ASSERT_EQ(s.r[i], 0.0f) << i;
    }
    EXPECT_TRUE(e->isIdle());
}

TEST(EngineSleep, WakeThresholdIsOneNanoFullScale)
{
    struct Case {
        float sample;
        bool wakes;
    };
    // The wake threshold lies between 5e-10 and 2e-9 in magnitude, and the negative case checks
    // that sign does not matter.
    for (const Case c : {Case{2e-9f, true}, Case{5e-10f, false}, Case{-2e-9f, true}}) {
        auto e = makeEngine();
        Stereo s(64);
        s.l[10] = c.sample;
        e->process(s.l.data(), s.r.data(), 64);
        EXPECT_EQ(!e->isIdle(), c.wakes) << c.sample;
    }
}

TEST(EngineSleep, FallsAsleepAfterTheTailOnceTheNetworkIsQuiet)
{
    for (const float choir : {0.0f, 1.0f}) {
        Params p;
        p.decay = 0.5f;
        p.choir = choir;
        auto e = makeEngine(p);
        Stereo s(static_cast<std::size_t>(kRate * 20));
        s.l[0] = 0.5f;
        std::size_t sleptAt = 0;
        // The loop stops after the first block at whose end the engine reports idle; sleptAt is
        // that block's end.
        for (std::size_t off = 0; off < s.size() && sleptAt == 0; off += 256) {
            e->process(s.l.data() + off, s.r.data() + off, 256);
            if (e->isIdle())
                sleptAt = off + 256;
        }
        ASSERT_GT(sleptAt, 0u) << "never slept, choir " << choir;
        // Never before the tail count, and not long after it for a 0.5 s decay.
        EXPECT_GE(sleptAt, static_cast<std::size_t>(e->getTailSamples())) << choir;
        // Twelve seconds at 48 kHz is 576000 samples, the upper bound for a 0.5 s decay.
        EXPECT_LT(sleptAt, static_cast<std::size_t>(kRate * 12)) << choir;
        // Asleep means the wet output is exactly zero again.
        Stereo quiet(1024);
        e->process(quiet.l.data(), quiet.r.data(), 1024);
        for (std::size_t i = 0; i < quiet.size(); ++i)
            ASSERT_EQ(quiet.l[i], 0.0f);
    }
}

TEST(EngineDeterminism, BlockSizesAndChunkingGiveIdenticalOutput)
{
    const Params p = everythingOn(3);
    // The reference runs 4096-sample blocks on an engine prepared for 4096; each case below must
    // reproduce it bit for bit.
    Stereo reference = burst(48000);
    auto ref = makeEngine(p, kRate, 4096);
    run(*ref, reference, 4096, &p);

    // Host blocks smaller than, equal to and larger than the prepared chunk.
    for (const auto& [maxBlock, block] : std::vector<std::pair<int, int>>{{512, 4096}, {64, 1}, {256, 777}, {1, 33}}) {
        // 777 does not divide 48000, so that run also ends on a short block.
        Stereo s = burst(48000);
        auto e = makeEngine(p, kRate, maxBlock);
        run(*e, s, block, &p);
        for (std::size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(s.l[i], reference.l[i]) << maxBlock << "/" << block << " at " << i;
            ASSERT_EQ(s.r[i], reference.r[i]) << maxBlock << "/" << block << " at " << i;
        }
    }
}

// A settled tint may run through a chunk in pieces, a moving one never does: with the tint
// changed halfway, every block size gives the bits of one-sample blocks.
TEST(EngineDeterminism, TintGivesTheSameOutputInEveryBlockSize)
{
    Params p;
    p.tint = 0.6f;
    Params q = p;
    q.tint = -0.8f;
    const auto render = [&](int block) {
        Stereo s = burst(25600);
        // The engine is prepared with maxBlock equal to the block size; the switch at 12800 falls
        // after 400, 128 and 25 whole blocks of 32, 100 and 512.
        auto e = makeEngine(p, kRate, block);
        for (std::size_t off = 0; off < s.size(); off += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), s.size() - off));
            e->setParams(off < 12800 ? p : q); // a block border in every size
            e->process(s.l.data() + off, s.r.data() + off, n);
        }
        return s;
    };
    const Stereo reference = render(1);
    for (int block : {32, 100, 512}) {
        const Stereo s = render(block);
        for (std::size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(s.l[i], reference.l[i]) << block << " at " << i;
            ASSERT_EQ(s.r[i], reference.r[i]) << block << " at " << i;
        }
    }
}

TEST(EngineDeterminism, ResetGivesTheSameOutputAsAFreshEngine)
{
    const Params p = everythingOn(2);
    auto fresh = makeEngine(p);
    Stereo a = burst(24000);
    run(*fresh, a, 256, &p);

    auto reused = makeEngine(p);
    // The warm-up is louder (0.9) and longer than the measured burst and uses 300-sample blocks,
    // so reset must clear state a fresh engine never held.
    Stereo warmup = burst(30000, 30000, 0.9f);
    run(*reused, warmup, 300, &p);
    reused->reset();
    Stereo b = burst(24000);
    run(*reused, b, 256, &p);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a.l[i], b.l[i]) << i;
        ASSERT_EQ(a.r[i], b.r[i]) << i;
    }
}

// The hand-off tells each stage only of the values it depends on: every value, moved on its
// own while the sound runs, must still change what is heard.
TEST(EngineHandOff, EachValueMovedAloneChangesTheSound)
{
    Params base = everythingOn(1);
    base.burn = base.breathe = 0.4f; // away from the ends, so that a move either way is heard
    kelvo::forEachParam([&](auto row) {
        // row carries a compile-time index into kParamTable, so spec is constexpr and if constexpr
        // picks the member pointer matching its kind.
        constexpr const kelvo::ParamSpec& spec = kelvo::kParamTable[decltype(row)::value];
        Params moved = base;
        if constexpr (spec.kind == kelvo::ParamKind::continuous) {
            // A continuous value moves to 30% of its range, or to 70% when the base already sits
            // at 30%, so the moved value always differs.
            const float near = spec.range.min + 0.3f * (spec.range.max - spec.range.min);
            moved.*spec.real =
                base.*spec.real == near ? spec.range.min + 0.7f * (spec.range.max - spec.range.min) : near;
        } else if constexpr (spec.kind == kelvo::ParamKind::choice) {
            // Choice values step to the next index, wrapping to 0 after the last; flags are
            // inverted.
            moved.*spec.index = (base.*spec.index + 1u) % spec.choices.count;
        } else {
            moved.*spec.flag = !(base.*spec.flag);
        }
        SCOPED_TRACE(spec.id);
        Stereo kept = burst(36096, 36096, 0.3f), changed = burst(36096, 36096, 0.3f); // 141 blocks
        auto a = makeEngine(base), b = makeEngine(base);
        for (std::size_t off = 0; off < kept.size(); off += 256) {
            a->setParams(base);
            // 12032 is 47 blocks of 256: engine b gets the moved value from block 47 on, so the
            // first 12032 samples must agree and some later sample must differ.
            b->setParams(off < 12032 ? base : moved);
            a->process(kept.l.data() + off, kept.r.data() + off, 256);
            b->process(changed.l.data() + off, changed.r.data() + off, 256);
        }
        EXPECT_NE(kept.l, changed.l);
        EXPECT_TRUE(std::equal(kept.l.begin(), kept.l.begin() + 12032, changed.l.begin()));
    });
}

TEST(EngineMix, OutputIsExactlyDryUntilTheFirstWetSampleArrives)
{
    Params p;
    p.mix = 0.3f;
    auto e = makeEngine(p);
    Stereo s = burst(2048, 2048);
    const Stereo input = s;
    e->process(s.l.data(), s.r.data(), 2048);

    // The dry gain is cos(θ)^1.5 with θ = mix·π/2, taken from the float 0.3 the engine receives: θ
    // ≈ 0.471, gain ≈ 0.841.
    const double theta = static_cast<double>(0.3f) * M_PI / 2.0;
    const float dryGain = static_cast<float>(std::pow(std::cos(theta), 1.5));
    std::size_t firstWet = s.size();
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The first sample that is not exactly input times dry gain marks where wet signal starts
        // to add.
        if (s.l[i] != input.l[i] * dryGain || s.r[i] != input.r[i] * dryGain) {
            firstWet = i;
            break;
        }
    }
    // The shortest wet path is the chorus's 7 ms minimum delay.
    EXPECT_GE(firstWet, static_cast<std::size_t>(0.0069 * kRate));
    EXPECT_LT(firstWet, s.size());
}

TEST(EngineMix, MixEndsAndBypassReturnTheInputExactly)
{
    struct Case {
        float mix;
        bool bypass;
    };
    // Mix 0, and bypass at any mix, must both give the input back bit for bit with every stage on.
    for (const Case c : {Case{0.0f, false}, Case{0.5f, true}, Case{1.0f, true}}) {
        Params p = everythingOn(1);
        p.mix = c.mix;
        p.bypass = c.bypass;
        auto e = makeEngine(p);
        Stereo s = burst(9600, 9600);
        const Stereo input = s;
        run(*e, s, 128, &p);
        for (std::size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(s.l[i], input.l[i]) << c.mix << " " << i;
            ASSERT_EQ(s.r[i], input.r[i]) << c.mix << " " << i;
        }
    }
}

TEST(EngineMix, BypassCrossfadesLinearlyOver30msThenPassesInput)
{
    Params on;
    on.mix = 1.0f; // fully wet, so the input shows only through the bypass position
    auto e = makeEngine(on);
    // The same engine without the switch gives the wet output the crossfade starts from.
    Stereo settled(48000);
    for (std::size_t i = 0; i < settled.size(); ++i)
        settled.l[i] = settled.r[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
    // reference is a never-bypassed engine's output on the same slow sine, the wet signal the fade
    // starts from.
    Stereo reference = settled;
    auto ref = makeEngine(on);
    run(*ref, reference, 256, &on);

    Params off = on;
    off.bypass = true;
    // The switch lands at sample 24064, the start of block 94.
    const std::size_t switchAt = 94 * 256;
    Stereo s = settled;
    for (std::size_t off0 = 0; off0 < s.size(); off0 += 256) {
        const int n = static_cast<int>(std::min<std::size_t>(256, s.size() - off0));
        e->setParams(off0 >= switchAt ? off : on);
        e->process(s.l.data() + off0, s.r.data() + off0, n);
    }
    const int ramp = static_cast<int>(0.03 * kRate);
    for (int k = 0; k < ramp + 100; ++k) {
        const std::size_t i = switchAt + static_cast<std::size_t>(k);
        // b rises by 1/1440 per sample after the switch (30 ms at 48 kHz) and holds at 1 from k =
        // 1439, blending reference toward the input.
        const float b = k + 1 >= ramp ? 1.0f : static_cast<float>(k + 1) / static_cast<float>(ramp);
        const float expected = reference.l[i] + (settled.l[i] - reference.l[i]) * b;
        ASSERT_NEAR(s.l[i], expected, 2e-4f) << k;
    }
    // From the ramp's end the output must equal the input exactly.
    for (std::size_t i = switchAt + static_cast<std::size_t>(ramp); i < s.size(); ++i)
        ASSERT_EQ(s.l[i], settled.l[i]) << i;
}

TEST(EngineOutputStage, NeverExceedsTheCeilingForInputsUpToMinus03dBFS)
{
    // 10^(−0.3/20) ≈ 0.96605, the −0.3 dBFS of the test name.
    const float ceiling = 0.96605086f;
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        Params p = everythingOn(mode);
        p.mix = 0.5f;
        p.haze = 1.0f;
        p.decay = 12.0f;
        p.breathe = 0.0f;
        auto e = makeEngine(p);
        Stereo s(96000);
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Left alternates 4800 samples of a full-ceiling sine with 4800 of silence; right sits
            // just under the ceiling and flips sign every sample.
            const float v = ceiling * (i % 9600 < 4800 ? std::sin(0.05f * static_cast<float>(i)) : 0.0f);
            s.l[i] = v;
            s.r[i] = (i % 2 ? 1.0f : -1.0f) * ceiling * 0.999f;
        }
        run(*e, s, 256, &p);
        for (std::size_t i = 0; i < s.size(); ++i) {
            // One rounding of dry + wet may land a single ulp above the ceiling.
            ASSERT_LE(std::fabs(s.l[i]), std::nextafter(ceiling, 1.0f)) << mode << " " << i;
            ASSERT_LE(std::fabs(s.r[i]), std::nextafter(ceiling, 1.0f)) << mode << " " << i;
        }
    }
}

// A DC offset from an interface or an earlier plug-in must not build up in the loops: fully
// wet, a constant input settles 60 dB below itself. The offset is gone within 2 s; the step
// that starts it reverberates like any transient, so longer decays add 1.25 times their
// decay time for that to die away.
TEST(EngineDcBlock, ConstantInputSettlesToAWetOutput60dBBelowIt)
{
    struct Case {
        float decay;
        double rate;
        float level;
    };
    for (const Case& c : {Case{1.0f, 44100.0, 0.05f}, Case{4.0f, 96000.0, 0.05f}, Case{12.0f, kRate, -0.3f}}) {
        Params p;
        p.decay = c.decay;
        p.mix = 1.0f;
        auto e = makeEngine(p, c.rate);
        // Decay 1 s must settle within 2 s; decay 4 s gets 7 s and decay 12 s gets 17 s before the
        // half-second window that is checked.
        const double settledBy = c.decay <= 1.0f ? 2.0 : 2.0 + 1.25 * c.decay;
        const auto from = static_cast<std::size_t>(settledBy * c.rate);
        Stereo s(from + static_cast<std::size_t>(0.5 * c.rate));
        std::fill(s.l.begin(), s.l.end(), c.level);
        std::fill(s.r.begin(), s.r.end(), c.level);
        run(*e, s, 512, &p);
        float peak = 0.0f;
        for (std::size_t i = from; i < s.size(); ++i)
            peak = std::max({peak, std::fabs(s.l[i]), std::fabs(s.r[i])});
        // 0.001 of the level is the 60 dB margin.
        EXPECT_LT(peak, 0.001f * std::fabs(c.level)) << "decay " << c.decay;
    }
}

TEST(EngineRobustness, NaNAndHugeInputsReachTheWetPathAsZero)
{
    // Fully wet, a huge sample leaves no trace at all; with dry in the mix, a
    // non-finite one passes the dry path but must not disturb the limiter after it.
    struct Case {
        float bad;
        float mix;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c :
         {Case{20000.0f, 1.0f}, Case{-20000.0f, 1.0f}, Case{nan, 1.0f}, Case{nan, 0.5f}, Case{-inf, 0.5f}}) {
        Params p = everythingOn(0);
        p.mix = c.mix;
        Stereo a = burst(24000), b = burst(24000);
        // Each case has a twin run holding zero at index 1000; away from that index the outputs
        // must match bit for bit.
        const std::size_t k = 1000;
        a.l[k] = a.r[k] = c.bad;
        b.l[k] = b.r[k] = 0.0f;
        auto ea = makeEngine(p), eb = makeEngine(p);
        run(*ea, a, 256, &p);
        run(*eb, b, 256, &p);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // A non-finite input with dry in the mix shows at its own index, so that sample is
            // only checked to be non-finite and then skipped.
            if (i == k && !std::isfinite(c.bad)) {
                EXPECT_FALSE(std::isfinite(a.l[k])) << "the dry path passes it through";
                continue;
            }
            ASSERT_EQ(a.l[i], b.l[i]) << c.bad << " mix " << c.mix << " at " << i;
            ASSERT_EQ(a.r[i], b.r[i]) << c.bad << " mix " << c.mix << " at " << i;
        }
    }
}

TEST(EngineRobustness, AllNaNParametersBehaveLikeTheDefaults)
{
    Params nan;
    const float q = std::numeric_limits<float>::quiet_NaN();
    // Every listed float parameter becomes NaN; the output must match a default engine sample for
    // sample.
    for (float* f : {&nan.haze, &nan.rateHz, &nan.width, &nan.bloom, &nan.decay, &nan.shine, &nan.tint, &nan.feed,
                     &nan.mix, &nan.blend, &nan.space, &nan.choir, &nan.breathe, &nan.burn, &nan.lowCutHz,
                     &nan.highCutHz, &nan.hazeLowCutHz, &nan.hazeHighCutHz})
        *f = q;
    const Params def;
    Stereo a = burst(24000), b = burst(24000);
    auto ea = makeEngine(nan), eb = makeEngine(def);
    run(*ea, a, 256, &nan);
    run(*eb, b, 256, &def);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a.l[i], b.l[i]) << i;
}

TEST(EngineRobustness, BadPrepareArgumentsLeaveAWorkingEngine)
{
    Engine e;
    // Three invalid rates; the test expects each to leave the engine unprepared, so the process
    // below leaves the buffer unchanged.
    e.prepare(std::numeric_limits<double>::quiet_NaN(), 256);
    e.prepare(0.0, 256);
    e.prepare(-44100.0, 256);
    Stereo s = burst(512);
    e.process(s.l.data(), s.r.data(), 512); // unprepared: a no-op, no crash
    EXPECT_EQ(s.l[0], burst(512).l[0]);

    // An oversized block request is clamped to kMaxBlockLimit, and one 20000-sample call must
    // still give finite output.
    e.prepare(kRate, 1 << 30);
    EXPECT_EQ(e.getMaxBlock(), Engine::kMaxBlockLimit);
    e.setParams(Params{});
    Stereo big = burst(20000);
    e.process(big.l.data(), big.r.data(), 20000);
    for (float v : big.l)
        ASSERT_TRUE(std::isfinite(v));
    // A null channel pointer and a zero count must both return without crashing.
    e.process(nullptr, big.r.data(), 10);
    e.process(big.l.data(), big.r.data(), 0);
}

TEST(EngineControl, ControlPeriodFollowsTheRate)
{
    struct Case {
        double rate;
        int period;
    };
    // The expected periods match rate / 1500 rounded, at least 1: 44100 gives 29.4 → 29 and 1000
    // gives 1.
    for (const Case c : {Case{44100.0, 29}, Case{48000.0, 32}, Case{96000.0, 64}, Case{8000.0, 5}, Case{1000.0, 1}}) {
        Engine e;
        e.prepare(c.rate, 256);
        EXPECT_EQ(e.getControlPeriod(), c.period) << c.rate;
    }
}

TEST(EngineMeters, InputMeterHoldsItsPeakFor100ms)
{
    auto e = makeEngine();
    Stereo s(256);
    s.l[3] = 0.5f;
    e->process(s.l.data(), s.r.data(), 256);
    EXPECT_EQ(e->meterInput.load(), 0.5f);
    // 0.1 s = 4800 samples: 18 quieter blocks of 256 still show the peak.
    for (int b = 0; b < 18; ++b) {
        Stereo q(256);
        q.l[0] = 0.1f + 0.01f * static_cast<float>(b);
        e->process(q.l.data(), q.r.data(), 256);
        ASSERT_EQ(e->meterInput.load(), 0.5f) << b;
    }
    // This nineteenth quieter block ends the hold; the expected 0.27 is 0.1 + 0.01·17 from the
    // last quiet block, the largest after the peak.
    Stereo q(256);
    q.l[0] = 0.05f;
    e->process(q.l.data(), q.r.data(), 256);
    EXPECT_FLOAT_EQ(e->meterInput.load(), 0.27f); // the largest seen during the hold
    EXPECT_GE(e->meterWet.load(), 0.0f);
}

TEST(EngineMeters, LoudSustainedInputMovesEveryMeter)
{
    Params p = everythingOn(0);
    auto e = makeEngine(p);
    Stereo s(48000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s.l[i] = s.r[i] = 0.7f * std::sin(2.0f * static_cast<float>(M_PI) * 220.0f * static_cast<float>(i) / 48000.0f);
    run(*e, s, 256, &p);
    // One second of a 0.7-amplitude 220 Hz sine with every stage on; reset must then zero every
    // meter.
    EXPECT_GT(e->meterGate.load(), 0.5f);
    EXPECT_NEAR(e->meterInput.load(), 0.7f, 1e-3f);
    EXPECT_GT(e->meterWet.load(), 0.0f);
    EXPECT_GT(e->meterBurn.load(), 0.0f);
    EXPECT_GT(e->meterBreathe.load(), 0.5f);
    e->reset();
    for (auto* m : {&e->meterGate, &e->meterInput, &e->meterWet, &e->meterBurn, &e->meterBreathe})
        EXPECT_EQ(m->load(), 0.0f);
}

#if defined(__x86_64__)
TEST(EngineFloatingPoint, ModeIsRestoredAndNoOutputIsSubnormal)
{
    const unsigned saved = _mm_getcsr();
    // Clears the masked mode bits before running, so the comparison below sees whether processing
    // leaves the register as it found it.
    _mm_setcsr(saved & ~0x8040u);
    const unsigned before = _mm_getcsr();
    Params p;
    p.decay = 12.0f;
    auto e = makeEngine(p);
    Stereo s(static_cast<std::size_t>(kRate * 6));
    s.l[0] = 1.0f;
    run(*e, s, 512);
    // Bits 0-5 are sticky exception flags that any arithmetic may raise; the mode is the rest.
    constexpr unsigned kFlags = 0x3Fu;
    EXPECT_EQ(_mm_getcsr() & ~kFlags, before & ~kFlags);
    _mm_setcsr(saved);
    // With the host's mode left unflushed, six seconds of a 12 s tail must still give no subnormal
    // output sample.
    for (std::size_t i = 0; i < s.size(); ++i) {
        ASSERT_NE(std::fpclassify(s.l[i]), FP_SUBNORMAL) << i;
        ASSERT_NE(std::fpclassify(s.r[i]), FP_SUBNORMAL) << i;
    }
}
#endif

// The proof below means something only while the counter sees this program's allocations.
std::vector<float>* volatile gEscaped = nullptr;

TEST(EngineRealtime, AllocationCounterSeesThisProgramsAllocations)
{
    const kelvo::test::AllocationCounter counter;
    auto escaped = std::make_unique<std::vector<float>>(100);
    // Storing the pointer in a volatile global keeps the allocation observable, so it cannot be
    // elided.
    gEscaped = escaped.get();
    // Two allocations: the vector object from make_unique and its buffer of 100 floats, matching
    // the byte count below.
    EXPECT_EQ(counter.allocations(), 2);
    EXPECT_EQ(counter.bytes(), sizeof(std::vector<float>) + 100 * sizeof(float));
    gEscaped = nullptr;
}

TEST(EngineRealtime, ProcessAndSetParamsNeverAllocate)
{
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        Params p = everythingOn(mode);
        auto e = makeEngine(p);
        Stereo s = burst(48000);
        Params moving = p;
        const kelvo::test::AllocationCounter counter;
        // Every 480-sample block re-sends parameters: space sweeps its range each 9600 samples,
        // interval cycles 0–2 every 4800, and mode steps every 9600 from the test's mode.
        for (std::size_t off = 0; off < s.size(); off += 480) {
            moving.space = static_cast<float>(off % 9600) / 9600.0f;
            moving.interval = static_cast<std::uint32_t>(off / 4800 % 3);
            moving.mode = static_cast<std::uint32_t>((off / 9600 + mode) % 4);
            e->setParams(moving);
            e->process(s.l.data() + off, s.r.data() + off, 480);
        }
        // The counter was created after makeEngine, so only the processing loop's allocations are
        // counted.
        EXPECT_EQ(counter.allocations(), 0) << mode;
    }
}

} // namespace
