/*
 * Checks validateParams and the mapping helpers against tables kept in this test. One table pairs
 * each float field of Params, through a member pointer, with its fallback and allowed range, so a
 * single loop can test default, NaN, out-of-range, infinite and in-range values for every field.
 * Separate cases cover the integer fields interval and mode and show that bypass passes through
 * untouched. The rest compare the ranges constants with the record defaults, the voicing record
 * returned for each mode, and the chorus tap gain curve.
 */
#include "engine/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kelvo::Params;

// A quiet NaN is used so comparisons involving it are simply false and raise no floating-point
// signal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One float field of Params: its name for failure messages, a pointer to the member, the value NaN
// must fall back to, and the inclusive bounds values are clamped to.
struct FloatField {
    const char* name;
    float Params::*member;
    // Also checked to equal the field's default in a freshly built Params, so fallback and default
    // cannot drift apart.
    float fallback;
    float lo;
    float hi;
};

const FloatField kFloatFields[] = {
    {"haze", &Params::haze, 0.45f, 0.0f, 1.0f},
    {"rateHz", &Params::rateHz, 0.4f, 0.05f, 2.05f},
    {"width", &Params::width, 0.7f, 0.0f, 1.0f},
    {"bloom", &Params::bloom, 0.5f, 0.0f, 1.0f},
    {"decay", &Params::decay, 4.0f, 0.5f, 12.0f},
    {"shine", &Params::shine, 0.5f, 0.0f, 1.0f},
    {"tint", &Params::tint, 0.0f, -1.0f, 1.0f},
    {"feed", &Params::feed, 0.5f, 0.0f, 1.0f},
    {"mix", &Params::mix, 0.5f, 0.0f, 1.0f},
    {"blend", &Params::blend, 0.5f, 0.0f, 1.0f},
    {"space", &Params::space, 0.5f, 0.0f, 1.0f},
    {"choir", &Params::choir, 0.0f, 0.0f, 1.0f},
    {"breathe", &Params::breathe, 0.0f, 0.0f, 1.0f},
    {"burn", &Params::burn, 0.0f, 0.0f, 1.0f},
    {"lowCutHz", &Params::lowCutHz, 20.0f, 20.0f, 20000.0f},
    {"highCutHz", &Params::highCutHz, 20000.0f, 20.0f, 20000.0f},
    {"hazeLowCutHz", &Params::hazeLowCutHz, 20.0f, 20.0f, 20000.0f},
    {"hazeHighCutHz", &Params::hazeHighCutHz, 20000.0f, 20.0f, 20000.0f},
};

// Compares every float field listed in the table plus the three non-float fields, reporting the
// failing field by name.
void expectSameRecord(const Params& a, const Params& b)
{
    for (const auto& f : kFloatFields)
        EXPECT_EQ(a.*f.member, b.*f.member) << f.name;
    EXPECT_EQ(a.interval, b.interval);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.bypass, b.bypass);
}

TEST(ParamsValidation, EachFieldFallsBackOnNaNAndClampsBothEnds)
{
    const Params defaults;
    for (const auto& f : kFloatFields) {
        EXPECT_EQ(defaults.*f.member, f.fallback) << f.name << " default";

        Params p;
        p.*f.member = kNaN;
        // The same record p is reused through the loop, but each check overwrites the field under
        // test first, so only that field differs from the defaults.
        EXPECT_EQ(kelvo::validateParams(p).*f.member, f.fallback) << f.name << " NaN";

        // Going 1000 below the low bound shows clamping works far outside the range, not just near
        // it; the infinity cases that follow check that infinities clamp rather than fall back
        // like NaN.
        p.*f.member = f.lo - 1000.0f;
        EXPECT_EQ(kelvo::validateParams(p).*f.member, f.lo) << f.name << " below";

        p.*f.member = -std::numeric_limits<float>::infinity();
        EXPECT_EQ(kelvo::validateParams(p).*f.member, f.lo) << f.name << " -inf";

        p.*f.member = f.hi + 1000.0f;
        EXPECT_EQ(kelvo::validateParams(p).*f.member, f.hi) << f.name << " above";

        p.*f.member = std::numeric_limits<float>::infinity();
        EXPECT_EQ(kelvo::validateParams(p).*f.member, f.hi) << f.name << " +inf";

        // A point 37% of the way across the range must come back unchanged; for decay that is 0.5
        // + 0.37 x 11.5 = 4.755.
        const float inside = f.lo + 0.37f * (f.hi - f.lo);
        p.*f.member = inside;
        EXPECT_EQ(kelvo::validateParams(p).*f.member, inside) << f.name << " inside";
    }
}

