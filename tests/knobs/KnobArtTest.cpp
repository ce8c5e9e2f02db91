// What holds for every knob drawing: keys, limiting of the inputs, finite
// geometry, purity, which inputs reach which drawing and what the tick moves.

#include "tests/knobs/KnobArtTestSupport.h"

#include <climits>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>
#include <set>
#include <utility>

namespace kelvo::ui {
namespace {

using namespace test;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

KnobKey keyOf(int k)
{
    return static_cast<KnobKey>(k);
}

TEST(KnobArt, KeysOutsideTheTwelveGiveNoLayers)
{
    for (int k : {12, 13, 255, -1, INT_MIN, INT_MAX})
        EXPECT_TRUE(knobArt(keyOf(k), input(0.5f, 3)).empty()) << k;
    for (int k = 0; k < 12; ++k)
        EXPECT_FALSE(knobArt(keyOf(k), input(0.5f, 3)).empty()) << kKeyNames[k];
}

TEST(KnobArt, ValuesBeyondTheRangeDrawAsTheNearestEnd)
{
    struct Case {
        float value;
        float drawsAs;
    };
    const Case cases[] = {{-1.0f, 0.0f},      {-kInf, 0.0f}, {kNaN, 0.0f}, {-kNaN, 0.0f},
                          {1.0000001f, 1.0f}, {2.0f, 1.0f},  {kInf, 1.0f}};
    for (int k = 0; k < 12; ++k)
        for (const auto& c : cases)
            for (int tick : {0, 7}) {
                SCOPED_TRACE(std::string(kKeyNames[k]) + " value " + std::to_string(c.value));
                EXPECT_TRUE(
                    sameLayers(knobArt(keyOf(k), input(c.value, tick)), knobArt(keyOf(k), input(c.drawsAs, tick))));
            }
}

TEST(KnobArt, AnyInputGivesFiniteGeometryAndStyles)
{
    const float values[] = {-1.0f, 0.0f, 1e-30f, 0.01f, 0.15f, 0.35f, 0.5f, 0.9999f, 1.0f, 1.5f, kNaN, kInf, -kInf};
    const int ticks[] = {INT_MIN, -100001, -1, 0, 1, 2, 3, 99, 123457, INT_MAX};
    const float levels[] = {0.0f, 1.0f, -3.0f, 7.0f, kNaN, kInf};
    const int choices[] = {0, 2, 3, -1, 5, INT_MAX}; // intervals and modes, in range and not
    for (int k = 0; k < 12; ++k)
        for (float v : values)
            for (int t : ticks)
                for (std::size_t i = 0; i < std::size(levels); ++i) {
                    const float level = levels[i];
                    ArtInput in = input(v, t);
                    in.breatheLevel = level;
                    in.burnLevel = level;
                    in.interval = choices[i];
                    in.mode = choices[(i + 2) % std::size(choices)];
                    const auto layers = knobArt(keyOf(k), in);
                    // Ticks far beyond an editor session may leave haze with no ring: still finite.
                    if (t > -1000000 && t < 1000000) {
                        ASSERT_FALSE(layers.empty()) << kKeyNames[k];
                    }
                    for (const auto& layer : layers) {
                        for (const auto& p : points(layer.path))
                            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y))
                                << kKeyNames[k] << " v " << v << " t " << t << " level " << level;
                        ASSERT_TRUE(std::isfinite(layer.style.strokeWidth)) << kKeyNames[k];
                        ASSERT_GE(layer.style.strokeWidth, 0.0f) << kKeyNames[k];
                        ASSERT_GE(layer.style.opacity, 0.0f) << kKeyNames[k];
                        ASSERT_LE(layer.style.opacity, 1.0f) << kKeyNames[k];
                    }
                }
}

// The bloom level is used as it comes, so finite levels of any size stay finite.
TEST(KnobArt, BloomLevelOfAnyFiniteSizeGivesFiniteGeometry)
{
    for (float level : {-50.0f, 0.0f, 3.0f, 1e6f}) {
        ArtInput in = input(0.5f, 11);
        in.bloomLevel = level;
        for (const auto& layer : knobArt(KnobKey::bloom, in))
            for (const auto& p : points(layer.path))
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << level;
    }
}

TEST(KnobArt, SameInputGivesTheSameLayers)
{
    for (int k = 0; k < 12; ++k)
        for (float v : {0.0f, 0.3f, 0.77f, 1.0f}) {
            ArtInput in = input(v, 41, Look::dusk);
            in.bloomLevel = 0.6f;
            in.breatheLevel = 0.4f;
            in.burnLevel = 0.8f;
            in.interval = 1;
            in.mode = 3;
            const auto first = knobArt(keyOf(k), in);
            // Calls with other inputs in between leave nothing behind.
            for (int other = 0; other < 12; ++other)
                (void)knobArt(keyOf(other), input(1.0f - v, 5));
            EXPECT_TRUE(sameLayers(first, knobArt(keyOf(k), in))) << kKeyNames[k] << " " << v;
        }
}

// Levels, interval and mode reach only the knob they belong to.
TEST(KnobArt, EachLiveInputReachesOnlyItsKnob)
{
    struct Probe {
        const char* name;
        KnobKey owner;
        void (*apply)(ArtInput&);
    };
    const Probe probes[] = {
        {"bloomLevel", KnobKey::bloom, [](ArtInput& in) { in.bloomLevel = 1.0f; }},
        {"breatheLevel", KnobKey::breathe, [](ArtInput& in) { in.breatheLevel = 1.0f; }},
        {"burnLevel", KnobKey::burn, [](ArtInput& in) { in.burnLevel = 1.0f; }},
        {"interval", KnobKey::choir, [](ArtInput& in) { in.interval = 0; }},
        {"mode", KnobKey::choir, [](ArtInput& in) { in.mode = 3; }},
    };
    for (const auto& probe : probes)
        for (int k = 0; k < 12; ++k) {
            ArtInput changed = input(0.8f, 9);
            probe.apply(changed);
            const bool same = sameLayers(knobArt(keyOf(k), input(0.8f, 9)), knobArt(keyOf(k), changed));
            EXPECT_EQ(same, keyOf(k) != probe.owner) << probe.name << " on " << kKeyNames[k];
        }
}

