/*
 * Checks the palette function for every look by pinning a few off-look members to fixed ARGB
 * values and requiring each other look to equal the off palette except for its listed overrides.
 * The members helper flattens a Palette into a name-to-ARGB map. The parameterised test walks that
 * map, choosing per name either the case's override or the off value, then checks washGain
 * separately. Integers outside the four named looks are cast to Look and must give off colours
 * with fully transparent backing and backing shadow.
 */
#include "ui/render/Palette.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace kelvo::ui {
namespace {

// Every member by name, so looks can be compared member by member.
std::map<std::string, juce::uint32> members(const Palette& p)
{
    // The map's keys drive the comparison loop, so a Palette member left out of this list is never
    // checked by IsOffWithItsOverrides.
    return {
        {"paper", p.paper.getARGB()},         {"ink", p.ink.getARGB()},
        {"haze", p.haze.getARGB()},           {"hazeLight", p.hazeLight.getARGB()},
        {"lilac", p.lilac.getARGB()},         {"verb", p.verb.getARGB()},
        {"mint", p.mint.getARGB()},           {"green", p.green.getARGB()},
        {"amber", p.amber.getARGB()},         {"sky", p.sky.getARGB()},
        {"inkSoft", p.inkSoft.getARGB()},     {"halo", p.halo.getARGB()},
        {"highlight", p.highlight.getARGB()}, {"periwinkle", p.periwinkle.getARGB()},
        {"rose", p.rose.getARGB()},           {"violet", p.violet.getARGB()},
        {"wash1", p.wash1.getARGB()},         {"wash2", p.wash2.getARGB()},
        {"wash3", p.wash3.getARGB()},         {"shade", p.shade.getARGB()},
        {"wash4", p.wash4.getARGB()},         {"wash5", p.wash5.getARGB()},
        {"wash6", p.wash6.getARGB()},         {"glow", p.glow.getARGB()},
        {"backing", p.backing.getARGB()},     {"backingShadow", p.backingShadow.getARGB()},
    };
}

struct LookCase {
    Look look;
    // Only keys that also appear in members are ever looked up, because the loop walks the off
    // palette's names, not these.
    std::map<std::string, juce::uint32> overrides; // members that differ from off
    // Compared with EXPECT_EQ, so the gain must match exactly, e.g. 1.5f for day and 1.0f for the
    // rest.
    float washGain;
};

// gtest calls PrintTo to show a failing parameter; printing the look as an int32 keeps
// out-of-range values such as -1 or INT_MIN readable.
void PrintTo(const LookCase& c, std::ostream* os)
{
    *os << "look " << static_cast<std::int32_t>(c.look);
}

class PaletteLooks : public ::testing::TestWithParam<LookCase> {};

// Each look is the off palette with exactly its own overrides.
TEST_P(PaletteLooks, IsOffWithItsOverrides)
{
    const auto& c = GetParam();
    const auto expectedOff = members(palette(Look::off));
    const auto actual = members(palette(c.look));
    // Both maps come from members and share their keys, so actual.at(name) always finds the name
    // and every member is checked once.
    for (const auto& [name, offValue] : expectedOff) {
        const auto it = c.overrides.find(name);
        juce::uint32 const expected = it != c.overrides.end() ? it->second : offValue;
        EXPECT_EQ(actual.at(name), expected) << name;
    }
    // washGain is a float, not a colour, so it sits outside members and is compared on its own.
    EXPECT_EQ(palette(c.look).washGain, c.washGain);
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, PaletteLooks,
    ::testing::Values(LookCase{Look::off, {}, 1.0f},
                      LookCase{Look::day,
                               {{"paper", 0xFFFDF8EC},
                                {"halo", 0xFFF7E6A6},
                                {"wash1", 0xFFFFD36B},
                                {"wash2", 0xFFFFE58A},
                                {"wash3", 0xFFFFE58A},
                                {"wash4", 0xFFFFF07A},
                                {"wash5", 0xFFFFC24D},
                                {"wash6", 0xFFFFB877},
                                {"glow", 0xFFEBA04D},
                                {"backing", 0xFFFFF5D4},
                                {"backingShadow", 0x598A4A14}},
                               1.5f},
                      LookCase{Look::night,
                               {{"paper", 0xFF1E1430},
                                {"ink", 0xFFEDE4FA},
                                {"haze", 0xFFA98CE6},
                                {"hazeLight", 0xFFBDA8EF},
                                {"inkSoft", 0xFFCDBDEB},
                                {"halo", 0xFF4D3B74},
                                {"highlight", 0xFF0E0818},
                                {"periwinkle", 0xFFAEB1F2},
                                {"rose", 0xFFEAA8D0},
                                {"violet", 0xFFA98CE6},
                                {"backing", 0xFF342850},
                                {"backingShadow", 0x8C0E0818}},
                               1.0f},
                      LookCase{Look::dusk,
                               {{"paper", 0xFFF3DCE2},
                                {"halo", 0xFFE2B9CF},
                                {"wash1", 0xFFB0607F},
                                {"wash2", 0xFFE8A15A},
                                {"wash4", 0xFFF2B38F},
                                {"wash5", 0xFFC77FA6},
                                {"backing", 0xFFFCE6E0},
                                {"backingShadow", 0x59582036}},
                               1.0f},
                      // Outside the four looks: off colours with no backing at all.
                      LookCase{static_cast<Look>(4), {{"backing", 0x00000000}, {"backingShadow", 0x00000000}}, 1.0f},
                      LookCase{static_cast<Look>(-1), {{"backing", 0x00000000}, {"backingShadow", 0x00000000}}, 1.0f},
                      LookCase{
                          static_cast<Look>(INT_MIN), {{"backing", 0x00000000}, {"backingShadow", 0x00000000}}, 1.0f}),
    [](const ::testing::TestParamInfo<LookCase>& info) {
        // Widening to int64 before negating lets INT_MIN negate without overflow: -(-2147483648)
        // gives 2147483648, so the case is named lookMinus2147483648. Likewise -1 gives lookMinus1
        // and 4 gives look4, since gtest parameter names may not contain a minus sign.
        const auto v = static_cast<std::int64_t>(info.param.look);
        return v < 0 ? "lookMinus" + std::to_string(-v) : "look" + std::to_string(v);
    });

// The parameterised test only compares other looks against off, so it would still pass if off
// itself changed; these fixed values anchor off, including a fully transparent glow that day
// overrides.
TEST(Palette, OffValuesAreTheTableValues)
{
    const Palette p = palette(Look::off);
    EXPECT_EQ(p.paper.getARGB(), 0xFFECE3F6u);
    EXPECT_EQ(p.ink.getARGB(), 0xFF2B1A3Du);
    EXPECT_EQ(p.inkSoft.getARGB(), 0xFF4A3175u);
    EXPECT_EQ(p.wash3.getARGB(), 0xFFB07CC8u);
    EXPECT_EQ(p.shade.getARGB(), 0xFF0E0818u);
    EXPECT_EQ(p.glow.getARGB(), 0x00000000u);
    EXPECT_EQ(p.backing.getARGB(), 0xFFF0E3FFu);
    EXPECT_EQ(p.backingShadow.getARGB(), 0x593B1F66u);
}

} // namespace
} // namespace kelvo::ui