// Setting every float field to NaN must reproduce the default record exactly, since each field
// falls back to its own default.
TEST(ParamsValidation, AllNaNRecordEqualsDefaultRecord)
{
    Params p;
    for (const auto& f : kFloatFields)
        p.*f.member = kNaN;
    expectSameRecord(kelvo::validateParams(p), Params{});
}

TEST(ParamsValidation, NamedClampCases)
{
    struct Case {
        float Params::*member;
        float in;
        float out;
    };
    // Spot checks with realistic wrong inputs, such as a 0.1 s decay rising to 0.5 or a 30000 Hz
    // cut falling to 20000, kept beside the table so a failure names a concrete value.
    const Case cases[] = {
        {&Params::decay, 0.1f, 0.5f},         {&Params::decay, 30.0f, 12.0f},
        {&Params::rateHz, 0.0f, 0.05f},       {&Params::tint, -3.0f, -1.0f},
        {&Params::lowCutHz, 5.0f, 20.0f},     {&Params::highCutHz, 30000.0f, 20000.0f},
        {&Params::hazeLowCutHz, 5.0f, 20.0f}, {&Params::hazeHighCutHz, 30000.0f, 20000.0f},
    };
    for (const auto& c : cases) {
        Params p;
        p.*c.member = c.in;
        EXPECT_EQ(kelvo::validateParams(p).*c.member, c.out) << c.in;
    }
}

TEST(ParamsValidation, IntegerFields)
{
    struct Case {
        std::uint32_t interval, mode, wantInterval, wantMode;
    };
    // Per these rows interval is capped at 2 (3, 7 and all-ones all give 2), while mode keeps 0 to
    // 3 and resets to 0 from 4 upward rather than being capped.
    const Case cases[] = {
        {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 2, 3}, {7, 4, 2, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 2, 0},
    };
    for (const auto& c : cases) {
        Params p;
        p.interval = c.interval;
        p.mode = c.mode;
        // bypass is set true in every case so the test would catch validation clearing it while it
        // rewrites the integer fields.
        p.bypass = true;
        const Params v = kelvo::validateParams(p);
        EXPECT_EQ(v.interval, c.wantInterval) << c.interval;
        EXPECT_EQ(v.mode, c.wantMode) << c.mode;
        EXPECT_TRUE(v.bypass);
    }
}

TEST(Ranges, MatchTheRecordDefaults)
{
    namespace r = kelvo::ranges;
    const Params d;
    // Each record default is paired with the ranges constant for the same field; the loop requires
    // def to equal the default and to lie inside a non-empty min..max.
    const std::pair<float, kelvo::ParamRange> pairs[] = {
        {d.haze, r::haze},
        {d.rateHz, r::rateHz},
        {d.width, r::width},
        {d.bloom, r::bloom},
        {d.shine, r::shine},
        {d.tint, r::tint},
        {d.feed, r::feed},
        {d.mix, r::mix},
        {d.blend, r::blend},
        {d.space, r::space},
        {d.choir, r::choir},
        {d.breathe, r::breathe},
        {d.burn, r::burn},
        {d.lowCutHz, r::lowCutHz},
        {d.highCutHz, r::highCutHz},
        {d.hazeLowCutHz, r::hazeLowCutHz},
        {d.hazeHighCutHz, r::hazeHighCutHz},
    };
    for (const auto& [value, range] : pairs) {
        EXPECT_EQ(value, range.def);
        EXPECT_LT(range.min, range.max);
        EXPECT_GE(range.def, range.min);
        EXPECT_LE(range.def, range.max);
    }
}

