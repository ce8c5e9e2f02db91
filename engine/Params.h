#pragma once
// The engine's parameter record, its ranges and the per-mode voicing tables.
// Shared by the engine and the plug-in processor; plain values, no behaviour
// beyond validation and the two table look-ups below. The host parameters
// that fill the record are described in engine/ParamTable.h.

#include <cstdint>

namespace kelvo {

enum class Interval : std::uint32_t { fourth = 0, fifth = 1, octave = 2 };

enum class Mode : std::uint32_t { off = 0, day = 1, night = 2, dusk = 3 };

struct ParamRange {
    float min;
    float max;
    float def;
};

// One range per continuous parameter but decay, whose range is written out in
// its row of the parameter table (engine/ParamTable.h).
namespace ranges {
inline constexpr ParamRange haze{0.0f, 1.0f, 0.45f};
inline constexpr ParamRange rateHz{0.05f, 2.05f, 0.4f};
inline constexpr ParamRange width{0.0f, 1.0f, 0.7f};
inline constexpr ParamRange bloom{0.0f, 1.0f, 0.5f};
inline constexpr ParamRange shine{0.0f, 1.0f, 0.5f};
inline constexpr ParamRange tint{-1.0f, 1.0f, 0.0f};
inline constexpr ParamRange feed{0.0f, 1.0f, 0.5f};
inline constexpr ParamRange mix{0.0f, 1.0f, 0.5f};
inline constexpr ParamRange blend{0.0f, 1.0f, 0.5f};
inline constexpr ParamRange space{0.0f, 1.0f, 0.5f};
inline constexpr ParamRange choir{0.0f, 1.0f, 0.0f};
inline constexpr ParamRange breathe{0.0f, 1.0f, 0.0f};
inline constexpr ParamRange burn{0.0f, 1.0f, 0.0f};
inline constexpr ParamRange lowCutHz{20.0f, 20000.0f, 20.0f};
inline constexpr ParamRange highCutHz{20.0f, 20000.0f, 20000.0f};
inline constexpr ParamRange hazeLowCutHz{20.0f, 20000.0f, 20.0f};
inline constexpr ParamRange hazeHighCutHz{20.0f, 20000.0f, 20000.0f};
} // namespace ranges

// The engine's input record; a default record holds every parameter's default.
struct Params {
    float haze = ranges::haze.def;
    float rateHz = ranges::rateHz.def;
    float width = ranges::width.def;
    float bloom = ranges::bloom.def;
    float decay = 4.0f; // the decay row of the parameter table holds its range
    float shine = ranges::shine.def;
    std::uint32_t interval = static_cast<std::uint32_t>(Interval::octave);
    float tint = ranges::tint.def;
    float feed = ranges::feed.def;
    float mix = ranges::mix.def;
    float blend = ranges::blend.def;
    float space = ranges::space.def;
    float choir = ranges::choir.def;
    float breathe = ranges::breathe.def;
    float burn = ranges::burn.def;
    float lowCutHz = ranges::lowCutHz.def;
    float highCutHz = ranges::highCutHz.def;
    float hazeLowCutHz = ranges::hazeLowCutHz.def;
    float hazeHighCutHz = ranges::hazeHighCutHz.def;
    std::uint32_t mode = static_cast<std::uint32_t>(Mode::off);
    bool bypass = false;
};

namespace mapping {

// Voicing constants one mode selects for the stages. The member initialisers
// are the built-in record used for "off" and for any unknown mode.
struct Voicing {
    float bloomScale = 1.0f;
    float upLevel = 1.0f;
    float downLevel = 0.0f;
    float shimmerHighPassHz = 90.0f;
    float modCents = 6.0f;
    float vibrato = 0.0f;
    float bell = 0.0f;
    double releaseScale = 0.1;
    double releaseMax = 0.3;
    float grainSec = 0.0f; // 0: the shifter's own grain time
    float shimmerDetuneCents = 5.0f;
    float choirDetuneCents = 7.0f;
};

// Day, night and dusk, indexed by mode - 1.
inline constexpr float kBloomScale[3] = {0.8f, 1.5f, 1.15f};
inline constexpr float kUpLevel[3] = {1.0f, 0.0f, 0.70710677f};
inline constexpr float kDownLevel[3] = {0.0f, 1.0f, 0.70710677f};
inline constexpr float kShimmerHighPassHz[3] = {120.0f, 110.0f, 110.0f};
inline constexpr float kModCents[3] = {3.0f, 10.0f, 6.0f};
inline constexpr float kVibrato[3] = {1.0f, 0.0f, 0.0f};
inline constexpr float kBell[3] = {0.0f, 1.0f, 0.0f};
inline constexpr double kReleaseScale[3] = {0.1, 0.25, 0.15};
inline constexpr double kReleaseMax[3] = {0.3, 3.0, 1.5};
inline constexpr float kGrainSec[3] = {0.0f, 0.18f, 0.18f};
inline constexpr float kShimmerDetuneCents[3] = {5.0f, 5.0f, 12.0f};
inline constexpr float kChoirDetuneCents[3] = {7.0f, 7.0f, 12.0f};

// Chorus tap gain curve: haze breakpoints and the gain in dB at each.
inline constexpr float kChorusTapHaze[8] = {0.0f, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f, 1.0f};
inline constexpr float kChorusTapDb[8] = {-2.0f, -0.7f, -0.2f, 0.0f, 0.0f, 0.6f, 1.4f, 1.8f};

// The voicing of an already validated mode (1..3 select a table row, anything else "off").
Voicing voicingFor(std::uint32_t mode);

// Linear gain of the chorus taps for a validated haze (0..1).
float chorusTapGain(float haze);

} // namespace mapping

// The sanitising pass the engine runs on every record before a stage sees it,
// by the parameter table: NaN floats take their default, everything else is
// clamped to its range, and an index past the last choice takes the default
// (octave for interval, off for mode).
Params validateParams(const Params& in);

} // namespace kelvo
