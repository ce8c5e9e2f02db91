#pragma once
// The engine's parameter record, its ranges and the per-mode voicing tables.
// Shared by the engine and the plug-in processor; plain values, no behaviour
// beyond validation and the two table look-ups below.

#include <cstdint>

namespace kelvo {

enum class Interval : std::uint32_t { fourth = 0, fifth = 1, octave = 2 };

enum class Mode : std::uint32_t { off = 0, day = 1, night = 2, dusk = 3 };

struct Params {
    float haze = 0.45f;
    float rateHz = 0.4f;
    float width = 0.7f;
    float bloom = 0.5f;
    float decay = 4.0f;
    float shine = 0.5f;
    std::uint32_t interval = static_cast<std::uint32_t>(Interval::octave);
    float tint = 0.0f;
    float feed = 0.5f;
    float mix = 0.5f;
    float blend = 0.5f;
    float space = 0.5f;
    float choir = 0.0f;
    float breathe = 0.0f;
    float burn = 0.0f;
    float lowCutHz = 20.0f;
    float highCutHz = 20000.0f;
    float hazeLowCutHz = 20.0f;
    float hazeHighCutHz = 20000.0f;
    std::uint32_t mode = static_cast<std::uint32_t>(Mode::off);
    bool bypass = false;
};

struct ParamRange {
    float min;
    float max;
    float def;
};

// One range per continuous parameter but decay (0.5..12 s, default 4), which is
// written out where it is used.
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

// The sanitising pass the engine runs on every record before a stage sees it:
// NaN floats take their default, everything else is clamped to its range,
// interval saturates at octave and unknown modes become off.
Params validateParams(const Params& in);

} // namespace kelvo