TEST(Voicing, OffAndUnknownModesUseTheBuiltInRecord)
{
    // Mode 0, the first mode past 3, and the largest value must all yield the same record, so
    // unknown modes behave like off.
    for (std::uint32_t mode : {0u, 4u, 0xFFFFFFFFu}) {
        const auto v = kelvo::mapping::voicingFor(mode);
        EXPECT_EQ(v.bloomScale, 1.0f);
        EXPECT_EQ(v.upLevel, 1.0f);
        EXPECT_EQ(v.downLevel, 0.0f);
        EXPECT_EQ(v.shimmerHighPassHz, 90.0f);
        EXPECT_EQ(v.modCents, 6.0f);
        // releaseScale and releaseMax are compared as doubles, so the literals here are double as
        // well.
        EXPECT_EQ(v.releaseScale, 0.1);
        EXPECT_EQ(v.releaseMax, 0.3);
        EXPECT_EQ(v.grainSec, 0.0f);
    }
}

TEST(Voicing, ModeRowsSelectTheirColumns)
{
    struct Row {
        std::uint32_t mode;
        float bloomScale, up, down, hp, modCents, vibrato, bell;
        double releaseScale, releaseMax;
        float grain, shimmerDetune, choirDetune;
    };
    // Each row lists the expected voicing for modes 1 to 3 in struct order; comparisons are exact,
    // so any change to a mapping constant must be mirrored here.
    const Row rows[] = {
        {1, 0.8f, 1.0f, 0.0f, 120.0f, 3.0f, 1.0f, 0.0f, 0.1, 0.3, 0.0f, 5.0f, 7.0f},
        {2, 1.5f, 0.0f, 1.0f, 110.0f, 10.0f, 0.0f, 1.0f, 0.25, 3.0, 0.18f, 5.0f, 7.0f},
        {3, 1.15f, 0.70710677f, 0.70710677f, 110.0f, 6.0f, 0.0f, 0.0f, 0.15, 1.5, 0.18f, 12.0f, 12.0f},
    };
    for (const auto& r : rows) {
        const auto v = kelvo::mapping::voicingFor(r.mode);
        EXPECT_EQ(v.bloomScale, r.bloomScale) << r.mode;
        EXPECT_EQ(v.upLevel, r.up) << r.mode;
        EXPECT_EQ(v.downLevel, r.down) << r.mode;
        EXPECT_EQ(v.shimmerHighPassHz, r.hp) << r.mode;
        EXPECT_EQ(v.modCents, r.modCents) << r.mode;
        EXPECT_EQ(v.vibrato, r.vibrato) << r.mode;
        EXPECT_EQ(v.bell, r.bell) << r.mode;
        EXPECT_EQ(v.releaseScale, r.releaseScale) << r.mode;
        EXPECT_EQ(v.releaseMax, r.releaseMax) << r.mode;
        EXPECT_EQ(v.grainSec, r.grain) << r.mode;
        EXPECT_EQ(v.shimmerDetuneCents, r.shimmerDetune) << r.mode;
        EXPECT_EQ(v.choirDetuneCents, r.choirDetune) << r.mode;
    }
}

TEST(ChorusTapGain, FollowsTheBreakpointCurve)
{
    struct Case {
        float haze;
        float db;
    };
    // Breakpoints, mid-segment points and the flat 0 dB shelf.
    const Case cases[] = {
        {0.0f, -2.0f}, {0.05f, -1.35f}, {0.1f, -0.7f}, {0.2f, -0.2f}, {0.3f, 0.0f}, {0.4f, 0.0f},
        {0.6f, 0.6f},  {0.7f, 1.0f},    {0.8f, 1.4f},  {0.9f, 1.6f},  {1.0f, 1.8f},
    };
    // Each dB value becomes a linear gain as 10^(dB/20), so -2 dB is about 0.794, and must match
    // within 2e-6.
    for (const auto& c : cases)
        EXPECT_NEAR(kelvo::mapping::chorusTapGain(c.haze), std::pow(10.0f, c.db / 20.0f), 2e-6f) << c.haze;

    // The default haze (and a NaN haze, which validation turns into it) is exactly unity.
    EXPECT_EQ(kelvo::mapping::chorusTapGain(0.45f), 1.0f);
    // A NaN haze validates to the 0.45 fallback, which must land exactly on unity gain, not merely
    // near it.
    Params p;
    p.haze = kNaN;
    EXPECT_EQ(kelvo::mapping::chorusTapGain(kelvo::validateParams(p).haze), 1.0f);
}

} // namespace