// The look recolours the drawing and never moves it.
TEST(KnobArt, LookChangesColoursOnly)
{
    for (int k = 0; k < 12; ++k) {
        const auto off = knobArt(keyOf(k), input(0.7f, 4, Look::off));
        const auto night = knobArt(keyOf(k), input(0.7f, 4, Look::night));
        ASSERT_EQ(off.size(), night.size()) << kKeyNames[k];
        bool recoloured = false;
        for (std::size_t i = 0; i < off.size(); ++i) {
            EXPECT_TRUE(off[i].path == night[i].path) << kKeyNames[k] << " layer " << i;
            recoloured =
                recoloured || off[i].style.fill != night[i].style.fill || off[i].style.stroke != night[i].style.stroke;
        }
        EXPECT_TRUE(recoloured) << kKeyNames[k];
    }
}

// For each knob, at a value where all its layers are drawn: the layers the
// tick must move, and those whose style the tick must leave alone.
struct TickCase {
    KnobKey key;
    float value;
    std::set<std::size_t> moving; // paths that change with the tick; the others must not
    std::set<std::size_t> restyled; // styles that may change with the tick; the others must not
};

void PrintTo(const TickCase& c, std::ostream* os)
{
    *os << kKeyNames[static_cast<int>(c.key)] << " at " << c.value;
}

class KnobArtTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(KnobArtTick, MovesWhatAnimatesAndNothingElse)
{
    const TickCase& c = GetParam();
    for (const auto& [ta, tb] : {std::pair{3, 4}, std::pair{10, 23}, std::pair{-5, 5}}) {
        SCOPED_TRACE("ticks " + std::to_string(ta) + " and " + std::to_string(tb));
        const auto a = knobArt(c.key, input(c.value, ta));
        const auto b = knobArt(c.key, input(c.value, tb));
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE("layer " + std::to_string(i));
            EXPECT_EQ(!(a[i].path == b[i].path), c.moving.count(i) == 1);
            if (c.restyled.count(i) == 0) {
                EXPECT_EQ(a[i].style.fill, b[i].style.fill);
                EXPECT_EQ(a[i].style.stroke, b[i].style.stroke);
                EXPECT_EQ(a[i].style.strokeWidth, b[i].style.strokeWidth);
                EXPECT_EQ(a[i].style.opacity, b[i].style.opacity);
            }
        }
    }
}

std::set<std::size_t> range(std::size_t from, std::size_t to)
{
    std::set<std::size_t> s;
    for (std::size_t i = from; i < to; ++i)
        s.insert(i);
    return s;
}

INSTANTIATE_TEST_SUITE_P(EveryKnob, KnobArtTick,
                         ::testing::Values(
                             // wave moves, axis stays
                             TickCase{KnobKey::rate, 0.5f, {0}, {}},
                             // brackets breathe and the arrows follow them; the dot stays
                             TickCase{KnobKey::width, 0.5f, {0, 2}, {}},
                             // the rings turn and the sparkle pulses; the centre stays
                             TickCase{KnobKey::bloom, 1.0f, {0, 1, 2, 4}, {4}},
                             // only the stream falls
                             TickCase{KnobKey::decay, 0.5f, {2}, {}},
                             // the star sways and swells, so every facet's light moves with it
                             TickCase{KnobKey::shine, 1.0f, range(0, 14), range(0, 10)},
                             // the rays turn; sun and bite stay
                             TickCase{KnobKey::tint, 0.5f, {0}, {}},
                             // liquid waves and bubbles rise; the glass stays
                             TickCase{KnobKey::mix, 0.5f, {0, 1}, {}},
                             // the back wall drifts and takes walls, sight lines and stars with it
                             TickCase{KnobKey::space, 1.0f, {1, 2, 3, 4, 5, 6, 7}, {}},
                             // every voice turns; the ring stays
                             TickCase{KnobKey::choir, 1.0f, range(1, 5), {}},
                             TickCase{KnobKey::breathe, 0.1f, range(0, 5), {}},
                             // both flames flicker; the core stays
                             TickCase{KnobKey::burn, 1.0f, {0, 1}, {}}),
                         [](const auto& info) { return std::string(kKeyNames[static_cast<int>(info.param.key)]); });

// The rings rise with the tick; what they look like besides stays.
TEST(KnobArt, HazeRingsRiseWithTheTick)
{
    const auto pal = palette(Look::off);
    for (float v : {0.0f, 0.5f, 1.0f}) {
        juce::Path previous;
        for (int t = 0; t < 60; ++t) {
            const auto layers = knobArt(KnobKey::haze, input(v, t));
            ASSERT_FALSE(layers.empty());
            EXPECT_FALSE(layers.front().path == previous) << "v " << v << " t " << t;
            previous = layers.front().path;
            for (const auto& layer : layers) {
                EXPECT_FALSE(layer.style.fill.has_value());
                EXPECT_EQ(layer.style.stroke, std::optional<juce::Colour>(pal.haze));
                EXPECT_FLOAT_EQ(layer.style.opacity, 0.95f);
            }
        }
    }
}

} // namespace
} // namespace kelvo::ui
