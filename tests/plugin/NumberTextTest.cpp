// Numbers as text under any global locale: the state's value texts against the
// framework's own under the classic locale, and the readers' results, under the
// classic locale, a decimal-comma one and a system locale where there is one.

#include "engine/NumberText.h"
#include "tests/GlobalLocale.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace n = kelvo::numbers;
using Kind = n::Reading::Kind;

// Values a state or a value text holds: defaults, range ends, float values as the
// parameters keep them, every branch of the state's number form and its edges.
std::vector<double> sampleValues()
{
    // Hand-picked doubles: signed zeros, parameter defaults and range ends, the smallest subnormal
    // 5e-324, values on each side of powers of ten, and magnitudes far beyond any parameter such
    // as 1e300.
    std::vector<double> v = {0.0,     -0.0,   1.0,    -1.0,  0.5,   0.45,        0.7,      4.0,     12.0,
                             20.0,    20000,  0.05,   2.05,  364.0, 999999.0,    1.0e6,    1.0e7,   1.0e-5,
                             1.0e-6,  1e-300, 5e-324, 1e300, 0.1,   0.01,        0.001,    0.0001,  1234.5,
                             99999.5, 9.5,    99.25,  -0.4,  1e30,  12345678901, 0.999999, 1e-4 * 3};
    // Float literals widened to double keep the float's rounding, e.g. 0.37f becomes
    // 0.37000000476837158..., the form a stored parameter value takes.
    for (const float f : {0.507f, 1288.338f, 0.37f, 0.11f, 0.83f, 1.84e3f, 0.4f, 3.6f, 632.4555f, 7.5f})
        v.push_back(f);
    // Floats over many magnitudes, as the parameter tree stores them (float, then double).
    std::uint32_t x = 0x12345678u;
    // A fixed-seed xorshift generator, so every run and every locale sees the same 20000 values.
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // x >> 8 keeps 24 bits, so the mantissa lies in [1, 2); the exponent x % 33 - 16 spans -16
        // to 16, and bit 7 of x picks the sign.
        const double mantissa = 1.0 + (x >> 8) / 16777216.0;
        const int exponent = static_cast<int>(x % 33u) - 16;
        const float f = static_cast<float>(mantissa * std::pow(10.0, exponent));
        v.push_back((x & 0x80u) != 0 ? -f : f);
    }
    return v;
}

struct Texts {
    std::vector<std::string> state, twoDecimals, oneDecimal;
};

// Three texts per value, kept in parallel vectors in the order of values, so that whole vectors
// can be compared at once.
Texts textsOf(const std::vector<double>& values)
{
    Texts t;
    for (const double v : values) {
        t.state.push_back(n::stateText(v));
        t.twoDecimals.push_back(n::fixed(v, 2));
        t.oneDecimal.push_back(n::fixed(v, 1));
    }
    return t;
}

TEST(NumberText, TheStateTextIsTheFrameworksUnderTheClassicLocale)
{
    const auto values = sampleValues();
    const Texts ours = textsOf(values);
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        // ASSERT stops at the first mismatch, so a failure reports one value through SCOPED_TRACE
        // instead of thousands.
        ASSERT_EQ(ours.state[i], juce::var(values[i]).toString().toStdString());
        if (std::fabs(values[i]) >= 1e20)
            continue; // beyond the framework's fixed-notation buffer; no value text is that long
        ASSERT_EQ(ours.twoDecimals[i], juce::String(values[i], 2).toStdString());
        ASSERT_EQ(ours.oneDecimal[i], juce::String(values[i], 1).toStdString());
    }
}

class NumberTextUnderLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(NumberTextUnderLocale, WritesTheClassicTextsAndReadsTheSame)
{
    const auto values = sampleValues();
    // Taken before the global locale changes, so these are the classic texts.
    const Texts classic = textsOf(values);

    const auto locale = testlocale::byName(GetParam());
    if (!locale)
        GTEST_SKIP() << "the machine has no locale " << GetParam();
    const testlocale::Global global(*locale);
    ASSERT_TRUE(testlocale::changesStreams());

    const Texts now = textsOf(values);
    EXPECT_EQ(now.state, classic.state);
    EXPECT_EQ(now.twoDecimals, classic.twoDecimals);
    EXPECT_EQ(now.oneDecimal, classic.oneDecimal);

    // Four hundred zeros and then a 1 lie far below the smallest subnormal, so the text must
    // underflow, with the whole string consumed.
    const std::string manyZeros = "0." + std::string(400, '0') + "1";
    // Each row gives the kind, value and number of characters consumed: leading whitespace counts,
    // as in "  +1.5e3 Hz" where 2 spaces plus 6 characters give 8; a comma ends the number, so
    // "1,5" reads 1; an exponent mark with no digits is left out, so "1e" reads 1 with length 1.
    const struct {
        std::string text;
        Kind kind;
        double value;
        std::size_t length;
    } readings[] = {
        {"0.25", Kind::number, 0.25, 4},
        {"  +1.5e3 Hz", Kind::number, 1500.0, 8},
        {"\t-35% warm", Kind::number, -35.0, 4},
        {"1,5", Kind::number, 1.0, 1},
        {"1.288,338", Kind::number, 1.288, 5},
        {".5", Kind::number, 0.5, 2},
        {"5.", Kind::number, 5.0, 2},
        {"1e", Kind::number, 1.0, 1},
        {"1.2k", Kind::number, 1.2, 3},
        {"inf", Kind::number, HUGE_VAL, 3},
        {"-Infinity", Kind::number, -HUGE_VAL, 9},
        {"0e-99999999999", Kind::number, 0.0, 14},
        {"1e-310", Kind::number, 1e-310, 6},
        {"1e999", Kind::overflow, HUGE_VAL, 5},
        {"-1e999", Kind::overflow, -HUGE_VAL, 6},
        {"1e99999999999999999999", Kind::overflow, HUGE_VAL, 22},
        {std::string(400, '9'), Kind::overflow, HUGE_VAL, 400},
        {"0.001e-99999", Kind::underflow, 0.0, 12},
        {"1e-400", Kind::underflow, 0.0, 6},
        {"-1e-400", Kind::underflow, -0.0, 7},
        {manyZeros, Kind::underflow, 0.0, manyZeros.size()},
        {"abc", Kind::none, 0.0, 0},
        {"", Kind::none, 0.0, 0},
        {"   ", Kind::none, 0.0, 0},
        {"+-1", Kind::none, 0.0, 0},
        {"--1", Kind::none, 0.0, 0},
        {"- 1", Kind::none, 0.0, 0},
        {",5", Kind::none, 0.0, 0},
    };
    for (const auto& r : readings) {
        SCOPED_TRACE("\"" + r.text.substr(0, 40) + "\"");
        const n::Reading got = n::leadingNumber(r.text);
        EXPECT_EQ(got.kind, r.kind);
        EXPECT_EQ(got.length, r.length);
        // Values compare exactly; signbit is checked apart because -0.0 equals 0.0, which the
        // "-1e-400" row depends on.
        EXPECT_EQ(got.value, r.value);
        EXPECT_EQ(std::signbit(got.value), std::signbit(r.value));
    }
    // NaN never equals itself, so it is checked on its own, without kind or length.
    EXPECT_TRUE(std::isnan(n::leadingNumber(" nan").value));

    // wholeNumber accepts only a text that is one number to its end: leading whitespace passes,
    // while trailing space, a comma, hex or a second point fail; an overflow to infinity still
    // counts.
    const struct {
        const char* text;
        bool whole;
        double value;
    } wholes[] = {
        {"0.25", true, 0.25}, {" 48000", true, 48000}, {"1e999", true, HUGE_VAL},
        {"0.25 ", false, 0},  {"0,25", false, 0},      {"0x10", false, 0},
        {"", false, 0},       {"1.5.2", false, 0},
    };
    for (const auto& w : wholes) {
        SCOPED_TRACE(w.text);
        // Seeded with -1.0 to show that a rejected text leaves the output untouched.
        double v = -1.0;
        EXPECT_EQ(n::wholeNumber(w.text, v), w.whole);
        EXPECT_EQ(v, w.whole ? w.value : -1.0);
    }

    // leadingInt reads the leading digits, ignores what follows, gives 0 when there are none and
    // clamps to the int range, so 99999999999 gives INT_MAX.
    const struct {
        const char* text;
        int value;
    } ints[] = {
        {"930", 930},
        {" +930", 930},
        {"930px", 930},
        {"-5", -5},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483649", INT_MIN},
        {"000000000000000000000000930", 930},
        {"1.288,338", 1},
    };
    for (const auto& i : ints) {
        SCOPED_TRACE(i.text);
        EXPECT_EQ(n::leadingInt(i.text), i.value);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberTextUnderLocale, ::testing::ValuesIn(testlocale::kNames),
                         [](const auto& info) { return testlocale::testName(info.param); });

} // namespace
